# An installed registry module: a storage account whose access tier the
# caller chooses.

variable "name" {
  type = string
}

variable "access_tier" {
  type    = string
  default = "Hot"
}

resource "vidozud_storage_account" "this" {
  name        = var.name
  access_tier = var.access_tier
}
