/*
 * Turns the command line and a few environment variables into an Options value, and prints the
 * help. One table of flags drives both: parsing looks each argument up there and runs the entry's
 * function on the options, and the help text is laid out from the same entries, so a new flag is
 * added in one place. Conflicts between options are checked only after the last argument, which
 * keeps the order of the flags from mattering. The environment is read after those checks, and a
 * value there that does not parse is ignored rather than reported.
 */
#include "host/cli/options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/os.h"
#include "base/strings.h"

namespace host {
namespace {

// A setting of the command line: its names, the name of its value (none for
// a switch), its help and what it does to the options.
struct Flag {
  // Any of these matches, as a whole word; the help prints them in this order.
  std::vector<const char*> names;
  // Decides the parsing too: with nullptr an inline `=value` is refused and the next argument is
  // left alone; otherwise one of the two is consumed. The help prints it after the names.
  const char* value;  // nullptr: takes no value
  const char* help;   // lines after the first indented as they are
  // Runs once for each time the flag is given, in argument order, so a repeated flag overwrites a
  // single setting but appends to a list. `value` is empty for a switch. An error ends the
  // parsing.
  std::function<base::Error(Options& o, const std::string& value)> apply;
};

// The match is exact and case-sensitive, and `*to` is written only on a match, so a refused value
// leaves the earlier setting in place.
base::Error Choice(const std::string& v, std::initializer_list<const char*> allowed, std::string* to,
                   const std::string& error) {
  for (const char* a : allowed) {
    if (v == a) {
      *to = v;
      return base::Error();
    }
  }
  return base::Error::New(error);
}

// Built on the first call and deliberately not freed, so the Flag pointers that FindFlag hands out
// stay valid until the process ends. The order of the entries is the order of the help.
const std::vector<Flag>& Flags() {
  static const std::vector<Flag>* flags = new std::vector<Flag>{
      {{"--recursive"}, nullptr, "also lint subdirectories (skips .terraform,\n$TF_DATA_DIR and hidden ones)",
       [](Options& o, const std::string&) {
         o.recursive = true;
         return base::Error();
       }},
      {{"-j", "--jobs"}, "N", "check N modules at once (default: one per processor)",
       [](Options& o, const std::string& v) {
         char* end = nullptr;
         // strtol sets errno on overflow but does not reset it, so an old error would otherwise
         // make a good number look bad.
         errno = 0;
         long n = std::strtol(v.c_str(), &end, 10);
         // The empty test is needed because strtol stops at once on "", where `*end` is already
         // the terminator. "4x" fails on `*end`, and a number too big for long on errno. The range
         // is checked while n is still a long, so the cast below cannot truncate.
         if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxJobs) {
           return base::Error::New(base::Sprintf("--jobs takes a number from 1 to %d", kMaxJobs));
         }
         o.jobs = static_cast<int>(n);
         return base::Error();
       }},
      {{"-c", "--config"}, "FILE",
       "rule configuration (default: .ostrel.hcl in the working directory,\n"
       "else in the home directory)",
       [](Options& o, const std::string& v) {
         o.config_file = v;
         // Kept apart from the name, so that a file asked for by the user can be told from the
         // default lookup.
         o.config_file_given = true;
         return base::Error();
       }},
      {{"--chdir"}, "DIR", "run as if started in DIR (paths, files and the configuration)",
       [](Options& o, const std::string& v) {
         // An empty value can get here, from `--chdir=` or from an empty argument after `--chdir`.
         if (v.empty()) return base::Error::New("--chdir needs a directory");
         o.chdir = v;
         return base::Error();
       }},
      {{"--enable-rule"}, "NAME", "enable a rule (repeatable)",
       [](Options& o, const std::string& v) {
         o.enable_rules.push_back(v);
         return base::Error();
       }},
      {{"--disable-rule"}, "NAME", "disable a rule (repeatable)",
       [](Options& o, const std::string& v) {
         o.disable_rules.push_back(v);
         return base::Error();
       }},
      {{"--only"}, "NAME", "run only the named rules (repeatable)",
       [](Options& o, const std::string& v) {
         o.only_rules.push_back(v);
         return base::Error();
       }},
      {{"--call-module-type"}, "TYPE",
       "local (default: lint local modules with the values each\n"
       "call passes), all (also the modules `terraform init`\n"
       "installed) or none",
       [](Options& o, const std::string& v) {
         return Choice(v, {"local", "all", "none"}, &o.call_module_type,
                       "--call-module-type takes local, all or none");
       }},
      {{"--var"}, "NAME=VALUE", "set an input variable (repeatable)",
       [](Options& o, const std::string& v) {
         // Splits at the first '=' only, so a value may contain more of them: `a=b=c` sets a to
         // "b=c". `a=` sets a to the empty string, while `=b` has no name and is refused.
         size_t eq = v.find('=');
         if (eq == std::string::npos || eq == 0) return base::Error::New("--var needs NAME=VALUE, got \"" + v + "\"");
         o.vars.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         return base::Error();
       }},
      {{"--var-file"}, "FILE", "read input variables from a .tfvars file (repeatable)",
       [](Options& o, const std::string& v) {
         o.var_files.push_back(v);
         return base::Error();
       }},
      {{"-f", "--format"}, "FORMAT", "default, json, sarif, compact, checkstyle, junit, html or github",
       [](Options& o, const std::string& v) {
         std::optional<Format> f = ParseFormat(v);
         if (!f) return base::Error::New("unknown format \"" + v + "\" (" + FormatNames() + ")");
         o.format = *f;
         return base::Error();
       }},
      {{"--color"}, "MODE", "auto (default: colour only on a terminal), always, never",
       [](Options& o, const std::string& v) {
         return Choice(v, {"auto", "always", "never"}, &o.color_mode, "--color takes auto, always or never");
       }},
      {{"--no-color"}, nullptr, "same as --color never",
       [](Options& o, const std::string&) {
         // Writes the same field as --color, so the later of the two on the command line wins.
         o.color_mode = "never";
         return base::Error();
       }},
      {{"--minimum-failure-severity"}, "SEVERITY",
       "error, warning or notice (default): findings below it are\n"
       "reported but do not set exit status 2",
       [](Options& o, const std::string& v) {
         return Choice(v, {"error", "warning", "notice"}, &o.minimum_failure_severity,
                       "--minimum-failure-severity takes error, warning or notice");
       }},
      {{"--fix"}, nullptr,
       "change each value that has a suggestion and is written as a\n"
       "plain string (there, or as the default of the variable it\n"
       "names when nothing else uses that default), print each change\n"
       "on standard error as FILE:LINE: \"old\" -> \"new\" (and why the\n"
       "others are not), then report what is left",
       [](Options& o, const std::string&) {
         o.fix = true;
         return base::Error();
       }},
      {{"--force"}, nullptr, "exit 0 even with findings (errors still exit 1)",
       [](Options& o, const std::string&) {
         o.force = true;
         return base::Error();
       }},
      {{"--langserver"}, nullptr,
       "serve editors: the Language Server Protocol on standard\n"
       "input and output (paths are not taken)",
       [](Options& o, const std::string&) {
         o.langserver = true;
         return base::Error();
       }},
      {{"--baseline"}, "FILE",
       "report only findings that are not in this baseline (see\n"
       "--write-baseline); only they count for the exit status",
       [](Options& o, const std::string& v) {
         if (v.empty()) return base::Error::New("--baseline needs a file");
         o.baseline = v;
         return base::Error();
       }},
      {{"--write-baseline"}, "FILE",
       "record the findings in FILE as a baseline and exit 0 (with\n"
       "--baseline: only its findings still found, and its exit status)",
       [](Options& o, const std::string& v) {
         if (v.empty()) return base::Error::New("--write-baseline needs a file");
         o.write_baseline = v;
         return base::Error();
       }},
      {{"--list-rules"}, nullptr,
       "list the rules sorted by name, marking the enabled ones\n"
       "(with -f json: name, enabled, severity, link)",
       [](Options& o, const std::string&) {
         o.list_rules = true;
         return base::Error();
       }},
      {{"--plugin"}, "PATH",
       "check with this plug-in executable instead of the built-in\n"
       "rules (another release, another rule set)",
       [](Options& o, const std::string& v) {
         o.plugin_path = v;
         return base::Error();
       }},
      {{"--mtls"}, nullptr, "talk to the plug-in over mutual TLS (with --plugin)",
       [](Options& o, const std::string&) {
         o.mtls = true;
         return base::Error();
       }},
      {{"--log-level"}, "LEVEL",
       "show log lines of the rules, the plug-in and the host at LEVEL\n"
       "and above (trace, debug, info, warn, error)",
       [](Options& o, const std::string& v) {
         return Choice(v, {"trace", "debug", "info", "warn", "error"}, &o.log_level,
                       "--log-level takes trace, debug, info, warn or error");
       }},
      {{"-v", "--version"}, nullptr, "print the versions of vidozud-lint and of the rule set",
       [](Options& o, const std::string&) {
         o.show_version = true;
         return base::Error();
       }},
      {{"-h", "--help"}, nullptr, "print this help",
       [](Options& o, const std::string&) {
         o.show_help = true;
         return base::Error();
       }},
  };
  return *flags;
}

// Compares whole names: no abbreviations, and no value joined to a short name, so `-j4` is not
// found. The parser uses nullptr to tell a path or an unknown option from a flag.
const Flag* FindFlag(const std::string& name) {
  for (const Flag& f : Flags()) {
    for (const char* n : f.names) {
      if (name == n) return &f;
    }
  }
  return nullptr;
}

// A number of milliseconds from the environment: anything but a whole
// number from `least` to `most` leaves `*to` as it is.
void MillisecondsFrom(const std::optional<std::string>& text, int least, int most, int* to) {
  if (!text || text->empty()) return;
  int v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // from_chars takes no leading blank or plus sign, and reports overflow in `ec`. Comparing `end`
  // with the end of the text rejects a number with something after it: "250" is taken, "250ms" is
  // not.
  if (ec == std::errc() && end == text->data() + text->size() && v >= least && v <= most) *to = v;
}

// Words separated by blanks.
std::vector<std::string> Words(const std::string& text) {
  // There is no quoting, so a word cannot contain a blank. Runs of blanks give no empty words: " a
  // b" gives "a" and "b", and an empty text gives an empty list.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(" \t", i);
    // Only blanks are left after the last word.
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    i = end;
  }
  return words;
}

}  // namespace

// Returns the first error met, without the options gathered so far. An empty `env` means the
// process's own environment; a caller can pass its own lookup instead.
base::Result<Options> ParseOptions(const std::vector<std::string>& args, const EnvLookup& env) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_inline = false;
    // Only long options are split at '=', and at the first one: `--var=a=b` gives `--var` and
    // "a=b". `-j=4` stays whole and is then unknown, and a path such as `a=b` is left as it is.
    if (base::HasPrefix(arg, "--") && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_inline = true;
    }
    if (arg == "--") {
      // Advances the outer index, so what follows `--` is taken as paths even when it begins with
      // a dash.
      for (++i; i < args.size(); ++i) o.paths.push_back(args[i]);
      break;
    }
    const Flag* flag = FindFlag(arg);
    if (!flag) {
      // A lone `-` and an empty argument are not options; they go on to the paths.
      if (!arg.empty() && arg[0] == '-' && arg != "-") return base::Error::New("unknown option " + arg + " (see --help)");
      o.paths.push_back(args[i]);
      continue;
    }
    if (!flag->value && has_inline) return base::Error::New("option " + arg + " takes no value");
    if (flag->value && !has_inline) {
      if (i + 1 >= args.size()) return base::Error::New("option " + arg + " needs a value");
      // The next argument is taken whatever it looks like: `--only --fix` names a rule "--fix".
      // Moving `i` on keeps it from being read again as an argument.
      value = args[++i];
    }
    if (base::Error err = flag->apply(o, value); !err.ok()) return err;
  }
  // Checked after the loop, so --mtls may come before --plugin.
  if (o.mtls && o.plugin_path.empty()) return base::Error::New("--mtls needs --plugin: the built-in rules need no connection");
  if (o.fix && !o.plugin_path.empty()) {
    return base::Error::New("--fix needs the built-in rules: a plug-in gives no suggestions to apply");
  }
  if (o.langserver) {
    // The editor names the files; the server answers with the built-in rules.
    if (!o.paths.empty()) return base::Error::New("--langserver takes no paths: the editor names the files");
    // The first one given is the one named in the error. --mtls needs no entry: without --plugin
    // it was refused above, and with it --plugin is refused here. The first element spells out the
    // pair type from which the others are built.
    for (const auto& [given, name] : {std::pair<bool, const char*>{!o.plugin_path.empty(), "--plugin"},
                                      {o.fix, "--fix"},
                                      {!o.baseline.empty(), "--baseline"},
                                      {!o.write_baseline.empty(), "--write-baseline"},
                                      {o.list_rules, "--list-rules"}}) {
      if (given) return base::Error::New(std::string("--langserver does not take ") + name);
    }
  }
  // Must come after the --langserver check, which takes an empty list to mean that no path was
  // given.
  if (o.paths.empty()) o.paths.push_back(".");

  // The environment's settings, read here and nowhere else.
  auto lookup = [&](const std::string& name) { return env ? env(name) : base::os::LookupEnv(name); };
  o.plugin_launcher = Words(lookup("VIDOZUD_PLUGIN_LAUNCHER").value_or(""));
  // The least value is 1 here, so 0 keeps the default timeout; the progress delay below accepts 0
  // and stops at 60000.
  MillisecondsFrom(lookup("VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS"), 1, INT32_MAX, &o.plugin_start_timeout_ms);
  MillisecondsFrom(lookup("VIDOZUD_LINT_PROGRESS_DELAY_MS"), 0, 60000, &o.progress_delay_ms);
  // As the installer reads it: set and empty is as not set.
  if (std::optional<std::string> data = lookup("TF_DATA_DIR"); data && !data->empty()) o.data_dir = *data;
  // Has the form STEP:COUNT, as in "written:2", which sets the step to "written" and the count to
  // 2. Step and count are set together or not at all.
  if (std::optional<std::string> wait = lookup("VIDOZUD_LINT_FIX_WAIT")) {
    const size_t colon = wait->find(':');
    const std::string step = wait->substr(0, colon);
    size_t n = 0;
    // Without a colon this points at the end, so the digits are empty and the test below ignores
    // the setting.
    const char* digits = wait->data() + (colon == std::string::npos ? wait->size() : colon + 1);
    const char* end = wait->data() + wait->size();
    auto [stop, ec] = std::from_chars(digits, end, n);
    if ((step == "written" || step == "renamed") && digits != end && ec == std::errc() && stop == end) {
      o.fix_wait_step = step;
      o.fix_wait_count = n;
    }
  }
  return o;
}

// Puts the option list, laid out from the flag table, between two fixed texts.
std::string HelpText() {
  std::string text = R"(Usage: vidozud-lint [options] [PATH ...]

Lints the Terraform configuration in each PATH (a directory or a .tf /
.tf.json file; default: the current directory) with the vidozud rule set.

Options:
)";
  // Each option's names and value, then its help from column 27.
  for (const Flag& f : Flags()) {
    std::string names;
    for (const char* n : f.names) names += std::string(names.empty() ? "" : ", ") + n;
    if (f.value) names += std::string(" ") + f.value;
    std::string line = "  " + names;
    std::string_view help = f.help;
    const size_t first_nl = help.find('\n');
    // The help needs at least one blank before it. `  --call-module-type TYPE` has 25 characters
    // and just fits; anything longer gets a line to itself, and its help starts on the next one.
    if (line.size() + 1 > 26) {
      text += line + "\n";
      line.clear();
    }
    // Pads the names to 26 characters, or gives 26 blanks when the names were already written out.
    line.resize(26, ' ');
    text += line + std::string(help.substr(0, first_nl)) + "\n";
    // `first_nl` only tells whether there is more than one line; it is not updated. Each pass cuts
    // `help` just past its next newline and writes the line that follows, and the break after the
    // last line keeps the cut from running without a newline to find.
    while (first_nl != std::string_view::npos && !help.empty()) {
      help.remove_prefix(help.find('\n') + 1);
      const size_t nl = help.find('\n');
      text += std::string(26, ' ') + std::string(help.substr(0, nl)) + "\n";
      if (nl == std::string_view::npos) break;
    }
  }
  return text + R"(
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
