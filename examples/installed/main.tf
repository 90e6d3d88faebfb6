# A root module that calls modules from a registry. `terraform init` has
# installed one of them under .terraform/modules (as it would); the other
# one has not been installed yet.
#
#   vidozud-lint --call-module-type all
#
# lints the installed module with the values passed here.

module "storage" {
  source  = "acme/storage/vidozud"
  version = "2.1.0"

  name = "examplelogs"
  # Passed into the installed module, reported here:
  # vidozud_storage_account_invalid_access_tier
  access_tier = "cool"
}

module "network" {
  source  = "acme/network/vidozud"
  version = "1.4.0"
}
