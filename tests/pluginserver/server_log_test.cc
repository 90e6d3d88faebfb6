// The structured log line format and the start-up environment parsing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/strings.h"
#include "pluginserver/jsonlog.h"
#include "pluginserver/server.h"
#include "pluginserver/server_env.h"

namespace {

using pluginserver::LogLevel;
using pluginserver::LogPair;

// A fixed moment in which only the offset and the microseconds vary. The default of 1234
// microseconds must print as ".001234", which shows the padding with zeros.
base::os::LocalTime At(int offset_seconds, int micro = 1234) {
  base::os::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 2;
  t.microsecond = micro;
  t.utc_offset_seconds = offset_seconds;
  return t;
}

// Offset 0 is written as "Z", others as sign, hours and minutes. The third case is -34200 seconds,
// which must give "-09:30": the sign applies to the whole offset, and the half hour is not rounded
// away. The fraction keeps six digits even when it is zero.
TEST(JsonLogTest, TimestampForm) {
  struct Case {
    int offset;
    int micro;
    const char* want;
  } const cases[] = {
      {0, 1234, "2024-03-07T09:05:02.001234Z"},
      {3600, 0, "2024-03-07T09:05:02.000000+01:00"},
      {-(9 * 3600 + 30 * 60), 999999, "2024-03-07T09:05:02.999999-09:30"},
      {5 * 3600 + 45 * 60, 10, "2024-03-07T09:05:02.000010+05:45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pluginserver::FormatLogTimestamp(At(c.offset, c.micro)), c.want);
  }
}

TEST(JsonLogTest, MembersInKeyOrderWithTypedValues) {
  std::vector<LogPair> pairs = {
      {"network", std::string("tcp")},
      {"address", std::string("127.0.0.1:1234")},
      {"count", std::int64_t{-3}},
      {"error", base::Error::New("bad <thing>")},
      {"Zed", std::string("upper case sorts before @")},
      {"1st", std::int64_t{1}},
  };
  std::string line = pluginserver::FormatLogLine(LogLevel::kWarn, "hello & bye", pairs, At(0));
  EXPECT_EQ(line,
            "{\"1st\":1,\"@level\":\"warn\",\"@message\":\"hello \\u0026 bye\","
            "\"@timestamp\":\"2024-03-07T09:05:02.001234Z\",\"Zed\":\"upper case sorts before @\","
            "\"address\":\"127.0.0.1:1234\",\"count\":-3,\"error\":\"bad \\u003cthing\\u003e\","
            "\"network\":\"tcp\"}\n");
}

TEST(JsonLogTest, LevelNamesAndRepeatedKeys) {
  const std::pair<LogLevel, const char*> levels[] = {{LogLevel::kTrace, "trace"},
                                                     {LogLevel::kDebug, "debug"},
                                                     {LogLevel::kInfo, "info"},
                                                     {LogLevel::kWarn, "warn"},
                                                     {LogLevel::kError, "error"}};
  for (const auto& [level, name] : levels) {
    // The last argument turns exceptions off, so a malformed line does not throw out of the test.
    auto j = nlohmann::json::parse(pluginserver::FormatLogLine(level, "m", {}, At(0)), nullptr, false);
    EXPECT_EQ(j["@level"], name);
  }
  std::string line = pluginserver::FormatLogLine(
      LogLevel::kInfo, "m", {{"k", std::string("first")}, {"k", std::int64_t{2}}}, At(0));
  // For a repeated key the last value wins, even when its type differs. The brace in the pattern
  // shows that nothing follows it.
  EXPECT_NE(line.find(",\"k\":2}"), std::string::npos) << line;
  EXPECT_EQ(line.find("first"), std::string::npos);
}

TEST(JsonLogTest, LoggerWritesWholeLinesToItsSink) {
  std::vector<std::string> lines;
  // The sink gets a view, so the test stores a copy. One Log call must make one sink call, with
  // the line feed already in the text.
  pluginserver::JsonLogger logger([&](std::string_view l) { lines.emplace_back(l); });
  logger.Log(LogLevel::kTrace, "plugin received interrupt signal, ignoring", {{"count", std::int64_t{1}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), '\n');
  auto j = nlohmann::json::parse(lines[0], nullptr, false);
  EXPECT_EQ(j["count"], 1);
}

// --- Environment --------------------------------------------------------------

TEST(ServerEnvTest, ParseInt32) {
  // Only an optional sign and decimal digits are accepted; spaces, underscores and a 0x prefix are
  // syntax errors. Both ends of the 32-bit range are tried with the first value beyond them. In
  // "9999999999x" the digits already overflow, yet the bad character decides the error, so the
  // whole text has to be looked at before a range error is given.
  struct Case {
    const char* in;
    bool ok;
    std::int32_t value;
    const char* error;
  } const cases[] = {
      {"0", true, 0, ""},
      {"8080", true, 8080, ""},
      {"+12", true, 12, ""},
      {"-12", true, -12, ""},
      {"007", true, 7, ""},
      {"2147483647", true, 2147483647, ""},
      {"-2147483648", true, INT32_MIN, ""},
      {"2147483648", false, 0, "parsing \"2147483648\": value out of range"},
      {"-2147483649", false, 0, "parsing \"-2147483649\": value out of range"},
      {"99999999999999999999999", false, 0, "parsing \"99999999999999999999999\": value out of range"},
      {"abc", false, 0, "parsing \"abc\": invalid syntax"},
      {"+", false, 0, "parsing \"+\": invalid syntax"},
      {" 1", false, 0, "parsing \" 1\": invalid syntax"},
      {"1_000", false, 0, "parsing \"1_000\": invalid syntax"},
      {"0x10", false, 0, "parsing \"0x10\": invalid syntax"},
      {"9999999999x", false, 0, "parsing \"9999999999x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    base::Result<std::int32_t> r = pluginserver::ParseInt32(c.in);
    ASSERT_EQ(r.ok(), c.ok) << r.error().Text();
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(ServerEnvTest, ProtocolVersions) {
  // The fifth piece is 2^63, one more than a signed 64-bit integer holds, so it is reported like
  // the empty piece and "x". The good pieces keep their order, and negative ones are kept too. The
  // complaints are joined with nothing between them.
  auto v = pluginserver::ParseProtocolVersions("8,-1,,x,9223372036854775808,+3");
  EXPECT_EQ(v.versions, (std::vector<std::int64_t>{8, -1, 3}));
  EXPECT_EQ(v.complaints,
            "server sent invalid plugin version \"\""
            "server sent invalid plugin version \"x\""
            "server sent invalid plugin version \"9223372036854775808\"");
  EXPECT_TRUE(pluginserver::ParseProtocolVersions("").versions.empty());
  // A lone comma separates two empty pieces, hence two complaints.
  EXPECT_EQ(pluginserver::ParseProtocolVersions(",").complaints,
            "server sent invalid plugin version \"\"server sent invalid plugin version \"\"");
}

// An empty setting counts as 0 and the range is checked afterwards: "-5" alone gives -5..0, while
// "5" alone fails because 5 is greater than 0. The minimum is parsed first, so with "x" and "y"
// only the minimum is reported.
TEST(ServerEnvTest, PortRange) {
  struct Case {
    const char* min;
    const char* max;
    const char* error;  // empty: success
    // Compared only when `error` is empty.
    std::int32_t want_min, want_max;
  } const cases[] = {
      {"", "", "", 0, 0},
      {"10000", "10010", "", 10000, 10010},
      {"-5", "", "", -5, 0},
      {"7", "7", "", 7, 7},
      {"5", "", "PLUGIN_MIN_PORT value of 5 is greater than PLUGIN_MAX_PORT value of 0", 0, 0},
      {"", "-1", "PLUGIN_MIN_PORT value of 0 is greater than PLUGIN_MAX_PORT value of -1", 0, 0},
      {"x", "y", "Couldn't get value from PLUGIN_MIN_PORT: parsing \"x\": invalid syntax", 0, 0},
      {"1", "y", "Couldn't get value from PLUGIN_MAX_PORT: parsing \"y\": invalid syntax", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.min) + ".." + c.max);
    auto r = pluginserver::ParsePortRange(c.min, c.max);
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->min, c.want_min);
      EXPECT_EQ(r->max, c.want_max);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

// The host's list has no influence: empty, with 8, without 8 or negative, the answer is 8.
TEST(ServerEnvTest, NegotiationAlwaysGivesThePluginsVersion) {
  pluginserver::ServerConfig config{pluginserver::DefaultHandshake(), {}};
  for (const auto& host : std::vector<std::vector<std::int64_t>>{{}, {8}, {5, 9}, {9, 8, 7}, {-8}}) {
    auto n = pluginserver::NegotiateProtocolVersion(config, host);
    EXPECT_EQ(n.version, 8u);
    // The result points into `config` and holds no copy, so `config` must outlive it.
    EXPECT_EQ(n.plugins, &config.Plugins);
  }
}

TEST(ServerEnvTest, HandshakeLineForm) {
  // Without a certificate the last bar stays, so the line still splits into six fields, the number
  // the process tests check for.
  EXPECT_EQ(pluginserver::HandshakeLine(8, "tcp", "127.0.0.1:1234", ""), "1|8|tcp|127.0.0.1:1234|netrpc|\n");
  EXPECT_EQ(pluginserver::HandshakeLine(8, "tcp", "127.0.0.1:1", "QUJD"), "1|8|tcp|127.0.0.1:1|netrpc|QUJD\n");
}

TEST(ServerEnvTest, HandshakeSettings) {
  auto h = pluginserver::DefaultHandshake();
  EXPECT_EQ(h.AppProtocolVersion, 8u);
  EXPECT_EQ(h.CookieKey, "OSTREL_RULESET_PLUGIN");
  ASSERT_EQ(h.CookieValue.size(), 64u);
  // The cast is needed because isalnum is undefined for negative char values.
  for (char c : h.CookieValue) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(ServerEnvTest, OpenListenerSkipsTakenPorts) {
  // Port 0 lets the system pick a free port. The listener stays open for the whole test, so a
  // range of just that port leaves OpenListener nothing to bind.
  auto taken = base::os::TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok());
  std::string port = std::to_string((*taken)->Port());
  auto r = pluginserver::OpenListener(port, port);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Couldn't bind plugin TCP listener");
  // A range that starts below 0 reaches port 0, where the system chooses.
  auto any = pluginserver::OpenListener("-3", "0");
  ASSERT_TRUE(any.ok()) << any.error().Text();
  EXPECT_EQ((*any)->Network(), "tcp");
  EXPECT_TRUE(base::HasPrefix((*any)->Address(), "127.0.0.1:"));
  // The address must name the port the system chose, since a host could not connect to the
  // requested 0.
  EXPECT_NE((*any)->Address(), "127.0.0.1:0");
}

}  // namespace
