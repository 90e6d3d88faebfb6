/*
 * Builds the rule that checks a generic machine's vm_size against the full list.
 */
#include "rules/sizes.h"
#include "rules/vm_size_rules.h"

namespace rules {

std::shared_ptr<const SizeRule> NewVidozudVirtualMachineInvalidVMSizeRule() {
  return std::make_shared<SizeRule>("vidozud_virtual_machine", "vm_size", MachineSizes(), /*truncate=*/false);
}

}  // namespace rules
