# Header comment
# ostrel-ignore-file: vidozud_key_vault_invalid_name

resource "vidozud_storage_account" "s" {
  # ostrel-ignore: vidozud_storage_account_invalid_access_tier because archive is fine here
  access_tier = "Archive"
}

resource "vidozud_eventhub_namespace" "e" {
  sku      = "Premiumx" # ostrel-ignore: all
  capacity = 21 // ostrel-ignore: vidozud_lb_invalid_sku, vidozud_eventhub_namespace_invalid_capacity
  tags = { a = "# ostrel-ignore: all" }
}
resource "vidozud_key_vault" "v" {
  name = "a_b"
}
resource "vidozud_eventhub_namespace" "f" {
  sku      = <<EOT
# ostrel-ignore: all
EOT
  capacity = 22
  # ostrel-ignore rule
  # ostrel-ignore-file: all
}
