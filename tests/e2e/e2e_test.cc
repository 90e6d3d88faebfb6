// The real plug-in driven through the host library over loopback TCP.
#include <gtest/gtest.h>

#include <mutex>

#include "host/connection.h"
#include "host/plugin_process.h"
#include "rules/provider.h"

namespace {

struct Harness {
  std::unique_ptr<host::PluginProcess> process;
  std::unique_ptr<host::PluginConnection> conn;
  plugin::Client* ruleset = nullptr;
  std::mutex mu;
  std::vector<std::string> logs;

  void Start(bool mtls) {
    host::LaunchOptions o;
    o.path = PLUGIN_PATH;
    o.mtls = mtls;
    o.log = [this](const host::LogLine& l) {
      std::lock_guard<std::mutex> lock(mu);
      logs.push_back(l.text);
    };
    auto p = host::PluginProcess::Start(o);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    process = std::move(*p);
    auto stream = process->Connect();
    ASSERT_TRUE(stream.ok()) << stream.error().Text();
    host::ConnectionOptions co;
    co.stderrLine = [this](const host::LogLine& l) {
      std::lock_guard<std::mutex> lock(mu);
      logs.push_back(l.text);
    };
    auto c = host::PluginConnection::Open(std::move(*stream), co);
    ASSERT_TRUE(c.ok()) << c.error().Text();
    conn = std::move(*c);
    ASSERT_TRUE(conn->Ping().ok());
    auto d = conn->Dispense("ruleset");
    ASSERT_TRUE(d.ok()) << d.error().Text();
    ruleset = *d;
  }

  void QuitAndExpectStatus0() {
    ASSERT_TRUE(conn->Quit().ok());
    auto status = process->WaitOrKill(2000);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    conn.reset();
  }
};

class E2ETest : public ::testing::TestWithParam<bool> {};

TEST_P(E2ETest, InformationCallsAndQuit) {
  Harness h;
  ASSERT_NO_FATAL_FAILURE(h.Start(GetParam()));
  if (GetParam()) EXPECT_FALSE(h.process->handshake().serverCert.empty());
  auto name = h.ruleset->RuleSetName();
  ASSERT_TRUE(name.ok()) << name.error().Text();
  EXPECT_EQ(*name, "vidozud");
  auto version = h.ruleset->RuleSetVersion();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "0.8.2");
  auto names = h.ruleset->RuleNames();
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 266u);
  const auto& all = rules::Rules();
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ((*names)[i], all[i]->Name());
  auto unknown = h.conn->Dispense("nosuch");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "unknown plugin type: nosuch");
  h.QuitAndExpectStatus0();
}

INSTANTIATE_TEST_SUITE_P(PlainAndMutualTLS, E2ETest, ::testing::Values(false, true));

}  // namespace
