/*
 * Checks FromCtyValue, which stores a cty value in a C++ variable whose type selects the rules:
 * integers of each width, floating point, bool, string, optional and vector. The tests go through
 * Convert, which gives the variable a starting value and returns the outcome as text, so one
 * comparison covers both success and the exact error message. Where a test passes a pointer for
 * the variable's final state, it also checks what a conversion, failed or not, left behind.
 */
#include "cty/gocty.h"

#include <cfloat>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace cty {
namespace {

// The result is unwrapped without a check, so text must be a valid number.
Value N(const char* text) { return ParseNumberVal(text).value(); }

// Returns "ok" or the error text. T is named by the caller; type_identity_t keeps initial out of
// deduction, so literals such as 0 or {} convert to T. Because initial is taken by value, a caller
// may pass the same variable as initial and as the target of after.
template <class T>
std::string Convert(const Value& v, std::type_identity_t<T> initial, T* after = nullptr) {
  T target = initial;
  base::Error err = FromCtyValue(v, &target);
  // Copied on failure too; this is how tests see that a failed conversion left the variable alone.
  if (after != nullptr) *after = target;
  return err.ok() ? "ok" : err.Text();
}

TEST(GoctyTest, IntegerWidths) {
  struct Case {
    Value v;
    std::string i8, i16, i32, i64, u8, u16, u32, u64;
  };
  // The signed messages end at the upper bound, while the unsigned ones add "inclusive".
  const std::string w8 = "value must be a whole number, between -128 and 127";
  const std::string w16 = "value must be a whole number, between -32768 and 32767";
  const std::string w32 = "value must be a whole number, between -2147483648 and 2147483647";
  const std::string w64 = "value must be a whole number, between -9223372036854775808 and 9223372036854775807";
  const std::string u8 = "value must be a whole number, between 0 and 255 inclusive";
  const std::string u16 = "value must be a whole number, between 0 and 65535 inclusive";
  const std::string u32 = "value must be a whole number, between 0 and 4294967295 inclusive";
  const std::string u64 = "value must be a whole number, between 0 and 18446744073709551615 inclusive";
  // Each row tries one value against all eight widths. 300 is too large for both 8-bit types, -1
  // fits the signed types only, and 2^63 fits uint64_t alone. 1e3 passes as a whole number because
  // the value counts, not its spelling; infinity fits nowhere.
  const Case cases[] = {
      {NumberIntVal(127), "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok"},
      {NumberIntVal(300), w8, "ok", "ok", "ok", u8, "ok", "ok", "ok"},
      {NumberIntVal(-1), "ok", "ok", "ok", "ok", u8, u16, u32, u64},
      {N("1.5"), w8, w16, w32, w64, u8, u16, u32, u64},
      {N("9223372036854775807"), w8, w16, w32, "ok", u8, u16, u32, "ok"},
      {N("9223372036854775808"), w8, w16, w32, w64, u8, u16, u32, "ok"},
      {N("18446744073709551616"), w8, w16, w32, w64, u8, u16, u32, u64},
      {N("-9223372036854775808"), w8, w16, w32, "ok", u8, u16, u32, u64},
      {N("1e3"), w8, "ok", "ok", "ok", u8, "ok", "ok", "ok"},
      {PositiveInfinity(), w8, w16, w32, w64, u8, u16, u32, u64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.GoString());
    EXPECT_EQ(Convert<int8_t>(c.v, 0), c.i8);
    EXPECT_EQ(Convert<int16_t>(c.v, 0), c.i16);
    EXPECT_EQ(Convert<int32_t>(c.v, 0), c.i32);
    EXPECT_EQ(Convert<int64_t>(c.v, 0), c.i64);
    EXPECT_EQ(Convert<uint8_t>(c.v, 0), c.u8);
    EXPECT_EQ(Convert<uint16_t>(c.v, 0), c.u16);
    EXPECT_EQ(Convert<uint32_t>(c.v, 0), c.u32);
    EXPECT_EQ(Convert<uint64_t>(c.v, 0), c.u64);
  }
  int64_t got = 0;
  // 2^53 + 1 would come back as 2^53 if the conversion passed through a double.
  EXPECT_EQ(Convert<int64_t>(N("9007199254740993"), 0, &got), "ok");
  EXPECT_EQ(got, 9007199254740993);
  EXPECT_EQ(Convert<int64_t>(N("9223372036854775807"), 0, &got), "ok");
  EXPECT_EQ(got, INT64_MAX);
}

TEST(GoctyTest, KindsNullsAndUnknowns) {
  std::string s;
  EXPECT_EQ(Convert<std::string>(StringVal("x"), "", &s), "ok");
  EXPECT_EQ(s, "x");
  // The variable keeps its value when conversion fails.
  EXPECT_EQ(Convert<std::string>(NumberIntVal(1), "keep", &s), "string value is required");
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(Convert<std::string>(NullVal(Type::String()), "keep", &s), "null value is not allowed");
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(Convert<std::string>(UnknownVal(Type::String()), ""), "value must be known");
  // A value of unknown type is reported as unknown, not as a type mismatch.
  EXPECT_EQ(Convert<std::string>(DynamicVal(), ""), "value must be known");
  EXPECT_EQ(Convert<std::string>(NullVal(Type::Dynamic()), ""), "null value is not allowed");
  // The type is checked before null: a null map is refused as no string, while the null of dynamic
  // type above has no type to conflict and is refused as null.
  EXPECT_EQ(Convert<std::string>(NullVal(Type::Map(Type::String())), ""), "string value is required");
  // Kinds are never converted into each other here, even when the text would parse as a number or
  // a bool.
  EXPECT_EQ(Convert<int32_t>(StringVal("5"), 0), "number value is required");
  EXPECT_EQ(Convert<double>(True(), 0.0), "number value is required");
  EXPECT_EQ(Convert<bool>(StringVal("true"), false), "bool value is required");
  bool b = false;
  EXPECT_EQ(Convert<bool>(True(), false, &b), "ok");
  EXPECT_TRUE(b);
  EXPECT_EQ(Convert<std::vector<std::string>>(StringVal("a"), {}), "list or set value is required");
  // A tuple is refused even though its only element is a string.
  EXPECT_EQ(Convert<std::vector<std::string>>(TupleVal({StringVal("a")}), {}), "list or set value is required");
}

TEST(GoctyTest, Optional) {
  std::optional<std::string> o = "old";
  // Null empties an optional, where a plain string would be refused.
  EXPECT_EQ(Convert<std::optional<std::string>>(NullVal(Type::String()), "old", &o), "ok");
  EXPECT_FALSE(o.has_value());
  EXPECT_EQ(Convert<std::optional<std::string>>(StringVal("v"), std::nullopt, &o), "ok");
  EXPECT_EQ(o, "v");
  // Unknown is not the same as null: it stays an error, and the optional keeps its old value.
  EXPECT_EQ(Convert<std::optional<std::string>>(UnknownVal(Type::String()), "old", &o), "value must be known");
  EXPECT_EQ(o, "old");
  std::optional<int8_t> small;
  // The contained type's own rules and message apply; the failed conversion must not leave an
  // engaged optional behind.
  EXPECT_EQ(Convert<std::optional<int8_t>>(NumberIntVal(300), std::nullopt, &small),
            "value must be a whole number, between -128 and 127");
  EXPECT_FALSE(small.has_value());
}

TEST(GoctyTest, Lists) {
  std::vector<std::string> l = {"old"};
  EXPECT_EQ(Convert<std::vector<std::string>>(ListVal({StringVal("a"), StringVal("b")}), l, &l), "ok");
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
  // A set has no insertion order: given b and a, the vector receives a and b.
  EXPECT_EQ(Convert<std::vector<std::string>>(SetVal({StringVal("b"), StringVal("a")}), {}, &l), "ok");
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
  // A null list becomes an empty vector and drops the old elements, but a null set, below, is an
  // error.
  EXPECT_EQ(Convert<std::vector<std::string>>(NullVal(Type::List(Type::String())), {"x"}, &l), "ok");
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(Convert<std::vector<std::string>>(NullVal(Type::Set(Type::String())), {"x"}, &l), "null value is not allowed");
  // One bad element leaves the whole list unchanged.
  l = {"keep"};
  // The good first element must not reach the target when the second one fails.
  EXPECT_EQ(Convert<std::vector<std::string>>(ListVal({StringVal("a"), NullVal(Type::String())}), l, &l),
            "null value is not allowed");
  EXPECT_EQ(l, (std::vector<std::string>{"keep"}));
  std::vector<int64_t> nums;
  // The message is the bare element error; it does not say which element failed.
  EXPECT_EQ(Convert<std::vector<int64_t>>(ListVal({NumberIntVal(1), N("2.5")}), {}, &nums),
            "value must be a whole number, between -9223372036854775808 and 9223372036854775807");
  // Optional elements let a null into the list; with plain strings, the same null fails the whole
  // conversion.
  std::vector<std::optional<std::string>> opt;
  EXPECT_EQ(Convert<std::vector<std::optional<std::string>>>(ListVal({NullVal(Type::String()), StringVal("z")}), {}, &opt),
            "ok");
  ASSERT_EQ(opt.size(), 2u);
  EXPECT_FALSE(opt[0].has_value());
}

TEST(GoctyTest, Floats) {
  double d = 0;
  // 0.1 has no exact double, yet this succeeds: fractions are rounded to the nearest double, and
  // only the range is enforced.
  EXPECT_EQ(Convert<double>(N("0.1"), 0.0, &d), "ok");
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(Convert<double>(N("1.7976931348623157e308"), 0.0, &d), "ok");
  EXPECT_EQ(d, DBL_MAX);
  // DBL_MAX written out as %f prints it, with six decimals.
  const std::string max =
      "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953"
      "514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236"
      "903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000";
  const std::string range = "value must be between -" + max + " and " + max + " inclusive";
  EXPECT_EQ(Convert<double>(N("1e400"), 0.0), range);
  EXPECT_EQ(Convert<double>(N("-1e400"), 0.0), range);
  EXPECT_EQ(Convert<double>(PositiveInfinity(), 0.0), range);
  float f = 0;
  EXPECT_EQ(Convert<float>(N("1.5"), 0.0f, &f), "ok");
  EXPECT_EQ(f, 1.5f);
  // 1e39 would fit a double but exceeds FLT_MAX, about 3.4e38, so the limits must be those of
  // float. Widening FLT_MAX to double is exact and does not alter the printed digits.
  EXPECT_EQ(Convert<float>(N("1e39"), 0.0f), base::Sprintf("value must be between %f and %f inclusive",
                                                         -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

}  // namespace
}  // namespace cty
