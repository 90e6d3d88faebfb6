/*
 * Checks how BigFloat reads, prints, converts, compares and computes, partly against JSON
 * reference vectors and partly against literal expectations. Most tests build their operands with
 * P, which parses at the default precision, and then compare printed text, Cmp results or the
 * recorded accuracy. Accuracy says on which side of the exact result a rounded one lies, so it
 * reveals rounding that the value alone hides.
 */
#include "cty/bigfloat.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "vectors.h"

namespace cty {
namespace {

// A failed parse is recorded as a test failure and a default BigFloat is returned, so the calling
// test runs on instead of unwrapping an error.
BigFloat P(const std::string& s) {
  auto r = BigFloat::Parse(s);
  EXPECT_TRUE(r.ok()) << s << ": " << r.error().Text();
  return r.ok() ? r.value() : BigFloat();
}

// The names must match the strings in the vectors' "accuracy" field. They also make a failed
// comparison readable, which the bare enum would not.
const char* AccName(BigFloat::Accuracy a) {
  return a == BigFloat::Accuracy::kBelow ? "Below" : a == BigFloat::Accuracy::kAbove ? "Above" : "Exact";
}

// The numbers of the gob vectors, built the way their Go constructors build
// them, must have the reference's precision, exponent, mantissa, accuracy
// and printed text.
TEST(BigFloatTest, MatchesReferenceNumbers) {
  // Counts the vectors compared in full. Entries without a big_float and unhandled constructors
  // are not counted.
  int checked = 0;
  for (const auto& v : cty_test::LoadVectors("cty_gob.json")) {
    if (!v.contains("big_float") || v["big_float"].is_null()) continue;
    const auto& bf = v["big_float"];
    std::string go = v["go_value"];
    BigFloat f;
    // The two shifted expressions are matched whole, ahead of the prefix test below: stoll would
    // stop at the first "<" of "1<<53 + 1" and yield 1.
    if (go == "cty.NumberIntVal(1<<53 + 1)") {
      f = BigFloat::FromInt64((int64_t{1} << 53) + 1);
    } else if (go == "cty.NumberIntVal(1<<63 - 1)") {
      f = BigFloat::FromInt64(INT64_MAX);
    } else if (go.rfind("cty.NumberIntVal(", 0) == 0) {
      // 17 is the length of "cty.NumberIntVal("; stoll stops at the closing parenthesis. The float
      // branch skips its 19-character prefix in the same way.
      f = BigFloat::FromInt64(std::stoll(go.substr(17)));
    } else if (go.rfind("cty.NumberFloatVal(", 0) == 0) {
      f = BigFloat::FromDouble(std::strtod(go.c_str() + 19, nullptr)).value();
    } else if (go.rfind("cty.MustParseNumberVal(\"", 0) == 0) {
      // The prefix with its opening quote is 24 characters and the closing quote and parenthesis
      // are 2 more, so the digits are size - 26 characters long.
      f = P(go.substr(24, go.size() - 26));
    } else if (go == "cty.PositiveInfinity") {
      f = BigFloat::Inf(false);
    } else if (go == "cty.NegativeInfinity") {
      f = BigFloat::Inf(true);
    } else {
      ADD_FAILURE() << "unhandled " << go;
      continue;
    }
    SCOPED_TRACE(go);
    EXPECT_EQ(f.prec(), bf["prec"].get<uint32_t>());
    EXPECT_EQ(AccName(f.accuracy()), bf["accuracy"].get<std::string>());
    EXPECT_EQ(f.negative(), bf["negative"].get<bool>());
    EXPECT_EQ(f.GText(), bf["text"].get<std::string>());
    // Exponent and mantissa are compared for finite numbers only; the other forms are settled by
    // sign, precision, accuracy and text.
    if (bf["form"] == "finite") {
      EXPECT_EQ(f.exp(), bf["exp"].get<int32_t>());
      std::string want = bf["mantissa_hex"];
      // Rounds the precision up to whole 64-bit units: 53 gives 1, 65 gives 2 and 512 gives 8.
      EXPECT_EQ(cty_test::ToHex(f.MantissaBytes((f.prec() + 63) / 64)), want);
    }
    ++checked;
  }
  // Without an exact count, a vector file that lost its big_float entries would pass with nothing
  // compared. Change the number when such vectors are added or removed.
  EXPECT_EQ(checked, 13);
}

TEST(BigFloatTest, ParseAndPrint) {
  struct Case {
    const char* in;
    const char* text;   // Text('f', -1)
    const char* gtext;  // %v
  };
  // Digits are the shortest that read back, so 0.1 does not print its long binary expansion. "1p3"
  // has a binary exponent: 1 * 2^3 = 8. The two forms part at small and large magnitudes, where
  // gtext turns to an exponent: 0.0001 stays plain, but 0.000001 becomes 1e-06.
  const Case cases[] = {
      {"0", "0", "0"},
      {"1", "1", "1"},
      {"-0", "-0", "-0"},
      {"0.1", "0.1", "0.1"},
      {"1.5e3", "1500", "1500"},
      {"2E-2", "0.02", "0.02"},
      {"+7", "7", "7"},
      {".5", "0.5", "0.5"},
      {"5.", "5", "5"},
      {"1e400", nullptr, "1e+400"},
      {"123456789012345678901234567890", "123456789012345678901234567890", "1.2345678901234567890123456789e+29"},
      {"0.000001", "0.000001", "1e-06"},
      {"0.0001", "0.0001", "0.0001"},
      {"1p3", "8", "8"},
      {"Inf", "+Inf", "+Inf"},
      {"-inf", "-Inf", "-Inf"},
      {"3.14159265358979323846264338327950288419716939937510", "3.1415926535897932384626433832795028841971693993751",
       "3.1415926535897932384626433832795028841971693993751"},
  };
  for (const auto& c : cases) {
    BigFloat f = P(c.in);
    // Null marks a text too long for the table; the 401 digits of 1e400 are checked after the
    // loop.
    if (c.text != nullptr) {
      EXPECT_EQ(f.Text(), c.text) << c.in;
    }
    EXPECT_EQ(f.GText(), c.gtext) << c.in;
  }
  EXPECT_EQ(P("1e400").Text(), "1" + std::string(400, '0'));
}

// Printed numbers read back to themselves, also just at a power of two,
// where the neighbour below is half an ulp closer (a fuzzing find).
TEST(BigFloatTest, TextRoundTrips) {
  for (const char* in : {"1p1713", "1p-1000", "0.1", "1e400", "123.456e-300", "1p100", "3p5000", "-1p64"}) {
    BigFloat f = P(in);
    // Read back at f's own precision, because the shortest digits identify the number only among
    // numbers of that precision.
    auto back = BigFloat::Parse(f.Text(), f.prec());
    ASSERT_TRUE(back.ok()) << in;
    EXPECT_EQ(back->Cmp(f), 0) << in << " printed as " << f.Text();
  }
}

// Whole numbers read by the short path are the numbers the general path
// reads: same precision, exponent, mantissa, accuracy and sign (of zero too).
TEST(BigFloatTest, WholeNumbersReadAsTheGeneralPath) {
  for (const char* in : {"0", "-0", "+0", "000", "7", "-12", "0042", "1024", "-9223372036854775808",
                         "9999999999999999999", "1234567890123456789", "18446744073709551615"}) {
    // The small precisions force rounding, so both paths must also round alike: at 1 bit, 7 lies
    // between 4 and 8 and becomes 8.
    for (uint32_t prec : {BigFloat::kParsePrec, 64u, 53u, 8u, 1u}) {
      SCOPED_TRACE(std::string(in) + " at " + std::to_string(prec));
      auto a = BigFloat::Parse(in, prec);
      auto b = BigFloat::Parse(std::string(in) + "e0", prec);  // never the short path
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(a->negative(), b->negative());
      EXPECT_EQ(a->form(), b->form());
      EXPECT_EQ(a->prec(), b->prec());
      EXPECT_EQ(a->exp(), b->exp());
      EXPECT_EQ(AccName(a->accuracy()), AccName(b->accuracy()));
      EXPECT_EQ(a->MantissaWords(), b->MantissaWords());
      EXPECT_EQ(a->MantissaBytes(8), b->MantissaBytes(8));
    }
  }
}

// The whole input must be a number: blanks are not trimmed, and an exponent mark needs digits.
// "Infinity" fails although "Inf" is accepted, and 1e3000000000 fails for its magnitude although
// its syntax is valid.
TEST(BigFloatTest, ParseRejects) {
  for (const char* bad : {"", "-", ".", "1.5e", "1e+", "abc", " 1", "1 ", "1..2", "1.2.3", "0x10", "1_000", "Infinity",
                          "1e99999999999999999999", "1e3000000000", "NaN"}) {
    EXPECT_FALSE(BigFloat::Parse(bad).ok()) << bad;
  }
}

TEST(BigFloatTest, IntegerConversions) {
  // 2^53 + 1 has no exact double, so this would fail if the conversion went through one.
  EXPECT_EQ(P("9007199254740993").ToInt64(), 9007199254740993);
  EXPECT_EQ(P("9223372036854775807").ToInt64(), INT64_MAX);
  EXPECT_EQ(P("-9223372036854775808").ToInt64(), INT64_MIN);
  // One past the limit, or a fraction, gives nullopt rather than a clamped or truncated integer.
  EXPECT_EQ(P("9223372036854775808").ToInt64(), std::nullopt);
  EXPECT_EQ(P("18446744073709551615").ToUint64(), UINT64_MAX);
  EXPECT_EQ(P("18446744073709551616").ToUint64(), std::nullopt);
  EXPECT_EQ(P("-1").ToUint64(), std::nullopt);
  EXPECT_EQ(P("1.5").ToInt64(), std::nullopt);
  EXPECT_FALSE(P("1.5").IsInt());
  EXPECT_TRUE(P("1e3").IsInt());
  EXPECT_TRUE(P("0").IsInt());
  EXPECT_FALSE(BigFloat::Inf(false).IsInt());
  EXPECT_EQ(P("3000").ToInt64(), 3000);
}

TEST(BigFloatTest, DoubleConversions) {
  BigFloat::Accuracy acc;
  EXPECT_EQ(P("0.1").ToDouble(&acc), 0.1);
  // The double nearest to 0.1 is slightly larger than 0.1, hence kAbove.
  EXPECT_EQ(acc, BigFloat::Accuracy::kAbove);
  EXPECT_FALSE(P("0.1").IsExactDouble());
  EXPECT_TRUE(P("1.5").IsExactDouble());
  // Overflow gives an infinity, not an error, and the accuracy still tells that it lies above the
  // true value.
  EXPECT_EQ(P("1e400").ToDouble(&acc), HUGE_VAL);
  EXPECT_EQ(acc, BigFloat::Accuracy::kAbove);
  EXPECT_EQ(P("-1e400").ToDouble(), -HUGE_VAL);
  // The smallest subnormal double, 2^-1074, must survive; 1e-400 below is less than half of it and
  // rounds to zero.
  EXPECT_EQ(P("4.9406564584124654e-324").ToDouble(), std::ldexp(1.0, -1074));
  EXPECT_EQ(P("2.2250738585072014e-308").ToDouble(), DBL_MIN);
  EXPECT_EQ(P("1e-400").ToDouble(), 0.0);
  EXPECT_EQ(P("1.7976931348623157e308").ToDouble(), DBL_MAX);
  EXPECT_EQ(P("9007199254740993").ToDouble(), 9007199254740992.0);  // ties to even
  EXPECT_FALSE(BigFloat::FromDouble(NAN).ok());
}

TEST(BigFloatTest, Arithmetic) {
  // Folds an error into the text, so that an unexpected failure shows its message in the
  // comparison.
  auto text = [](const base::Result<BigFloat>& r) { return r.ok() ? r->Text() : "error: " + r.error().Text(); };
  EXPECT_EQ(text(BigFloat::Add(P("0.1"), P("0.2"))), "0.3");
  EXPECT_EQ(text(BigFloat::Sub(P("1"), P("3"))), "-2");
  EXPECT_EQ(text(BigFloat::Mul(P("1.5"), P("-4"))), "-6");
  // Printed digits read back to the same 512-bit number.
  BigFloat third = BigFloat::Quo(P("1"), P("3")).value();
  EXPECT_EQ(P(third.Text()).Cmp(third), 0);
  EXPECT_EQ(third.accuracy(), BigFloat::Accuracy::kAbove);
  // Operands from FromInt64 carry less precision than those from P, so the quotient ends after
  // about twenty digits.
  EXPECT_EQ(text(BigFloat::Quo(BigFloat::FromInt64(1), BigFloat::FromInt64(3))), "0.33333333333333333334");
  EXPECT_EQ(text(BigFloat::Quo(P("1"), P("0"))), "+Inf");
  EXPECT_EQ(text(BigFloat::Quo(P("-1"), P("0"))), "-Inf");
  // A nonzero number divided by zero is a signed infinity, but 0/0, Inf - Inf and Inf * 0 have no
  // defined value and return errors.
  EXPECT_FALSE(BigFloat::Quo(P("0"), P("0")).ok());
  EXPECT_FALSE(BigFloat::Sub(BigFloat::Inf(false), BigFloat::Inf(false)).ok());
  EXPECT_FALSE(BigFloat::Mul(BigFloat::Inf(false), P("0")).ok());
  // Far-apart magnitudes stay bounded and round correctly.
  EXPECT_EQ(text(BigFloat::Add(P("1"), P("1e-100000000"))), "1");
  // The exact difference would need over 300 million bits. It rounds to 1, and kAbove proves that
  // the tiny operand was still taken into account.
  BigFloat almost_one = BigFloat::Sub(P("1"), P("1e-100000000")).value();
  EXPECT_EQ(almost_one.Cmp(P("1")), 0);
  EXPECT_EQ(almost_one.accuracy(), BigFloat::Accuracy::kAbove);
  // Mixed precisions take the larger one.
  EXPECT_EQ(BigFloat::Add(BigFloat::FromInt64(1), P("0.5"))->prec(), 512u);
  EXPECT_EQ(BigFloat::FromInt64(7).Neg().Text(), "-7");
  // Trunc cuts toward zero; rounding down would give -3 here.
  EXPECT_EQ(P("-2.7").Trunc().Text(), "-2");
  EXPECT_EQ(P("0.7").Trunc().Text(), "0");
}

// Cmp returns -1, 0 or 1 and goes by value alone: numbers of different precision can be equal, and
// so are the two zeros.
TEST(BigFloatTest, Compare) {
  EXPECT_EQ(P("0.1").Cmp(P("0.10")), 0);
  EXPECT_EQ(BigFloat::FromInt64(42).Cmp(P("42")), 0);
  EXPECT_EQ(P("-1").Cmp(P("1")), -1);
  EXPECT_EQ(P("1e400").Cmp(BigFloat::Inf(false)), -1);
  EXPECT_EQ(P("-0").Cmp(P("0")), 0);
  EXPECT_EQ(P("2").Cmp(P("1.9999999999")), 1);
}

// Extreme input must finish in reasonable time and memory. 200000 sevens exceed the default
// precision and are rounded, so only the leading digits are compared. 1e600000000 is about
// 2^1993156857, an exponent that still fits in 32 bits.
TEST(BigFloatTest, HugeInputsStayBounded) {
  std::string digits(200000, '7');
  BigFloat f = P(digits);
  EXPECT_EQ(f.GText().substr(0, 6), "7.7777");
  BigFloat tiny = P("1e-600000000");
  EXPECT_FALSE(tiny.Text().empty());
  BigFloat big = P("1e600000000");
  EXPECT_EQ(big.GText().substr(0, 2), "1e");
}

}  // namespace
}  // namespace cty
