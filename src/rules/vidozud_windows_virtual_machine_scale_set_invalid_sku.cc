/*
 * Builds the Windows scale-set sku rule over the filtered list, not the full machine list.
 */
#include "rules/sizes.h"
#include "rules/vm_size_rules.h"

namespace rules {

std::shared_ptr<const SizeRule> NewVidozudWindowsVirtualMachineScaleSetInvalidSkuRule() {
  return std::make_shared<SizeRule>("vidozud_windows_virtual_machine_scale_set", "sku", ScaleSetSizes(), /*truncate=*/false);
}

}  // namespace rules
