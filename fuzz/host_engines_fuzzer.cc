// Fuzz target: the two engines must agree. The input is one module: its
// parts, separated by NUL bytes, are the files main.tf, b.tf.json,
// override.tf, c_override.tf.json and d.tf, then a variables file (as
// --var-file). Each pass of the module's instance plan is checked by the
// rule set in this process (InProcessEngine) and by the same rules served
// over the plug-in protocol (PluginEngine over an in-memory connection to a
// plug-in server of this process); the issues (every field) and the
// check's error text must be the same, or the target aborts. A check that
// fails in a rule is repeated without it, as the front end does. The
// module is then checked once more as a module call would have it (its
// variables from arguments).
//
// Only the rules of the resource types the module declares are enabled: the
// others walk nothing and would only cost round trips.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cty/value.h"
#include "host/config/module.h"
#include "host/engine/check_scope.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/eval/instances.h"
#include "pluginserver/connection.h"
#include "project/project.h"
#include "rules/provider.h"
#include "sdk/ostrel/ruleset.h"
#include "sdk/plugin/server.h"

namespace {

constexpr const char* kFileNames[] = {"main.tf", "b.tf.json", "override.tf", "c_override.tf.json", "d.tf"};
constexpr char kDir[] = "/nonexistent-fuzz-module";
// A connection serves this many inputs before it is replaced: the plug-in
// keeps each check's runner stream until its connection ends. Making one
// costs more than checking a small module, so it is not made per input
// (libFuzzer's leak check after an input that keeps memory then runs until
// it gives up; the check at exit, after TearDown, remains).
constexpr int kInputsPerConnection = 256;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The rule set behind the plug-in protocol, served in this process, and
// the same rules run directly.
class Engines {
 public:
  Engines()
      : rule_set_("vidozud", std::string(project::Version), rules::Rules()),
        in_process_("vidozud", std::string(project::Version), rules::Rules()) {
    plugins_["ruleset"] = std::make_shared<plugin::RuleSetPlugin>(&rule_set_);
    // No output pipes: the rules' log lines are dropped below.
    pluginserver::ServeContext context{&plugins_, base::os::kInvalidHandle, base::os::kInvalidHandle, &done_};
    pluginserver::ConnectionConfig config;
    config.mux.enable_keepalive = false;
    server_ = std::make_unique<pluginserver::ConnectionServer>(context, config);
  }

  ~Engines() {
    Disconnect();
    server_->Shutdown();
  }

  host::Engine& in_process() { return in_process_; }

  host::Engine& plugin() {
    if (!plugin_) Connect();
    return *plugin_;
  }

  void InputDone() {
    if (++inputs_ >= kInputsPerConnection) Disconnect();
  }

 private:
  void Connect() {
    auto [plugin_end, host_end] = base::NewMemoryPipe();
    serving_ = std::thread([this, conn = std::move(plugin_end)]() mutable { server_->ServeConnection(std::move(conn)); });
    host::PluginEngineOptions options;
    options.launch.path = "in-memory";
    auto engine = host::PluginEngine::Connect(std::move(host_end), options);
    if (!engine.ok()) Die("cannot connect to the in-memory plug-in: " + engine.error().Text());
    plugin_ = std::move(*engine);
    inputs_ = 0;
  }

  void Disconnect() {
    plugin_.reset();  // closes the session: the server's side of it ends
    if (serving_.joinable()) serving_.join();
  }

  ostrel::BuiltinRuleSet rule_set_;
  pluginserver::PluginSet plugins_;
  pluginserver::DoneSignal done_;
  std::unique_ptr<pluginserver::ConnectionServer> server_;
  std::thread serving_;
  std::unique_ptr<host::PluginEngine> plugin_;
  host::InProcessEngine in_process_;
  int inputs_ = 0;
};

Engines* engines = nullptr;

void TearDown() {
  delete engines;
  engines = nullptr;
}

Engines& TheEngines() {
  if (!engines) {
    // Neither engine's log lines are of interest, and writing them costs.
    base::SetLogFilter([](std::string_view) { return false; });
    if (!plugin::RegisterTypes().ok()) Die("cannot register the wire types");
    engines = new Engines();
    // Ended before the statics that the connection's tasks use.
    std::atexit(TearDown);
  }
  return *engines;
}

std::string Show(const hcl::Range& r) {
  auto pos = [](const hcl::Pos& p) {
    return std::to_string(p.Line) + ":" + std::to_string(p.Column) + "@" + std::to_string(p.Byte);
  };
  return r.Filename + "[" + pos(r.Start) + "-" + pos(r.End) + "]";
}

std::string Show(const std::vector<host::Issue>& issues, const base::Error& err) {
  std::string out;
  for (const host::Issue& i : issues) {
    out += i.RuleName + (i.RuleEnabled ? "" : " (disabled)") + " | " + i.Severity + " | " + i.Link + " | " +
           base::GoQuote(i.Message) + " | " + Show(i.Range) + " | " + base::GoQuote(i.Source);
    for (const hcl::Range& c : i.Callers) out += " < " + Show(c);
    out += "\n";
  }
  out += err.ok() ? std::string("ok") : "error: " + base::GoQuote(err.Text());
  return out + "\n";
}

// The rule a check failed in, from "Failed to check `NAME` rule: ...".
std::string FailedRule(const std::string& text) {
  static constexpr std::string_view kPrefix = "Failed to check `";
  if (!base::HasPrefix(text, kPrefix)) return "";
  size_t end = text.find("` rule: ", kPrefix.size());
  return end == std::string::npos ? "" : text.substr(kPrefix.size(), end - kPrefix.size());
}

void Apply(Engines& e, const ostrel::MarshalledConfig& config) {
  for (host::Engine* engine : {&e.in_process(), &e.plugin()}) {
    if (base::Error err = engine->ApplyConfig(config); !err.ok()) {
      Die(engine->Describe() + " refused a rule configuration: " + err.Text());
    }
  }
}

// Every pass of `module`, checked by both engines, each with an evaluator
// of its own made by `make`; a rule that fails is left out and the pass
// checked again, as the front end does.
template <class MakeEvaluator>
void CheckBoth(Engines& e, const host::Module& module, ostrel::MarshalledConfig config, const MakeEvaluator& make) {
  std::unique_ptr<host::Evaluator> evaluators[2] = {make(), make()};
  const host::InstancePlan plans[2] = {host::InstancePlan(module, *evaluators[0]),
                                       host::InstancePlan(module, *evaluators[1])};
  if (plans[0].passes() != plans[1].passes()) Die("the instance plans differ");
  const host::RuleBlocks blocks;
  Apply(e, config);
  for (size_t pass = 0; pass < plans[0].passes(); ++pass) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string shown[2];
      std::string failed;
      host::Engine* engine[2] = {&e.in_process(), &e.plugin()};
      for (int k = 0; k < 2; ++k) {
        host::CheckScope scope(module, *evaluators[k], blocks, &plans[k], pass);
        std::vector<host::Issue> issues;
        base::Error err = engine[k]->Check(scope, issues);
        shown[k] = Show(issues, err);
        if (!err.ok()) failed = FailedRule(err.Text());
      }
      if (shown[0] != shown[1]) {
        Die("the engines disagree on pass " + std::to_string(pass) + ".\nin process:\n" + shown[0] +
            "plug-in:\n" + shown[1]);
      }
      if (failed.empty()) break;
      config.Rules[failed] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{failed, false});
      Apply(e, config);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engines& e = TheEngines();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> files;
  std::string var_file;
  for (size_t part = 0;; ++part) {
    const size_t nul = in.find('\0');
    std::string_view text = in.substr(0, nul);
    if (part < std::size(kFileNames)) {
      files.emplace_back(kFileNames[part], std::string(text));
    } else {
      var_file = std::string(text);
      break;
    }
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  std::unique_ptr<host::Module> module = host::ParseModule(kDir, std::move(files));

  // The rules of the declared resource types, the others off.
  ostrel::MarshalledConfig config;
  config.DisabledByDefault = true;
  config.BodyRange.Filename = ".ostrel.hcl";
  for (const auto& rule : rules::Rules()) {
    const std::string name = rule->Name();
    for (const auto& [type, indices] : module->resources_by_type) {
      if (base::HasPrefix(name, type + "_")) {
        config.Rules[name] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{name, true});
        break;
      }
    }
  }

  host::VariableInputs inputs;
  std::vector<host::LintError> errors;
  if (!var_file.empty()) inputs.var_files.push_back(host::ParseVariablesFile("fuzz.tfvars", var_file, errors));
  inputs.vars = {{"v0", "x"}, {"v1", "[1, 2.5"}};
  CheckBoth(e, *module, config, [&] {
    std::vector<host::LintError> ignored;
    return std::make_unique<host::Evaluator>(*module, inputs, ignored);
  });
  // As a called module: variables from a call's arguments.
  const std::map<std::string, cty::Value> arguments{
      {"v0", cty::StringVal("a_b")},
      {"v1", cty::NumberIntVal(70)},
      {"v2", cty::DynamicVal()},
      {"v3", cty::ListVal({cty::StringVal("Standard"), cty::StringVal("x")})}};
  CheckBoth(e, *module, config, [&] { return std::make_unique<host::Evaluator>(*module, arguments, "."); });
  e.InputDone();
  return 0;
}
