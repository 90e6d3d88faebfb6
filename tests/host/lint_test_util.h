// Helpers for the tests that run vidozud-lint as a real process: a fresh
// directory, a run with its output and exit status, and a small XML check.
#ifndef OSTREL_TESTS_HOST_LINT_TEST_UTIL_H_
#define OSTREL_TESTS_HOST_LINT_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/os.h"
#include "testing/test_paths.h"

namespace lint_test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// An empty directory of this test process, removed when it ends: the home
// directory of every process the tests start, so that a developer's own
// rule configuration (~/.ostrel.hcl) cannot change what a test sees.
inline const std::string& PrivateHome() {
  struct Home {
    fs::path path;
    decltype(::getpid()) owner = ::getpid();
    Home() {
      path = fs::temp_directory_path() / ("lint-home-" + std::to_string(owner));
      std::error_code ec;
      fs::remove_all(path, ec);
      fs::create_directories(path, ec);
    }
    ~Home() {
      if (::getpid() != owner) return;  // a forked child ending: not its directory
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Home home;
  static const std::string text = home.path.string();
  return text;
}

#if defined(__SANITIZE_ADDRESS__)
// Sends what the sanitizers report in the processes of one run (the
// front end's leak check at its end and the plug-in's as it quits among
// them) to files named `report`.PID instead of their standard error.
inline std::string SendSanitizerReportsToFiles(base::os::ChildOptions& o) {
  static std::atomic<int> runs{0};
  const std::string report = PrivateHome() + "/sanitizer-report-" + std::to_string(runs.fetch_add(1));
  for (auto& [name, value] : o.set_env) {
    if (name == "ASAN_OPTIONS") {
      value += ":log_path=" + report;
      return report;
    }
  }
  std::string options = base::os::LookupEnv("ASAN_OPTIONS").value_or("");
  o.set_env.emplace_back("ASAN_OPTIONS", options + (options.empty() ? "" : ":") + "log_path=" + report);
  return report;
}

// Fails the test with every report file of the run, and removes them.
inline void ExpectNoSanitizerReports(const std::string& report, const std::string& program) {
  const std::string prefix = fs::path(report).filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(report).parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "a sanitizer reported in a run of " << program << ":\n" << text;
    fs::remove(entry.path(), ec);
  }
}
#endif

// Runs `o` to its end and collects its output. `during`, when given, runs
// on this thread once the process has started (to signal it, say). A run
// that has not ended after `timeout_ms` is killed and reported as hung. HOME is
// the private one unless `o` sets it. In the address-sanitizer build a
// report of a sanitizer in any process of the run (a leak of the plug-in
// included) fails the test.
inline Outcome RunToEnd(base::os::ChildOptions o, const std::function<void(std::int64_t pid)>& during = {},
                        int timeout_ms = 60000) {
  o.unset_env.push_back("NO_COLOR");
  o.unset_env.push_back("TF_DATA_DIR");  // a developer's own: the installed modules where tests put them
  bool home = false;
  for (const auto& [name, value] : o.set_env) home = home || name == "HOME";
  if (!home) o.set_env.emplace_back("HOME", PrivateHome());
#if defined(__SANITIZE_ADDRESS__)
  const std::string report = SendSanitizerReportsToFiles(o);
#endif
  Outcome r;
  auto child = base::os::ChildProcess::Start(o);
  if (!child.ok()) {
    ADD_FAILURE() << child.error().Text();
    return r;
  }
  auto drain = [](base::os::Handle h, std::string* to) {
    char buf[4096];
    while (true) {
      auto n = base::os::Read(h, buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      to->append(buf, *n);
    }
  };
  std::thread out(drain, (*child)->stdout_read(), &r.out);
  std::thread err(drain, (*child)->stderr_read(), &r.err);
  if (during) during((*child)->id());
  auto status = (*child)->Wait(timeout_ms);
  if (!status.ok()) {
    ADD_FAILURE() << o.path << " did not end within " << timeout_ms / 1000 << " s";
    (*child)->Kill().Ignore();
    status = (*child)->Wait(-1);
  }
  out.join();
  err.join();
  if (status.ok()) r.status = status->exited ? status->code : 128 + status->signal;
#if defined(__SANITIZE_ADDRESS__)
  ExpectNoSanitizerReports(report, o.path);
#endif
  return r;
}

// `path` (written with "/") as the front end names files: with the
// system's separator.
inline std::string Native(std::string path) {
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

// Runs vidozud-lint in `dir` with `args` as it is, with nothing compared.
inline Outcome LintOnce(const fs::path& dir, const std::vector<std::string>& args,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        const std::function<void(std::int64_t pid)>& during = {}) {
  base::os::ChildOptions o;
  o.path = LINT_PATH;
  o.args = args;
  o.dir = dir.string();
  o.set_env = std::move(env);
  return RunToEnd(std::move(o), during);
}

// The two engines compared: the rules built into vidozud-lint and the same
// rules in the plug-in (--plugin). No report may tell them apart.

// The arguments of a lint run without its format and colour options, or
// nullopt for a run that is no lint of the built-in engine's (one that
// names a plug-in, asks for the version, the rule list or the help), or
// that fixes.
// `format` receives the format asked for ("default" when none).
inline std::optional<std::vector<std::string>> EngineNeutralArgs(const std::vector<std::string>& args,
                                                                 std::string* format) {
  static const std::set<std::string> kTakesValue = {
      "--minimum-failure-severity", "--chdir", "-j", "--jobs", "-c", "--config", "--enable-rule",
      "--disable-rule", "--only", "--var", "--var-file", "--log-level", "--call-module-type", "--baseline"};
  std::vector<std::string> out;
  *format = "default";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const std::string name = a.rfind("--", 0) == 0 ? a.substr(0, a.find('=')) : a;
    // --fix changes the files it lints, and a run that writes a baseline is
    // not repeated (the file is its result): the same run twice would not
    // be the same.
    if (name == "--plugin" || name == "--mtls" || name == "-v" || name == "--version" || name == "--list-rules" ||
        name == "-h" || name == "--help" || name == "--fix" || name == "--write-baseline") {
      return std::nullopt;
    }
    if (name == "-f" || name == "--format") {
      if (name.size() < a.size()) {
        *format = a.substr(name.size() + 1);
      } else if (i + 1 < args.size()) {
        *format = args[++i];
      }
      continue;
    }
    // Colour shows only in the default format.
    if (name == "--no-color") continue;
    if (name == "--color") {
      if (name.size() == a.size()) ++i;
      continue;
    }
    out.push_back(a);
    if (kTakesValue.count(a) && i + 1 < args.size()) out.push_back(args[++i]);
  }
  return out;
}

// What a directory holds (names, and the bytes of its small regular files;
// links are not followed), to tell one fixture from another written in the
// same place.
inline std::size_t TreeFingerprint(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    all += it->path().lexically_relative(dir).generic_string();
    all.push_back('\0');
    // Only small regular files are read: never a pipe, nor a huge sparse file.
    const fs::file_status st = it->symlink_status(fe);
    if (!fe && fs::is_regular_file(st)) {
      const std::uintmax_t size = it->file_size(fe);
      all += std::to_string(size);
      if (!fe && size <= (1u << 20)) {
        std::ifstream in(it->path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    all.push_back('\0');
  }
  return std::hash<std::string>()(all);
}

// Whether the engines are compared: by default, except in the Windows
// build, whose tests run under an emulator that takes seconds to start each
// plug-in; OSTREL_COMPARE_ENGINES=1 or 0 says otherwise.
inline bool CompareEnginesWanted() {
  static const bool wanted = [] {
    std::optional<std::string> v = base::os::LookupEnv("OSTREL_COMPARE_ENGINES");
    if (v && !v->empty()) return *v != "0";
#ifdef _WIN32
    return false;
#else
    return true;
#endif
  }();
  return wanted;
}

// Where two reports first differ, with a little of what comes before.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i > 200 ? i - 200 : 0;
  return "at byte " + std::to_string(i) + ":\n--- built in:\n" + a.substr(from, 600) + "\n--- plug-in:\n" +
         b.substr(from, 600);
}

// A JSON or SARIF report without what only the built-in engine adds (the
// suggestions of findings and their fixes), as the same library writes it;
// the text itself when it is no such document.
inline std::string WithoutSuggestions(const std::string& report, bool* had = nullptr) {
  using Ordered = nlohmann::ordered_json;
  Ordered j = Ordered::parse(report, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return report;
  bool found = false;
  auto strip = [&](Ordered& list, const char* key) {
    if (!list.is_array()) return;
    for (Ordered& item : list) {
      if (item.is_object() && item.contains(key)) {
        item.erase(key);
        found = true;
      }
    }
  };
  if (j.contains("issues")) strip(j["issues"], "suggestion");
  if (j.contains("runs") && j["runs"].is_array()) {
    for (Ordered& run : j["runs"]) {
      if (run.is_object() && run.contains("results")) strip(run["results"], "fixes");
    }
  }
  if (had) *had = found;
  return j.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
}

// Runs `args` (with no format option) in `dir` with -f json and -f sarif
// through both engines and fails the test unless the reports are the same
// bytes and the exit statuses the same; log lines on standard error may
// differ. `done`, when given, is the built-in engine's run in `done_format`
// already made. Gives the built-in engine's JSON run.
inline Outcome CompareEngines(const fs::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const Outcome* done = nullptr, const std::string& done_format = "") {
  // The four runs at once: most of a run is starting processes.
  const std::string formats[2] = {"json", "sarif"};
  std::vector<std::string> run_args[2][2];  // [format][built in, plug-in]
  Outcome outcomes[2][2];
  std::vector<std::thread> runs;
  for (int f = 0; f < 2; ++f) {
    run_args[f][0] = {"-f", formats[f]};
    run_args[f][0].insert(run_args[f][0].end(), args.begin(), args.end());
    run_args[f][1] = {"--plugin", PLUGIN_PATH};
    run_args[f][1].insert(run_args[f][1].end(), run_args[f][0].begin(), run_args[f][0].end());
    for (int e = 0; e < 2; ++e) {
      if (e == 0 && done && done_format == formats[f]) {
        outcomes[f][e] = *done;
        continue;
      }
      runs.emplace_back([&, f, e] { outcomes[f][e] = LintOnce(dir, run_args[f][e], env); });
    }
  }
  for (std::thread& t : runs) t.join();
  for (int f = 0; f < 2; ++f) {
    const Outcome& built_in = outcomes[f][0];
    const Outcome& plugin = outcomes[f][1];
    const std::string what = "the engines disagree on " + ::testing::PrintToString(run_args[f][0]) + " in " +
                             dir.string() + "\n";
    EXPECT_EQ(built_in.status, plugin.status)
        << what << "built in:\n" << built_in.out << built_in.err << "plug-in:\n" << plugin.out << plugin.err;
    // Suggestions are the built-in engine's alone; the rest is the same.
    bool plugin_suggests = false;
    const std::string a = WithoutSuggestions(built_in.out), b = WithoutSuggestions(plugin.out, &plugin_suggests);
    EXPECT_FALSE(plugin_suggests) << what << "the plug-in engine's report has suggestions";
    EXPECT_TRUE(a == b) << what << FirstDifference(a, b);
  }
  return outcomes[0][0];
}

// CompareEngines for a lint run of the tests (`done` is its outcome), once
// per distinct directory contents, arguments and environment; nothing for
// a run that is not a lint of the built-in engine's.
inline void ExpectEnginesAgree(const fs::path& dir, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env, const Outcome& done) {
  std::string format;
  std::optional<std::vector<std::string>> neutral = EngineNeutralArgs(args, &format);
  if (!neutral) return;
  for (const auto& [name, value] : env) {
    if (name == "VIDOZUD_PLUGIN_LAUNCHER") return;  // how a plug-in starts: nothing to compare it with
  }
  std::string key = fs::absolute(dir).string() + '\0' + std::to_string(TreeFingerprint(dir));
  for (const std::string& a : *neutral) key += '\0' + a;
  key += '\1';
  for (const auto& [name, value] : env) key += name + '=' + value + '\0';
  {
    static std::mutex mu;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(mu);
    if (!seen.insert(key).second) return;
  }
  CompareEngines(dir, *neutral, env, &done, format);
}

// Runs vidozud-lint in `dir` with `args`. A lint run that leaves the
// engine to the front end (and is not steered by `during`) is also run
// through both engines, whose reports must agree (ExpectEnginesAgree).
inline Outcome Lint(const fs::path& dir, const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::string>> env = {},
                    const std::function<void(std::int64_t pid)>& during = {}) {
  Outcome r = LintOnce(dir, args, env, during);
  if (!during && CompareEnginesWanted()) ExpectEnginesAgree(dir, args, env, r);
  return r;
}

// Runs a shell script in `dir`, with $LINT and $PLUGIN naming the programs.
inline Outcome Shell(const fs::path& dir, const std::string& script,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
  base::os::ChildOptions o;
  o.path = "/bin/sh";
  o.args = {"-c", "cd \"$0\" && " + script, dir.string()};
  o.set_env = std::move(env);
  o.set_env.emplace_back("LINT", LINT_PATH);
  o.set_env.emplace_back("PLUGIN", PLUGIN_PATH);
  return RunToEnd(std::move(o));
}

// A fresh directory, removed at the end.
class Dir {
 public:
  Dir() {
    path_ = fs::temp_directory_path() /
            ("lint-" + std::to_string(::getpid()) + "-" + std::to_string(counter_.fetch_add(1)));
    fs::create_directories(path_);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text, bool executable = false) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
#ifndef _WIN32
    if (executable) ::chmod(p.c_str(), 0755);
#endif
    return p.string();
  }

 private:
  static inline std::atomic<int> counter_{0};
  fs::path path_;
};

// A small XML reader: checks that the text is one well-formed element tree
// (after an optional declaration) and lists its elements in document order.
struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
};

inline bool ValidEntity(std::string_view s, size_t& i) {
  size_t semi = s.find(';', i);
  if (semi == std::string_view::npos) return false;
  std::string_view ref = s.substr(i + 1, semi - i - 1);
  bool ok = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
  if (!ok && ref.size() > 1 && ref[0] == '#') {
    ok = ref.find_first_not_of("0123456789", 1) == std::string_view::npos;
  }
  i = semi + 1;
  return ok;
}

inline std::string XmlProblem(std::string_view s, std::vector<Element>* elements) {
  size_t i = 0;
  auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.'; };
  auto name = [&]() {
    size_t start = i;
    while (i < s.size() && is_name(s[i])) ++i;
    return std::string(s.substr(start, i - start));
  };
  auto space = [&]() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  if (s.substr(0, 5) == "<?xml") {
    i = s.find("?>");
    if (i == std::string_view::npos) return "unterminated declaration";
    i += 2;
  }
  std::vector<std::string> open;
  int roots = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      if (!ValidEntity(s, i)) return "bad entity at " + std::to_string(i);
      continue;
    }
    if (s[i] != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(s[i]))) return "text outside the root";
      ++i;
      continue;
    }
    ++i;
    if (i < s.size() && s[i] == '/') {
      ++i;
      std::string n = name();
      space();
      if (i >= s.size() || s[i] != '>') return "bad end tag " + n;
      ++i;
      if (open.empty() || open.back() != n) return "end tag " + n + " does not match";
      open.pop_back();
      continue;
    }
    Element e{name(), {}};
    if (e.name.empty()) return "empty element name at " + std::to_string(i);
    if (open.empty() && ++roots > 1) return "more than one root";
    while (true) {
      space();
      if (i >= s.size()) return "unterminated tag " + e.name;
      if (s[i] == '>' || s.substr(i, 2) == "/>") break;
      std::string a = name();
      if (a.empty()) return "bad attribute in " + e.name;
      space();
      if (i >= s.size() || s[i] != '=') return "attribute without value in " + e.name;
      ++i;
      space();
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return "unquoted attribute in " + e.name;
      char q = s[i++];
      std::string v;
      while (i < s.size() && s[i] != q) {
        if (s[i] == '<') return "'<' in attribute " + a;
        if (s[i] == '&') {
          size_t start = i;
          if (!ValidEntity(s, i)) return "bad entity in attribute " + a;
          v.append(s.substr(start, i - start));
          continue;
        }
        v.push_back(s[i++]);
      }
      if (i >= s.size()) return "unterminated attribute " + a;
      ++i;
      if (!e.attrs.emplace(a, v).second) return "attribute " + a + " twice";
    }
    bool self_closing = s[i] == '/';
    i += self_closing ? 2 : 1;
    if (!self_closing) open.push_back(e.name);
    if (elements) elements->push_back(std::move(e));
  }
  if (!open.empty()) return "unclosed element " + open.back();
  if (roots != 1) return "no root element";
  return "";
}


// A configuration with two findings, for runs that care about the process
// more than about what is found.
inline constexpr char kTwoIssues[] = R"(resource "vidozud_key_vault" "v" {
  name = "a<b"
}

resource "vidozud_eventhub_namespace" "e" {
  capacity = 21
}
)";

// Whether process `pid` has ended (gone, or a zombie). Linux only.
inline bool Gone(std::int64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

inline bool GoneWithin(std::int64_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (Gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Gone(pid);
}

// The process id that `file` holds, read at once and then until `ms` have
// passed; -1 when it holds none by then.
inline std::int64_t PidIn(const fs::path& file, int ms) {
  for (int waited = 0;; waited += 10) {
    std::ifstream f(file);
    std::int64_t pid = 0;
    if (f >> pid && pid > 0) return pid;
    if (waited >= ms) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lint_test

#endif  // OSTREL_TESTS_HOST_LINT_TEST_UTIL_H_
