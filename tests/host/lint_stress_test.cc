// vidozud-lint under stress, each run bounded in time: many modules behind
// link loops, a plug-in killed at varying moments, and a limit on the
// number of tasks. No run may crash, hang, lose or repeat a finding, or
// leave its plug-in behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;
using lint_test::GoneWithin;
using lint_test::kTwoIssues;
using lint_test::PidIn;

std::string RecordingPlugin(const Dir& d) {
  return d.Write("recording.sh",
                 "#!/bin/sh\necho $$ > \"" + (d.path() / "plugin.pid").string() + "\"\nexec \"" + std::string(PLUGIN_PATH) + "\" \"$@\"\n",
                 true);
}

TEST(LintStressTest, ManyModulesBehindLinkLoops) {
  Dir d;
  constexpr int kModules = 30;
  for (int i = 0; i < kModules; ++i) {
    const std::string m = "tree/m" + std::to_string(100 + i);
    d.Write(m + "/main.tf", kTwoIssues);
    fs::create_directory_symlink("..", d.path() / m / "up");
    fs::create_directory_symlink(".", d.path() / m / "self");
  }
  fs::create_directory_symlink("/", d.path() / "tree/root");
  auto start = std::chrono::steady_clock::now();
  Outcome r = Lint(d.path(), {"-f", "json", "--recursive", "tree", "tree/m100", "tree/m100/up"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 2) << r.err;
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["issues"].size(), 2u * kModules);
  EXPECT_EQ(j["errors"].size(), 0u) << r.out;
}

// Killed early or late, the plug-in's end is reported once and nothing
// else goes wrong.
TEST(LintStressTest, APluginKilledAtAnyMoment) {
  Dir d;
  for (int i = 0; i < 20; ++i) d.Write("mods/m" + std::to_string(100 + i) + "/main.tf", kTwoIssues);
  const std::string plugin = RecordingPlugin(d);
  for (int delay : {0, 5, 20, 80, 200, 400}) {
    fs::remove(d.path() / "plugin.pid");
    std::int64_t pid = -1;
    std::thread killer([&] {
      pid = PidIn(d.path() / "plugin.pid", 30000);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    auto start = std::chrono::steady_clock::now();
    Outcome r = Lint(d.path(), {"-f", "json", "--recursive", "--plugin", plugin, "mods"});
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << delay;
    // Killed before its handshake, the plug-in did not start; after, the
    // run reports its end; or the run finished first.
    EXPECT_TRUE(r.status == 1 || r.status == 2) << delay << ": " << r.status << "\n" << r.err;
    Json j = Json::parse(r.out, nullptr, false);
    if (r.status == 2 || !r.out.empty()) {
      ASSERT_TRUE(j.is_object()) << delay << "\n" << r.out << r.err;
      EXPECT_LE(j["errors"].size(), 1u) << delay << "\n" << r.out;
    } else {
      EXPECT_NE(r.err.find("vidozud-lint: "), std::string::npos) << delay << "\n" << r.err;
    }
  }
}

// Under a limit on tasks, the run ends with its findings or with a
// message, never with a crash, and its plug-in does not outlive it. The
// limit applies only to a user other than root, so the run switches to
// "nobody".
TEST(LintStressTest, UnderATaskLimit) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/prlimit")) {
    GTEST_SKIP() << "needs root, setpriv and prlimit";
  }
  Dir d;
  for (int i = 0; i < 10; ++i) d.Write("mods/m" + std::to_string(100 + i) + "/main.tf", kTwoIssues);
  const std::string plugin = RecordingPlugin(d);
  fs::permissions(d.path(), fs::perms::all);
  for (int limit : {12, 20, 30, 40, 60, 100}) {
    fs::remove(d.path() / "plugin.pid");
    base::os::ChildOptions o;
    o.path = "/usr/bin/prlimit";
    o.args = {"--nproc=" + std::to_string(limit) + ":" + std::to_string(limit), "/usr/bin/setpriv", "--reuid=65534",
              "--regid=65534", "--clear-groups", "/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", d.path().string(), LINT_PATH,
              "-f", "json", "--recursive", "--plugin", plugin, "mods"};
    Outcome r = lint_test::RunToEnd(o);
    EXPECT_TRUE(r.status == 1 || r.status == 2) << limit << ": " << r.status << "\n" << r.err;
    if (r.status == 1 && r.out.empty()) {
      EXPECT_NE(r.err.find("vidozud-lint: "), std::string::npos) << limit;
    }
    std::int64_t pid = PidIn(d.path() / "plugin.pid", 0);
    if (pid > 0) {
      EXPECT_TRUE(GoneWithin(pid, 5000)) << limit;
    }
  }
}

}  // namespace
