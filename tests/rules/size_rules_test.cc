/*
 * Checks the five virtual machine size rules, which accept a value only if it stands in a fixed
 * list, 347 sizes for machines and 343 for scale sets. The first test builds each rule with its
 * factory function and compares its names and the length of its list. The second takes the rules
 * from the front of the full rule list and runs them over sample values, so it depends on the size
 * rules keeping the first five places.
 */
#include <gtest/gtest.h>

#include "rules/provider.h"
#include "rules/sizes.h"
#include "rules/vm_size_rules.h"
#include "testing/fake_runner.h"

namespace {

std::vector<std::string> Messages(const ostrel::Rule& r, const std::vector<std::string>& values) {
  // Throws std::bad_cast if the rule is not a SizeRule, for example after a change in the order of
  // the full list.
  const auto& rule = dynamic_cast<const rules::SizeRule&>(r);
  testing_support::FakeRunner runner;
  for (const auto& v : values) runner.Add(rule.resourceType(), rule.attributeName(), v);
  EXPECT_TRUE(rule.Check(runner).ok());
  std::vector<std::string> out;
  for (const auto& i : runner.issues()) out.push_back(i.message);
  return out;
}

TEST(SizeRulesTest, ListsAndAttributes) {
  EXPECT_EQ(rules::MachineSizes().size(), 347u);
  EXPECT_EQ(rules::ScaleSetSizes().size(), 343u);
  EXPECT_EQ(rules::MachineSizes().front(), "Basic_A0");
  EXPECT_EQ(rules::MachineSizes().back(), "Standard_NV32as_v4");

  struct Case {
    // The table keeps the rules alive until the end of the test, which the comparison of list
    // addresses needs: a freed list's address could be used again.
    std::shared_ptr<const rules::SizeRule> rule;
    const char* name;
    const char* type;
    size_t sizes;
  } cases[] = {
      {rules::NewVidozudLinuxVirtualMachineInvalidSizeRule(), "vidozud_linux_virtual_machine_invalid_size",
       "VidozudLinuxVirtualMachineInvalidSizeRule", 347},
      {rules::NewVidozudLinuxVirtualMachineScaleSetInvalidSkuRule(),
       "vidozud_linux_virtual_machine_scale_set_invalid_sku", "VidozudLinuxVirtualMachineScaleSetInvalidSkuRule", 343},
      {rules::NewVidozudVirtualMachineInvalidVMSizeRule(), "vidozud_virtual_machine_invalid_vm_size",
       "VidozudVirtualMachineInvalidVMSizeRule", 347},
      {rules::NewVidozudWindowsVirtualMachineInvalidSizeRule(), "vidozud_windows_virtual_machine_invalid_size",
       "VidozudWindowsVirtualMachineInvalidSizeRule", 347},
      {rules::NewVidozudWindowsVirtualMachineScaleSetInvalidSkuRule(),
       "vidozud_windows_virtual_machine_scale_set_invalid_sku", "VidozudWindowsVirtualMachineScaleSetInvalidSkuRule",
       343},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule->Name(), c.name);
    EXPECT_EQ(c.rule->TypeName(), c.type);
    EXPECT_EQ(c.rule->values().size(), c.sizes);
  }
  // Each record has a list of its own.
  EXPECT_NE(cases[0].rule->values().data(), cases[2].rule->values().data());
}

TEST(SizeRulesTest, MachinesScaleSetsAndNodePools) {
  const ostrel::RuleList& all = rules::Rules();
  const std::string t4 = "Standard_NC4as_T4_v3";
  const std::string long_value(200, 'q');
  for (size_t i = 0; i < 5; ++i) {
    const ostrel::Rule& rule = *all[i];
    // The rule name tells which of the two lists applies.
    bool scale_set = rule.Name().find("scale_set") != std::string::npos;
    // Nine is the length of "_invalid_", so what remains is the attribute:
    // vidozud_virtual_machine_invalid_vm_size gives vm_size.
    std::string attr = rule.Name().substr(rule.Name().find("_invalid_") + 9);
    auto msg = [&](const std::string& v) { return "\"" + v + "\" is an invalid value as " + attr; };

    EXPECT_TRUE(Messages(rule, {"Basic_A0", "Standard_M416-208ms_v2"}).empty()) << rule.Name();
    // This size is in the machine list but not in the scale set list, so the same value passes
    // three rules and fails two.
    EXPECT_EQ(Messages(rule, {t4}), scale_set ? std::vector<std::string>{msg(t4)} : std::vector<std::string>{})
        << rule.Name();
    // Accepted for node pools, rejected here; letter case and blanks count.
    EXPECT_EQ(Messages(rule, {"Standard_D2_v2_Promo", "standard_a1", "Standard_A1 "}),
              (std::vector<std::string>{msg("Standard_D2_v2_Promo"), msg("standard_a1"), msg("Standard_A1 ")}));
    // Shown whole and unescaped.
    EXPECT_EQ(Messages(rule, {long_value, "a\nb\r\n"}), (std::vector<std::string>{msg(long_value), msg("a\nb\r\n")}));
  }
}

}  // namespace
