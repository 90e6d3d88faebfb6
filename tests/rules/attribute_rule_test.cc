/*
 * Drives the attribute rules through a FakeRunner: a test queues values or errors as attributes,
 * calls Check, and compares the complete list of issue messages in order. Values that should pass
 * are mixed with failing ones and show up only as gaps in that list, so an extra issue fails a
 * test as much as a missing one. A new runner is built for each Check, which keeps the issues and
 * evaluation counts read afterwards tied to that run. Message shortening, pattern matching and the
 * name helpers are also called directly with tables of cases.
 */
#include "rules/apispec/attribute_rule.h"

#include <gtest/gtest.h>

#include "testing/fake_runner.h"

namespace {

using rules::apispec::truncateLongMessage;
using testing_support::FakeRunner;

// Keeps the order in which the runner recorded the issues, because the expectations compare whole
// vectors and so test the order too.
std::vector<std::string> Messages(const FakeRunner& runner) {
  std::vector<std::string> out;
  for (const auto& i : runner.issues()) out.push_back(i.message);
  return out;
}

// Runs `rule` over one attribute per value and returns the messages.
template <class V>
std::vector<std::string> CheckValues(const rules::apispec::AttributeRule& rule, std::vector<V> values) {
  FakeRunner runner;
  // Queued under the rule's own resource type and attribute name, so that the walk made by Check
  // finds these attributes.
  for (auto& v : values) runner.Add(rule.resourceType(), rule.attributeName(), v);
  // A rejected value is an issue and not an error, so Check must succeed even when every value is
  // bad. EXPECT is needed here, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(rule.Check(runner).ok());
  return Messages(runner);
}

// The limit is 80 characters after line breaks have been escaped. With 79 y's and a line feed, the
// escape makes 81 characters; the cut at 80 keeps the backslash, drops the n and adds the dots. A
// carriage return disappears only in front of a line feed.
TEST(TruncateLongMessageTest, Cases) {
  // Two bytes but one character: 80 of them take 160 bytes and are still kept whole, which shows
  // that the limit does not count bytes.
  std::string two_byte = "\xC3\xA9";  // é
  std::string many;
  for (int i = 0; i < 81; ++i) many += two_byte;
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += two_byte;
  // Each invalid byte counts as one character. Once the text has to be cut, the 80 that remain are
  // written as U+FFFD, three bytes each, whereas a short text keeps its raw bytes.
  std::string invalid81(81, '\xFF');
  std::string replaced;
  for (int i = 0; i < 80; ++i) replaced += "\xEF\xBF\xBD";

  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "..."},
      {"a\r\nb", "a\\nb"},
      {"a\rb", "a\rb"},
      {"a\n\nb\r\n", "a\\n\\nb\\n"},
      {std::string(79, 'y') + "\n", std::string(79, 'y') + "\\..."},
      {many, eighty + "..."},
      {eighty, eighty},
      {"short\xFF", "short\xFF"},  // under the limit: bytes kept as they are
      {invalid81, replaced + "..."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateLongMessage(c.in), c.want) << c.in;
}

TEST(EnumRuleTest, ExactByteComparison) {
  rules::apispec::EnumRule rule("vidozud_lb", "sku", {"Standard", "Premium"});
  // Letter case, a trailing blank and the empty string all make a value differ, so three of the
  // four are reported. The element type is spelled out because V cannot be deduced from a braced
  // list.
  EXPECT_EQ(CheckValues<FakeRunner::Value>(rule, {std::string("Premium"), std::string("premium"),
                                                   std::string("Premium "), std::string("")}),
            (std::vector<std::string>{"\"premium\" is an invalid value as sku",
                                      "\"Premium \" is an invalid value as sku", "\"\" is an invalid value as sku"}));
  // Long and multi-line values are shortened in the message.
  EXPECT_EQ(CheckValues<FakeRunner::Value>(rule, {std::string(100, 'z'), std::string("a\r\nb")}),
            (std::vector<std::string>{"\"" + std::string(80, 'z') + "...\" is an invalid value as sku",
                                      "\"a\\nb\" is an invalid value as sku"}));
}

// The pattern is searched for inside the value, so its own anchors decide how much of the value is
// covered. The two-branch name pattern allows at most 1 + 61 + 1 = 63 characters, and the value of
// 64 fails. The dot after Microsoft is not escaped, which is why MicrosoftXNetwork passes.
TEST(PatternRuleTest, SearchNotWholeMatch) {
  struct Case {
    const char* pattern;
    std::string value;
    bool passes;
  } cases[] = {
      {"^[a-zA-Z0-9]+$", "abc1", true},
      {"^[a-zA-Z0-9]+$", "abc-1", false},
      {"^[a-zA-Z0-9]+$", "abc1\n", false},  // $ only at the very end
      {"^[a-z0-9]+(-[a-z0-9]+)*", "abc_DEF", true},  // no closing $
      {"^[a-z0-9]+(-[a-z0-9]+)*", "_abc", false},
      {"^[a-zA-Z0-9]$|^[a-zA-Z0-9][-_a-zA-Z0-9]{0,61}[a-zA-Z0-9]$", "a", true},
      {"^[a-zA-Z0-9]$|^[a-zA-Z0-9][-_a-zA-Z0-9]{0,61}[a-zA-Z0-9]$", "a-b", true},
      {"^[a-zA-Z0-9]$|^[a-zA-Z0-9][-_a-zA-Z0-9]{0,61}[a-zA-Z0-9]$", "a-", false},
      {"^[a-zA-Z0-9]$|^[a-zA-Z0-9][-_a-zA-Z0-9]{0,61}[a-zA-Z0-9]$", "a" + std::string(62, 'b') + "c", false},
      {"^/subscriptions/[^/]*/resourceGroups/[^/]*/providers/Microsoft.(ClassicNetwork|Network)/virtualNetworks/[^/]*/subnets/[^/]*$",
       "/subscriptions/s/resourceGroups/g/providers/MicrosoftXNetwork/virtualNetworks/v/subnets/n", true},
      {"^/subscriptions/[^/]*/resourceGroups/[^/]*/providers/Microsoft.(ClassicNetwork|Network)/virtualNetworks/[^/]*/subnets/[^/]*$",
       "/subscriptions/s/resourceGroups/g/providers/Microsoft.Compute/virtualNetworks/v/subnets/n", false},
      // A class or the dot matches a character, not a byte.
      {"^[^<>*#.%&:\\\\+?/]*$", "h\xC3\xA9llo", true},
      {"^.{5}$", "h\xC3\xA9llo", true},
      {"^\\w+$", "h\xC3\xA9llo", false},  // \w is ASCII only
      {"^[^/]+$", "bad\xFF", true},       // an invalid byte reads as U+FFFD
      {"^\\d+\\.\\d+\\.\\d+\\.\\d+$", "10.0.0.1", true},
      {"^\\d+\\.\\d+\\.\\d+\\.\\d+$", "10.0.0", false},
  };
  // Calls Matches directly, so the resource and attribute names given to the rule play no part in
  // these results.
  for (const auto& c : cases) {
    rules::apispec::PatternRule rule("vidozud_x", "name", c.pattern, nullptr);
    EXPECT_EQ(rule.Matches(c.value), c.passes) << c.pattern << " ~ " << c.value;
  }

  // The same pattern through Check: the line feed that made the value fail appears escaped in the
  // message, while the pattern is quoted as it stands.
  rules::apispec::PatternRule rule("vidozud_x", "name", "^[a-zA-Z0-9]+$", nullptr);
  EXPECT_EQ(CheckValues<FakeRunner::Value>(rule, {std::string("abc1"), std::string("abc1\n")}),
            std::vector<std::string>{"\"abc1\\n\" does not match valid pattern ^[a-zA-Z0-9]+$"});
}

TEST(RangeRuleTest, BothBoundsAreAllowed) {
  // The maximum comes before the minimum in the constructor: 20 is the upper bound and 0 the
  // lower.
  rules::apispec::RangeRule rule("vidozud_eventhub_namespace", "capacity", 20, 0);
  // The bounds 0 and 20 pass, and the other four values give one message each. The two extreme
  // integers show that the comparison does not wrap around.
  EXPECT_EQ(CheckValues<FakeRunner::Value>(rule, {int64_t{0}, int64_t{20}, int64_t{21}, int64_t{-1},
                                                   int64_t{INT64_MIN}, int64_t{INT64_MAX}}),
            (std::vector<std::string>{"capacity must be 20 or less", "capacity must be 0 or higher",
                                      "capacity must be 0 or higher", "capacity must be 20 or less"}));
}

// The limit itself passes. The message names the limit and not the value, so 0 and -5 give
// identical texts.
TEST(MinimumRuleTest, FixedMessage) {
  rules::apispec::MinimumRule rule("vidozud_x", "number_of_nodes", 1);
  EXPECT_EQ(CheckValues<FakeRunner::Value>(rule, {int64_t{1}, int64_t{0}, int64_t{-5}, int64_t{INT64_MAX}}),
            (std::vector<std::string>{"number_of_nodes must be 1 or higher", "number_of_nodes must be 1 or higher"}));
}

TEST(AttributeRuleTest, EvaluationFailures) {
  // Allows 1 to 10. The blocks below share this rule but not their runner, so nothing one block
  // queues reaches the next.
  rules::apispec::RangeRule rule("vidozud_r", "count", 10, 1);

  // A warning skips the attribute; the walk goes on.
  {
    FakeRunner runner;
    // Queued in place of a value: evaluating this attribute yields the error.
    runner.Add("vidozud_r", "count", ostrel::MakeError("E:Unknown", "Warning", "unknown value"));
    runner.Add("vidozud_r", "count", int64_t{11});
    EXPECT_TRUE(rule.Check(runner).ok());
    EXPECT_EQ(Messages(runner), std::vector<std::string>{"count must be 10 or less"});
  }
  // An error-level Error ends the rule; later attributes are not tested.
  {
    FakeRunner runner;
    runner.Add("vidozud_r", "count", int64_t{0});
    runner.Add("vidozud_r", "count", ostrel::MakeError("E:Bad", "Error", "cannot evaluate"));
    runner.Add("vidozud_r", "count", int64_t{99});
    EXPECT_EQ(rule.Check(runner).Text(), "cannot evaluate");
    // Of three queued attributes only 0 and the error were evaluated. Had 99 been reached, a
    // second message about the maximum would follow.
    EXPECT_EQ(runner.evaluations(), 2);
    EXPECT_EQ(Messages(runner), std::vector<std::string>{"count must be 1 or higher"});
  }
  // A fraction into an integer is a type mismatch, which ends the rule.
  {
    FakeRunner runner;
    runner.Add("vidozud_r", "count", 1.5);
    base::Error err = rule.Check(runner);
    // Stops the test if the error is of another kind, because the next line dereferences the
    // pointer.
    ASSERT_NE(err.As<ostrel::Error>(), nullptr);
    EXPECT_EQ(err.As<ostrel::Error>()->Code, "E:TypeMismatch");
  }
  // A failed walk is returned unchanged.
  {
    FakeRunner runner;
    runner.FailWalk("vidozud_r", base::Error::New("connection lost"));
    EXPECT_EQ(rule.Check(runner).Text(), "connection lost");
  }
  // A failed emission does not stop the rule.
  {
    FakeRunner runner;
    runner.FailEmit(base::Error::New("host gone"));
    // Both values are out of range, 0 below 1 and 50 above 10, so both emissions fail. Two
    // evaluations with a successful result show that the first failure did not cut the walk short.
    runner.Add("vidozud_r", "count", int64_t{0});
    runner.Add("vidozud_r", "count", int64_t{50});
    EXPECT_TRUE(rule.Check(runner).ok());
    EXPECT_EQ(runner.evaluations(), 2);
  }
}

TEST(AttributeRuleTest, IssuesLandOnTheExpression) {
  rules::apispec::EnumRule rule("vidozud_lb", "sku", {"Basic"});
  FakeRunner runner;
  runner.Add("vidozud_lb", "sku", std::string("Gold"));
  ASSERT_TRUE(rule.Check(runner).ok());
  ASSERT_EQ(runner.issues().size(), 1u);
  // The rule name joins resource type and attribute with "_invalid_".
  EXPECT_EQ(runner.issues()[0].rule, "vidozud_lb_invalid_sku");
  EXPECT_EQ(runner.issues()[0].range.Start.Line, 1);
  // One Check makes one walk, for exactly the resource type and attribute of the rule.
  EXPECT_EQ(runner.walks(), std::vector<std::string>{"vidozud_lb.sku"});
}

// Each part between underscores gets a capital first letter, and Rule is appended. A few whole
// words become upper case, such as ip, id, sql, vm, tls and os; ssl and ips are not among them and
// give Ssl and Ips.
TEST(NamesTest, TypeNamesAndLinks) {
  struct Case {
    const char* rule;
    const char* type;
  } cases[] = {
      {"vidozud_batch_account_invalid_name", "VidozudBatchAccountInvalidNameRule"},
      {"vidozud_public_ip_invalid_sku", "VidozudPublicIPInvalidSkuRule"},
      {"vidozud_redis_cache_invalid_subnet_id", "VidozudRedisCacheInvalidSubnetIDRule"},
      {"vidozud_sql_database_invalid_create_mode", "VidozudSQLDatabaseInvalidCreateModeRule"},
      {"vidozud_virtual_machine_invalid_vm_size", "VidozudVirtualMachineInvalidVMSizeRule"},
      {"vidozud_redis_cache_invalid_minimum_tls_version", "VidozudRedisCacheInvalidMinimumTLSVersionRule"},
      {"vidozud_shared_image_invalid_os_type", "VidozudSharedImageInvalidOSTypeRule"},
      {"vidozud_mariadb_server_invalid_ssl_enforcement", "VidozudMariadbServerInvalidSslEnforcementRule"},
      {"vidozud_data_lake_store_invalid_firewall_allow_azure_ips", "VidozudDataLakeStoreInvalidFirewallAllowAzureIpsRule"},
  };
  for (const auto& c : cases) EXPECT_EQ(rules::apispec::TypeName(c.rule), c.type);

  // The same conversion reached through a rule object, whose name is put together from its
  // resource type and attribute and then reused for the type name and the link.
  rules::apispec::PatternRule rule("vidozud_batch_account", "name", "^[a-zA-Z0-9]+$", nullptr);
  EXPECT_EQ(rule.Name(), "vidozud_batch_account_invalid_name");
  EXPECT_EQ(rule.TypeName(), "VidozudBatchAccountInvalidNameRule");
  EXPECT_EQ(rule.Link(),
            "https://github.com/vidozud/ostrel-ruleset-vidozud/blob/v0.8.2/docs/rules/"
            "vidozud_batch_account_invalid_name.md");
  EXPECT_TRUE(rule.Enabled());
  EXPECT_EQ(rule.Severity(), "Error");
}

}  // namespace
