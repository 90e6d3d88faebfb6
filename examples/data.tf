resource "vidozud_storage_account" "assets" {
  name                     = "${var.project}assets"
  resource_group_name      = vidozud_resource_group.main.name
  location                 = local.location
  account_kind             = "StorageV2"
  # Not a tier of the API: vidozud_storage_account_invalid_access_tier
  access_tier              = "Archive"
  account_tier             = "Standard"
  account_replication_type = "LRS"
}

resource "vidozud_key_vault" "secrets" {
  # Too long for a vault name: vidozud_key_vault_invalid_name
  name                = "${local.prefix}-secrets-vault-primary"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  sku_name            = "standard"
  tenant_id           = var.tenant_id
}

resource "vidozud_redis_cache" "sessions" {
  name                = "${local.prefix}-sessions"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  capacity            = 1
  family              = "C"
  sku_name            = "Standard"
  minimum_tls_version = "1.2"
}

resource "vidozud_mysql_firewall_rule" "office" {
  name                = "office"
  resource_group_name = vidozud_resource_group.main.name
  server_name         = "${local.prefix}-mysql"
  start_ip_address    = "203.0.113.0"
  # Not an IPv4 address: vidozud_mysql_firewall_rule_invalid_end_ip_address
  end_ip_address = "203.0.113.256"
}

resource "vidozud_cosmosdb_account" "catalog" {
  name                = lower("${local.prefix}-catalog")
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  offer_type          = "Standard"
  kind                = "GlobalDocumentDB"
}

resource "vidozud_sql_database" "orders" {
  name        = "orders"
  server_name = "${local.prefix}-sql"
  # Misspelt mode: vidozud_sql_database_invalid_create_mode
  create_mode = "PointInTimeRestored"
}

variable "tenant_id" {
  type    = string
  default = "00000000-0000-0000-0000-000000000000"
}

# Imported from the old subscription with a name that predates the naming
# rules; renaming it would replace the vault. The finding is silenced where
# it stands, with the reason beside it (--log-level info tells ignores that
# silence nothing).
resource "vidozud_key_vault" "legacy" {
  # ostrel-ignore: vidozud_key_vault_invalid_name imported as is; renaming replaces it
  name                = "shop_legacy_vault"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  sku_name            = "standard"
  tenant_id           = var.tenant_id
}
