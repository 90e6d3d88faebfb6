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
// Besides the catalogue's rules, a probe rule looks at everything the runner
// offers (ProbeRule). Only the rules of the resource types the module
// declares are enabled, with the probe: the others walk nothing and would
// only cost round trips.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cty/type.h"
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
#include "sdk/terraform/configs/configs.h"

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

// A rule that looks at everything a rule can see and tells it as issues:
// the configuration's declarations, every resource and module call with
// its attributes (evaluated into several kinds of variable, also with a
// wanted type, and asked whether null), the nested blocks of a few types,
// the backend, the provider and the files. Its issues are notices at what
// it looked at, so that the comparison covers every runner operation, not
// only those the catalogue's rules use.
class ProbeRule final : public ostrel::Rule {
 public:
  std::string Name() const override { return "fuzz_probe"; }
  bool Enabled() const override { return true; }
  std::string Severity() const override { return "Notice"; }
  std::string Link() const override { return ""; }

  // Every look-up and walk runs, whatever the others gave: a failure is
  // told as an issue, so that one failing operation hides no other.
  base::Error Check(ostrel::Runner& runner) const override {
    std::set<std::string> types = {"vidozud_key_vault", "vidozud_eventhub_namespace", "vidozud_linux_virtual_machine",
                                   "vidozud_lb", "vidozud_storage_account"};
    auto config = runner.Config();
    std::string summary = "config";
    if (!config.ok()) {
      summary += " !" + config.error().Text();
    } else {
      const configs::Module& m = (*config)->Module;
      summary += " " + m.SourceDir;
      for (const auto& [name, v] : m.Variables) {
        summary += " var " + name + "=" + v.Default.GoString() + "@" + v.DeclRange.String();
      }
      for (const auto& [name, l] : m.Locals) summary += " local " + name + "@" + l.Expr.Range().String();
      for (const auto& [name, o] : m.Outputs) summary += " output " + name + "@" + o.Expr.Range().String();
      for (const auto& [name, p] : m.ProviderConfigs) summary += " provider " + name + "@" + p.DeclRange.String();
      if (m.Backend) summary += " backend " + m.Backend->Type + " body " + m.Backend->Config.SrcRange().String();
      for (const auto* resources : {&m.ManagedResources, &m.DataResources}) {
        for (const auto& [name, r] : *resources) {
          summary += " resource " + name + "@" + r.DeclRange.String() + " body " + r.Config.SrcRange().String();
          if (r.Managed) types.insert(r.Type);
        }
      }
    }
    if (base::Error e = Emit(runner, summary, hcl::Range{}); !e.ok()) return e;

    for (const std::string& type : types) {
      std::set<std::string> attributes;
      std::set<std::string> block_types = {"network_acls", "os_disk", "site_config", "dynamic", "b"};
      base::Error err = runner.WalkResources(type, [&](const configs::Resource& r) {
        hcl::Diagnostics diags;
        std::string text = "resource " + r.Type + "." + r.Name + " body " + r.Config.SrcRange().String();
        for (const hcl::Attribute& a : r.Config.JustAttributes(diags)) {
          attributes.insert(a.Name);
          if (r.Config.IsJSON()) block_types.insert(a.Name);
          text += " " + a.Name + "@" + a.Expr.Range().String();
        }
        if (r.Count) text += " count@" + r.Count->Range().String();
        if (r.ForEach) text += " for_each@" + r.ForEach->Range().String();
        if (base::Error e = Emit(runner, text + " " + diags.Error(), r.DeclRange); !e.ok()) return e;
        // The whole block's attributes, as merged with its overrides.
        for (const hcl::Attribute& a : r.Config.JustAttributes(diags)) {
          if (base::Error e = Attribute(runner, "resource " + a.Name, a.Expr); !e.ok()) return e;
        }
        return base::Error();
      });
      if (base::Error e = Failed(runner, "resources " + type, err); !e.ok()) return e;
      for (const std::string& name : attributes) {
        err = runner.WalkResourceAttributes(type, name, [&](const ostrel::ConfigAttribute& a) {
          return Attribute(runner, a.Name, a.Expr);
        });
        if (base::Error e = Failed(runner, "attributes " + type + "." + name, err); !e.ok()) return e;
      }
      for (const std::string& block_type : block_types) {
        err = runner.WalkResourceBlocks(type, block_type, [&](const ostrel::ConfigBlock& b) {
          std::string text = "block " + b.Type;
          for (const std::string& l : b.Labels) text += " " + base::GoQuote(l);
          text += " body " + b.Body.SrcRange().String();
          if (base::Error e = Emit(runner, text, b.DefRange); !e.ok()) return e;
          hcl::Diagnostics diags;
          for (const hcl::Attribute& a : b.Body.JustAttributes(diags)) {
            if (base::Error e = Attribute(runner, a.Name, a.Expr); !e.ok()) return e;
          }
          return base::Error();
        });
        if (base::Error e = Failed(runner, "blocks " + type + "." + block_type, err); !e.ok()) return e;
      }
    }

    base::Error err = runner.WalkModuleCalls([&](const configs::ModuleCall& c) {
      hcl::Diagnostics diags;
      std::string text = "call " + c.Name + " " + base::GoQuote(c.SourceAddr) + " body " + c.Config.SrcRange().String();
      if (c.Count) text += " count@" + c.Count->Range().String();
      if (c.ForEach) text += " for_each@" + c.ForEach->Range().String();
      if (base::Error e = Emit(runner, text, c.DeclRange); !e.ok()) return e;
      for (const hcl::Attribute& a : c.Config.JustAttributes(diags)) {
        if (base::Error e = Attribute(runner, a.Name, a.Expr); !e.ok()) return e;
      }
      return base::Error();
    });
    if (base::Error e = Failed(runner, "module calls", err); !e.ok()) return e;

    auto backend = runner.Backend();
    auto provider = runner.RootProvider("vidozud");
    std::string text = "backend ";
    text += !backend.ok() ? "!" + backend.error().Text() : *backend ? (*backend)->Type : "none";
    text += " provider ";
    text += !provider.ok() ? "!" + provider.error().Text() : *provider ? (*provider)->DeclRange.String() : "none";
    if (base::Error e = Emit(runner, text, hcl::Range{}); !e.ok()) return e;
    std::vector<std::string> files(std::begin(kFileNames), std::end(kFileNames));
    files.push_back("nowhere.tf");
    for (const std::string& name : files) {
      auto file = runner.File(name);
      text = "file " + name + ": ";
      if (!file.ok()) {
        text += "!" + file.error().Text();
      } else {
        hcl::Diagnostics diags;
        text += std::to_string(file->Bytes().size()) + " bytes, body " + file->Body.SrcRange().String();
        for (const hcl::Attribute& a : file->Body.JustAttributes(diags)) text += " " + a.Name;
      }
      if (base::Error e = Emit(runner, text, hcl::Range{}); !e.ok()) return e;
    }
    return base::Error();
  }

 private:
  base::Error Emit(ostrel::Runner& runner, const std::string& message, const hcl::Range& at) const {
    return runner.EmitIssue(*this, message, at);
  }

  // A walk's failure, told as an issue.
  base::Error Failed(ostrel::Runner& runner, const std::string& what, const base::Error& err) const {
    return err.ok() ? err : Emit(runner, what + ": !" + err.Text(), hcl::Range{});
  }

  // An attribute's value read into each kind of variable, and whether it
  // is null, as one issue at its expression.
  base::Error Attribute(ostrel::Runner& runner, const std::string& name, const hcl::Expression& expr) const {
    std::string text = name + ":";
    auto show = [&](const char* kind, const base::Error& err, const std::string& value) {
      text += std::string(" ") + kind + "=" + (err.ok() ? value : "!" + err.Text());
    };
    // Each evaluation before its value is shown.
    std::string s;
    base::Error err = runner.EvaluateExpr(expr, &s, nullptr);
    show("string", err, base::GoQuote(s));
    int64_t i = 0;
    err = runner.EvaluateExpr(expr, &i, nullptr);
    show("int64", err, std::to_string(i));
    double d = 0;
    err = runner.EvaluateExpr(expr, &d, nullptr);
    show("float64", err, base::Sprintf("%.17g", d));
    bool b = false;
    err = runner.EvaluateExpr(expr, &b, nullptr);
    show("bool", err, b ? "true" : "false");
    std::vector<std::string> list;
    err = runner.EvaluateExprOnRootCtx(expr, &list, nullptr);
    std::string shown;
    for (const std::string& e : list) shown += base::GoQuote(e) + ",";
    show("[]string", err, shown);
    std::optional<int64_t> maybe;
    err = runner.EvaluateExpr(expr, &maybe, nullptr);
    show("*int64", err, maybe ? std::to_string(*maybe) : "nil");
    const cty::Type any = cty::Type::Dynamic();
    std::string typed;
    err = runner.EvaluateExpr(expr, &typed, &any);
    show("string(any)", err, base::GoQuote(typed));
    auto is_null = runner.IsNullExpr(expr);
    show("null", is_null.error(), is_null.ok() && *is_null ? "true" : "false");
    return runner.EmitIssueOnExpr(*this, text, expr);
  }
};

// The catalogue's rules and the probe.
const ostrel::RuleList& Rules() {
  static const ostrel::RuleList* rules = [] {
    auto* list = new ostrel::RuleList(rules::Rules());
    list->push_back(std::make_shared<const ProbeRule>());
    return list;
  }();
  return *rules;
}

// The rule set behind the plug-in protocol, served in this process, and
// the same rules run directly.
class Engines {
 public:
  Engines()
      : rule_set_("vidozud", std::string(project::Version), Rules()),
        in_process_("vidozud", std::string(project::Version), Rules()) {
    plugins_["ruleset"] = std::make_shared<plugin::RuleSetPlugin>(&rule_set_);
    // No output pipes: the rules' log lines are dropped below.
    pluginserver::ServeContext context{&plugins_, base::os::kInvalidHandle, base::os::kInvalidHandle, &done_};
    pluginserver::ConnectionConfig config;
    config.mux.enable_keepalive = false;
    config.mux.log = [](std::string_view) {};  // a session that ends as the host closes it says so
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
    serving_ = std::thread([this, conn = std::move(plugin_end)]() mutable {
      server_->ServeConnection(std::move(conn));
    });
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

  // The rules of the declared resource types and the probe, the others off.
  ostrel::MarshalledConfig config;
  config.DisabledByDefault = true;
  config.BodyRange.Filename = ".ostrel.hcl";
  config.Rules["fuzz_probe"] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{"fuzz_probe", true});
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
