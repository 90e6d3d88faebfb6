// Start-up of a real plug-in process: RunServer with a stub connection
// layer (server_test_plugin.cc), driven through its environment, its
// standard output and error, a loopback connection and its exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cctype>
#include <future>
#include <regex>
#include <thread>
#include <string>

#include "base/base64.h"
#include "base/os.h"
#include "base/strings.h"
#include "pluginserver/server.h"
#include "pluginserver/tls.h"
#include "server_test_util.h"
#include "testing/test_paths.h"

namespace {

using namespace servertest;
namespace os = base::os;
namespace tls = pluginserver::tls;

const std::string kPlugin = TEST_PLUGIN_PATH;
// Accepts both "Z" and a numeric offset, because the plug-in logs in the local time of the machine
// running the test.
const std::string kTimestamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d))";

// Puts a backslash before each character with a special meaning in a regex: `$&` stands for the
// matched text, so "a.b" becomes "a\.b". Expected texts can then be placed inside a larger pattern
// and match literally.
std::string RegexEscape(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Waits for the process to end, then tells a normal exit from death by a signal before comparing
// the status, since `code` means something only after a normal exit.
void ExpectExit(PluginProcess& p, int code) {
  base::Result<os::ExitStatus> st = p.Wait();
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_TRUE(st->exited) << "signal " << st->signal;
  EXPECT_EQ(st->code, code) << p.Stderr();
}

// Starts the plug-in and reads its handshake line.
struct Started {
  // Null when the process could not be started.
  std::unique_ptr<PluginProcess> process;
  // The handshake line split at its bars; empty when no line came, as when the plug-in ends during
  // start-up. Tests check for six fields before they index it.
  std::vector<std::string> fields;
};
Started StartPlugin(const Env& env) {
  Started s;
  s.process = PluginProcess::Start(kPlugin, env);
  if (!s.process) return s;
  std::optional<std::string> line = s.process->WaitStdoutLine();
  if (line) s.fields = HandshakeFields(*line);
  return s;
}

// Opens a new connection on each call, to the port in the fourth handshake field. `at` throws when
// there was no handshake, so the fields must be checked first. Returns null when the connection
// fails.
std::unique_ptr<base::Stream> Connect(const Started& s) {
  auto conn = os::ConnectTcp("127.0.0.1", PortOf(s.fields.at(3)));
  return conn.ok() ? std::move(*conn) : nullptr;
}

TEST(RunServerTest, WrongCookieGivesTheNoticeAndStatus1) {
  const std::string cookie(pluginserver::kCookieValue);
  std::string one_off = cookie;
  // Picks 'f' when the last character is already 'e', so the value differs from the cookie
  // whatever it ends in.
  one_off.back() = one_off.back() == 'e' ? 'f' : 'e';
  std::string other_case = cookie;
  other_case[0] = static_cast<char>(std::islower(other_case[0]) ? std::toupper(other_case[0])
                                                                  : std::tolower(other_case[0]));
  struct Case {
    const char* name;
    // Tells a variable that is not set from one set to the empty string; both must be refused.
    bool set;
    std::string value;
  } const cases[] = {
      {"absent", false, ""},
      {"empty", true, ""},
      {"one character differs", true, one_off},
      {"case differs", true, other_case},
      {"longer", true, cookie + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    if (c.set) env.emplace_back(std::string(pluginserver::kCookieKey), c.value);
    auto p = PluginProcess::Start(kPlugin, env);
    ASSERT_TRUE(p);
    ExpectExit(*p, 1);
    // The exit of the process does not mean that its output has been read to the end, so the exact
    // comparisons wait until both streams are closed.
    ASSERT_TRUE(p->WaitOutputsClosed());
    // Standard output must stay empty, because a host would take a line there for a handshake.
    EXPECT_EQ(p->Stdout(), "");
    EXPECT_EQ(p->Stderr(), std::string(pluginserver::kNotPluginNotice));
  }
}

TEST(RunServerTest, HandshakeLineServesAndQuitEndsWithStatus0) {
  Started s = StartPlugin(WithCookie());
  // Without TLS the sixth field, the certificate, is empty but still counted.
  ASSERT_EQ(s.fields.size(), 6u) << s.process->Stderr();
  EXPECT_EQ(s.fields[0], "1");
  EXPECT_EQ(s.fields[1], "8");
  EXPECT_EQ(s.fields[2], "tcp");
  // The first digit must not be 0: the line has to give the port really bound, not the 0 that lets
  // the system choose.
  EXPECT_TRUE(std::regex_match(s.fields[3], std::regex(R"(127\.0\.0\.1:[1-9]\d*)"))) << s.fields[3];
  EXPECT_EQ(s.fields[4], "netrpc");
  EXPECT_EQ(s.fields[5], "");
  EXPECT_TRUE(base::HasSuffix(s.process->Stdout(), "|netrpc|\n"));

  auto conn = Connect(s);
  ASSERT_TRUE(conn);
  EXPECT_EQ(Ask(*conn, "ping"), "pong");
  // The program's own output goes into the pipes handed to the connection
  // layer, never to the standard output the host reads.
  EXPECT_EQ(Ask(*conn, "stdout hello <out>"), "stdout:hello <out>");
  EXPECT_EQ(Ask(*conn, "stderr oops"), "stderr:oops");
  EXPECT_EQ(Ask(*conn, "quit"), "bye");
  ExpectExit(*s.process, 0);
  ASSERT_TRUE(s.process->WaitOutputsClosed());

  // Exactly one line on standard output.
  std::string out = s.process->Stdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  std::string err = s.process->Stderr();
  // The text written by the "stderr" command came back over the connection, so it must not show up
  // on the real standard error as well.
  EXPECT_EQ(err.find("oops"), std::string::npos);
  // The address line: members in key order, the pairs after the fixed ones.
  std::regex address_line("\\{\"@level\":\"debug\",\"@message\":\"plugin address\",\"@timestamp\":\"" +
                          kTimestamp + "\",\"address\":\"127\\.0\\.0\\.1:\\d+\",\"network\":\"tcp\"\\}");
  std::vector<std::string> lines = s.process->StderrJsonLines();
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_TRUE(std::regex_match(lines[0], address_line)) << lines[0];
  // Together with the single JSON line above, this shows that nothing else was written to standard
  // error.
  EXPECT_EQ(err, lines[0] + "\n");
}

TEST(RunServerTest, VersionsOtherThanEightStillAnswerEight) {
  // The pieces 5, 7 and +9 parse, while "x", the empty piece and " 4" with its space do not. None
  // of the good ones is 8, and the plug-in offers 8 all the same.
  Started s = StartPlugin(WithCookie({{"PLUGIN_PROTOCOL_VERSIONS", "5,x,,7,+9, 4"}}));
  ASSERT_EQ(s.fields.size(), 6u) << s.process->Stderr();
  EXPECT_EQ(s.fields[1], "8");
  // Standard error is a separate stream, so having the handshake line does not mean that the log
  // line has arrived yet.
  ASSERT_TRUE(s.process->WaitStderr("plugin address"));
  // Each bad piece is reported with no line feed; the log line follows.
  EXPECT_TRUE(base::HasPrefix(s.process->Stderr(),
                              "server sent invalid plugin version \"x\""
                              "server sent invalid plugin version \"\""
                              "server sent invalid plugin version \" 4\"{\"@level\":\"debug\""))
      << s.process->Stderr();
}

// With a valid cookie, a listener that cannot be opened gives one error line in the log, no
// handshake, and status 0 rather than 1. `taken` stays open so that its port is busy in the first
// case.
TEST(RunServerTest, ListenerFailuresLogAndEndWithStatus0) {
  auto taken = os::TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok());
  std::string port = std::to_string((*taken)->Port());
  struct Case {
    Env env;
    // Written as it appears inside the JSON line, with a backslash before each quote, because it
    // is matched against the raw text. 4294967296 is 2^32 and too large for 32 bits, while 70000
    // parses but is above 65535, the highest port, and so fails only at the bind.
    std::string error;
  } const cases[] = {
      {{{"PLUGIN_MIN_PORT", port}, {"PLUGIN_MAX_PORT", port}}, "Couldn't bind plugin TCP listener"},
      {{{"PLUGIN_MIN_PORT", "5"}},
       "PLUGIN_MIN_PORT value of 5 is greater than PLUGIN_MAX_PORT value of 0"},
      {{{"PLUGIN_MAX_PORT", "abc"}},
       "Couldn't get value from PLUGIN_MAX_PORT: parsing \\\"abc\\\": invalid syntax"},
      {{{"PLUGIN_MIN_PORT", "4294967296"}, {"PLUGIN_MAX_PORT", "1"}},
       "Couldn't get value from PLUGIN_MIN_PORT: parsing \\\"4294967296\\\": value out of range"},
      {{{"PLUGIN_MIN_PORT", "70000"}, {"PLUGIN_MAX_PORT", "70001"}}, "Couldn't bind plugin TCP listener"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto p = PluginProcess::Start(kPlugin, WithCookie(c.env));
    ASSERT_TRUE(p);
    ExpectExit(*p, 0);
    ASSERT_TRUE(p->WaitOutputsClosed());
    EXPECT_EQ(p->Stdout(), "");
    std::regex init_error("\\{\"@level\":\"error\",\"@message\":\"plugin init error\",\"@timestamp\":\"" +
                          kTimestamp + "\",\"error\":\"" + RegexEscape(c.error) +
                          "\"\\}\n");
    // `regex_match` must cover the whole text, so any further output on standard error fails the
    // case.
    EXPECT_TRUE(std::regex_match(p->Stderr(), init_error)) << p->Stderr();
  }
}

TEST(RunServerTest, OutputPipesThatCannotBeMadeEndWithStatus1) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime's own checks need free descriptors";
#elif defined(_WIN32)
  GTEST_SKIP() << "limits the plug-in's descriptors with a POSIX shell (ulimit -n)";
#endif
  // With six descriptors the listener gets the last one, so the first
  // output pipe cannot be made.
  auto p = PluginProcess::Start("/bin/sh", WithCookie(), {"-c", "ulimit -n 6 && exec \"$0\"", kPlugin});
  ASSERT_TRUE(p);
  ExpectExit(*p, 1);
  ASSERT_TRUE(p->WaitOutputsClosed());
  EXPECT_EQ(p->Stdout(), "");
  // The reason is left open because its wording comes from the system. Unlike a listener failure,
  // this one is a plain line and ends with status 1.
  EXPECT_TRUE(std::regex_match(p->Stderr(), std::regex("Error preparing plugin: .+\n"))) << p->Stderr();
}

TEST(RunServerTest, ListensOnTheGivenPort) {
  // A port found free is released before the plug-in binds it, and another
  // process can take it in between: then the plug-in ends with the bind
  // failure, and the test tries another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port;
    {
      auto probe = os::TcpListener::Listen("127.0.0.1", 0);
      ASSERT_TRUE(probe.ok());
      // The block closes the probe before the plug-in starts; otherwise the test itself would hold
      // the port.
      port = (*probe)->Port();
    }
    Started s = StartPlugin(WithCookie({{"PLUGIN_MIN_PORT", std::to_string(port)},
                                        {"PLUGIN_MAX_PORT", std::to_string(port)}}));
    ASSERT_TRUE(s.process);
    // No handshake is excused only when standard error names the bind failure; any other reason
    // fails the test instead of using up an attempt.
    if (s.fields.empty()) {
      ASSERT_TRUE(s.process->WaitOutputsClosed());
      ASSERT_NE(s.process->Stderr().find("Couldn't bind plugin TCP listener"), std::string::npos)
          << s.process->Stderr();
      continue;
    }
    ASSERT_EQ(s.fields.size(), 6u) << s.process->Stderr();
    EXPECT_EQ(s.fields[3], "127.0.0.1:" + std::to_string(port));
    return;
  }
  FAIL() << "every port found free was taken before the plug-in could bind it";
}

TEST(RunServerTest, InterruptsAreCountedAndIgnored) {
  Started s = StartPlugin(WithCookie());
  ASSERT_EQ(s.fields.size(), 6u);
  for (int i = 1; i <= 3; ++i) {
    base::Error sent = s.process->child().Interrupt();
    // Skips only when the interrupt failed and an emulator is in use; elsewhere a failed interrupt
    // is an error.
    if (!sent.ok() && !os::Emulator().empty()) {
      // Windows delivers Ctrl+Break to a child's process group; the OS
      // layer's own test generates the event in the process instead.
      GTEST_SKIP() << os::Emulator() << " sends no console control event to another process group: "
                   << sent.Text();
    }
    ASSERT_TRUE(sent.ok()) << sent.Text();
    std::string count = "\"count\":" + std::to_string(i) + "}";
    // Each count must appear before the next interrupt goes out, because identical pending signals
    // can merge into one and the count would then fall short. The closing brace in the pattern
    // ends the number, so a count of 1 cannot match 10.
    ASSERT_TRUE(s.process->WaitStderr(count)) << s.process->Stderr();
  }
  std::regex trace("\\{\"@level\":\"trace\",\"@message\":\"plugin received interrupt signal, ignoring\","
                   "\"@timestamp\":\"" + kTimestamp + "\",\"count\":[123]\\}");
  std::vector<std::string> lines = s.process->StderrJsonLines();
  // One address line from the start-up and three trace lines, which is why the loop below starts
  // at index 1.
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::regex_match(lines[i], trace)) << lines[i];

  auto conn = Connect(s);
  ASSERT_TRUE(conn);
  // The plug-in must still accept and answer a connection after the interrupts, not merely stay
  // alive.
  EXPECT_EQ(Ask(*conn, "ping"), "pong");
  EXPECT_EQ(Ask(*conn, "quit"), "bye");
  ExpectExit(*s.process, 0);
}

// --- Automatic mutual TLS ---------------------------------------------------

struct TlsClient {
  std::shared_ptr<const tls::Config> config;
};

// Builds a client that trusts exactly one certificate, the one from the handshake line, and
// expects it to be valid for "localhost". `own` is the certificate the client presents; null means
// that it presents none. Returns null as soon as a step fails, so callers check the result before
// using it.
std::shared_ptr<const tls::Config> ClientConfig(const std::string& server_cert_field,
                                                const tls::CertificatePem* own) {
  // The field holds the certificate's DER bytes in base64 without padding, not PEM.
  base::Result<std::string> der = base::Base64Decode(server_cert_field, base::Base64Padding::kRaw, /*strict=*/true);
  if (!der.ok()) return nullptr;
  tls::CertPool roots;
  if (!roots.AddDer(*der).ok()) return nullptr;
  std::optional<tls::KeyPair> pair;
  if (own != nullptr) {
    auto loaded = tls::KeyPair::Load(own->cert, own->key);
    if (!loaded.ok()) return nullptr;
    pair = *loaded;
  }
  // `pair` lives in this function, so the pointer passed here is valid for the length of the call.
  auto config = tls::Config::Client(pair ? &*pair : nullptr, roots, "localhost");
  return config.ok() ? *config : nullptr;
}

// Asks over TLS. A client the server refuses sees the connection end; in
// case the end never arrives (seen once under an emulator), the socket is
// shut down under the client after 30 seconds: a refusal either way,
// instead of a read that waits for ever.
std::optional<std::string> AskOverTls(const Started& s, const std::shared_ptr<const tls::Config>& config,
                                      const std::string& command) {
  auto conn = Connect(s);
  if (!conn) return std::nullopt;
  base::Stream* socket = conn.get();  // closing it from another thread is safe
  auto stream = config->Wrap(std::move(conn));
  std::promise<void> answered;
  std::thread watchdog([socket, done = answered.get_future()] {
    if (done.wait_for(30s) == std::future_status::timeout) socket->Close().Ignore();
  });
  std::optional<std::string> answer = Ask(*stream, command);
  answered.set_value();
  watchdog.join();
  return answer;
}

TEST(RunServerTlsTest, ClientsNeedACertificateThatVerifies) {
  auto host_cert = tls::GenerateCertificate();
  auto stranger_cert = tls::GenerateCertificate();
  ASSERT_TRUE(host_cert.ok() && stranger_cert.ok());
  // Only the certificate is handed over, not its key: it tells the plug-in which client to accept.
  // `stranger_cert` is made the same way but never passed on, so it is well formed and still has
  // to be refused.
  Started s = StartPlugin(WithCookie({{"PLUGIN_CLIENT_CERT", host_cert->cert}}));
  ASSERT_EQ(s.fields.size(), 6u) << s.process->Stderr();
  const std::string& field = s.fields[5];
  EXPECT_FALSE(field.empty());
  EXPECT_EQ(field.find('='), std::string::npos);
  // This alphabet contains neither the bar nor a line feed, so the certificate cannot break up the
  // handshake line.
  EXPECT_TRUE(std::regex_match(field, std::regex("[A-Za-z0-9+/]+")));

  auto with_cert = ClientConfig(field, &*host_cert);
  auto without_cert = ClientConfig(field, nullptr);
  auto stranger = ClientConfig(field, &*stranger_cert);
  ASSERT_TRUE(with_cert && without_cert && stranger);

  // The accepted client goes first, to show that the setup works before the two refusals are
  // tested. "quit" has to come last, since it ends the process.
  EXPECT_EQ(AskOverTls(s, with_cert, "ping"), "pong");
  EXPECT_EQ(AskOverTls(s, without_cert, "ping"), std::nullopt);
  EXPECT_EQ(AskOverTls(s, stranger, "ping"), std::nullopt);
  // Failed clients do not stop the accept loop.
  EXPECT_EQ(AskOverTls(s, with_cert, "quit"), "bye");
  ExpectExit(*s.process, 0);
  ASSERT_TRUE(s.process->WaitOutputsClosed());

  std::vector<std::string> lines = s.process->StderrJsonLines();
  ASSERT_GE(lines.size(), 2u);
  std::regex configuring("\\{\"@level\":\"info\",\"@message\":\"configuring server automatic mTLS\","
                         "\"@timestamp\":\"" + kTimestamp + "\"\\}");
  // The mTLS message must be the very first log line, ahead of the address line.
  EXPECT_TRUE(std::regex_match(lines[0], configuring)) << lines[0];
}

TEST(RunServerTlsTest, UnparsableClientCertIsLoggedAndEveryClientFails) {
  auto host_cert = tls::GenerateCertificate();
  ASSERT_TRUE(host_cert.ok());
  // Has the PEM frame but no usable certificate inside. The line feeds and the "<&>" at the end
  // test how the log line escapes the value.
  const std::string bad = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n<&>";
  Started s = StartPlugin(WithCookie({{"PLUGIN_CLIENT_CERT", bad}}));
  ASSERT_EQ(s.fields.size(), 6u) << s.process->Stderr();
  // The plug-in starts in spite of the bad value and still offers a certificate of its own; it
  // does not fall back to plain connections.
  EXPECT_FALSE(s.fields[5].empty());
  auto with_cert = ClientConfig(s.fields[5], &*host_cert);
  ASSERT_TRUE(with_cert);
  // This client's configuration loaded without trouble, so the refusal comes from the plug-in,
  // which has no client certificate to check against.
  EXPECT_EQ(AskOverTls(s, with_cert, "ping"), std::nullopt);

  ASSERT_TRUE(s.process->WaitStderr("plugin address"));
  std::vector<std::string> lines = s.process->StderrJsonLines();
  ASSERT_GE(lines.size(), 2u);
  // The error is the second log line. Without exceptions, a malformed line comes back as a
  // discarded value, which the next check reports.
  auto parsed = nlohmann::json::parse(lines[1], nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << lines[1];
  EXPECT_EQ(parsed["@level"], "error");
  EXPECT_EQ(parsed["@message"], "client cert provided but failed to parse");
  EXPECT_EQ(parsed["cert"], bad);
  // Checked on the raw line, because parsing turns the escapes back into plain characters and
  // would hide how they were written.
  EXPECT_NE(lines[1].find("\\u003c\\u0026\\u003e"), std::string::npos) << lines[1];
}

}  // namespace
