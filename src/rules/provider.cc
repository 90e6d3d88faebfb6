/*
 * Joins the hand-listed size rules and the generated rules into one list, size rules first. The
 * shared list draws on the generated one, so its first use also triggers that build.
 */
#include "rules/provider.h"

#include "rules/apispec/provider.h"
#include "rules/vm_size_rules.h"

namespace rules {

ostrel::RuleList NewRules(const ostrel::RuleList& generated) {
  ostrel::RuleList list = {
      NewVidozudLinuxVirtualMachineInvalidSizeRule(),
      NewVidozudLinuxVirtualMachineScaleSetInvalidSkuRule(),
      NewVidozudVirtualMachineInvalidVMSizeRule(),
      NewVidozudWindowsVirtualMachineInvalidSizeRule(),
      NewVidozudWindowsVirtualMachineScaleSetInvalidSkuRule(),
  };
  // This copies shared pointers, so both lists refer to the same generated rule objects.
  list.insert(list.end(), generated.begin(), generated.end());
  return list;
}

const ostrel::RuleList& Rules() {
  static const ostrel::RuleList* rules = new ostrel::RuleList(NewRules(apispec::Rules()));
  return *rules;
}

}  // namespace rules
