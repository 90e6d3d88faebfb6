#include "host/cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/os.h"
#include "base/strings.h"

namespace host {
namespace {

namespace fs = std::filesystem;

}  // namespace

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_inline = false;
    if (base::HasPrefix(arg, "--") && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_inline = true;
    }
    auto next = [&](std::string& dst) -> base::Error {
      if (has_inline) {
        dst = value;
        return base::Error();
      }
      if (i + 1 >= args.size()) return base::Error::New("option " + arg + " needs a value");
      dst = args[++i];
      return base::Error();
    };
    auto no_value = [&]() -> base::Error {
      return has_inline ? base::Error::New("option " + arg + " takes no value") : base::Error();
    };
    base::Error err;
    std::string v;
    if (arg == "-h" || arg == "--help") {
      err = no_value();
      o.show_help = true;
    } else if (arg == "-v" || arg == "--version") {
      err = no_value();
      o.show_version = true;
    } else if (arg == "--recursive") {
      err = no_value();
      o.recursive = true;
    } else if (arg == "--list-rules") {
      err = no_value();
      o.list_rules = true;
    } else if (arg == "--force") {
      err = no_value();
      o.force = true;
    } else if (arg == "--minimum-failure-severity") {
      err = next(v);
      if (err.ok() && v != "error" && v != "warning" && v != "notice") {
        err = base::Error::New("--minimum-failure-severity takes error, warning or notice");
      }
      o.minimum_failure_severity = v;
    } else if (arg == "--chdir") {
      err = next(o.chdir);
      if (err.ok() && o.chdir.empty()) err = base::Error::New("--chdir needs a directory");
    } else if (arg == "--mtls") {
      err = no_value();
      o.mtls = true;
    } else if (arg == "-j" || arg == "--jobs") {
      err = next(v);
      if (err.ok()) {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxJobs) {
          err = base::Error::New(base::Sprintf("--jobs takes a number from 1 to %d", kMaxJobs));
        } else {
          o.jobs = static_cast<int>(n);
        }
      }
    } else if (arg == "--plugin") {
      err = next(o.plugin_path);
    } else if (arg == "-c" || arg == "--config") {
      err = next(o.config_file);
      o.config_file_given = true;
    } else if (arg == "--enable-rule") {
      err = next(v);
      o.enable_rules.push_back(v);
    } else if (arg == "--disable-rule") {
      err = next(v);
      o.disable_rules.push_back(v);
    } else if (arg == "--only") {
      err = next(v);
      o.only_rules.push_back(v);
    } else if (arg == "--var") {
      err = next(v);
      if (err.ok()) {
        size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) {
          err = base::Error::New("--var needs NAME=VALUE, got \"" + v + "\"");
        } else {
          o.vars.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
      }
    } else if (arg == "--var-file") {
      err = next(v);
      o.var_files.push_back(v);
    } else if (arg == "-f" || arg == "--format") {
      err = next(v);
      if (err.ok()) {
        auto f = ParseFormat(v);
        if (!f) {
          err = base::Error::New("unknown format \"" + v + "\" (default, json, sarif, compact, checkstyle, junit, html)");
        } else {
          o.format = *f;
        }
      }
    } else if (arg == "--color") {
      err = next(v);
      if (err.ok() && v != "auto" && v != "always" && v != "never") {
        err = base::Error::New("--color takes auto, always or never");
      }
      o.color_mode = v;
    } else if (arg == "--no-color") {
      err = no_value();
      o.color_mode = "never";
    } else if (arg == "--log-level") {
      err = next(v);
      if (err.ok() && v != "trace" && v != "debug" && v != "info" && v != "warn" && v != "error") {
        err = base::Error::New("--log-level takes trace, debug, info, warn or error");
      }
      o.log_level = v;
    } else if (arg == "--call-module-type") {
      err = next(v);
      if (err.ok() && v != "local" && v != "none") err = base::Error::New("--call-module-type takes local or none");
      o.call_module_type = v;
    } else if (arg == "--") {
      for (++i; i < args.size(); ++i) o.paths.push_back(args[i]);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      err = base::Error::New("unknown option " + arg + " (see --help)");
    } else {
      o.paths.push_back(args[i]);
    }
    if (!err.ok()) return err;
  }
  if (o.mtls && o.plugin_path.empty()) return base::Error::New("--mtls needs --plugin: the built-in rules need no connection");
  if (o.paths.empty()) o.paths.push_back(".");
  return o;
}

std::string HelpText() {
  return R"(Usage: vidozud-lint [options] [PATH ...]

Lints the Terraform configuration in each PATH (a directory or a .tf /
.tf.json file; default: the current directory) with the vidozud rule set.

Options:
  --recursive             also lint subdirectories (skips .terraform and hidden ones)
  -j, --jobs N            check N modules at once (default: one per processor)
  -c, --config FILE       rule configuration (default: .ostrel.hcl in the working directory,
                          else in the home directory)
  --chdir DIR             run as if started in DIR (paths, files and the configuration)
  --enable-rule NAME      enable a rule (repeatable)
  --disable-rule NAME     disable a rule (repeatable)
  --only NAME             run only the named rules (repeatable)
  --call-module-type TYPE local (default: lint local modules with the values each
                          call passes) or none
  --var NAME=VALUE        set an input variable (repeatable)
  --var-file FILE         read input variables from a .tfvars file (repeatable)
  -f, --format FORMAT     default, json, sarif, compact, checkstyle, junit or html
  --color MODE            auto (default: colour only on a terminal), always, never
  --no-color              same as --color never
  --minimum-failure-severity SEVERITY
                          error, warning or notice (default): findings below it are
                          reported but do not set exit status 2
  --force                 exit 0 even with findings (errors still exit 1)
  --list-rules            list the rules sorted by name, marking the enabled ones
                          (with -f json: name, enabled, severity, link)
  --plugin PATH           check with this plug-in executable instead of the built-in
                          rules (another release, another rule set)
  --mtls                  talk to the plug-in over mutual TLS (with --plugin)
  --log-level LEVEL       show log lines of the plug-in and the host at LEVEL and above
                          (trace, debug, info, warn, error)
  -v, --version           print the versions of vidozud-lint and of the rule set
  -h, --help              print this help

Configuration file (.ostrel.hcl):
  config {
    disabled_by_default = false
  }
  rule "vidozud_linux_virtual_machine_invalid_size" {
    enabled = false
  }
  rule "vidozud_lb_invalid_sku" {
    severity = "warning"    # error, warning or notice, as reported
  }

Input variables come from declared defaults, terraform.tfvars, *.auto.tfvars
(in name order), --var-file and --var, later ones winning.

Exit status:
  0  no issues (or only below --minimum-failure-severity, or --force)
  2  issues found
  1  an error (bad arguments, unreadable or invalid files, a rule or plug-in failure)

Examples:
  vidozud-lint                         lint the current directory
  vidozud-lint --recursive infra/      lint infra/ and its subdirectories
  vidozud-lint --format sarif . > lint.sarif
  vidozud-lint --only vidozud_lb_invalid_sku --var sku=Basic
)";
}

}  // namespace host
