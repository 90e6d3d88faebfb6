/*
 * Checks the cty type and value model, then the operations and conversions that build on it. Most
 * tests walk a table of cases and compare GoString text, which shows the type and the content of a
 * result together. Calls that can fail return a result, which is turned into either that text or
 * "error: " and the message. Later tests lean on the printed forms that the GoStrings test pins,
 * so a change to printing shows up in many places.
 */
#include "cty/value.h"

#include <gtest/gtest.h>

#include "cty/convert.h"
#include "cty/ops.h"

namespace cty {
namespace {

// Parses decimal text into a number value. The result is unwrapped without a check, so pass only
// text that is a valid number.
Value N(const char* text) { return ParseNumberVal(text).value(); }

TEST(TypeTest, NamesAndEquality) {
  Type obj = Type::Object({{"b", Type::List(Type::Number())}, {"a", Type::String()}});
  // Attributes print in name order, whatever order they were given in: "b" comes first above, "a"
  // comes first here.
  EXPECT_EQ(obj.GoString(), "cty.Object(map[string]cty.Type{\"a\":cty.String, \"b\":cty.List(cty.Number)})");
  // Optional names are sorted, and those that match no attribute are dropped: {"c", "a", "zz"} is
  // kept as "a", "c".
  EXPECT_EQ(Type::Object({{"a", Type::String()}, {"c", Type::Number()}}, {"c", "a", "zz"}).GoString(),
            "cty.ObjectWithOptionalAttrs(map[string]cty.Type{\"a\":cty.String, \"c\":cty.Number}, []string{\"a\", \"c\"})");
  EXPECT_EQ(Type::List(Type::String()).FriendlyName(), "list of string");
  EXPECT_EQ(Type::Map(Type::List(Type::Number())).FriendlyName(), "map of list of number");
  EXPECT_EQ(obj.FriendlyName(), "object");
  EXPECT_EQ(Type::EmptyTuple().FriendlyName(), "tuple");
  EXPECT_EQ(Type::Dynamic().FriendlyName(), "dynamic");
  EXPECT_EQ(Type::Dynamic().FriendlyNameForConstraint(), "any type");
  EXPECT_EQ(Type::List(Type::String()), Type::List(Type::String()));
  EXPECT_NE(Type::List(Type::String()), Type::Set(Type::String()));
  // Being optional is part of an object type's identity, so the same attributes with and without
  // the mark make different types.
  EXPECT_NE(Type::Object({{"a", Type::String()}}), Type::Object({{"a", Type::String()}}, {"a"}));
  EXPECT_TRUE(Type().IsNil());
  // The check looks inside containers: the tuple is not dynamic itself, but its element is.
  EXPECT_TRUE(Type::Tuple({Type::Dynamic()}).HasDynamicTypes());
  EXPECT_FALSE(obj.HasDynamicTypes());
}

TEST(ValueTest, GoStrings) {
  EXPECT_EQ(StringVal("x").GoString(), "cty.StringVal(\"x\")");
  EXPECT_EQ(NumberIntVal(5).GoString(), "cty.NumberIntVal(5)");
  // A large whole number prints with an exponent but keeps all 19 digits. Passing through a double
  // would round it to ...808.
  EXPECT_EQ(NumberIntVal(INT64_MAX).GoString(), "cty.NumberIntVal(9.223372036854775807e+18)");
  EXPECT_EQ(NumberFloatVal(1.5).GoString(), "cty.NumberFloatVal(1.5)");
  // The printed constructor follows the number, not how it was made. A double can't hold 0.1
  // exactly, so it prints as text to parse, while 1.25 is exact and prints as a float.
  EXPECT_EQ(N("0.1").GoString(), "cty.MustParseNumberVal(\"0.1\")");
  EXPECT_EQ(N("1.25").GoString(), "cty.NumberFloatVal(1.25)");
  EXPECT_EQ(PositiveInfinity().GoString(), "cty.NumberFloatVal(+Inf)");
  EXPECT_EQ(True().GoString(), "cty.True");
  EXPECT_EQ(NullVal(Type::String()).GoString(), "cty.NullVal(cty.String)");
  EXPECT_EQ(DynamicVal().GoString(), "cty.DynamicVal");
  EXPECT_EQ(UnknownVal(Type::List(Type::String())).GoString(), "cty.UnknownVal(cty.List(cty.String))");
  EXPECT_EQ(ListValEmpty(Type::String()).GoString(), "cty.ListValEmpty(cty.String)");
  EXPECT_EQ(EmptyTupleVal().GoString(), "cty.EmptyTupleVal");
  EXPECT_EQ(EmptyObjectVal().GoString(), "cty.EmptyObjectVal");
  EXPECT_EQ(MapVal({{"b", NumberIntVal(2)}, {"a", NumberIntVal(1)}}).GoString(),
            "cty.MapVal(map[string]cty.Value{\"a\":cty.NumberIntVal(1), \"b\":cty.NumberIntVal(2)})");
  EXPECT_EQ(TupleVal({StringVal("a"), NumberIntVal(1), True()}).GoString(),
            "cty.TupleVal([]cty.Value{cty.StringVal(\"a\"), cty.NumberIntVal(1), cty.True})");
  EXPECT_EQ(NilVal().GoString(), "cty.NilVal");
}

TEST(ValueTest, StringsAreNormalised) {
  // The letter e followed by the combining accent U+0301 (cc 81) becomes the single character
  // U+00E9 (c3 a9).
  EXPECT_EQ(StringVal("e\xcc\x81").AsString(), "\xc3\xa9");
  // Bytes that are no UTF-8 pass through; the valid parts around them are
  // still normalised.
  EXPECT_EQ(StringVal("\xff" "e\xcc\x81").AsString(), "\xff\xc3\xa9");
  // The explicit length keeps the zero byte and the "b" after it, since a plain literal would end
  // at "a". The value must not cut text at a zero byte either.
  EXPECT_EQ(StringVal(std::string("a\0b", 3)).AsString(), std::string("a\0b", 3));
}

TEST(ValueTest, SetsDedupAndOrder) {
  EXPECT_EQ(SetVal({StringVal("b"), StringVal("a"), StringVal("b")}).GoString(),
            "cty.SetVal([]cty.Value{cty.StringVal(\"a\"), cty.StringVal(\"b\")})");
  // Numbers are ordered by value and not as text, so 10 comes after 2. The two 2s, one parsed and
  // one made from an integer, count as the same element, which leaves three of the four.
  EXPECT_EQ(SetVal({NumberIntVal(10), N("2"), NumberIntVal(2), N("-1.5")}).GoString(),
            "cty.SetVal([]cty.Value{cty.NumberFloatVal(-1.5), cty.NumberIntVal(2), cty.NumberIntVal(10)})");
  EXPECT_EQ(SetVal({True(), False(), True()}).LengthInt(), 2u);
  // False sorts before true, whatever the order of insertion.
  EXPECT_FALSE(SetVal({True(), False()}).Elements()[0].AsBool());
  // Unknown elements never collapse and come last.
  Value s = SetVal({UnknownVal(Type::String()), StringVal("z"), UnknownVal(Type::String())});
  ASSERT_EQ(s.LengthInt(), 3u);
  EXPECT_EQ(s.Elements()[0].AsString(), "z");
}

TEST(ValueTest, Equals) {
  struct Case {
    Value a, b;
    const char* want;  // "true", "false", "unknown"
  };
  // An unknown result has no bool to read, so IsKnown has to be asked before AsBool.
  auto show = [](const Value& v) { return !v.IsKnown() ? std::string("unknown") : v.AsBool() ? "true" : "false"; };
  // The answer is unknown only while it could still go either way. An unknown string against a
  // number is already false by type, but DynamicVal against a number stays open. Tuples of
  // different length are false even with a dynamic element inside. Two nulls are equal whatever
  // their types, while a null against an unknown stays unknown because the unknown may turn out to
  // be null.
  const Case cases[] = {
      {NumberIntVal(1), N("1.0"), "true"},
      {NumberIntVal(1), StringVal("1"), "false"},
      {NullVal(Type::String()), NullVal(Type::Number()), "true"},
      {NullVal(Type::String()), StringVal(""), "false"},
      {UnknownVal(Type::String()), StringVal("a"), "unknown"},
      {UnknownVal(Type::String()), NumberIntVal(1), "false"},
      {DynamicVal(), NumberIntVal(1), "unknown"},
      {NullVal(Type::String()), UnknownVal(Type::String()), "unknown"},
      {ListVal({StringVal("a")}), ListVal({StringVal("a")}), "true"},
      {ListVal({StringVal("a")}), ListVal({StringVal("b")}), "false"},
      {ListVal({UnknownVal(Type::String())}), ListVal({StringVal("b")}), "unknown"},
      {TupleVal({DynamicVal()}), TupleVal({NumberIntVal(1), NumberIntVal(2)}), "false"},
      {ObjectVal({{"a", True()}}), ObjectVal({{"a", True()}}), "true"},
      {MapVal({{"a", True()}}), MapVal({{"b", True()}}), "false"},
      {SetVal({StringVal("a"), StringVal("b")}), SetVal({StringVal("b"), StringVal("a")}), "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(Equals(c.a, c.b)), c.want) << c.a.GoString() << " == " << c.b.GoString();
  }
  // RawEquals answers with a plain bool and never "unknown": an unknown matches another unknown of
  // the same type.
  EXPECT_TRUE(RawEquals(UnknownVal(Type::String()), UnknownVal(Type::String())));
  EXPECT_FALSE(RawEquals(NumberIntVal(1), StringVal("1")));
}

// Sizes: 16 per known value, plus text and key bytes; a shared value counts
// wherever it appears. A value that doubles the one before, 200 times, is
// measured at once (each part is measured once) and is larger than any
// budget.
TEST(ValueTest, DataSizes) {
  struct Case {
    Value v;
    // The object case adds up as 16 for the object, 2 for the key "ab", 17 for "c" and 1 for the
    // key "d", whose unknown value adds nothing: 36.
    size_t want;
  } cases[] = {
      {StringVal("abc"), 19},
      {True(), 16},
      {UnknownVal(Type::String()), 0},
      {NullVal(Type::String()), 0},
      {ObjectVal({{"ab", StringVal("c")}, {"d", UnknownVal(Type::Number())}}), 16 + 2 + 17 + 1},
      {TupleVal({StringVal("x"), StringVal("x")}), 16 + 17 + 17},
  };
  for (const auto& c : cases) {
    // LargerThan takes the size off the budget it is given. A budget of exactly the expected size
    // must pass and end at 0, and one byte less must fail, which together pin the size exactly.
    size_t budget = c.want;
    EXPECT_FALSE(LargerThan(c.v, budget)) << c.v.GoString();
    EXPECT_EQ(budget, 0u) << c.v.GoString();
    // A size of 0 keeps a budget of 0, because subtracting 1 from an unsigned zero would wrap to a
    // huge number. Nothing is larger than that budget, so false is expected.
    budget = c.want - (c.want > 0 ? 1 : 0);
    EXPECT_EQ(LargerThan(c.v, budget), c.want > 0) << c.v.GoString();
  }
  Value v = StringVal("x");
  for (int i = 0; i < 200; ++i) {
    // Each round gives 16 plus twice the size before, starting from 17, so n rounds give 33 * 2^n
    // - 16.
    v = TupleVal({v, v});
    // Set anew in each round, because the call before has used it up.
    size_t budget = 1 << 20;
    // With i = 13 there have been 14 rounds and the size is 540656, below the budget of 1048576.
    // With i = 14 it is 1081328, the first size above it.
    EXPECT_EQ(LargerThan(v, budget), i >= 14) << i;
  }
  // The full size is about 33 * 2^200, which no size_t can hold. The measure must still answer
  // "larger" and not wrap around to a small sum.
  size_t budget = SIZE_MAX / 8;
  EXPECT_TRUE(LargerThan(v, budget));
  // Depth counts the containers on the longest path down. A plain value is 0 and an empty tuple is
  // already 1; below, the object holding a tuple gives 2, and its shallower attribute "b" does not
  // matter.
  EXPECT_EQ(NestingDepth(v), 200u);
  EXPECT_EQ(NestingDepth(StringVal("x")), 0u);
  EXPECT_EQ(NestingDepth(EmptyTupleVal()), 1u);
  EXPECT_EQ(NestingDepth(ObjectVal({{"a", TupleVal({True()})}, {"b", True()}})), 2u);
}

TEST(OpsTest, ArithmeticAndLogic) {
  auto show = [](const base::Result<Value>& r) { return r.ok() ? r->GoString() : "error: " + r.error().Text(); };
  EXPECT_EQ(show(Add(NumberIntVal(1), N("2"))), "cty.NumberIntVal(3)");
  EXPECT_EQ(show(Subtract(NumberIntVal(8), NumberIntVal(4))), "cty.NumberIntVal(4)");
  // The result prints as an integer although one operand is a fraction, because its value is
  // whole.
  EXPECT_EQ(show(Multiply(N("1.5"), NumberIntVal(2))), "cty.NumberIntVal(3)");
  // Dividing a nonzero number by zero gives infinity and is no error; only a quotient without a
  // meaning, such as 0 / 0, is refused.
  EXPECT_EQ(show(Divide(NumberIntVal(1), NumberIntVal(0))), "cty.NumberFloatVal(+Inf)");
  EXPECT_EQ(show(Divide(NumberIntVal(0), NumberIntVal(0))), "error: can't divide zero by zero or infinity by infinity");
  EXPECT_EQ(show(Modulo(NumberIntVal(7), NumberIntVal(3))), "cty.NumberIntVal(1)");
  // The remainder takes the sign of the dividend: -7 is -2 * 3 - 1, so the result is -1 and not 2.
  EXPECT_EQ(show(Modulo(NumberIntVal(-7), NumberIntVal(3))), "cty.NumberIntVal(-1)");
  EXPECT_EQ(show(Modulo(N("5.5"), NumberIntVal(2))), "cty.NumberFloatVal(1.5)");
  // A zero divisor hands the dividend back unchanged, unlike Divide, which gives infinity here.
  EXPECT_EQ(show(Modulo(NumberIntVal(5), NumberIntVal(0))), "cty.NumberIntVal(5)");
  EXPECT_EQ(show(Negate(N("5"))), "cty.NumberIntVal(-5)");
  EXPECT_EQ(show(Add(UnknownVal(Type::Number()), NumberIntVal(1))), "cty.UnknownVal(cty.Number)");
  // The operation fixes the result type, so even an operand of unknown type gives an unknown
  // number and not DynamicVal.
  EXPECT_EQ(show(Add(DynamicVal(), NumberIntVal(1))), "cty.UnknownVal(cty.Number)");
  // Unknown operands pass through as unknown, but a null is an error.
  EXPECT_EQ(show(Add(NullVal(Type::Number()), NumberIntVal(1))), "error: argument must not be null");
  EXPECT_EQ(show(LessThan(NumberIntVal(1), NumberIntVal(2))), "cty.True");
  EXPECT_EQ(show(GreaterThanOrEqualTo(NumberIntVal(1), NumberIntVal(2))), "cty.False");
  EXPECT_EQ(show(And(True(), UnknownVal(Type::Bool()))), "cty.UnknownVal(cty.Bool)");
  EXPECT_EQ(show(Or(False(), True())), "cty.True");
  EXPECT_EQ(show(Not(True())), "cty.False");
  // NotEqual returns a value directly and not a result, so it can't go through the helper above.
  EXPECT_EQ(NotEqual(NumberIntVal(1), NumberIntVal(2)).GoString(), "cty.True");
}

TEST(ConvertTest, Conversions) {
  struct Case {
    Value in;
    Type want;
    std::string result;  // GoString, or "error: text"
  };
  // Containers convert element by element, and an error inside names its position, as in "element
  // 0: string required". For an object target, extra attributes are dropped ("x"), a missing
  // optional one becomes a null of its type ("b"), and a missing required one is an error. A list
  // of dynamic first finds one type for all its elements: a string and a number both become
  // strings. Unknowns and nulls stay what they are and take on the wanted type.
  const Case cases[] = {
      {NumberIntVal(42), Type::String(), "cty.StringVal(\"42\")"},
      {N("0.1"), Type::String(), "cty.StringVal(\"0.1\")"},
      {N("1.5e3"), Type::String(), "cty.StringVal(\"1500\")"},
      {True(), Type::String(), "cty.StringVal(\"true\")"},
      {StringVal("12.5"), Type::Number(), "cty.NumberFloatVal(12.5)"},
      {StringVal("abc"), Type::Number(), "error: a number is required"},
      {StringVal(""), Type::Number(), "error: a number is required"},
      {StringVal("true"), Type::Bool(), "cty.True"},
      {StringVal("0"), Type::Bool(), "cty.False"},
      {StringVal("yes"), Type::Bool(), "error: a bool is required"},
      {StringVal("True"), Type::Bool(), "error: a bool is required; to convert from string, use lowercase \"true\""},
      {NumberIntVal(1), Type::Bool(), "error: bool required"},
      {ObjectVal({{"a", NumberIntVal(1)}}), Type::String(), "error: string required"},
      {StringVal("a"), Type::List(Type::String()), "error: list of string required"},
      {TupleVal({TupleVal({NumberIntVal(1)})}), Type::List(Type::String()), "error: element 0: string required"},
      {TupleVal({StringVal("a"), NumberIntVal(1)}), Type::List(Type::String()),
       "cty.ListVal([]cty.Value{cty.StringVal(\"a\"), cty.StringVal(\"1\")})"},
      {TupleVal({StringVal("b"), StringVal("a"), StringVal("b")}), Type::Set(Type::String()),
       "cty.SetVal([]cty.Value{cty.StringVal(\"a\"), cty.StringVal(\"b\")})"},
      {EmptyTupleVal(), Type::List(Type::String()), "cty.ListValEmpty(cty.String)"},
      {ObjectVal({{"a", NumberIntVal(1)}}), Type::Map(Type::String()),
       "cty.MapVal(map[string]cty.Value{\"a\":cty.StringVal(\"1\")})"},
      {ObjectVal({{"a", NumberIntVal(1)}, {"x", True()}}),
       Type::Object({{"a", Type::String()}, {"b", Type::Number()}}, {"b"}),
       "cty.ObjectVal(map[string]cty.Value{\"a\":cty.StringVal(\"1\"), \"b\":cty.NullVal(cty.Number)})"},
      {ObjectVal({{"a", NumberIntVal(1)}}), Type::Object({{"b", Type::Number()}}), "error: attribute \"b\" is required"},
      {TupleVal({StringVal("a"), NumberIntVal(1)}), Type::List(Type::Dynamic()),
       "cty.ListVal([]cty.Value{cty.StringVal(\"a\"), cty.StringVal(\"1\")})"},
      {UnknownVal(Type::Number()), Type::String(), "cty.UnknownVal(cty.String)"},
      {NullVal(Type::Dynamic()), Type::String(), "cty.NullVal(cty.String)"},
      {DynamicVal(), Type::List(Type::String()), "cty.UnknownVal(cty.List(cty.String))"},
      {StringVal("x"), Type::Dynamic(), "cty.StringVal(\"x\")"},
  };
  for (const auto& c : cases) {
    auto r = Convert(c.in, c.want);
    EXPECT_EQ(r.ok() ? r->GoString() : "error: " + r.error().Text(), c.result)
        << c.in.GoString() << " to " << c.want.GoString();
  }
}

TEST(ConvertTest, Unify) {
  EXPECT_EQ(Unify({Type::String(), Type::String()}), Type::String());
  EXPECT_EQ(Unify({Type::Number(), Type::String()}), Type::String());
  // String is not brought in as a common type when no input has it, although both a number and a
  // bool convert to it. The nil type says that nothing was found.
  EXPECT_TRUE(Unify({Type::Number(), Type::Bool()}).IsNil());
  // A single dynamic input makes the whole result dynamic, whatever the others are.
  EXPECT_EQ(Unify({Type::Dynamic(), Type::Number()}), Type::Dynamic());
  EXPECT_EQ(Unify({Type::List(Type::Number()), Type::List(Type::String())}), Type::List(Type::String()));
  // Tuples of different length fit no common tuple, so they fall back to a list. Its element type
  // unifies all the elements: number, string and string give string.
  EXPECT_EQ(Unify({Type::Tuple({Type::Number()}), Type::Tuple({Type::String(), Type::String()})}),
            Type::List(Type::String()));
  // Objects with different attributes fall back to a map in the same way, with the unified
  // attribute type as its element.
  EXPECT_EQ(Unify({Type::Object({{"a", Type::Number()}}), Type::Object({{"b", Type::Number()}})}),
            Type::Map(Type::Number()));
}

}  // namespace
}  // namespace cty
