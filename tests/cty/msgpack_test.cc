#include "cty/msgpack.h"

#include <gtest/gtest.h>

#include <optional>

#include "cty/json_type.h"
#include "vectors.h"

namespace cty {
namespace {

std::string Decode(const std::string& hex, const Type& t) {
  auto v = UnmarshalMsgpack(cty_test::FromHex(hex), t);
  return v.ok() ? v->GoString() : "error: " + v.error().Text();
}

// Every reference vector: the bytes read against the type give the
// reference's value (or its exact error text); the values of the writing
// vectors are written back to the reference bytes.
TEST(MsgpackTest, ReferenceVectors) {
  int count = 0;
  for (const auto& v : cty_test::LoadVectors("cty_msgpack.json")) {
    std::string name = v["name"];
    SCOPED_TRACE(name);
    auto type = UnmarshalType(v["type_json"].get<std::string>());
    ASSERT_TRUE(type.ok());
    std::string hex = v["hex"];
    auto value = UnmarshalMsgpack(cty_test::FromHex(hex), *type);
    if (v.contains("error")) {
      ASSERT_FALSE(value.ok()) << value->GoString();
      EXPECT_EQ(value.error().Text(), v["error"].get<std::string>());
    } else {
      ASSERT_TRUE(value.ok()) << value.error().Text();
      EXPECT_EQ(value->GoString(), v["result"].get<std::string>());
      if (std::string(v["direction"]).rfind("encode", 0) == 0) {
        auto bytes = MarshalMsgpack(*value, *type);
        ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
        EXPECT_EQ(cty_test::ToHex(*bytes), hex);
      }
    }
    ++count;
  }
  EXPECT_EQ(count, 77);
}

TEST(MsgpackTest, ReaderEdgeCases) {
  const Type str = Type::String();
  const Type num = Type::Number();
  const Type dyn_list = Type::List(Type::Dynamic());
  struct Case {
    const char* hex;
    Type type;
    const char* want;
  };
  const Case cases[] = {
      // Trailing bytes are ignored, as the host ignores them.
      {"a178ff", str, "cty.StringVal(\"x\")"},
      // Extensions are unknown whatever their length, even when cut short.
      {"c9ffffffff01", str, "cty.UnknownVal(cty.String)"},
      {"92d4", Type::List(str), "error: EOF"},
      // Counts far beyond the input fail at the end of input, without
      // reserving memory for them.
      {"ddffffffffa161", Type::List(str), "error: EOF"},
      {"dfffffffff", Type::Map(str), "error: EOF"},
      {"dc00", Type::List(str), "error: a list is required"},
      {"d9", str, "error: string is required"},
      {"d905616263", str, "error: string is required"},
      {"cd01", num, "error: number is required"},
      {"cb7ff8000000000000", num, "error: number is required"},  // NaN
      {"a3316532", num, "cty.NumberIntVal(100)"},
      {"a0", num, "error: number is required"},
      {"91c0", Type::List(num), "cty.ListVal([]cty.Value{cty.NullVal(cty.Number)})"},
      {"c0", Type::Object({{"a", str}}, {"a"}),
       "cty.NullVal(cty.ObjectWithOptionalAttrs(map[string]cty.Type{\"a\":cty.String}, []string{\"a\"}))"},
      {"dfffffffffa162", Type::Object({{"a", str}}), "error: an object with 1 attributes is required (4294967295 given)"},
      // Elements of a list of dynamic values must agree on their type (the
      // host crashes on this input).
      {"9292a822737472696e6722a16192a8226e756d6265722201", dyn_list,
       "error: inconsistent list element types (cty.String then cty.Number)"},
      {"9292a822737472696e6722a161d40000", dyn_list,
       "cty.ListVal([]cty.Value{cty.StringVal(\"a\"), cty.DynamicVal})"},
      {"92a3666f6f05", Type::Dynamic(), "error: invalid character 'o' in literal false (expecting 'a')"},
      {"92c0c0", Type::Dynamic(), "error: EOF"},
      {"92", Type::Dynamic(), "error: EOF"},
      {"81a16105", Type::Object({{"a", num}}, {"a"}),
       "cty.ObjectVal(map[string]cty.Value{\"a\":cty.NumberIntVal(5)})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.hex, c.type), c.want) << c.hex;
}

TEST(MsgpackTest, NestedDynamicDepthIsBounded) {
  // Each level: [type "dynamic" , next]; the type notation bounds nothing
  // here, so the reader's own depth limit must.
  std::string level = "92c409226479";  // 2-element array, bin8 of 9 bytes
  level = "92c4092264796e616d696322";    // ["\"dynamic\"", ...]
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += level;
  bytes += "05";
  EXPECT_EQ(Decode(bytes, Type::Dynamic()), "error: exceeded max depth");
  std::string shallow;
  for (int i = 0; i < 10; ++i) shallow += level;
  shallow += "92c408226e756d6265722205";
  EXPECT_EQ(Decode(shallow, Type::Dynamic()), "cty.NumberIntVal(5)");
}

// The writer's forms, and the reader giving back what was written: the
// same value, or (`back`) the value as the type holds it.
TEST(MsgpackTest, WriterForms) {
  const Type ab = Type::Object({{"a", Type::String()}, {"b", Type::Bool()}});
  struct Case {
    Value v;
    Type t;
    const char* hex;
    std::optional<Value> back;
  };
  const Case cases[] = {
      {NumberIntVal(-300), Type::Number(), "d1fed4"},
      {NumberIntVal(-33000), Type::Number(), "d2ffff7f18"},
      {NumberIntVal(-2147483649LL), Type::Number(), "d3ffffffff7fffffff"},
      {NumberIntVal(65536), Type::Number(), "ce00010000"},
      {NumberIntVal(4294967296LL), Type::Number(), "cf0000000100000000"},
      {StringVal(std::string(300, 'a')), Type::String(), nullptr},
      {ListVal(std::vector<Value>(16, True())), Type::List(Type::Bool()),
       "dc0010c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3"},
      // An attribute the value lacks is written as null, and read as one.
      {ObjectVal({{"b", True()}}), ab, "82a161c0a162c3", ObjectVal({{"a", NullVal(Type::String())}, {"b", True()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.GoString());
    auto out = MarshalMsgpack(c.v, c.t);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    if (c.hex != nullptr) {
      EXPECT_EQ(cty_test::ToHex(*out), c.hex);
    } else {
      EXPECT_EQ(cty_test::ToHex(out->substr(0, 3)), "da012c");
    }
    auto back = UnmarshalMsgpack(*out, c.t);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    const Value& want = c.back ? *c.back : c.v;
    EXPECT_TRUE(RawEquals(*back, want)) << back->GoString() << " read back, want " << want.GoString();
  }
  EXPECT_FALSE(MarshalMsgpack(StringVal("x"), Type::Number()).ok());
}

}  // namespace
}  // namespace cty
