/*
 * Checks how a rule set picks, orders and runs its rules, and how a lazy wrapper creates one on
 * demand. Probe rules append their names to a list owned by the test, so the list shows what ran
 * and in which order. `ApplyConfig` has to come before `Check`, because it decides which rules are
 * active. The fixture also captures log lines, and the last test lets several threads race for the
 * first use of the wrapper.
 */
#include "sdk/ostrel/ruleset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "testing/fake_runner.h"

namespace {

// A rule that records that it ran and fails when told to.
class ProbeRule final : public ostrel::Rule {
 public:
  ProbeRule(std::string name, bool enabled, std::vector<std::string>* ran, std::string fail_with = "")
      : name_(std::move(name)), enabled_(enabled), ran_(ran), failWith_(std::move(fail_with)) {}
  // Records the name before deciding the outcome, so a failing rule also shows up in the list.
  base::Error Check(ostrel::Runner&) const override {
    ran_->push_back(name_);
    return failWith_.empty() ? base::Error() : base::Error::New(failWith_);
  }
  bool Enabled() const override { return enabled_; }
  std::string Link() const override { return "link"; }
  std::string Name() const override { return name_; }
  std::string Severity() const override { return "Error"; }

 private:
  std::string name_;
  bool enabled_;
  std::vector<std::string>* ran_;
  std::string failWith_;
};

class BuiltinRuleSetTest : public ::testing::Test {
 protected:
  BuiltinRuleSetTest()
      : set_("vidozud", "0.8.2",
             {std::make_shared<ProbeRule>("a", true, &ran_), std::make_shared<ProbeRule>("b", false, &ran_),
              std::make_shared<ProbeRule>("c", true, &ran_)}) {
    // The sink captures `this`, so the destructor has to take it out again, or later log lines
    // would reach a dead object.
    base::SetLogSinkForTesting([this](std::string_view line) { log_.emplace_back(line); });
  }
  ~BuiltinRuleSetTest() override { base::SetLogSinkForTesting(nullptr); }

  std::vector<std::string> Run() {
    // Clearing first makes the returned list describe this run alone, which lets one test
    // configure and run the same set repeatedly.
    ran_.clear();
    testing_support::FakeRunner runner;
    EXPECT_TRUE(set_.Check(runner).ok());
    return ran_;
  }
  static std::shared_ptr<ostrel::RuleConfig> Entry(bool enabled) {
    // The name inside plays no part in the choice: rules are matched by the map key, so one fixed
    // text serves for each entry.
    return std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{"ignored", enabled});
  }

  std::vector<std::string> ran_;
  std::vector<std::string> log_;
  ostrel::BuiltinRuleSet set_;
};

TEST_F(BuiltinRuleSetTest, InformationAndRuleNames) {
  EXPECT_EQ(set_.RuleSetName(), "vidozud");
  EXPECT_EQ(set_.RuleSetVersion(), "0.8.2");
  // All rules, enabled or not, configured or not.
  EXPECT_EQ(set_.RuleNames(), (std::vector<std::string>{"a", "b", "c"}));
  ostrel::BuiltinRuleSet empty("x", "y", {});
  EXPECT_TRUE(empty.RuleNames().empty());
}

// Defaults do not apply by themselves: even `a` and `c`, which are enabled by default, wait for
// `ApplyConfig`.
TEST_F(BuiltinRuleSetTest, CheckBeforeConfigurationRunsNothing) {
  EXPECT_TRUE(Run().empty());
}

TEST_F(BuiltinRuleSetTest, ApplyConfigChoosesRules) {
  // A non-null entry decides for its rule; without one, the rule's own default counts unless
  // defaults are switched off. With `b` off by default and an enabling entry, the result is `a`,
  // `b`, `c`, in the set's order and not the order of enabling.
  struct Case {
    const char* name;
    bool disabled_by_default;
    ostrel::RuleConfigMap rules;
    std::vector<std::string> want;
  } cases[] = {
      {"defaults", false, {}, {"a", "c"}},
      {"disabled by default", true, {}, {}},
      {"only one enabled", true, {{"c", Entry(true)}}, {"c"}},
      {"entry disables a default rule", false, {{"a", Entry(false)}}, {"c"}},
      {"entry enables a rule whose default is off", false, {{"b", Entry(true)}}, {"a", "b", "c"}},
      {"entry enables regardless of disabled by default", true, {{"b", Entry(true)}}, {"b"}},
      {"unknown names change nothing", false, {{"zzz", Entry(false)}}, {"a", "c"}},
      {"a null entry counts as absent", false, {{"a", nullptr}}, {"a", "c"}},
      {"a null entry under disabled by default", true, {{"a", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    log_.clear();
    ostrel::Config config;
    config.DisabledByDefault = c.disabled_by_default;
    config.Rules = c.rules;
    ASSERT_TRUE(set_.ApplyConfig(config).ok());
    EXPECT_EQ(Run(), c.want) << c.name;
    // One line is logged per application when defaults are disabled, none otherwise; the log is
    // cleared for each case so that lines do not add up.
    size_t want_lines = c.disabled_by_default ? 1 : 0;
    ASSERT_EQ(log_.size(), want_lines) << c.name;
    if (want_lines) {
      EXPECT_NE(log_[0].find(" [DEBUG] Only mode is enabled. Ignoring default plugin rules\n"), std::string::npos);
    }
  }
}

TEST_F(BuiltinRuleSetTest, SecondConfigurationReplacesTheFirst) {
  ostrel::Config first;
  first.Rules = {{"b", Entry(true)}};
  ASSERT_TRUE(set_.ApplyConfig(first).ok());
  ostrel::Config second;
  second.DisabledByDefault = true;
  second.Rules = {{"a", Entry(true)}};
  ASSERT_TRUE(set_.ApplyConfig(second).ok());
  // `b` from the first configuration is gone, and `c` stays out because its default no longer
  // counts.
  EXPECT_EQ(Run(), std::vector<std::string>{"a"});
}

TEST(BuiltinRuleSetCheckTest, FailingRuleStopsTheCheck) {
  std::vector<std::string> ran;
  ostrel::BuiltinRuleSet set("vidozud", "0.8.2",
                             {std::make_shared<ProbeRule>("first", true, &ran),
                              std::make_shared<ProbeRule>("middle", true, &ran, "evaluation failed; cause"),
                              std::make_shared<ProbeRule>("last", true, &ran)});
  ASSERT_TRUE(set.ApplyConfig(ostrel::Config{}).ok());
  testing_support::FakeRunner runner;
  base::Error err = set.Check(runner);
  EXPECT_EQ(err.Text(), "Failed to check `middle` rule: evaluation failed; cause");
  EXPECT_EQ(err.As<ostrel::Error>(), nullptr);  // a plain text error
  // `last` is missing because the check ends at the first failure.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "middle"}));
}

TEST(LazyRuleSetTest, MadeOnceOnFirstUseThenEveryCallForwards) {
  std::atomic<int> made{0};
  std::vector<std::string> ran;
  ostrel::LazyRuleSet lazy([&]() -> std::unique_ptr<ostrel::RuleSet> {
    ++made;
    return std::make_unique<ostrel::BuiltinRuleSet>(
        "vidozud", "0.8.2", ostrel::RuleList{std::make_shared<ProbeRule>("a", true, &ran)});
  });
  EXPECT_EQ(made, 0);
  // First uses racing on several threads make one set, which all of them see.
  std::vector<std::vector<std::string>> names(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element, and `names` was sized beforehand, so the references stay
  // valid and the writes need no lock.
  for (auto& n : names) threads.emplace_back([&lazy, &n] { n = lazy.RuleNames(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  for (const auto& n : names) EXPECT_EQ(n, std::vector<std::string>{"a"});
  EXPECT_EQ(lazy.RuleSetName(), "vidozud");
  EXPECT_EQ(lazy.RuleSetVersion(), "0.8.2");
  ASSERT_TRUE(lazy.ApplyConfig(ostrel::Config{}).ok());
  testing_support::FakeRunner runner;
  ASSERT_TRUE(lazy.Check(runner).ok());
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
  EXPECT_EQ(made, 1);
}

}  // namespace
