/*
 * Carries a lint run from its arguments to an exit status: it reads the rule configuration, starts
 * the plug-in, has it check each module and writes one report. RunLint drives the other functions,
 * which settle the configuration, the plug-in's path and launcher, and the use of color. The
 * configuration goes two ways, to the plug-in through ApplyConfig and to each module's runner
 * service as rule blocks. It must be applied before the first check, and the plug-in is shut down
 * before the report is rendered. Problems gather in a shared error list on the way.
 */
#include "host/lint.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "base/os.h"
#include "base/strings.h"
#include "host/connection.h"
#include "host/evaluator.h"
#include "host/module.h"
#include "host/options.h"
#include "host/plugin_process.h"
#include "host/report.h"
#include "host/runner_service.h"
#include "sdk/plugin/server.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A name not listed ranks 4, above "warn", so a line with an unfamiliar level still passes any
// threshold set by a named level.
int LevelRank(const std::string& level) {
  if (level == "trace") return 0;
  if (level == "debug") return 1;
  if (level == "info") return 2;
  if (level == "warn") return 3;
  return 4;
}

// The user's rule configuration: the file's body for the plug-in, and the
// rule blocks for the runner service.
struct RuleConfiguration {
  ostrel::MarshalledConfig marshalled;
  std::map<std::string, RuleBlock> blocks;
  std::vector<std::pair<std::string, hcl::Range>> namedRules;  // rule names written in the file
};

// Fails in two ways: an unreadable file is described only by the returned error, while an invalid
// one also adds its diagnostics to `errors`. RunLint tells them apart by whether `errors` is
// empty.
base::Result<RuleConfiguration> LoadRuleConfiguration(const Options& o, std::vector<LintError>& errors) {
  RuleConfiguration rc;
  std::string path = o.configFileGiven ? o.configFile : ".ostrel.hcl";
  std::ifstream in(path, std::ios::binary);
  // Only a file named in the options has to exist. Without the default file the run goes on with
  // an empty configuration plus the rule options.
  if (!in) {
    if (o.configFileGiven) return base::Error::New("cannot read the configuration file " + path);
  } else {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hcl::ParsedFile parsed = hcl::ParseConfig(bytes, path, hcl::Pos{1, 1, 0});
    hcl::Diagnostics diags = parsed.diags;
    if (!diags.HasErrors()) {
      hcl::BodyContent content = parsed.file.Body.PartialContent(
          hcl::BodySchema{{}, {{"config", {}}, {"rule", {"name"}}, {"plugin", {"name"}}}}, nullptr, diags);
      for (const hcl::Block& b : content.Blocks) {
        if (b.Type == "config") {
          hcl::Body remain;
          hcl::BodyContent c = b.Body.PartialContent(hcl::BodySchema{{{"disabled_by_default", false}}, {}}, &remain, diags);
          if (const hcl::Attribute* a = c.Attr("disabled_by_default")) {
            cty::Value v = a->Expr.Evaluate(diags);
            if (v.IsKnown() && !v.IsNull() && v.type() == cty::Type::Bool()) {
              rc.marshalled.DisabledByDefault = v.AsBool();
            } else if (!diags.HasErrors()) {
              diags.Append(hcl::Diagnostic{hcl::Severity::kError, "Incorrect attribute value type",
                                           "disabled_by_default must be a bool.", a->Expr.Range(), std::nullopt});
            }
          }
        } else if (b.Type == "rule") {
          const std::string& name = b.Labels[0];
          hcl::Body remain;
          // Only `enabled` is read here. The block's other settings reach the rule through
          // `blocks` and through the whole file in BodyBytes.
          hcl::BodyContent c = b.Body.PartialContent(hcl::BodySchema{{{"enabled", false}}, {}}, &remain, diags);
          bool enabled = true;
          if (const hcl::Attribute* a = c.Attr("enabled")) {
            cty::Value v = a->Expr.Evaluate(diags);
            if (v.IsKnown() && !v.IsNull() && v.type() == cty::Type::Bool()) enabled = v.AsBool();
          }
          rc.marshalled.Rules[name] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{name, enabled});
          rc.blocks[name] = RuleBlock{SourceOf(b.Body), b.Body.SrcRange()};
          rc.namedRules.emplace_back(name, b.LabelRanges.empty() ? b.DefRange : b.LabelRanges[0]);
        }
      }
    }
    if (diags.HasErrors()) {
      for (auto& e : FromDiagnostics(diags)) errors.push_back(std::move(e));
      return base::Error::New("the configuration file " + path + " is not valid");
    }
    rc.marshalled.BodyBytes.assign(bytes.begin(), bytes.end());
    rc.marshalled.BodyRange = hcl::Range{path, hcl::Pos{1, 1, 0}, hcl::Pos{1, 1, 0}};
  }
  if (rc.marshalled.BodyRange.Filename.empty()) rc.marshalled.BodyRange.Filename = path;
  // The three option lists are applied after the file, and each assignment replaces the earlier
  // entry. A rule in both enableRules and disableRules therefore ends up disabled.
  if (!o.onlyRules.empty()) {
    rc.marshalled.DisabledByDefault = true;
    for (const auto& r : o.onlyRules) {
      rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
    }
  }
  for (const auto& r : o.enableRules) {
    rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
  }
  for (const auto& r : o.disableRules) {
    rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, false});
  }
  return rc;
}

// An explicit path is returned without a check. Otherwise, for /opt/bin/vidozud-lint, the
// candidates are /opt/bin/ostrel-ruleset-vidozud and then
// /opt/ostrel-ruleset-vidozud/ostrel-ruleset-vidozud, plus the platform's suffix. If neither
// exists the first is still returned, and the failure shows when the process is started.
std::string FindPlugin(const Options& o, const std::string& argv0) {
  if (!o.pluginPath.empty()) return o.pluginPath;
  fs::path self(argv0);
  std::error_code ec;
  std::string exe = base::os::ExecutablePath();
  if (!exe.empty()) self = exe;
  fs::path dir = self.parent_path();
  const std::string name = std::string("ostrel-ruleset-vidozud") + base::os::kExecutableSuffix;
  for (const fs::path& candidate : {dir / name, dir / ".." / "ostrel-ruleset-vidozud" / name}) {
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
  }
  return (dir / name).string();
}

// VIDOZUD_PLUGIN_LAUNCHER: a program path and arguments, separated by
// blanks, that start the plug-in (an emulator, say).
std::vector<std::string> PluginLauncher() {
  // Runs of blanks and tabs count as one separator, and quotes have no special meaning, so a path
  // containing a blank is split. An unset or blank variable gives an empty list.
  std::vector<std::string> words;
  std::string value = base::os::LookupEnv("VIDOZUD_PLUGIN_LAUNCHER").value_or("");
  size_t i = 0;
  while (i < value.size()) {
    size_t start = value.find_first_not_of(" \t", i);
    if (start == std::string::npos) break;
    size_t end = value.find_first_of(" \t", start);
    if (end == std::string::npos) end = value.size();
    words.push_back(value.substr(start, end - start));
    i = end;
  }
  return words;
}

// The tests run in order of precedence: "always" wins even over NO_COLOR and over other formats.
// An empty NO_COLOR counts as unset, and a stream other than stdout or stderr gets no color.
bool UseColor(const Options& o, std::FILE* out) {
  if (o.colorMode == "always") return true;
  if (o.colorMode == "never" || o.format != Format::kDefault) return false;
  if (!base::os::LookupEnv("NO_COLOR").value_or("").empty()) return false;
  return out == stdout ? base::os::IsTerminal(base::os::StandardOutput())
                       : out == stderr && base::os::IsTerminal(base::os::StandardError());
}

}  // namespace

int RunLint(const std::vector<std::string>& args, const std::string& argv0, std::FILE* out, std::FILE* err) {
  auto parsed = ParseOptions(args);
  if (!parsed.ok()) {
    std::fprintf(err, "vidozud-lint: %s\n", parsed.error().Text().c_str());
    return 1;
  }
  const Options& o = *parsed;
  if (o.showHelp) {
    std::fputs(HelpText().c_str(), out);
    return 0;
  }
  if (o.showVersion) {
    std::fprintf(out, "vidozud-lint %s\n", kLintVersion);
    return 0;
  }

  std::vector<LintError> errors;
  ReportInput report;
  report.toolVersion = kLintVersion;
  report.color = UseColor(o, out);
  // Ends a run that has a report. A non-zero `status` is returned as it is; otherwise an error
  // that is not a warning gives 1, remaining issues give 2, and warnings alone give 0. It captures
  // by reference, so it sees whatever was collected up to the call.
  auto finish = [&](int status) {
    report.errors.insert(report.errors.begin(), errors.begin(), errors.end());
    SortIssues(report.issues);
    std::string text = RenderReport(o.format, report);
    std::fputs(text.c_str(), out);
    std::fflush(out);
    if (status != 0) return status;
    for (const auto& e : report.errors) {
      if (!e.Warning) return 1;
    }
    return report.issues.empty() ? 0 : 2;
  };

  auto rc = LoadRuleConfiguration(o, errors);
  if (!rc.ok()) {
    if (errors.empty()) errors.push_back(LintError{rc.error().Text(), "", {}, false});
    return finish(1);
  }

  std::vector<ModuleDir> dirs;
  // Listing rules needs no modules, so a bad path among the arguments does not stop it.
  if (!o.listRules) {
    auto found = DiscoverModules(o.paths, o.recursive);
    if (!found.ok()) {
      std::fprintf(err, "vidozud-lint: %s\n", found.error().Text().c_str());
      return 1;
    }
    dirs = std::move(*found);
  }

  std::mutex logMu;
  // 99 is above every rank LevelRank returns, so without a log level nothing is logged.
  const int threshold = o.logLevel.empty() ? 99 : LevelRank(o.logLevel);
  auto log = [&](const LogLine& l) {
    if (LevelRank(l.level) < threshold) return;
    // The same function serves the launch and both output callbacks of the connection; the lock
    // keeps lines whole if these run on different threads.
    std::lock_guard<std::mutex> lock(logMu);
    std::fprintf(err, "%s\n", l.text.c_str());
  };

  if (base::Error e = plugin::RegisterTypes(); !e.ok()) {
    std::fprintf(err, "vidozud-lint: %s\n", e.Text().c_str());
    return 1;
  }
  LaunchOptions launch;
  launch.path = FindPlugin(o, argv0);
  launch.launcher = PluginLauncher();
  launch.mtls = o.mtls;
  launch.log = log;
  // Process, stream, connection and rule set are each obtained from the one before. On an early
  // return the locals are destroyed in reverse order, so the connection goes before the process.
  auto process = PluginProcess::Start(launch);
  if (!process.ok()) {
    std::fprintf(err, "vidozud-lint: %s\n", process.error().Text().c_str());
    return 1;
  }
  auto stream = (*process)->Connect();
  if (!stream.ok()) {
    std::fprintf(err, "vidozud-lint: cannot connect to the plugin: %s\n", stream.error().Text().c_str());
    return 1;
  }
  ConnectionOptions co;
  co.stdoutLine = [&](std::string_view line) { log(LogLine{"info", std::string(line)}); };
  co.stderrLine = log;
  auto conn = PluginConnection::Open(std::move(*stream), co);
  if (!conn.ok()) {
    std::fprintf(err, "vidozud-lint: %s\n", conn.error().Text().c_str());
    return 1;
  }
  auto ruleset = (*conn)->Dispense("ruleset");
  if (!ruleset.ok()) {
    std::fprintf(err, "vidozud-lint: the plugin has no rule set: %s\n", ruleset.error().Text().c_str());
    return 1;
  }
  plugin::Client& rs = **ruleset;

  // The order matters: the plug-in is asked to quit while the connection still exists, then the
  // connection is dropped, then the process is waited for or killed. Neither `*conn` nor `rs` may
  // be used afterwards. Errors are ignored because the outcome of the run is already settled.
  auto quit = [&]() {
    (*conn)->Quit().Ignore();
    conn->reset();
    (*process)->WaitOrKill(2000).error().Ignore();
  };

  auto names = rs.RuleNames();
  if (!names.ok()) {
    std::fprintf(err, "vidozud-lint: %s\n", names.error().Text().c_str());
    quit();
    return 1;
  }
  std::set<std::string> known(names->begin(), names->end());
  // The entries come from the file and the options alike. An unknown name only prints this
  // warning; it does not enter the report or change the exit status.
  for (const auto& [name, cfg] : rc->marshalled.Rules) {
    if (!known.count(name)) {
      std::fprintf(err, "Warning: the rule \"%s\" is not in the rule set; it is ignored.\n", name.c_str());
    }
  }

  if (o.listRules) {
    auto name = rs.RuleSetName();
    auto version = rs.RuleSetVersion();
    std::fprintf(out, "%s %s: %zu rules (* enabled)\n", name.ok() ? name->c_str() : "?",
                 version.ok() ? version->c_str() : "?", names->size());
    for (const std::string& n : *names) {
      // The default applies unless the rule has its own entry: with DisabledByDefault set and an
      // entry enabling one rule, only that rule gets the star.
      bool enabled = !rc->marshalled.DisabledByDefault;
      auto it = rc->marshalled.Rules.find(n);
      if (it != rc->marshalled.Rules.end() && it->second) enabled = it->second->Enabled;
      std::fprintf(out, "%s %s\n", enabled ? "*" : " ", n.c_str());
    }
    quit();
    return 0;
  }

  if (base::Error e = rs.ApplyConfig(rc->marshalled); !e.ok()) {
    errors.push_back(LintError{"Failed to apply the rule configuration", e.Text(), {}, false});
    quit();
    return finish(1);
  }

  // Runner services must outlive the connection: the plug-in keeps each
  // check's stream open until the end.
  std::vector<std::unique_ptr<Module>> modules;
  // Each evaluator is given its module, and each service both, so the declaration order makes
  // services go first and modules last. Holding them by unique_ptr keeps their addresses fixed
  // while the vectors grow.
  std::vector<std::unique_ptr<Evaluator>> evaluators;
  std::vector<std::unique_ptr<RunnerService>> services;
  int status = 0;
  for (const ModuleDir& dir : dirs) {
    modules.push_back(LoadModule(dir));
    Module& m = *modules.back();
    for (auto& e : m.errors) errors.push_back(e);
    // Sources are recorded before the empty-module test, and for rejected files too, so the report
    // has the text behind errors in files that did not load.
    for (const auto& f : m.files) report.sources[f->path] = f->bytes;
    for (const auto& f : m.rejected) report.sources[f->path] = f->bytes;
    if (m.files.empty()) continue;
    evaluators.push_back(std::make_unique<Evaluator>(m, VariableInputs{o.varFiles, o.vars}, errors));
    services.push_back(std::make_unique<RunnerService>(m, *evaluators.back(), rc->blocks));
    base::Error e = rs.Check(services.back().get());
    // Issues are taken even when the check failed, so those found before the failure still reach
    // the report.
    for (auto& issue : services.back()->TakeIssues()) {
      // The module is checked as a whole and narrowed only here: if `only` holds "a.tf", an issue
      // in "b.tf" is dropped. The names are compared as exact strings.
      bool wanted = dir.only.empty() ||
                    std::find(dir.only.begin(), dir.only.end(), issue.Range.Filename) != dir.only.end();
      if (wanted) report.issues.push_back(std::move(issue));
    }
    if (!e.ok()) {
      errors.push_back(LintError{"Failed to check " + (dir.dir.empty() ? std::string(".") : dir.dir), e.Text(), {}, false});
      // A failed check does not stop the loop. The remaining modules are still checked, and the
      // run then returns 1 even if there are issues.
      status = 1;
    }
  }
  quit();
  return finish(status);
}

}  // namespace host
