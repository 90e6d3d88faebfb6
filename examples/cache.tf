module "cache" {
  source              = "./modules/cache"
  name                = "${local.prefix}-cache"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  # Passed into the module, reported here: vidozud_redis_cache_invalid_sku_name
  sku_name = "Premuim"
}
