resource "vidozud_public_ip" "gateway" {
  name                = "${local.prefix}-gw-ip"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  allocation_method   = "Static"
  sku                 = "Standard"
}

resource "vidozud_lb" "front" {
  name                = "${local.prefix}-lb"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  # Letter case counts: vidozud_lb_invalid_sku
  sku = "standard"
}

resource "vidozud_lb_probe" "http" {
  name            = "http"
  loadbalancer_id = vidozud_lb.front.id
  protocol        = "Http"
  port            = 80
}

resource "vidozud_network_security_rule" "ssh" {
  name                        = "allow-ssh"
  priority                    = 100
  direction                   = "Inbound"
  access                      = "Allow"
  # Not a protocol the API knows: vidozud_network_security_rule_invalid_protocol
  protocol                    = "SSH"
  source_port_range           = "*"
  destination_port_range      = "22"
  resource_group_name         = vidozud_resource_group.main.name
  network_security_group_name = "${local.prefix}-nsg"
}

resource "vidozud_firewall_network_rule_collection" "egress" {
  name                = "egress"
  firewall_name       = "${local.prefix}-fw"
  resource_group_name = vidozud_resource_group.main.name
  # Below the lowest priority: vidozud_firewall_network_rule_collection_invalid_priority
  priority = 50
  action   = "Allow"
}

resource "vidozud_virtual_network_gateway" "vpn" {
  name                = "${local.prefix}-vpn"
  location            = local.location
  resource_group_name = vidozud_resource_group.main.name
  type                = "Vpn"
  vpn_type            = "RouteBased"
  sku                 = "VpnGw2"
  generation          = "Generation2"
}
