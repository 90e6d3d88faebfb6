// vidozud-lint under hostile input and faults, run as a real process:
// configurations written to break it, overlapping and looping paths,
// outputs that cannot be written, documents on every failure, a rule that
// fails, signals, and plug-ins that die or never serve. Every case must end
// with a clear message and the right status, lose no finding and leave no
// process behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;
using lint_test::Shell;
using lint_test::GoneWithin;
using lint_test::kTwoIssues;
using lint_test::PidIn;

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// Tells when the front end first opens a file in one of the directories
// below `parent`. The front end reads a module's files only when it starts
// to check that module, after the plug-in has started and taken the rule
// configuration: an open there means a check is under way.
class FirstFileOpen {
 public:
  explicit FirstFileOpen(const fs::path& parent) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << "inotify: " << std::strerror(errno);
    for (const auto& e : fs::directory_iterator(parent)) {
      if (e.is_directory() && fd_ >= 0) {
        EXPECT_GE(::inotify_add_watch(fd_, e.path().c_str(), IN_OPEN), 0);
      }
    }
  }
  ~FirstFileOpen() {
    if (fd_ >= 0) ::close(fd_);
  }
  FirstFileOpen(const FirstFileOpen&) = delete;
  FirstFileOpen& operator=(const FirstFileOpen&) = delete;

  // Waits for the first open of a file (not of a watched directory itself);
  // false when none comes within `ms`, a guard against a hang only.
  bool Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    alignas(inotify_event) char buf[4096];
    while (fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if ((ev->mask & IN_ISDIR) == 0 && ev->len > 0) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// A plug-in that records its process id, then is the real one.
std::string RecordingPlugin(const Dir& d) {
  return d.Write("recording.sh",
                 "#!/bin/sh\necho $$ > \"" + (d.path() / "plugin.pid").string() + "\"\nexec \"" + std::string(PLUGIN_PATH) + "\" \"$@\"\n",
                 true);
}

// `n` modules below "mods", each with two issues and `padding` more
// resources with a valid value each, to make its check take a while.
void WriteModules(const Dir& d, int n, int padding = 0) {
  std::string more;
  for (int i = 0; i < padding; ++i) {
    more += "resource \"vidozud_key_vault\" \"p" + std::to_string(i) + "\" {\n  name = \"vault-" + std::to_string(i) + "\"\n}\n";
  }
  for (int i = 0; i < n; ++i) {
    const std::string dir = "mods/m" + std::to_string(1000 + i);
    d.Write(dir + "/main.tf", kTwoIssues);
    if (padding > 0) d.Write(dir + "/more.tf", more);
  }
}

TEST(LintHostileTest, ConfigurationsThatUsedToCrash) {
  std::string chain = "locals {\n  l0 = \"x\"\n";
  for (int i = 1; i < 20000; ++i) chain += "  l" + std::to_string(i) + " = local.l" + std::to_string(i - 1) + "\n";
  chain += "}\nresource \"vidozud_key_vault\" \"v\" {\n  name = local.l19999\n}\n";
  std::string doubling = "locals {\n  d0 = \"xxxxxxxxxxxxxxxx\"\n";
  for (int i = 1; i < 64; ++i) {
    doubling += "  d" + std::to_string(i) + " = \"${local.d" + std::to_string(i - 1) + "}${local.d" + std::to_string(i - 1) + "}\"\n";
  }
  doubling += "}\nresource \"vidozud_key_vault\" \"v\" {\n  name = local.d63\n}\n";
  std::string nesting = "locals {\n  n0 = \"x\"\n";
  for (int i = 1; i < 20000; ++i) nesting += "  n" + std::to_string(i) + " = [local.n" + std::to_string(i - 1) + "]\n";
  nesting += "}\nresource \"vidozud_key_vault\" \"v\" {\n  name = \"kv-${length(local.n19999)}!\"\n}\n";
  const std::string capacity = "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21\n}\n";
  struct Case {
    const char* what;
    std::string tf;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> parts;  // of the default report
  } cases[] = {
      {"format() without arguments", "resource \"vidozud_key_vault\" \"v\" {\n  name = format()\n}\n" + capacity, {}, 1,
       {"Incorrect number of function arguments; Function \"format\" expects at least 1 argument(s).",
        "capacity must be 20 or less"}},
      {"text that is not UTF-8 through %v",
       "variable \"x\" {\n  type = string\n}\nresource \"vidozud_key_vault\" \"v\" {\n  name = format(\"%v\", [var.x])\n}\n",
       {"--var", "x=\xff"}, 2, {"Error: \"[\"\\ufffd\"]\" does not match valid pattern"}},
      {"a huge format width", "resource \"vidozud_key_vault\" \"v\" {\n  name = format(\"%900000000s\", \"x\")\n}\n" + capacity,
       {}, 1, {"width or precision at 0 is larger than 10000", "capacity must be 20 or less"}},
      {"a width past 32 bits", "resource \"vidozud_key_vault\" \"v\" {\n  name = format(\"%3000000000d\", 1)\n}\n", {}, 1,
       {"width or precision at 0 is larger than 10000"}},
      {"20,000 chained locals", chain, {}, 2, {"Error: \"x\" does not match valid pattern"}},
      // Past 16 MiB a local is unknown, as a linter cannot use it anyway.
      {"locals that double each other's text 63 times", doubling + capacity, {}, 2,
       {"capacity must be 20 or less", "1 issue(s) found"}},
      // Past 1,024 levels too.
      {"20,000 locals that each wrap the one before", nesting + capacity, {}, 2,
       {"capacity must be 20 or less", "1 issue(s) found"}},
      {"NUL and escape sequences in a value",
       "resource \"vidozud_key_vault\" \"v\" {\n  name = \"a\\u0000b\\u001b[2J\"\n}\n" + capacity, {}, 2,
       {"Error: \"a\\x00b\\x1b[2J\" does not match", "capacity must be 20 or less", "2 issue(s) found:"}},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", c.tf);
    Outcome r = Lint(d.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    for (const auto& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.what;
  }
  // The same NUL in JSON syntax, in the compact format.
  Dir d;
  d.Write("main.tf.json",
          R"({"resource": {"vidozud_key_vault": {"v": {"name": "a\u0000b"}}, )"
          R"("vidozud_eventhub_namespace": {"e": {"capacity": 21}}}})");
  Outcome r = Lint(d.path(), {"-f", "compact"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find(": Error - \"a\\x00b\" does not match"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("capacity must be 20 or less"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 issue(s) found\n"), std::string::npos) << r.out;
}

// However the paths overlap or loop, each finding is reported once.
TEST(LintHostileTest, OverlappingPathsAndLinkLoopsReportOnce) {
  Dir d;
  d.Write("main.tf", kTwoIssues);
  d.Write("sub/main.tf", kTwoIssues);
  fs::create_directory_symlink("..", d.path() / "sub/up");
  fs::create_directory_symlink("../sub", d.path() / "sub/again");
  fs::create_directory_symlink("/usr", d.path() / "sub/system");
  struct Case {
    std::vector<std::string> args;
    size_t issues;
  } cases[] = {
      {{".", "./"}, 2},
      {{".", "main.tf"}, 2},
      {{"main.tf", "."}, 2},
      {{"main.tf", "./main.tf"}, 2},
      {{"--recursive", "."}, 4},
      {{"--recursive", ".", "sub", "sub/up"}, 4},
      {{"--recursive", "sub", "."}, 4},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-f", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args) << "\n" << r.err;
    Json j = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["issues"].size(), c.issues) << ::testing::PrintToString(c.args) << "\n" << r.out;
  }
}

// A directory that cannot be read is reported; the rest is still linted.
// Root reads every directory, so as root the run switches to "nobody".
TEST(LintHostileTest, AnUnreadableDirectoryStopsNothing) {
  Dir d;
  d.Write("mods/a/main.tf", kTwoIssues);
  d.Write("mods/b/main.tf", kTwoIssues);
  d.Write("mods/c/main.tf", kTwoIssues);
  fs::permissions(d.path() / "mods/b", fs::perms::none);
  base::os::ChildOptions o;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
    o.path = "/usr/bin/setpriv";
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh"};
  } else {
    o.path = "/bin/sh";
  }
  o.args.insert(o.args.end(), {"-c", "cd \"$0\" && exec \"$@\"", d.path().string(), LINT_PATH, "-f", "compact",
                               "--recursive", "mods"});
  Outcome r = lint_test::RunToEnd(o);
  fs::permissions(d.path() / "mods/b", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Error - Failed to find configuration files: cannot read directory mods/b: permission denied\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(r.out, "mods/a/main.tf:"), 2u) << r.out;
  EXPECT_EQ(Count(r.out, "mods/c/main.tf:"), 2u) << r.out;
}

// Whatever goes wrong, a machine format gets a document that says so.
TEST(LintHostileTest, MachineFormatsAlwaysGetADocument) {
  Dir d;
  d.Write("main.tf", kTwoIssues);
  const std::vector<std::vector<std::string>> failures = {
      {"--bogus"},
      {"--var"},
      {"nowhere", "."},
      {"--only", "vidozud_no_such_rule"},
      {"--plugin", "/nonexistent/plugin"},
      {"--var-file", "missing.tfvars"},
      {"--config", "."},
  };
  for (const std::string format : {"json", "sarif", "checkstyle", "junit"}) {
    for (const auto& failure : failures) {
      std::vector<std::string> args = failure;
      args.insert(args.begin(), {"--format", format});
      if (failure[0] == "--var") args = {"--format=" + format, "--var"};  // the format before the broken option
      Outcome r = Lint(d.path(), args);
      const std::string what = format + " " + ::testing::PrintToString(failure);
      EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
      if (format == "json" || format == "sarif") {
        Json j = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << what << "\n" << r.out;
        const Json& errors = format == "json" ? j["errors"] : j["runs"][0]["invocations"][0]["toolExecutionNotifications"];
        EXPECT_GE(errors.size(), 1u) << what << "\n" << r.out;
      } else {
        EXPECT_EQ(lint_test::XmlProblem(r.out, nullptr), "") << what << "\n" << r.out;
        EXPECT_NE(r.out.find("error"), std::string::npos) << what << "\n" << r.out;
      }
    }
  }
}

TEST(LintHostileTest, OutputThatCannotBeWritten) {
  Dir d;
  d.Write("main.tf", kTwoIssues);
  for (const std::string args : {".", "--list-rules", "--help", "--version", "-f sarif ."}) {
    Outcome r = Shell(d.path(), "\"$LINT\" " + args + " > /dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "vidozud-lint: cannot write the output: No space left on device\n") << args;
  }
}

// A --var-file is read once, before the plug-in starts: one error, however
// many modules.
TEST(LintHostileTest, VariablesFilesAreReadOnceFirst) {
  Dir d;
  d.Write("a/main.tf", kTwoIssues);
  d.Write("b/main.tf", kTwoIssues);
  d.Write("bad.tfvars", "sku = \n");
  Outcome missing = Lint(d.path(), {"-f", "compact", "--recursive", "--plugin", "/nonexistent", "--var-file", "gone.tfvars"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            "Error - Failed to read variables file: The file \"gone.tfvars\" could not be read: no such file or directory.\n");
  EXPECT_EQ(missing.err, "");
  Outcome bad = Lint(d.path(), {"--recursive", "--var-file", "bad.tfvars"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(Count(bad.out, "Error: Invalid expression"), 1u) << bad.out;
  EXPECT_NE(bad.out.find("  on bad.tfvars line 1:\n     1: sku = \n"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find("(vidozud_"), std::string::npos) << "nothing is checked";
}

// A rule that fails ends the plug-in's check of its module; the module is
// checked again without it, so that the other rules' findings are all
// reported, each once, with the failure.
TEST(LintRecoveryTest, AFailingRuleLosesNoOtherFinding) {
  Dir d;
  d.Write("main.tf", R"(resource "vidozud_eventhub_namespace" "e" {
  sku      = "Premium"
  capacity = 1.5
}

resource "vidozud_kubernetes_cluster_node_pool" "p" {
  os_disk_size_gb = 1e400
  os_type         = "linux"
}

resource "vidozud_key_vault" "v" {
  name = "a<b"
}

resource "vidozud_storage_account" "s" {
  access_tier = "Archive"
}
)");
  d.Write("other/main.tf", kTwoIssues);
  Outcome r = Lint(d.path(), {"-f", "json", "--recursive"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  std::multiset<std::string> rules;
  for (const Json& i : j["issues"]) rules.insert(i["range"]["filename"].get<std::string>() + " " + i["rule"]["name"].get<std::string>());
  EXPECT_EQ(rules, (std::multiset<std::string>{"main.tf vidozud_eventhub_namespace_invalid_sku",
                                               "main.tf vidozud_kubernetes_cluster_node_pool_invalid_os_type",
                                               "main.tf vidozud_key_vault_invalid_name",
                                               "main.tf vidozud_storage_account_invalid_access_tier",
                                               "other/main.tf vidozud_key_vault_invalid_name",
                                               "other/main.tf vidozud_eventhub_namespace_invalid_capacity"}))
      << r.out;
  std::vector<std::string> failed;
  for (const Json& e : j["errors"]) failed.push_back(e["message"]);
  ASSERT_EQ(failed.size(), 2u) << r.out;
  EXPECT_NE(failed[0].find("Failed to check .; Failed to check `vidozud_"), std::string::npos) << failed[0];
  EXPECT_NE(failed[1].find("Failed to check .; Failed to check `vidozud_"), std::string::npos) << failed[1];
}

// Modules checked several at once report exactly what one at a time
// reports, failing rules and their recovery included.
TEST(LintRecoveryTest, ParallelChecksReportWhatOneAtATimeDoes) {
  Dir d;
  for (int i = 0; i < 12; ++i) {
    const std::string dir = "m" + std::to_string(i) + "/";
    d.Write(dir + "main.tf", kTwoIssues);
    if (i % 4 == 1) d.Write(dir + "fails.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 1.5\n}\n");
    if (i % 3 == 0) d.Write(dir + "clean.tf", "resource \"vidozud_lb\" \"lb\" {\n  sku = \"Basic\"\n}\n");
  }
  Outcome one = Lint(d.path(), {"-f", "json", "--recursive", "--jobs", "1"});
  EXPECT_EQ(one.status, 1) << one.err;
  for (const char* jobs : {"2", "5"}) {
    Outcome many = Lint(d.path(), {"-f", "json", "--recursive", "--jobs", jobs});
    EXPECT_EQ(many.status, one.status) << jobs << many.err;
    EXPECT_EQ(many.out, one.out) << jobs;
  }
  EXPECT_EQ(Lint(d.path(), {"--jobs", "0"}).status, 1);
}

// The plug-in ends with the front end, however the front end ends, and
// the front end ends with the status a shell expects.
TEST(LintProcessTest, ThePluginEndsWithTheFrontEnd) {
  struct Case {
    int sig;
    int status;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}, {SIGKILL, 137}};
  for (const auto& c : cases) {
    Dir d;
    // Checks that take seconds in all: the signal comes while they run.
    WriteModules(d, 40, 300);
    const std::string plugin = RecordingPlugin(d);
    FirstFileOpen checking(d.path() / "mods");
    std::int64_t plugin_pid = -1;
    Outcome r = Lint(d.path(), {"--recursive", "--plugin", plugin, "mods"}, {}, [&](std::int64_t lint) {
      plugin_pid = PidIn(d.path() / "plugin.pid", 30000);
      EXPECT_TRUE(checking.Wait(30000)) << "no module was read";
      ::kill(static_cast<pid_t>(lint), c.sig);
    });
    EXPECT_EQ(r.status, c.status) << c.sig << "\n" << r.err;
    ASSERT_GT(plugin_pid, 0);
    EXPECT_TRUE(GoneWithin(plugin_pid, 30000)) << "signal " << c.sig << ": the plug-in outlived the front end";
  }
  // A reader that goes away: the front end and its plug-in both end.
  Dir d;
  WriteModules(d, 3);
  const std::string plugin = RecordingPlugin(d);
  Outcome r = Shell(d.path(), "\"$LINT\" --recursive --log-level trace --plugin recording.sh mods 2>&1 | head -c 1");
  EXPECT_EQ(r.status, 0);
  std::int64_t plugin_pid = PidIn(d.path() / "plugin.pid", 30000);
  ASSERT_GT(plugin_pid, 0);
  EXPECT_TRUE(GoneWithin(plugin_pid, 30000));
}

// A plug-in that dies mid-run is reported once, with how it ended, and
// the run stops at once.
TEST(LintProcessTest, APluginKilledMidRunIsReportedOnce) {
  Dir d;
  // Checks that take seconds in all, so that the kill lands in one of them
  // and not in the set-up before the first.
  WriteModules(d, 60, 300);
  const std::string plugin = RecordingPlugin(d);
  FirstFileOpen checking(d.path() / "mods");
  std::thread killer([&] {
    std::int64_t pid = PidIn(d.path() / "plugin.pid", 30000);
    EXPECT_TRUE(checking.Wait(30000)) << "no module was read";
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  });
  auto start = std::chrono::steady_clock::now();
  // Eight checks at once, whatever the machine: each is waiting on the
  // plug-in when it dies, and none of them may add a line of its own.
  Outcome r = Lint(d.path(), {"-f", "json", "--recursive", "--jobs", "8", "--plugin", plugin, "mods"});
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  ASSERT_EQ(j["errors"].size(), 1u) << r.out;
  EXPECT_EQ(j["errors"][0]["summary"], "The plugin ended unexpectedly");
  EXPECT_NE(j["errors"][0]["message"].get<std::string>().find("was killed by signal 9 while checking mods/m"),
            std::string::npos)
      << r.out;
  EXPECT_LT(Count(r.err, "\n"), 3u) << r.err;
}

// The start-up limit holds even when the plug-in's own children keep its
// output open, and they are ended with it.
TEST(LintProcessTest, StartUpLimitHoldsWhateverThePluginStarts) {
  Dir d;
  d.Write("main.tf", kTwoIssues);
  const std::string plugin =
      d.Write("stuck.sh", "#!/bin/sh\nsleep 999 &\necho $! > \"" + (d.path() / "child.pid").string() + "\"\nwait\n", true);
  auto start = std::chrono::steady_clock::now();
  Outcome r = Lint(d.path(), {"--plugin", plugin}, {{"VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS", "500"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vidozud-lint: plugin " + plugin + " did not start: no handshake within 500 ms\n");
  std::int64_t child = PidIn(d.path() / "child.pid", 30000);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(GoneWithin(child, 30000)) << "the plug-in's child outlived the run";
}

TEST(LintProcessTest, ACleanRunLogsNoError) {
  Dir d;
  d.Write("main.tf", kTwoIssues);
  Outcome r = Lint(d.path(), {"--log-level", "debug"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("[ERR]"), std::string::npos) << r.err;
}

// --fix over `n` files f000.tf, f001.tf, ..., each with one literal to fix.
const char kFixable[] = "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n";
const char kFixed[] = "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"Standard\"\n}\n";

std::string FixableName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.tf", i);
  return name;
}

// The new files in `dir`, and the files fixed there.
struct FixState {
  size_t staged = 0;
  size_t fixed = 0;
};
FixState StateOf(const fs::path& dir) {
  FixState s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      ++s.staged;
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text == kFixed) ++s.fixed;
  }
  return s;
}

// Waits until `dir` holds `staged` new files and `fixed` fixed files; false
// when it does not within 30 s, a guard against a hang only.
bool Reaches(const fs::path& dir, size_t staged, size_t fixed) {
  for (int i = 0; i < 6000; ++i) {
    const FixState s = StateOf(dir);
    if (s.staged == staged && s.fixed == fixed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// An interrupt, a termination request or a hang-up during --fix stops it
// between two files: no new file stays; before the first rename no file
// is changed, after it those renamed are told as changes and the others
// are as they were; the run ends with the signal's status, without a
// report. The fixes wait at a known point for the signal
// (VIDOZUD_LINT_FIX_WAIT), so that it comes exactly there.
TEST(LintProcessTest, AnInterruptedFixLeavesNoNewFile) {
  constexpr int kFiles = 300;
  struct Case {
    int sig;
    int status;
    const char* wait;
    size_t staged;  // at the point waited at
    size_t renamed;
    std::string told;
  } cases[] = {
      {SIGINT, 130, "written:1", 1, 0, "an interrupt: no file was changed"},
      {SIGTERM, 143, "written:150", 150, 0, "a termination request: no file was changed"},
      {SIGHUP, 129, "renamed:0", kFiles, 0, "a hang-up: no file was changed"},
      {SIGTERM, 143, "renamed:40", kFiles - 40, 40,
       "a termination request after 40 of 300 files (their changes are above); the other files were not changed"},
      {SIGINT, 130, "renamed:299", 1, 299,
       "an interrupt after 299 of 300 files (their changes are above); the other files were not changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    Dir d;
    for (int i = 0; i < kFiles; ++i) d.Write(FixableName(i), kFixable);
    bool reached = false;
    Outcome r = lint_test::LintOnce(d.path(), {"--fix", "-f", "json"}, {{"VIDOZUD_LINT_FIX_WAIT", c.wait}},
                                    [&](std::int64_t lint) {
                                      reached = Reaches(d.path(), c.staged, c.renamed);
                                      ::kill(static_cast<pid_t>(lint), c.sig);
                                    });
    EXPECT_TRUE(reached) << "the fixes did not reach the point waited at";
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err;
    for (size_t i = 0; i < c.renamed; ++i) {
      err += FixableName(static_cast<int>(i)) + ":2: \"standard\" -> \"Standard\"\n";
    }
    EXPECT_EQ(r.err, err + "vidozud-lint: the fixes were stopped by " + c.told + "\n");
    EXPECT_EQ(r.out, "");
    const FixState after = StateOf(d.path());
    EXPECT_EQ(after.staged, 0u);
    EXPECT_EQ(after.fixed, c.renamed);
    for (int i = 0; i < kFiles; ++i) {
      std::ifstream in(d.path() / FixableName(i), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_EQ(text, static_cast<size_t>(i) < c.renamed ? kFixed : kFixable) << FixableName(i);
    }
  }
}

// A kill leaves the new files written so far; the next --fix of those
// files removes them (their process is gone) and fixes every file.
TEST(LintProcessTest, AFixRemovesWhatAKilledFixLeft) {
  constexpr int kFiles = 200;
  Dir d;
  for (int i = 0; i < kFiles; ++i) d.Write(FixableName(i), kFixable);
  bool reached = false;
  Outcome killed = lint_test::LintOnce(d.path(), {"--fix"}, {{"VIDOZUD_LINT_FIX_WAIT", "written:120"}},
                                       [&](std::int64_t lint) {
                                         reached = Reaches(d.path(), 120, 0);
                                         ::kill(static_cast<pid_t>(lint), SIGKILL);
                                       });
  EXPECT_TRUE(reached);
  EXPECT_EQ(killed.status, 137);
  EXPECT_EQ(StateOf(d.path()).staged, 120u);
  // A new file of a running process's, named as the fixes name theirs, stays.
  const std::string running = ".f000.tf." + std::to_string(::getpid()) + ".0.tmp";
  d.Write(running, "mine");
  Outcome again = lint_test::LintOnce(d.path(), {"--fix", "-f", "json"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.rfind("vidozud-lint: removed 120 temporary file(s) left beside these files by a fix that was "
                            "killed midway\nf000.tf:2: \"standard\" -> \"Standard\"\n",
                            0),
            0u)
      << again.err;
  const FixState after = StateOf(d.path());
  EXPECT_EQ(after.staged, 1u);
  EXPECT_TRUE(fs::exists(d.path() / running));
  EXPECT_EQ(after.fixed, static_cast<size_t>(kFiles));
}

}  // namespace
