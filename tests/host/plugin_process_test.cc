/*
 * Checks how a plug-in process is started and how what it prints is understood. Two tests feed
 * single lines to the handshake parser and the log classifier; the other two write small shell
 * scripts that act as plug-ins and run them through PluginProcess::Start, once for each way to
 * fail and once for a good start. A good start yields a process object that holds the parsed
 * handshake and is then waited for.
 */
#include "host/engine/plugin_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

TEST(HandshakeTest, ParsesAndChecksTheLine) {
  auto h = host::ParseHandshake("1|8|tcp|127.0.0.1:1234|netrpc|\n");
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h->address, "127.0.0.1:1234");
  EXPECT_TRUE(h->server_cert.empty());
  // The last field is base64 without padding: AAEC stands for the three bytes 0, 1 and 2. An empty
  // field, as above, means no certificate.
  auto t = host::ParseHandshake("1|8|tcp|127.0.0.1:1|netrpc|AAEC");
  ASSERT_TRUE(t.ok());
  // The length is given because the first byte is a NUL, at which a plain C string would end.
  EXPECT_EQ(t->server_cert, std::string("\x00\x01\x02", 3));

  // Apart from the first, each line is wrong in one field only, so the error shows which check
  // refused it.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"hello", "unrecognized remote plugin message: hello"},
      {"2|8|tcp|a:1|netrpc|", "incompatible core API version with plugin. Plugin version: 2, Core version: 1"},
      {"1|5|tcp|a:1|netrpc|", "incompatible API version with plugin. Plugin version: 5, Client versions: [8]"},
      {"1|8|unix|/tmp/s|netrpc|", "unknown address type: unix"},
      {"1|8|tcp|a:1|grpc|", "Unsupported plugin protocol \"grpc\". Supported: [netrpc]"},
      {"x|8|tcp|a:1|netrpc|", "error parsing core protocol version: x"},
  };
  for (const auto& c : cases) {
    auto r = host::ParseHandshake(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

// The level comes from @level in a JSON line or from the tag in brackets, where ERR and ERROR are
// the same. A line with neither, or with broken JSON, counts as debug.
TEST(ClassifyLogLineTest, Levels) {
  struct Case {
    const char* line;
    const char* level;
  } cases[] = {
      {R"({"@level":"debug","@message":"plugin address"})", "debug"},
      {R"({"@level":"error","@message":"x"})", "error"},
      {"2026/12/14 05:00:00 [DEBUG] Walk `a.*.b` attribute", "debug"},
      {"2026/12/14 05:00:00 [ERR] yamux: Failed to read header", "error"},
      {"2026/12/14 05:00:00 [WARN] yamux: frame for missing stream", "warn"},
      {"[ERROR] Invalid type expression", "error"},
      {"plain text", "debug"},
      {"{not json", "debug"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::ClassifyLogLine(c.line).level, c.level) << c.line;
}

// Writes an executable shell script and returns its path.
std::string Script(const std::string& name, const std::string& body) {
  auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".sh");
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body;
#ifndef _WIN32
  ::chmod(path.c_str(), 0755);
#endif
  return path.string();
}

TEST(PluginProcessTest, StartFailures) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in plug-ins are POSIX shell scripts";
#endif
  // Only the case that tests the start-up limit has a short one; the others
  // must fail for their own reason however slowly the script starts.
  struct Case {
    // In the scripts, exec puts sleep in the shell's place, so the process that was started is
    // itself the one that waits and no child is left when it is ended.
    std::string script;
    int start_timeout_ms;
    std::string error_part;
  } cases[] = {
      {Script("early", "echo oops >&2\nexit 3\n"), 60000, "exited before its handshake (exit status 3)"},
      {Script("slow", "exec sleep 60\n"), 300, "did not start: no handshake within 300 ms"},
      {Script("badline", "echo '1|7|tcp|127.0.0.1:1|netrpc|'\nexec sleep 60\n"), 60000, "incompatible API version"},
      {"/nonexistent/plugin", 60000, "/nonexistent/plugin"},
  };
  for (const auto& c : cases) {
    // The lock and the list are declared before the process object and so outlive it, as the log
    // callback refers to both.
    std::mutex mu;
    std::vector<std::string> logs;
    host::LaunchOptions o;
    o.path = c.script;
    o.start_timeout_ms = c.start_timeout_ms;
    o.log = [&](const host::LogLine& l) {
      std::lock_guard<std::mutex> lock(mu);
      logs.push_back(l.text);
    };
    auto p = host::PluginProcess::Start(o);
    ASSERT_FALSE(p.ok()) << c.script;
    EXPECT_NE(p.error().Text().find(c.error_part), std::string::npos) << p.error().Text();
  }
}

TEST(PluginProcessTest, ReadsTheHandshakeAndPassesTheCookie) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in plug-ins are POSIX shell scripts";
#endif
  // A missing or wrong variable ends the script with 9 or 8 before it prints a handshake, so Start
  // fails and its error tells which one it was.
  std::string script = Script("good",
                              "test \"$OSTREL_RULESET_PLUGIN\" = nYnStF0ITvtc3TgxvCwXbhEgDToQuGR3dKWCV7QHQXtcjvFuTtwT1rbS076ijIBe || exit 9\n"
                              "test \"$PLUGIN_PROTOCOL_VERSIONS\" = 8 || exit 8\n"
                              "echo '[DEBUG] hello' >&2\n"
                              "echo '1|8|tcp|127.0.0.1:9|netrpc|'\nsleep 1\n");
  host::LaunchOptions o;
  o.path = script;
  o.start_timeout_ms = 60000;
  auto p = host::PluginProcess::Start(o);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ((*p)->handshake().address, "127.0.0.1:9");
  // The limit is far above the script's one second of sleep, so the script ends by itself.
  auto status = (*p)->WaitOrKill(60000);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->exited);
}

}  // namespace
