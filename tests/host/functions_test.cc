#include "host/eval/functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using cty::Value;

Value S(const char* s) { return cty::StringVal(s); }
Value N(int64_t n) { return cty::NumberIntVal(n); }
Value L(std::vector<Value> v) { return cty::TupleVal(std::move(v)); }

// format's arguments: `verb` `n` times, and `arg` for each.
std::vector<Value> FormatArgs(size_t n, const std::string& verb, const Value& arg) {
  std::string spec;
  for (size_t i = 0; i < n; ++i) spec += verb;
  std::vector<Value> args(n + 1, arg);
  args[0] = cty::StringVal(spec);
  return args;
}

TEST(FunctionsTest, Results) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    Value want;
  } cases[] = {
      {"lower", {S("ÀbC")}, S("àbc")},
      {"upper", {S("abç")}, S("ABÇ")},
      {"title", {S("hello big-world")}, S("Hello Big-World")},
      {"trimspace", {S(" \t x y \n")}, S("x y")},
      {"trim", {S("--x--"), S("-")}, S("x")},
      {"trimprefix", {S("prod-db"), S("prod-")}, S("db")},
      {"trimsuffix", {S("db.example"), S(".example")}, S("db")},
      {"substr", {S("hello"), N(1), N(3)}, S("ell")},
      {"substr", {S("héllo"), N(-3), N(-1)}, S("llo")},
      {"replace", {S("a-b-c"), S("-"), S("_")}, S("a_b_c")},
      {"replace", {S("v1.2"), S("/v(\\d+)\\.(\\d+)/"), S("$1-$2")}, S("1-2")},
      {"format", {S("%s-%03d"), S("vm"), N(7)}, S("vm-007")},
      {"format", {S("%q %t %%"), S("a\"b"), cty::True()}, S("\"a\\\"b\" true %")},
      {"join", {S("-"), L({S("a"), S("b")}), L({S("c")})}, S("a-b-c")},
      {"split", {S(","), S("a,,b")}, cty::ListVal({S("a"), S(""), S("b")})},
      {"length", {S("héllo")}, N(5)},
      // Strings count grapheme clusters: a letter with its accent, a flag,
      // CR LF, each one.
      {"length", {S("e\u0301\U0001F1EF\U0001F1F5a\r\nb")}, N(5)},
      {"strrev", {S("ae\u0301\U0001F1EF\U0001F1F5")}, S("\U0001F1EF\U0001F1F5e\u0301a")},
      {"substr", {S("\U0001F1EF\U0001F1F5e\u0301xyz"), N(1), N(2)}, S("e\u0301x")},
      {"upper", {S("straße")}, S("STRAßE")},
      {"length", {L({N(1), N(2)})}, N(2)},
      {"max", {N(3), N(9), N(-1)}, N(9)},
      {"min", {N(3), N(9), N(-1)}, N(-1)},
      {"abs", {N(-4)}, N(4)},
      {"ceil", {cty::NumberFloatVal(1.2)}, N(2)},
      {"floor", {cty::NumberFloatVal(-1.2)}, N(-2)},
      {"parseint", {S("ff"), N(16)}, N(255)},
      {"concat", {L({S("a")}), L({S("b")})}, cty::ListVal({S("a"), S("b")})},
      {"element", {L({S("a"), S("b")}), N(3)}, S("b")},
      {"lookup", {cty::ObjectVal({{"k", S("v")}}), S("x"), S("d")}, S("d")},
      {"lookup", {cty::ObjectVal({{"k", S("v")}}), S("k")}, S("v")},
      {"merge", {cty::ObjectVal({{"a", N(1)}}), cty::ObjectVal({{"a", N(2)}, {"b", N(3)}})},
       cty::ObjectVal({{"a", N(2)}, {"b", N(3)}})},
      {"coalesce", {cty::NullVal(cty::Type::String()), S(""), S("x")}, S("x")},
      {"contains", {L({S("a"), S("b")}), S("b")}, cty::True()},
      {"keys", {cty::ObjectVal({{"b", N(1)}, {"a", N(2)}})}, cty::ListVal({S("a"), S("b")})},
      {"range", {N(3)}, cty::ListVal({N(0), N(1), N(2)})},
      {"distinct", {L({S("a"), S("a"), S("b")})}, cty::ListVal({S("a"), S("b")})},
      {"flatten", {L({L({S("a")}), L({L({S("b")})})})}, cty::ListVal({S("a"), S("b")})},
      {"tostring", {N(5)}, S("5")},
      {"tonumber", {S("2.5")}, cty::NumberFloatVal(2.5)},
      {"base64encode", {S("hi!")}, S("aGkh")},
      {"base64decode", {S("aGkh")}, S("hi!")},
      {"jsonencode", {cty::ObjectVal({{"a", N(1)}, {"b", L({S("x")})}})}, S("{\"a\":1,\"b\":[\"x\"]}")},
      {"urlencode", {S("a b&c")}, S("a+b%26c")},
      {"upper", {cty::UnknownVal(cty::Type::String())}, cty::DynamicVal()},
      // JSON as the configuration language writes it: a byte that is no
      // UTF-8 as \ufffd (not a failure), "<", ">" and "&" escaped, numbers
      // exact however long.
      {"format", {S("%v"), L({S("\xff")})}, S("[\"\\ufffd\"]")},
      {"jsonencode", {cty::ObjectVal({{"\xfe", S("\xff")}})}, S("{\"\\ufffd\":\"\\ufffd\"}")},
      {"jsonencode", {cty::ObjectVal({{"<k>", S("a&b\u2028")}})}, S("{\"\\u003ck\\u003e\":\"a\\u0026b\\u2028\"}")},
      {"format", {S("%q"), S("<b>")}, S("\"\\u003cb\\u003e\"")},
      {"jsonencode", {L({*cty::ParseNumberVal("0.1"), *cty::ParseNumberVal("123456789012345678901234567890"),
                         *cty::ParseNumberVal("-2.5e-3")})},
       S("[0.1,123456789012345678901234567890,-0.0025]")},
      {"jsonencode", {L({*cty::ParseNumberVal("1e40")})}, cty::StringVal("[1" + std::string(40, '0') + "]")},
      {"format", {S("%10000s|"), S("")}, cty::StringVal(std::string(10000, ' ') + "|")},
      // Numbers read from their digits; the last of repeated names.
      {"jsondecode", {S("[0.1, 123456789012345678901234567890, {\"a\": 1, \"a\": [true, null]}]")},
       L({*cty::ParseNumberVal("0.1"), *cty::ParseNumberVal("123456789012345678901234567890"),
          cty::ObjectVal({{"a", L({cty::True(), cty::NullVal(cty::Type::Dynamic())})}})})},
      {"format", {S("nothing to fill")}, S("nothing to fill")},
      // Regular expressions: the match, unnamed groups as a list, named
      // ones as an object, an optional group that did not take part as null.
      {"regex", {S("[a-z]+"), S("53abc7")}, S("abc")},
      {"regex", {S("(\\d+)-(\\d+)"), S("v10-20")}, cty::ListVal({S("10"), S("20")})},
      {"regex", {S("(?P<env>[a-z]+)-(?P<n>\\d)?"), S("prod-")},
       cty::ObjectVal({{"env", S("prod")}, {"n", cty::NullVal(cty::Type::String())}})},
      {"regexall", {S("[0-9]"), S("a1b22")}, cty::ListVal({S("1"), S("2"), S("2")})},
      {"regexall", {S("x*"), S("ab")}, cty::ListVal({S(""), S(""), S("")})},
      {"regexall", {S("z"), S("ab")}, cty::ListValEmpty(cty::Type::String())},
      // Networks, IPv4 and IPv6, a base that is not the network's first address.
      {"cidrsubnet", {S("10.1.2.3/16"), N(8), N(2)}, S("10.1.2.0/24")},
      {"cidrsubnet", {S("172.16.0.0/12"), N(4), N(15)}, S("172.31.0.0/16")},
      {"cidrsubnet", {S("fd00:fd12:3456:7890::/56"), N(16), N(162)}, S("fd00:fd12:3456:7800:a200::/72")},
      {"cidrsubnet", {S("10.0.0.0/8"), N(0), N(0)}, S("10.0.0.0/8")},
      {"cidrhost", {S("10.12.112.0/20"), N(16)}, S("10.12.112.16")},
      {"cidrhost", {S("10.12.112.0/20"), N(268)}, S("10.12.113.12")},
      {"cidrhost", {S("10.0.0.0/24"), N(-1)}, S("10.0.0.255")},
      {"cidrhost", {S("fd00:fd12:3456:7890:00a2::/72"), N(34)}, S("fd00:fd12:3456:7890::22")},
      {"cidrhost", {S("::ffff:0:0/96"), N(1)}, S("::ffff:0:1")},
      // The whole IPv6 space: its 128 host bits are masked and shifted whole.
      {"cidrsubnet", {S("::/0"), N(8), N(255)}, S("ff00::/8")},
      {"cidrhost", {S("::/0"), N(5)}, S("::5")},
      // A group the pattern does not have stands for nothing.
      {"replace", {S("abc"), S("/b/"), S("[$1]")}, S("a[]c")},
      // A name runs as far as letters, digits and underscores go; $$ is a
      // dollar sign, and one that starts no name stays as it is.
      {"replace", {S("v1.2"), S("/v(\\d+)\\.(\\d+)/"), S("[$1x][${1}x][$$][$-][${2}][$10][$01][${x]")},
       S("[][1x][$][$-][2][][][${x]")},
      {"replace", {S("key=val"), S("/(?P<k>\\w+)=(?P<v>\\w+)/"), S("${v}=$k")}, S("val=key")},
      // Arithmetic at the ends of 64 bits: a step past the largest number
      // ends the range; the most negative number in binary.
      {"range", {N(2), N(INT64_MAX), N(INT64_MAX - 1)}, cty::ListVal({N(2)})},
      {"format", {S("%b"), N(INT64_MIN)}, cty::StringVal("-1" + std::string(63, '0'))},
      // The first of equal elements stays, in the list's order.
      {"distinct", {L({S("b"), S("a"), S("b"), S("c"), S("a")})}, cty::ListVal({S("b"), S("a"), S("c")})},
      {"distinct", {L({N(3), N(1), cty::NumberFloatVal(3.0), N(2)})}, cty::ListVal({N(3), N(1), N(2)})},
      {"distinct", {L({L({S("x")}), L({S("y")}), L({S("x")})})}, cty::ListVal({L({S("x")}), L({S("y")})})},
  };
  for (const auto& c : cases) {
    auto got = host::CallFunction(c.name, c.args);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_TRUE(cty::RawEquals(*got, c.want)) << c.name << ": got " << got->GoString() << ", want " << c.want.GoString();
  }
}

// A long list with every element twice, the second copies in reverse:
// each element's first place is kept. (Comparing each element with every
// kept one took minutes on lists this long.)
TEST(FunctionsTest, DistinctOnALongList) {
  const int64_t n = 50000;
  std::vector<Value> list, want;
  for (int64_t i = 0; i < n; ++i) list.push_back(N(i * 7919 % n));
  want = list;
  for (int64_t i = n - 1; i >= 0; --i) list.push_back(N(i));
  auto got = host::CallFunction("distinct", {cty::ListVal(list)});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(cty::RawEquals(*got, cty::ListVal(want)));
}

TEST(FunctionsTest, Errors) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;
  } cases[] = {
      {"nosuch", {}, "Call to unknown function; There is no function named \"nosuch\"."},
      {"upper", {}, "Incorrect number of function arguments; Function \"upper\" expects 1 argument(s)."},
      {"upper", {S("a"), S("b")}, "Incorrect number of function arguments; Function \"upper\" expects 1 argument(s)."},
      {"upper", {cty::NullVal(cty::Type::String())}, "Invalid value for \"str\" parameter: argument must not be null."},
      {"substr", {S("abc"), cty::NumberFloatVal(1.5), N(1)}, "Invalid value for \"offset\" parameter: a whole number is required."},
      {"lookup", {cty::ObjectVal({{"k", S("v")}}), S("x")}, "Error in function call: lookup failed to find key \"x\"."},
      {"element", {cty::EmptyTupleVal(), N(0)}, "Invalid value for \"list\" parameter: cannot use element function with an empty list."},
      {"format", {S("%d"), S("x")}, "Error in function call: unsupported value for \"%d\" at 0: number required"},
      {"range", {N(0), N(5000)}, nullptr},
      // A variadic function's fixed parameters are never optional.
      {"format", {}, "Incorrect number of function arguments; Function \"format\" expects at least 1 argument(s)."},
      {"join", {}, "Incorrect number of function arguments; Function \"join\" expects at least 1 argument(s)."},
      // Widths, precisions and results are bounded, and say so.
      {"format", {S("%900000000s"), S("x")}, "Error in function call: width or precision at 0 is larger than 10000"},
      {"format", {S("%3000000000d"), N(1)}, "Error in function call: width or precision at 0 is larger than 10000"},
      {"format", {S("%.10001f"), N(1)}, "Error in function call: width or precision at 0 is larger than 10000"},
      {"replace", {cty::StringVal(std::string(1 << 20, 'a')), S("a"), cty::StringVal(std::string(64, 'b'))},
       "Error in function call: the result would be larger than 16777216 bytes"},
      {"join", {S(","), cty::ListVal(std::vector<Value>(2000, cty::StringVal(std::string(10000, 'x'))))},
       "Error in function call: the result would be larger than 16777216 bytes"},
      // Every empty match of the pattern gets a copy of the replacement: the
      // bound holds while the text is built, not once it is (4 GiB).
      {"replace", {cty::StringVal(std::string(1 << 16, 'a')), S("/x*/"), cty::StringVal(std::string(1 << 16, 'b'))},
       "Error in function call: the result would be larger than 16777216 bytes"},
      {"format", FormatArgs(1678, "%10000s", S("")), "Error in function call: the result would be larger than 16777216 bytes"},
      // JSON has no infinity.
      {"jsonencode", {cty::NumberFloatVal(HUGE_VAL)}, "Invalid value for \"val\" parameter: infinity cannot be encoded as JSON."},
      {"format", {S("%v"), L({cty::NumberFloatVal(-HUGE_VAL)})}, "Error in function call: infinity cannot be encoded as JSON"},
      {"jsondecode", {cty::StringVal(std::string(200, '[') + std::string(200, ']'))},
       "Invalid value for \"str\" parameter: nested deeper than 128 levels."},
      // A text that is no JSON says so, however deep it went first.
      {"jsondecode", {cty::StringVal(std::string(200, '[') + "x")}, "Invalid value for \"str\" parameter: contains invalid JSON."},
      // Nor is a text with a NUL byte, whatever comes before it.
      {"jsondecode", {cty::StringVal(std::string("{}\0junk", 7))}, "Invalid value for \"str\" parameter: contains invalid JSON."},
      {"regex", {S("z"), S("abc")}, "Error in function call: pattern did not match any part of the given string"},
      {"regex", {S("(a"), S("abc")}, nullptr},
      {"regex", {S("(?P<x>a)(b)"), S("ab")}, nullptr},
      {"cidrsubnet", {S("10.0.0.0/30"), N(4), N(0)}, "Error in function call: insufficient address space to extend prefix of 30 by 4"},
      {"cidrsubnet", {S("10.0.0.0/8"), N(INT64_MAX), N(0)},
       "Error in function call: insufficient address space to extend prefix of 8 by 9223372036854775807"},
      {"cidrsubnet", {S("10.0.0.0/16"), N(2), N(4)},
       "Error in function call: prefix extension of 2 does not accommodate a subnet numbered 4"},
      {"cidrsubnet", {S("10.0.0.256/16"), N(2), N(1)}, "Invalid value for \"prefix\" parameter: invalid CIDR address: 10.0.0.256/16."},
      {"cidrsubnet", {S("10.0.0.0"), N(2), N(1)}, nullptr},
      // A prefix length of many digits is refused before it is read.
      {"cidrhost", {S("10.0.0.0/010.0.0.720368547758"), N(1)},
       "Invalid value for \"prefix\" parameter: invalid CIDR address: 10.0.0.0/010.0.0.720368547758."},
      {"cidrhost", {S("10.0.0.0/24"), N(256)}, "Error in function call: prefix of 24 does not accommodate a host numbered 256"},
      {"cidrhost", {S("10.0.0.0/24"), N(-257)}, nullptr},
      {"cidrhost", {S("10.0.0.0/24"), N(INT64_MIN)}, nullptr},
      {"cidrhost", {S("1:2::3::4/64"), N(1)}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = host::CallFunction(c.name, c.args);
    ASSERT_FALSE(got.ok()) << c.name;
    if (c.error) {
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

// The file functions check their arguments as the others do, before any
// file is looked at.
TEST(FunctionsTest, FileFunctionArguments) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;  // nullptr: an unknown value
  } cases[] = {
      {"file", {}, "Incorrect number of function arguments; Function \"file\" expects 1 argument(s)."},
      {"templatefile", {S("t.tpl")}, "Incorrect number of function arguments; Function \"templatefile\" expects 2 argument(s)."},
      {"fileexists", {cty::NullVal(cty::Type::String())}, "Invalid value for \"path\" parameter: argument must not be null."},
      {"file", {cty::UnknownVal(cty::Type::String())}, nullptr},
      {"templatefile", {S("t.tpl"), cty::ObjectVal({{"n", cty::UnknownVal(cty::Type::String())}})}, nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(host::IsFileFunction(c.name));
    auto got = host::CallFileFunction(c.name, c.args, "no/such/module");
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_FALSE(got->IsKnown()) << c.name;
    }
  }
  EXPECT_FALSE(host::IsFileFunction("upper"));
  EXPECT_FALSE(host::HasFunction("file"));
}

}  // namespace
