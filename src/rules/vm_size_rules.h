// The five virtual-machine size rules. Each is an enumeration rule over the
// sizes of sizes.h that shows the value in its message exactly as
// evaluated, without shortening or escaping it.
#ifndef OSTREL_RULES_VM_SIZE_RULES_H_
#define OSTREL_RULES_VM_SIZE_RULES_H_

#include <memory>

#include "rules/apispec/attribute_rule.h"

namespace rules {

using SizeRule = apispec::EnumRule;

std::shared_ptr<const SizeRule> NewVidozudLinuxVirtualMachineInvalidSizeRule();
std::shared_ptr<const SizeRule> NewVidozudLinuxVirtualMachineScaleSetInvalidSkuRule();
std::shared_ptr<const SizeRule> NewVidozudVirtualMachineInvalidVMSizeRule();
std::shared_ptr<const SizeRule> NewVidozudWindowsVirtualMachineInvalidSizeRule();
std::shared_ptr<const SizeRule> NewVidozudWindowsVirtualMachineScaleSetInvalidSkuRule();

}  // namespace rules

#endif  // OSTREL_RULES_VM_SIZE_RULES_H_
