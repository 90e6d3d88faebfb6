/*
 * Checks the conversion between cty types and their JSON notation in both directions. The
 * reference vectors run first, then hand-written inputs pin the reader's result or exact error
 * text, its nesting limit and the writer's escaping. Types that were read are compared through
 * their GoString text, so a failed check prints both sides in readable form.
 */
#include "cty/json_type.h"

#include <gtest/gtest.h>

#include "vectors.h"

namespace cty {
namespace {

// Every reference vector: written types give the exact bytes and read back
// to the same type; read inputs give the reference's type or error text.
// Where the host's reader crashes ("PANIC: ..."), ours fails cleanly with
// the panic's text.
TEST(JsonTypeTest, ReferenceVectors) {
  int count = 0;
  for (const auto& v : cty_test::LoadVectors("cty_json.json")) {
    std::string name = v["name"];
    SCOPED_TRACE(name);
    std::string json = v["json"];
    auto t = UnmarshalType(json);
    if (v.contains("error")) {
      std::string want = v["error"];
      // Drops the 7 characters of the prefix, so "PANIC: x" leaves "x" as the expected text.
      if (want.rfind("PANIC: ", 0) == 0) want = want.substr(7);
      ASSERT_FALSE(t.ok()) << t->GoString();
      EXPECT_EQ(t.error().Text(), want);
    } else {
      ASSERT_TRUE(t.ok()) << t.error().Text();
      EXPECT_EQ(t->GoString(), v["result"].get<std::string>());
      // An input meant only for reading need not be spelled the way the writer spells it, so equal
      // bytes are asked for only when the direction begins with "marshal".
      if (std::string(v["direction"]).rfind("marshal", 0) == 0) {
        auto out = MarshalType(*t);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(*out, json);
      }
    }
    ++count;
  }
  // LoadVectors returns an empty array when the file can't be read, and the loop would then pass
  // without checking anything. The exact count catches that, and must change when vectors are
  // added or removed.
  EXPECT_EQ(count, 40);
}

TEST(JsonTypeTest, ReaderEdgeCases) {
  struct Case {
    const char* json;
    const char* want;  // GoString or "error: ..."
  };
  // A null counts as no parts for a tuple or object, but it is not a type, so the same null under
  // "list" is refused. When an attribute is repeated the last one wins: "a" as string and then as
  // number gives number.
  const Case cases[] = {
      {"[\"tuple\",null]", "cty.EmptyTuple"},
      {"[\"object\",null]", "cty.EmptyObject"},
      {"[\"object\",{\"a\":\"string\"},null]", "cty.Object(map[string]cty.Type{\"a\":cty.String})"},
      {"[\"object\",{\"a\":\"string\",\"a\":\"number\"}]", "cty.Object(map[string]cty.Type{\"a\":cty.Number})"},
      {"\"str\\u0069ng\"", "cty.String"},
      {"[\"list\",null]", "error: invalid type description"},
      {"[\"list\" \"string\"]", "error: expected comma after array element"},
      {"[\"list\",]", "error: invalid character ']' looking for beginning of value"},
      {"[\"object\",[\"a\"]]", "error: json: cannot unmarshal array into Go value of type map[string]cty.Type"},
      {"[\"object\",{\"a\":\"string\"},\"a\"]", "error: json: cannot unmarshal string into Go value of type []string"},
      {"[\"object\",{\"a\":\"string\"},[5]]", "error: json: cannot unmarshal number into Go value of type string"},
      {"[\"object\",{\"a\":\"string\"},[null]]", "error: optional contains undeclared attribute \"\""},
      {"[\"object\",{\"a\" \"string\"}]", "error: invalid character '\"' after object key"},
      {"[\"object\",{\"a\":\"string\",}]", "error: invalid character '}' looking for beginning of object key string"},
      {"[\"list\",\"str", "error: unexpected EOF"},
      {"tru", "error: unexpected EOF"},
      {"true", "error: invalid type description"},
      {"1e400", "error: json: cannot unmarshal number 1e400 into Go value of type float64"},
      {"]", "error: invalid character ']' looking for beginning of value"},
      {"@", "error: invalid character '@' looking for beginning of value"},
      {"[\"list\",\"string\"x", "error: invalid character 'x' after array element"},
      {"[\"list\",\"a\\qb\"]", "error: invalid character 'q' in string escape code"},
      {"[\"list\",[\"list\",nul]]", "error: invalid character ']' in literal null (expecting 'l')"},
      {"[\"tuple\",[\"string\",-]]", "error: invalid character ']' in numeric literal"},
      {"[\"tuple\",[1.]]", "error: invalid character ']' after decimal point in numeric literal"},
      {"[\"list\",\"a\nb\"]", "error: invalid character '\\n' in string literal"},
      {"[\"list\",[\"map\",\"bool\"]]", "cty.List(cty.Map(cty.Bool))"},
  };
  for (const auto& c : cases) {
    auto t = UnmarshalType(c.json);
    // Success and failure are folded into one string, so an unexpected outcome shows as a text
    // mismatch and the wrong side of the result is never read.
    EXPECT_EQ(t.ok() ? t->GoString() : "error: " + t.error().Text(), c.want) << c.json;
  }
}

TEST(JsonTypeTest, DepthIsBounded) {
  std::string deep;
  // The 5000 levels are closed again below, so the text is well formed and only the depth limit
  // can refuse it.
  for (int i = 0; i < 5000; ++i) deep += "[\"list\",";
  deep += "\"string\"";
  for (int i = 0; i < 5000; ++i) deep += "]";
  auto t = UnmarshalType(deep);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "exceeded max depth");
  // These brackets are never closed, yet the expected text is not "unexpected EOF": the limit has
  // to strike before the reader reaches the end of the input.
  std::string brackets(20000, '[');
  EXPECT_EQ(UnmarshalType("[\"list\"," + brackets).error().Text(), "exceeded max depth");
  std::string ok;
  // Fifty levels must still be read. With the 5000 above, this puts bounds on the limit without
  // fixing its exact value.
  for (int i = 0; i < 50; ++i) ok += "[\"set\",";
  ok += "\"number\"";
  for (int i = 0; i < 50; ++i) ok += "]";
  EXPECT_TRUE(UnmarshalType(ok).ok());
}

TEST(JsonTypeTest, Writer) {
  EXPECT_EQ(MarshalType(Type::Object({{"\xe2\x80\xa8&\x01", Type::Bool()}})).value(),
            "[\"object\",{\"\\u2028\\u0026\\u0001\":\"bool\"}]");
  // The byte ff is not valid UTF-8, so the replacement character U+FFFD is written in its place.
  EXPECT_EQ(MarshalType(Type::Object({{"\xff", Type::Bool()}})).value(), "[\"object\",{\"\\ufffd\":\"bool\"}]");
  // The nil type has no JSON notation, so writing it must fail and not give empty text.
  EXPECT_FALSE(MarshalType(Type()).ok());
}

}  // namespace
}  // namespace cty
