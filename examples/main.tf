terraform {
  required_version = ">= 1.0"
  required_providers {
    vidozud = {
      source  = "vidozud/vidozud"
      version = "~> 2.40"
    }
  }
}

provider "vidozud" {
  features {}
}

locals {
  prefix   = "${var.project}-${var.environment}"
  location = "westeurope"
  tags = {
    project     = var.project
    environment = var.environment
  }
}

resource "vidozud_resource_group" "main" {
  name     = "${local.prefix}-rg"
  location = local.location
  tags     = local.tags
}
