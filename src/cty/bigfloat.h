// BigFloat: the arbitrary-precision binary floating-point number behind every
// cty number. It follows the model of Go's math/big.Float, which is what the
// host's value library uses, so that values parsed, computed and printed here
// agree bit for bit with the host's:
//
//   value = (-1)^neg × 0.mantissa × 2^exp, mantissa normalised (top bit 1),
//   at most `prec` significant bits, rounding to nearest, ties to even.
//
// Exactness: Add, Sub, Mul, Quo, Neg and the conversions from int64, uint64
// and double give the correctly rounded result at the result's precision
// (the larger of the operands' precisions), with the accuracy recorded.
// Parse reproduces Go's ParseFloat step by step (exact mantissa, powers of
// five computed with 64 extra bits, one final rounding), so even its rare
// double roundings for huge decimal exponents match. Digits beyond the
// 1200th significant digit are folded into one sticky digit, which can only
// differ from the exact result within 10^-1200 of a rounding boundary.
// Text and GoString print the shortest decimal that reads back to the same
// value at its precision, as Go's Text('f'/'g', -1).
//
// Thread safety: immutable after construction; copies are independent.
#ifndef OSTREL_CTY_BIGFLOAT_H_
#define OSTREL_CTY_BIGFLOAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cty {

class BigFloat {
 public:
  enum class Form : uint8_t { kZero, kFinite, kInf };
  enum class Accuracy : int8_t { kBelow = -1, kExact = 0, kAbove = 1 };
  // Go's rounding modes, kept for round trips of decoded numbers. All
  // arithmetic here rounds to nearest, ties to even.
  enum class Mode : uint8_t { kToNearestEven = 0, kToNearestAway, kToZero, kAwayFromZero, kToNegativeInf, kToPositiveInf };

  static constexpr uint32_t kParsePrec = 512;  // precision of parsed numbers
  // Largest precision accepted from outside input (Go allows 2^32-1; such
  // numbers would make every operation unbounded).
  static constexpr uint32_t kMaxPrec = 1u << 16;
  static constexpr int64_t kMinExp = INT32_MIN;
  static constexpr int64_t kMaxExp = INT32_MAX;

  // +0 with precision 0.
  BigFloat() = default;

  static BigFloat FromInt64(int64_t v);    // precision 64, exact
  static BigFloat FromUint64(uint64_t v);  // precision 64, exact
  // Precision 53, exact. NaN is refused.
  static base::Result<BigFloat> FromDouble(double v);
  static BigFloat Inf(bool negative);  // precision 0
  static BigFloat Zero(uint32_t prec, bool negative = false);

  // Parses a decimal number as Go's big.ParseFloat(text, 10, prec,
  // ToNearestEven): optional sign, digits with an optional point, optional
  // exponent ('e'/'E' decimal, 'p'/'P' binary); also "Inf"/"inf" with an
  // optional sign. The whole text must be consumed.
  static base::Result<BigFloat> Parse(std::string_view text, uint32_t prec = kParsePrec);

  // Builds a number from its parts (as they travel in Go's Float gob form):
  // `mantissa` is big-endian; value = 0.mantissa × 2^exp. Zero mantissa
  // bytes give zero. Fails on prec > kMaxPrec.
  static base::Result<BigFloat> FromParts(bool negative, Form form, uint32_t prec, Mode mode, Accuracy acc,
                                          int32_t exp, std::string_view mantissa_be);

  Form form() const { return form_; }
  bool negative() const { return neg_; }
  uint32_t prec() const { return prec_; }
  Mode mode() const { return mode_; }
  Accuracy accuracy() const { return acc_; }
  int32_t exp() const { return exp_; }
  // The mantissa, big-endian, left-aligned in `words` 64-bit words (Go's
  // layout); at least enough words to hold every significant bit.
  std::string MantissaBytes(size_t words) const;
  // Number of 64-bit words the significant bits need.
  size_t MantissaWords() const { return mant_.size(); }

  bool IsZero() const { return form_ == Form::kZero; }
  bool IsInf() const { return form_ == Form::kInf; }
  bool IsFinite() const { return form_ != Form::kInf; }
  // Whole number (zero counts; infinities do not).
  bool IsInt() const;
  // -1, 0, +1.
  int Sign() const;

  // Exact conversions: a value when the number is whole and in range.
  std::optional<int64_t> ToInt64() const;
  std::optional<uint64_t> ToUint64() const;
  // Nearest double (ties to even), with Go's accuracy: overflow gives ±Inf
  // with kBelow/kAbove, underflow ±0.
  double ToDouble(Accuracy* acc = nullptr) const;
  // Exact when the number is a double exactly.
  bool IsExactDouble() const;

  // -1, 0, +1; ignores precision.
  int Cmp(const BigFloat& other) const;
  int CmpAbs(const BigFloat& other) const;

  // Arithmetic at precision max(x.prec, y.prec), ties to even. NaN results
  // (Inf-Inf, 0×Inf, 0/0, Inf/Inf) are errors.
  static base::Result<BigFloat> Add(const BigFloat& x, const BigFloat& y);
  static base::Result<BigFloat> Sub(const BigFloat& x, const BigFloat& y);
  static base::Result<BigFloat> Mul(const BigFloat& x, const BigFloat& y);
  static base::Result<BigFloat> Quo(const BigFloat& x, const BigFloat& y);
  // The same at an explicit precision.
  static base::Result<BigFloat> AddPrec(const BigFloat& x, const BigFloat& y, uint32_t prec);
  static base::Result<BigFloat> MulPrec(const BigFloat& x, const BigFloat& y, uint32_t prec);
  static base::Result<BigFloat> QuoPrec(const BigFloat& x, const BigFloat& y, uint32_t prec);
  BigFloat Neg() const;
  BigFloat Abs() const;
  // Rounded to another precision.
  BigFloat WithPrec(uint32_t prec) const;
  // Truncated toward zero to a whole number, at the same precision.
  BigFloat Trunc() const;

  // Go's Text('f', -1): shortest plain decimal that reads back to this
  // value at its precision; "+Inf"/"-Inf". Numbers of astronomic size
  // (binary exponent beyond ±65536) print in exponent form.
  std::string Text() const;
  // Go's %v / Text('g', -1): shortest digits, exponent form for exponents
  // below -4 or from 21 digits... as Go ("1e+400", "9.223372036854775807e+18").
  std::string GText() const;

  friend bool operator==(const BigFloat& a, const BigFloat& b) { return a.Cmp(b) == 0; }

 private:
  using Nat = std::vector<uint64_t>;
  friend struct BigFloatOps;

  bool neg_ = false;
  Form form_ = Form::kZero;
  Mode mode_ = Mode::kToNearestEven;
  Accuracy acc_ = Accuracy::kExact;
  uint32_t prec_ = 0;
  int32_t exp_ = 0;
  // Significant bits as an odd integer M, little-endian words:
  // |value| = M × 2^(exp_ - bitlen(M)). Empty unless finite.
  Nat mant_;
};

}  // namespace cty

#endif  // OSTREL_CTY_BIGFLOAT_H_
