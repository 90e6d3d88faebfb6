/*
 * Builds the rule that checks a Linux machine's size against the full machine list.
 */
#include "rules/sizes.h"
#include "rules/vm_size_rules.h"

namespace rules {

std::shared_ptr<const SizeRule> NewVidozudLinuxVirtualMachineInvalidSizeRule() {
  return std::make_shared<SizeRule>("vidozud_linux_virtual_machine", "size", MachineSizes(), /*truncate=*/false);
}

}  // namespace rules
