variable "project" {
  type    = string
  default = "shop"
}

variable "environment" {
  type    = string
  default = "dev"
}

variable "vm_size" {
  description = "Size of the application servers."
  type        = string
  default     = "Standard_D2s_v3"
}

variable "node_count" {
  type    = number
  default = 3
}

variable "log_retention_days" {
  type    = number
  default = 30
}
