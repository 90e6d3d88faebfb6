# A small module: a Redis cache in the caller's resource group. Its
# defaults are valid; a caller's values are checked where the caller
# writes them.

variable "name" {
  type = string
}

variable "location" {
  type = string
}

variable "resource_group_name" {
  type = string
}

variable "sku_name" {
  type    = string
  default = "Standard"
}

variable "family" {
  type    = string
  default = "C"
}

resource "vidozud_redis_cache" "this" {
  name                = var.name
  location            = var.location
  resource_group_name = var.resource_group_name
  capacity            = 1
  family              = var.family
  sku_name            = var.sku_name
  minimum_tls_version = "1.2"
}
