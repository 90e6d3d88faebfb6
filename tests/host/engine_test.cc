// The in-process engine under several threads at once: workers share only
// the rule records, so checks of different modules running together find
// what the same checks find one at a time. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "host/config/module.h"
#include "host/engine/check_scope.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/eval/instances.h"
#include "project/project.h"
#include "rules/provider.h"

namespace {

// A module whose findings depend on its number: some values break rules,
// some only in one instance of a resource with count.
std::vector<std::pair<std::string, std::string>> ModuleFiles(int k) {
  std::string main = "variable \"sku\" {\n  default = \"" + std::string(k % 2 ? "Basic" : "Nope") + "\"\n}\n";
  for (int i = 0; i < 20; ++i) {
    main += "resource \"vidozud_eventhub_namespace\" \"r" + std::to_string(i) + "\" {\n";
    main += "  count    = " + std::to_string(i % 3) + "\n";
    main += "  sku      = count.index == 1 ? \"Premium\" : var.sku\n";
    main += "  capacity = " + std::to_string((i * k) % 40) + "\n}\n";
  }
  main += "resource \"vidozud_key_vault\" \"v\" {\n  name = \"vault-" + std::to_string(k) + "_x\"\n}\n";
  return {{"m" + std::to_string(k) + "/main.tf", main}};
}

// Every issue of one check of module `k`, as text.
std::vector<std::string> CheckModule(host::Engine& engine, int k) {
  std::unique_ptr<host::Module> m = host::ParseModule("m" + std::to_string(k), ModuleFiles(k));
  std::vector<host::LintError> errors;
  host::Evaluator evaluator(*m, host::VariableInputs{}, errors);
  host::InstancePlan plan(*m, evaluator);
  const host::RuleBlocks blocks;
  std::vector<std::string> out;
  for (size_t pass = 0; pass < plan.passes(); ++pass) {
    host::CheckScope scope(*m, evaluator, blocks, &plan, pass);
    std::vector<host::Issue> issues;
    base::Error err = engine.Check(scope, issues);
    if (!err.ok()) out.push_back("error: " + err.Text());
    for (const host::Issue& i : issues) {
      out.push_back(i.RuleName + " " + i.Range.Filename + ":" + std::to_string(i.Range.Start.Byte) + " " + i.Message);
    }
  }
  return out;
}

TEST(InProcessEngineTest, ParallelChecksFindWhatSequentialOnesDo) {
  base::SetLogFilter([](std::string_view) { return false; });
  host::InProcessEngine engine("vidozud", std::string(project::Version), rules::Rules());
  ostrel::MarshalledConfig all;
  all.BodyRange.Filename = ".ostrel.hcl";
  ASSERT_TRUE(engine.ApplyConfig(all).ok());

  constexpr int kModules = 12;
  std::vector<std::vector<std::string>> alone(kModules);
  for (int k = 0; k < kModules; ++k) alone[k] = CheckModule(engine, k);
  size_t found = 0;
  for (const auto& a : alone) found += a.size();
  ASSERT_GT(found, 0u);

  std::vector<std::vector<std::string>> together(kModules);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 3; ++round) {
        for (int k = w; k < kModules; k += 4) together[k] = CheckModule(engine, k);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  base::SetLogFilter({});
  for (int k = 0; k < kModules; ++k) EXPECT_EQ(together[k], alone[k]) << "module " << k;
}

// A new configuration applies to the checks that start after it; checks
// keep the rules they started with.
TEST(InProcessEngineTest, ConfigurationBetweenChecks) {
  base::SetLogFilter([](std::string_view) { return false; });
  host::InProcessEngine engine("vidozud", std::string(project::Version), rules::Rules());
  ostrel::MarshalledConfig only_vault;
  only_vault.BodyRange.Filename = ".ostrel.hcl";
  only_vault.DisabledByDefault = true;
  only_vault.Rules["vidozud_key_vault_invalid_name"] =
      std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{"vidozud_key_vault_invalid_name", true});
  ASSERT_TRUE(engine.ApplyConfig(only_vault).ok());
  std::vector<std::string> issues = CheckModule(engine, 3);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].rfind("vidozud_key_vault_invalid_name ", 0), 0u) << issues[0];

  // A body that does not parse is refused, and the last configuration stays.
  ostrel::MarshalledConfig broken = only_vault;
  const std::string text = "config {";
  broken.BodyBytes.assign(text.begin(), text.end());
  EXPECT_FALSE(engine.ApplyConfig(broken).ok());
  EXPECT_EQ(CheckModule(engine, 3), issues);
  base::SetLogFilter({});
}

}  // namespace
