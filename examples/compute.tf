resource "vidozud_linux_virtual_machine" "app" {
  count               = 2
  name                = "${local.prefix}-app-${count.index}"
  resource_group_name = vidozud_resource_group.main.name
  location            = local.location
  size                = var.vm_size
  admin_username      = "ops"
  priority            = "Regular"
  network_interface_ids = [
    vidozud_network_interface.app.id,
  ]
}

resource "vidozud_windows_virtual_machine" "build" {
  name                = "${local.prefix}-build"
  resource_group_name = vidozud_resource_group.main.name
  location            = local.location
  # A typo in the size: vidozud_windows_virtual_machine_invalid_size
  size            = "Standard_D4s_v9"
  priority        = "Spot"
  eviction_policy = "Deallocate"
  admin_username  = "builder"
  admin_password  = var.admin_password
}

resource "vidozud_linux_virtual_machine_scale_set" "workers" {
  name                = "${local.prefix}-workers"
  resource_group_name = vidozud_resource_group.main.name
  location            = local.location
  # Offered for single machines only: vidozud_linux_virtual_machine_scale_set_invalid_sku
  sku          = "Standard_NC4as_T4_v3"
  instances    = var.node_count
  upgrade_mode = "Rolling"
}

resource "vidozud_kubernetes_cluster" "main" {
  # Ends with a hyphen: vidozud_kubernetes_cluster_invalid_name
  name                = "${local.prefix}-aks-"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  dns_prefix          = local.prefix
}

resource "vidozud_kubernetes_cluster_node_pool" "batch" {
  name                  = "batch"
  kubernetes_cluster_id = vidozud_kubernetes_cluster.main.id
  vm_size               = "Standard_DS2_v2"
  node_count            = var.node_count
  # Both wrong: vidozud_kubernetes_cluster_node_pool_invalid_os_type and
  # vidozud_kubernetes_cluster_node_pool_invalid_os_disk_size_gb
  os_type         = "linux"
  os_disk_size_gb = 2048
}

variable "admin_password" {
  type      = string
  sensitive = true
  default   = null
}
