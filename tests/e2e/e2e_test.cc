// The real plug-in driven through the host library over loopback TCP: the
// information calls, configuration choices and whole checks of small
// configurations written here, served by the host's runner service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/engine/connection.h"
#include "host/eval/evaluator.h"
#include "host/config/module.h"
#include "host/engine/plugin_process.h"
#include "host/engine/runner_service.h"
#include "rules/provider.h"
#include "sdk/plugin/server.h"
#include "testing/forwarding_server.h"
#include "testing/test_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDocs[] = "https://github.com/vidozud/ostrel-ruleset-vidozud/blob/v0.8.2/docs/rules/";

// A fresh directory that is the working directory while the test runs, so
// that file names read as a user at the configuration's root writes them.
class Workspace {
 public:
  Workspace() {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter_.fetch_add(1)));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~Workspace() {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

 private:
  static inline std::atomic<int> counter_{0};
  fs::path old_;
  fs::path dir_;
};

// Forwards every runner method to the host's service, except that "Plugin.File"
// can be made to answer other bytes; counts the evaluation requests.
class FileOverride final : public testing_support::ForwardingServer {
 public:
  FileOverride(server::Server& inner, std::string bytes) : ForwardingServer(inner), bytes_(std::move(bytes)) {}
  base::Error EvalExpr(const server::EvalExprRequest& q, server::EvalExprResponse* r) override {
    ++evals;
    return ForwardingServer::EvalExpr(q, r);
  }
  base::Error File(const server::FileRequest& q, server::FileResponse* r) override {
    base::Error err = ForwardingServer::File(q, r);
    if (err.ok()) r->Bytes.assign(bytes_.begin(), bytes_.end());
    return err;
  }
  std::atomic<int> evals{0};

 private:
  std::string bytes_;
};

struct Harness {
  // The plug-in's log lines, written by the output readers until the
  // process and the connection below are gone.
  std::mutex mu;
  std::condition_variable logged;
  std::vector<std::string> logs;
  // Declared before the connection: the plug-in keeps each check's runner
  // stream open until the connection ends, so these outlive it.
  std::vector<std::unique_ptr<host::Module>> modules;
  std::vector<std::unique_ptr<host::Evaluator>> evaluators;
  std::vector<std::unique_ptr<host::RunnerService>> services;
  std::vector<std::unique_ptr<FileOverride>> overrides;
  std::vector<host::LintError> load_errors;

  std::unique_ptr<host::PluginProcess> process;
  std::unique_ptr<host::PluginConnection> conn;
  plugin::Client* ruleset = nullptr;

  void Start(bool mtls) {
    ASSERT_TRUE(plugin::RegisterTypes().ok());
    host::LaunchOptions o;
    o.path = PLUGIN_PATH;
    o.mtls = mtls;
    o.log = [this](const host::LogLine& l) {
      {
        std::lock_guard<std::mutex> lock(mu);
        logs.push_back(l.text);
      }
      logged.notify_all();
    };
    auto p = host::PluginProcess::Start(o);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    process = std::move(*p);
    auto stream = process->Connect();
    ASSERT_TRUE(stream.ok()) << stream.error().Text();
    host::ConnectionOptions co;
    co.stderr_line = [this](const host::LogLine& l) {
      {
        std::lock_guard<std::mutex> lock(mu);
        logs.push_back(l.text);
      }
      logged.notify_all();
    };
    auto c = host::PluginConnection::Open(std::move(*stream), co);
    ASSERT_TRUE(c.ok()) << c.error().Text();
    conn = std::move(*c);
    ASSERT_TRUE(conn->Ping().ok());
    auto d = conn->Dispense("ruleset");
    ASSERT_TRUE(d.ok()) << d.error().Text();
    ruleset = *d;
  }

  // Loads `files` of the working directory as one module and serves it.
  host::RunnerService& Serve(const std::vector<std::string>& files) {
    modules.push_back(host::LoadModule(host::ModuleDir{"", files, {}}));
    for (const auto& e : modules.back()->errors) load_errors.push_back(e);
    evaluators.push_back(std::make_unique<host::Evaluator>(*modules.back(), host::VariableInputs{}, load_errors));
    services.push_back(std::make_unique<host::RunnerService>(*modules.back(), *evaluators.back(),
                                                             host::RuleBlocks{}));
    return *services.back();
  }

  // A check of `files` through the runner service; the issues it emitted.
  std::vector<host::Issue> Check(const std::vector<std::string>& files, base::Error* err) {
    host::RunnerService& service = Serve(files);
    *err = ruleset->Check(&service);
    return service.TakeIssues();
  }

  // Whether a log line containing `part` arrives. The plug-in writes its
  // lines before it answers the call that made them, but they reach us on
  // another thread through a pipe, so a line may still be on its way.
  bool Logged(const std::string& part) {
    std::unique_lock<std::mutex> lock(mu);
    return logged.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& l : logs) {
        if (l.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

  // In the address-sanitizer build the plug-in checks for leaks as it
  // ends: a leak is reported on its standard error (which reaches `logs`)
  // and ends it with base::os::kLeakExitStatus.
  void QuitAndExpectStatus0() {
    ASSERT_TRUE(conn->Quit().ok());
    auto status = process->WaitOrKill(2000);
    conn.reset();
    process.reset();  // waits for the output readers: every line is in `logs`
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->exited);
    std::string written;
    for (const auto& l : logs) written += l + "\n";
    EXPECT_EQ(status->code, 0) << written;
  }
};

ostrel::MarshalledConfig Choice(bool disabled_by_default, std::map<std::string, bool> rules) {
  ostrel::MarshalledConfig c;
  c.DisabledByDefault = disabled_by_default;
  for (const auto& [name, enabled] : rules) c.Rules[name] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{name, enabled});
  c.BodyRange.Filename = ".ostrel.hcl";
  return c;
}

// One issue as one line: rule, message, range (line,column,byte), link,
// severity, the expression's source.
std::string Show(const host::Issue& i) {
  auto pos = [](const hcl::Pos& p) {
    return std::to_string(p.Line) + "," + std::to_string(p.Column) + "," + std::to_string(p.Byte);
  };
  return i.RuleName + " | " + i.Message + " | " + i.Range.Filename + ":" + pos(i.Range.Start) + "-" + pos(i.Range.End) +
         " | " + i.Link + " | " + i.Severity + (i.RuleEnabled ? "" : " (disabled)") + " | " + i.Source;
}

std::vector<std::string> ShowAll(const std::vector<host::Issue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(Show(i));
  return out;
}

std::string Expect(const std::string& rule, const std::string& message, const std::string& range,
                   const std::string& source) {
  return rule + " | " + message + " | " + range + " | " + kDocs + rule + ".md | Error | " + source;
}

class E2ETest : public ::testing::TestWithParam<bool> {};

TEST_P(E2ETest, InformationCallsAndQuit) {
  Harness h;
  ASSERT_NO_FATAL_FAILURE(h.Start(GetParam()));
  EXPECT_EQ(h.process->handshake().server_cert.empty(), !GetParam());
  auto name = h.ruleset->RuleSetName();
  ASSERT_TRUE(name.ok()) << name.error().Text();
  EXPECT_EQ(*name, "vidozud");
  auto version = h.ruleset->RuleSetVersion();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "0.8.2");
  auto names = h.ruleset->RuleNames();
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 266u);
  const auto& all = rules::Rules();
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ((*names)[i], all[i]->Name());
  auto unknown = h.conn->Dispense("nosuch");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "unknown plugin type: nosuch");
  h.QuitAndExpectStatus0();
}

// A configuration over a native and a JSON file: valid values, a value the
// linter cannot know (another resource's attribute), templates, a heredoc,
// locals, variables and functions feeding checked values.
constexpr char kMainTf[] = R"(locals {
  tier = "Prem"
}

variable "sku" {
  type    = string
  default = "Standard"
}

resource "vidozud_eventhub_namespace" "valid" {
  sku      = var.sku
  capacity = 20
}

resource "vidozud_eventhub_namespace" "unknown" {
  sku      = vidozud_resource_group.main.name
  capacity = 0
}

resource "vidozud_eventhub_namespace" "bad" {
  sku      = "${local.tier}ium"
  capacity = max(3, 21)
}

resource "vidozud_storage_account" "heredoc" {
  access_tier  = <<-EOT
    ${lower("ARCHIVE")}
    EOT
  account_kind = upper("storagev2")
}
)";

constexpr char kMonitoringTfJson[] = R"({
  "resource": {
    "vidozud_eventhub_namespace": {
      "json": {
        "sku": "basic",
        "capacity": "${2 * 11}"
      }
    }
  }
}
)";

TEST_P(E2ETest, CheckEmitsEveryIssueWithItsRangeAndLink) {
  Workspace ws;
  ws.Write("main.tf", kMainTf);
  ws.Write("monitoring.tf.json", kMonitoringTfJson);
  Harness h;
  ASSERT_NO_FATAL_FAILURE(h.Start(GetParam()));
  ASSERT_TRUE(h.ruleset->ApplyConfig(Choice(false, {})).ok());
  base::Error err;
  auto issues = h.Check({"main.tf", "monitoring.tf.json"}, &err);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(h.load_errors.empty());
  // Rules run in catalogue order; each walks the resources in file order.
  std::vector<std::string> want = {
      Expect("vidozud_eventhub_namespace_invalid_capacity", "capacity must be 20 or less",
             "main.tf:22,14,383-22,24,393", "max(3, 21)"),
      Expect("vidozud_eventhub_namespace_invalid_capacity", "capacity must be 20 or less",
             "monitoring.tf.json:6,21,114-6,32,125", "\"${2 * 11}\""),
      Expect("vidozud_eventhub_namespace_invalid_sku", "\"Premium\" is an invalid value as sku",
             "main.tf:21,14,351-21,32,369", "\"${local.tier}ium\""),
      Expect("vidozud_eventhub_namespace_invalid_sku", "\"basic\" is an invalid value as sku",
             "monitoring.tf.json:5,16,85-5,23,92", "\"basic\""),
      Expect("vidozud_storage_account_invalid_access_tier", "\"archive\\n\" is an invalid value as access_tier",
             "main.tf:26,18,461-28,8,499", "<<-EOT\n    ${lower(\"ARCHIVE\")}\n    EOT"),
      Expect("vidozud_storage_account_invalid_account_kind", "\"STORAGEV2\" is an invalid value as account_kind",
             "main.tf:29,18,517-29,36,535", "upper(\"storagev2\")"),
  };
  EXPECT_EQ(ShowAll(issues), want);
  EXPECT_TRUE(h.Logged("[DEBUG] Walk `vidozud_eventhub_namespace.*.sku` attribute"));
  h.QuitAndExpectStatus0();
}

INSTANTIATE_TEST_SUITE_P(PlainAndMutualTLS, E2ETest, ::testing::Values(false, true));

constexpr char kChoiceTf[] = R"(resource "vidozud_eventhub_namespace" "a" {
  sku      = "Premium"
  capacity = 21
}
)";

TEST(E2EConfigTest, ChoicesAndABodyThatDoesNotParse) {
  Workspace ws;
  ws.Write("main.tf", kChoiceTf);
  Harness h;
  ASSERT_NO_FATAL_FAILURE(h.Start(false));
  const std::string capacity = "vidozud_eventhub_namespace_invalid_capacity";
  const std::string sku = "vidozud_eventhub_namespace_invalid_sku";
  auto rules_of = [&](const std::vector<host::Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.RuleName);
    return out;
  };
  base::Error err;
  // Before any configuration no rule runs.
  EXPECT_TRUE(h.Check({"main.tf"}, &err).empty());
  EXPECT_TRUE(err.ok()) << err.Text();

  struct Case {
    const char* what;
    ostrel::MarshalledConfig config;
    std::vector<std::string> rules;
  } cases[] = {
      {"defaults", Choice(false, {}), {capacity, sku}},
      {"one rule disabled", Choice(false, {{sku, false}}), {capacity}},
      {"disabled by default", Choice(true, {}), {}},
      {"disabled by default, one enabled", Choice(true, {{sku, true}, {"vidozud_no_such_rule", true}}), {sku}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(h.ruleset->ApplyConfig(c.config).ok()) << c.what;
    EXPECT_EQ(rules_of(h.Check({"main.tf"}, &err)), c.rules) << c.what;
    EXPECT_TRUE(err.ok()) << c.what << ": " << err.Text();
  }
  EXPECT_TRUE(h.Logged("[DEBUG] Only mode is enabled. Ignoring default plugin rules"));

  // A body that does not parse: its diagnostics name the host's file at the
  // place where the body stands in it, and the previous choice stays.
  ostrel::MarshalledConfig bad = Choice(false, {});
  const std::string body = "config {\n  disabled_by_default = \n}\n";
  bad.BodyBytes.assign(body.begin(), body.end());
  bad.BodyRange = hcl::Range{"conf/.ostrel.hcl", {11, 1, 200}, {14, 1, 236}};
  base::Error applied = h.ruleset->ApplyConfig(bad);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.Text(),
            "conf/.ostrel.hcl:12,25-13,1: Invalid expression; Expected the start of an expression, but found an "
            "invalid expression token.");
  EXPECT_EQ(rules_of(h.Check({"main.tf"}, &err)), std::vector<std::string>{sku});
  EXPECT_TRUE(err.ok()) << err.Text();
  h.QuitAndExpectStatus0();
}

// Evaluation problems that stop a rule: the check fails naming the rule,
// and the issues of the rules before it stay emitted.
TEST(E2EErrorTest, ErrorLevelProblemsFailTheCheck) {
  struct Case {
    const char* what;
    std::string tf;
    std::string error;
    std::vector<std::string> emitted;  // rule names of the issues before the failure
    std::string log;                   // a line the plug-in logs, if any
  } cases[] = {
      {"a fraction for an integer attribute",
       "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku      = \"Premium\"\n  capacity = 1.5\n}\n",
       "Failed to check `vidozud_eventhub_namespace_invalid_capacity` rule: Invalid type expression in main.tf:3; "
       "value must be a whole number, between -9223372036854775808 and 9223372036854775807",
       {},
       "[ERROR] Invalid type expression in main.tf:3; value must be a whole number, between -9223372036854775808 "
       "and 9223372036854775807"},
      {"a text for an integer attribute",
       "resource \"vidozud_eventhub_namespace\" \"a\" {\n  capacity = \"two\"\n}\n",
       "Failed to check `vidozud_eventhub_namespace_invalid_capacity` rule: Invalid type expression in main.tf:2; "
       "a number is required",
       {},
       ""},
      {"an undeclared variable",
       "resource \"vidozud_storage_account\" \"a\" {\n  access_tier  = \"Archive\"\n  account_kind = var.kind\n}\n",
       "Failed to check `vidozud_storage_account_invalid_account_kind` rule: Failed to evaluate main.tf:3; "
       "main.tf:3,21-26: Unsupported attribute; This object does not have an attribute named \"kind\".",
       {"vidozud_storage_account_invalid_access_tier"},
       ""},
  };
  for (const auto& c : cases) {
    Workspace ws;
    ws.Write("main.tf", c.tf);
    Harness h;
    ASSERT_NO_FATAL_FAILURE(h.Start(false));
    ASSERT_TRUE(h.ruleset->ApplyConfig(Choice(false, {})).ok());
    base::Error err;
    auto issues = h.Check({"main.tf"}, &err);
    ASSERT_FALSE(err.ok()) << c.what;
    EXPECT_EQ(err.Text(), c.error) << c.what;
    std::vector<std::string> rules;
    for (const auto& i : issues) rules.push_back(i.RuleName);
    EXPECT_EQ(rules, c.emitted) << c.what;
    h.QuitAndExpectStatus0();
    EXPECT_TRUE(c.log.empty() || h.Logged(c.log)) << c.what;
  }
}

// The host answers "Plugin.File" with bytes that do not parse: the rule
// fails before any evaluation request is sent.
TEST(E2EErrorTest, AFileThatDoesNotReparseStopsTheRule) {
  Workspace ws;
  ws.Write("main.tf", kChoiceTf);
  Harness h;
  ASSERT_NO_FATAL_FAILURE(h.Start(false));
  ASSERT_TRUE(h.ruleset->ApplyConfig(Choice(true, {{"vidozud_eventhub_namespace_invalid_sku", true}})).ok());
  host::RunnerService& service = h.Serve({"main.tf"});
  h.overrides.push_back(std::make_unique<FileOverride>(service, "resource \"x\" {\n"));
  base::Error err = h.ruleset->Check(h.overrides.back().get());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(),
            "Failed to check `vidozud_eventhub_namespace_invalid_sku` rule: main.tf:1,14-15: Unclosed configuration "
            "block; There is no closing brace for this block before the end of the file. This may be caused by "
            "incorrect brace nesting elsewhere in this file.");
  EXPECT_EQ(h.overrides.back()->evals.load(), 0);
  EXPECT_TRUE(service.TakeIssues().empty());
  h.QuitAndExpectStatus0();
}

}  // namespace
