/*
 * Sets up and tears down one benchmark session, and reads process figures from the system.
 * Session::Open writes the configuration, loads it, and stacks evaluator, runner service and
 * counting wrapper on the module. It then starts the plug-in, connects to it and applies the rule
 * choice, stopping at the first failure with a message. The destructor copes with a session that
 * was opened only part of the way. The /proc readers give 0 or an empty result when a file cannot
 * be opened.
 */
#include "e2e_session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/os.h"
#include "sdk/plugin/server.h"

namespace e2e_bench {
namespace {

namespace fs = std::filesystem;

// The ids of this process's children.
std::set<long> Children() {
  std::set<long> out;
  std::error_code ec;
  // Linux lists children under the thread that created them, so each thread's file is read.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    long pid;
    while (in >> pid) out.insert(pid);
  }
  return out;
}

// The number after `key` in a /proc status file, or 0.
int64_t StatusField(const fs::path& status, const std::string& key) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // The key must start the line, so `voluntary_ctxt_switches:` does not match the
    // `nonvoluntary_` line. The conversion skips blanks and stops at the unit: `VmRSS:   5120 kB`
    // gives 5120.
    if (line.compare(0, key.size(), key) == 0) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

}  // namespace

host::LaunchOptions PluginLaunch() {
  host::LaunchOptions o;
  o.path = base::os::LookupEnv("OSTREL_BENCH_PLUGIN").value_or(PLUGIN_PATH);
  // Split at white space only; quotes have no effect, and an unset variable leaves the launcher
  // empty.
  std::istringstream words(base::os::LookupEnv("VIDOZUD_PLUGIN_LAUNCHER").value_or(""));
  for (std::string w; words >> w;) o.launcher.push_back(w);
  return o;
}

double ProcessCpu(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last one. Skipping two characters lands on the state, field 3.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {  // field 3 is the state; 14 utime, 15 stime
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    if (i == 15) break;
  }
  // Clock ticks become seconds: 250 ticks at 100 per second are 2.5.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double SelfCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // RUSAGE_SELF covers the threads of this process but not its children, which keeps the plug-in's
  // time out of the host's share.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int64_t ProcessThreads(long pid) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", "Threads:");
}

int64_t ProcessRssBytes(long pid) {
  // The kernel reports this field in units of 1024 bytes.
  return StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:") * 1024;
}

ContextSwitches ProcessContextSwitches(long pid) {
  ContextSwitches sum;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    sum.voluntary += StatusField(task.path() / "status", "voluntary_ctxt_switches:");
    sum.involuntary += StatusField(task.path() / "status", "nonvoluntary_ctxt_switches:");
  }
  return sum;
}

std::string Session::Open(const GeneratedConfig& config, const ostrel::MarshalledConfig& choice) {
  // The process id separates concurrent runs, but two sessions in one process would share the
  // directory, so open one at a time.
  dir = fs::temp_directory_path() / ("e2e-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  WriteConfig(config, dir);
  host::ModuleDir md{dir.string(), {}, {}};
  for (const auto& [name, text] : config.files) md.files.push_back((dir / name).string());
  module = host::LoadModule(md);
  if (!module->errors.empty()) return "the generated configuration does not load: " + module->errors[0].Summary;
  // Each object is built on the earlier ones. The members are declared in this order too, so they
  // are destroyed in reverse.
  evaluator = std::make_unique<host::Evaluator>(*module, host::VariableInputs{}, errors);
  service = std::make_unique<host::RunnerService>(*module, *evaluator, host::RuleBlocks{});
  counting = std::make_unique<Counting>(*service);
  if (!plugin::RegisterTypes().ok()) return "cannot register the wire types";
  host::LaunchOptions o = PluginLaunch();
  // Taken before the start, so that the plug-in's id is the one that is new afterwards. If none is
  // new, `plugin_pid` stays 0.
  std::set<long> before = Children();
  auto p = host::PluginProcess::Start(o);
  if (!p.ok()) return p.error().Text();
  process = std::move(*p);
  for (long pid : Children()) {
    if (!before.count(pid)) plugin_pid = pid;
  }
  auto stream = process->Connect();
  if (!stream.ok()) return stream.error().Text();
  auto c = host::PluginConnection::Open(std::move(*stream));
  if (!c.ok()) return c.error().Text();
  conn = std::move(*c);
  auto d = conn->Dispense("ruleset");
  if (!d.ok()) return d.error().Text();
  ruleset = *d;
  if (base::Error e = ruleset->ApplyConfig(choice); !e.ok()) return e.Text();
  return "";
}

Session::~Session() {
  // The order matters: the request to quit needs the open connection, the wait follows once it is
  // closed, and the directory goes last.
  if (conn) conn->Quit().Ignore();
  conn.reset();
  if (process) process->WaitOrKill(2000).error().Ignore();
  std::error_code ec;
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  if (!dir.empty()) fs::remove_all(dir, ec);
}

ostrel::MarshalledConfig AllRules() {
  ostrel::MarshalledConfig c;
  c.BodyRange.Filename = ".ostrel.hcl";
  return c;
}

}  // namespace e2e_bench
