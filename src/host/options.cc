/*
 * Turns the command line into Options, and paths into the directories to lint with their
 * configuration files. ParseOptions goes through the arguments from left to right and stops at the
 * first bad one. DiscoverModules walks a named directory with Collect; for a named file it
 * collects the whole directory around it and notes the file in `only`. Results are sorted, so they
 * do not depend on the order in which the file system lists entries. Both give either a full
 * result or an error, never a partial answer.
 */
#include "host/options.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/strings.h"

namespace host {
namespace {

namespace fs = std::filesystem;

bool IsConfigFile(const std::string& name) {
  // A name ending in ".tf.json" does not end in ".tf", so it needs its own test; plain ".json"
  // files match neither.
  return base::HasSuffix(name, ".tf") || base::HasSuffix(name, ".tf.json");
}

// Asked only about directories met while descending: a hidden directory that is itself named on
// the command line is still read.
bool Skipped(const std::string& name) { return name == ".terraform" || (!name.empty() && name[0] == '.'); }

// Appends an entry for `dir`, then those of its subdirectories, so a parent stands before its
// children. With `named` the entry is added even when it has no files; subdirectories are passed
// false, so empty ones leave no entry. The first directory that cannot be read ends the whole
// walk, with `out` already partly filled.
base::Error Collect(const fs::path& dir, bool recursive, bool named, std::vector<ModuleDir>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Error::New(base::Sprintf("cannot read directory %s: %s", dir.c_str(), ec.message().c_str()));
  ModuleDir module{dir.string(), {}, {}};
  std::vector<fs::path> subdirs;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // Below the working directory, names read without a leading "./".
    fs::path child = dir == "." ? fs::path(name) : entry.path();
    std::error_code sec;
    // Tested before the name, so a directory called "x.tf" is never listed as a file. A failure
    // goes into `sec` instead of being thrown, and the entry is then judged by its name alone.
    if (entry.is_directory(sec)) {
      if (recursive && !Skipped(name)) subdirs.push_back(child);
    } else if (IsConfigFile(name) && !(name[0] == '.')) {
      module.files.push_back(child.string());
    }
  }
  // directory_iterator promises no order, so both lists are sorted to make runs repeatable.
  std::sort(module.files.begin(), module.files.end());
  std::sort(subdirs.begin(), subdirs.end());
  if (!module.files.empty() || named) out.push_back(std::move(module));
  for (const auto& sub : subdirs) {
    base::Error err = Collect(sub, recursive, false, out);
    if (!err.ok()) return err;
  }
  return base::Error();
}

// Normalises "./x" to "x" so that file names read as users write them.
std::string Clean(std::string p) {
  while (base::HasPrefix(p, "./") && p.size() > 2) p.erase(0, 2);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Both loops stop before the text is empty: "./a/" gives "a", "./" gives "." and "/" stays "/".
  return p;
}

}  // namespace

base::Result<std::vector<ModuleDir>> DiscoverModules(const std::vector<std::string>& paths, bool recursive) {
  std::vector<ModuleDir> out;
  std::map<std::string, size_t> fileDirs;  // directory -> index in out, for files named directly
  for (const std::string& raw : paths) {
    std::string p = Clean(raw);
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return base::Error::New(base::Sprintf("%s: no such file or directory", raw.c_str()));
    if (fs::is_directory(st)) {
      base::Error err = Collect(p, recursive, true, out);
      if (!err.ok()) return err;
      continue;
    }
    if (!IsConfigFile(p)) {
      return base::Error::New(base::Sprintf("%s: not a configuration file (.tf or .tf.json)", raw.c_str()));
    }
    std::string dir = fs::path(p).parent_path().string();
    // "main.tf" has an empty parent path. With "." Collect returns bare names, which is the form
    // that the comparison below expects.
    if (dir.empty()) dir = ".";
    auto it = fileDirs.find(dir);
    if (it == fileDirs.end()) {
      std::vector<ModuleDir> whole;
      // Passing true for `named` guarantees an entry even for a directory whose files are all
      // skipped, so whole.front() exists; without recursion it is the only one.
      base::Error err = Collect(dir, false, true, whole);
      if (!err.ok()) return err;
      // out.size() is read before the push_back and so is the index of the new entry. An index
      // stays right when `out` grows, where a pointer to an element could dangle.
      it = fileDirs.emplace(dir, out.size()).first;
      out.push_back(std::move(whole.front()));
    }
    ModuleDir& m = out[it->second];
    // Compared in normal form, since the user's spelling may differ from the collected one:
    // "a//main.tf" matches "a/main.tf". The collected spelling is what goes into `only`, so that
    // it equals the entry in `files`.
    const std::string key = fs::path(p).lexically_normal().string();
    bool listed = false;
    for (const std::string& f : m.files) {
      if (fs::path(f).lexically_normal().string() == key) {
        m.only.push_back(f);
        listed = true;
      }
    }
    if (!listed) {  // a file that discovery skips (a dot-file) counts when named
      m.files.push_back(p);
      m.only.push_back(p);
    }
  }
  for (auto& m : out) {
    for (auto* list : {&m.files, &m.only}) {
      // std::unique drops only neighbouring duplicates, so the sort must come first. A file named
      // twice was added to `only` twice and is reduced to one here.
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
  }
  return out;
}

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasInline = false;
    // Only the first '=' splits: "--var=a=b" gives the option "--var" and the value "a=b". Short
    // options are not split, so "-f=json" ends up as an unknown option.
    if (base::HasPrefix(arg, "--") && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      hasInline = true;
    }
    // Captures the loop's `i` by reference: taking the next argument as the value also keeps the
    // loop from reading it as an option. An inline value may be empty, as in "--only=".
    auto next = [&](std::string& dst) -> base::Error {
      if (hasInline) {
        dst = value;
        return base::Error();
      }
      if (i + 1 >= args.size()) return base::Error::New("option " + arg + " needs a value");
      dst = args[++i];
      return base::Error();
    };
    // Makes "--recursive=false" an error instead of switching the option on.
    auto noValue = [&]() -> base::Error {
      return hasInline ? base::Error::New("option " + arg + " takes no value") : base::Error();
    };
    base::Error err;
    std::string v;
    if (arg == "-h" || arg == "--help") {
      err = noValue();
      // Parsing goes on after this, so a bad argument later on still fails the call.
      o.showHelp = true;
    } else if (arg == "-v" || arg == "--version") {
      err = noValue();
      o.showVersion = true;
    } else if (arg == "--recursive") {
      err = noValue();
      o.recursive = true;
    } else if (arg == "--list-rules") {
      err = noValue();
      o.listRules = true;
    } else if (arg == "--mtls") {
      err = noValue();
      o.mtls = true;
    } else if (arg == "--plugin") {
      err = next(o.pluginPath);
    } else if (arg == "-c" || arg == "--config") {
      err = next(o.configFile);
      o.configFileGiven = true;
    } else if (arg == "--enable-rule") {
      err = next(v);
      o.enableRules.push_back(v);
    } else if (arg == "--disable-rule") {
      err = next(v);
      o.disableRules.push_back(v);
    } else if (arg == "--only") {
      err = next(v);
      o.onlyRules.push_back(v);
    } else if (arg == "--var") {
      err = next(v);
      if (err.ok()) {
        size_t eq = v.find('=');
        // A '=' in front would mean an empty name and is refused. "NAME=" is accepted and sets an
        // empty value; in "a=b=c" the value is "b=c".
        if (eq == std::string::npos || eq == 0) {
          err = base::Error::New("--var needs NAME=VALUE, got \"" + v + "\"");
        } else {
          o.vars.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
      }
    } else if (arg == "--var-file") {
      err = next(v);
      o.varFiles.push_back(v);
    } else if (arg == "-f" || arg == "--format") {
      err = next(v);
      if (err.ok()) {
        auto f = ParseFormat(v);
        if (!f) {
          err = base::Error::New("unknown format \"" + v + "\" (default, json, sarif, compact, checkstyle, junit)");
        } else {
          o.format = *f;
        }
      }
    } else if (arg == "--color") {
      err = next(v);
      if (err.ok() && v != "auto" && v != "always" && v != "never") {
        err = base::Error::New("--color takes auto, always or never");
      }
      o.colorMode = v;
    } else if (arg == "--no-color") {
      err = noValue();
      // Writes the same field as --color, so whichever of the two comes last wins.
      o.colorMode = "never";
    } else if (arg == "--log-level") {
      err = next(v);
      if (err.ok() && v != "trace" && v != "debug" && v != "info" && v != "warn" && v != "error") {
        err = base::Error::New("--log-level takes trace, debug, info, warn or error");
      }
      o.logLevel = v;
    } else if (arg == "--") {
      // Everything after "--" is a path, even when it starts with a dash. The loop uses up all
      // arguments, which ends the outer loop as well.
      for (++i; i < args.size(); ++i) o.paths.push_back(args[i]);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      // A lone "-" is not an option and falls through to the paths.
      err = base::Error::New("unknown option " + arg + " (see --help)");
    } else {
      o.paths.push_back(args[i]);
    }
    // Some branches store their value before the error is looked at. That does no harm, because
    // returning here drops `o`.
    if (!err.ok()) return err;
  }
  // Added only after the loop, so that the default never joins paths the user gave.
  if (o.paths.empty()) o.paths.push_back(".");
  return o;
}

// The option names and accepted values are written out by hand here and again in ParseOptions, so
// a change to one needs the same change in the other. The raw string is printed exactly as laid
// out, line breaks included.
std::string HelpText() {
  return R"(Usage: vidozud-lint [options] [PATH ...]

Lints the Terraform configuration in each PATH (a directory or a .tf /
.tf.json file; default: the current directory) with the vidozud rule set.

Options:
  --recursive             also lint subdirectories (skips .terraform and hidden ones)
  -c, --config FILE       rule configuration (default: .ostrel.hcl in the working directory)
  --enable-rule NAME      enable a rule (repeatable)
  --disable-rule NAME     disable a rule (repeatable)
  --only NAME             run only the named rules (repeatable)
  --var NAME=VALUE        set an input variable (repeatable)
  --var-file FILE         read input variables from a .tfvars file (repeatable)
  -f, --format FORMAT     default, json, sarif, compact, checkstyle or junit
  --color MODE            auto (default: colour only on a terminal), always, never
  --no-color              same as --color never
  --list-rules            list the plug-in's rules, marking the enabled ones
  --plugin PATH           the plug-in executable (default: beside vidozud-lint)
  --mtls                  talk to the plug-in over mutual TLS
  --log-level LEVEL       show log lines of the plug-in and the host at LEVEL and above
                          (trace, debug, info, warn, error)
  -v, --version           print the version
  -h, --help              print this help

Configuration file (.ostrel.hcl):
  config {
    disabled_by_default = false
  }
  rule "vidozud_linux_virtual_machine_invalid_size" {
    enabled = false
  }

Input variables come from declared defaults, terraform.tfvars, *.auto.tfvars
(in name order), --var-file and --var, later ones winning.

Exit status:
  0  no issues
  2  issues found
  1  an error (bad arguments, unreadable or invalid files, plug-in failure)

Examples:
  vidozud-lint                         lint the current directory
  vidozud-lint --recursive infra/      lint infra/ and its subdirectories
  vidozud-lint --format sarif . > lint.sarif
  vidozud-lint --only vidozud_lb_invalid_sku --var sku=Basic
)";
}

}  // namespace host
