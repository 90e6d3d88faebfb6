// The numeric functions: rounding, sign, extremes, powers and parsing.
#include <cmath>
#include <string_view>

#include "base/strings.h"
#include "host/eval/functions_internal.h"

namespace host::functions {
namespace {

// `n` rounded up (ceil) or down (floor) to a whole number.
Out Round(const cty::BigFloat& n, bool up) {
  // Whole numbers must leave here, or the step below would turn ceil(3) into 4. Infinities have no
  // fraction to drop.
  if (n.IsInf() || n.IsInt()) return cty::NumberVal(n);
  cty::BigFloat t = n.Trunc();
  // Trunc goes toward zero, which is already right for ceil of a negative and floor of a positive
  // number; the other two cases need one more step. ceil(1.2) is 1 + 1, ceil(-1.2) stays -1,
  // floor(-1.2) is -1 - 1. The sign is taken from `n`, since `t` is 0 for 0.5.
  if (up ? n.Sign() > 0 : n.Sign() < 0) {
    const cty::BigFloat one = cty::BigFloat::FromInt64(1);
    auto r = up ? cty::BigFloat::Add(t, one) : cty::BigFloat::Sub(t, one);
    if (!r.ok()) return r.error();
    t = *r;
  }
  return cty::NumberVal(t);
}

// The greatest (max) or least (min) of `numbers`; the first of equals.
Out Extreme(const char* name, const Rest<cty::BigFloat>& numbers, bool greatest) {
  // This must come before `best` points at the first element.
  if (numbers.empty()) {
    return base::Error::New(base::Sprintf("Not enough function arguments; Function \"%s\" expects at least 1 argument(s).", name));
  }
  // Points into `numbers`, so no number is copied while searching. The strict comparisons below
  // leave `best` alone on a tie.
  const cty::BigFloat* best = &numbers[0];
  for (const auto& n : numbers) {
    const int cmp = n.Cmp(*best);
    if (greatest ? cmp > 0 : cmp < 0) best = &n;
  }
  return cty::NumberVal(*best);
}

// Reads an optional sign, then builds the number digit by digit: "ff" in base 16 goes 0, 15, 15 *
// 16 + 15 = 255. A sign alone, an empty text or a digit outside the base is an error.
Out ParseInt(const std::string& number, int64_t radix) {
  if (radix < 2 || radix > 62) return ArgError("base", "base must be a whole number between 2 and 62 inclusive");
  auto unparsable = [&] {
    return ArgError("number", base::Sprintf("cannot parse \"%s\" as a base %lld integer", number.c_str(), static_cast<long long>(radix)));
  };
  std::string_view t = number;
  const bool neg = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t.empty()) return unparsable();
  cty::BigFloat acc = cty::BigFloat::FromInt64(0);
  for (char c : t) {
    // Above base 36 case matters: a-z are 10 to 35 and A-Z are 36 to 61. The 99 for other
    // characters exceeds each permitted base, so the check below refuses them.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 36 : 99;
    // Up to base 36 both cases mean the same digit.
    if (radix <= 36 && c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    if (d >= radix) return unparsable();
    auto m = cty::BigFloat::MulPrec(acc, cty::BigFloat::FromInt64(radix), 512);
    if (!m.ok()) return m.error();
    auto r = cty::BigFloat::AddPrec(*m, cty::BigFloat::FromInt64(d), 512);
    if (!r.ok()) return r.error();
    acc = *r;
  }
  return cty::NumberVal(neg ? acc.Neg() : acc);
}

}  // namespace

// max and min share Extreme, as ceil and floor share Round; the name passed to Extreme appears in
// its error text.
Table<> NumberFunctions() {
  return {
      {"abs", Define({"num"}, [](const cty::BigFloat& n) { return cty::NumberVal(n.Abs()); })},
      {"ceil", Define({"num"}, [](const cty::BigFloat& n) { return Round(n, /*up=*/true); })},
      {"floor", Define({"num"}, [](const cty::BigFloat& n) { return Round(n, /*up=*/false); })},
      {"signum", Define({"num"}, [](const cty::BigFloat& n) { return cty::NumberIntVal(n.Sign()); })},
      {"max", Define({"numbers"}, [](const Rest<cty::BigFloat>& numbers) { return Extreme("max", numbers, /*greatest=*/true); })},
      {"min", Define({"numbers"}, [](const Rest<cty::BigFloat>& numbers) { return Extreme("min", numbers, /*greatest=*/false); })},
      {"pow", Define({"num", "power"}, [](const cty::BigFloat& num, const cty::BigFloat& power) -> Out {
         // Computed in double precision, so digits beyond a double are lost. A negative number to
         // a fractional power, such as -1 to 0.5, gives NaN and is refused; an infinite result is
         // passed on.
         double r = std::pow(num.ToDouble(), power.ToDouble());
         if (std::isnan(r)) return ArgError("power", "result is not a number");
         return cty::NumberFloatVal(r);
       })},
      {"parseint", Define({"number", "base"}, ParseInt)},
  };
}

}  // namespace host::functions
