/*
 * Implements binary floating point with a precision carried by the value, on top of natural-number
 * arithmetic over vectors of 64-bit words, lowest word first. A finite value is an odd mantissa M
 * read as a fraction just below 1 and scaled by 2^exp_, which equals M × 2^(exp_ − BitLen(M)).
 * Arithmetic forms an exact magnitude, or a truncated one plus a sticky flag, and passes it to
 * BigFloatOps::Round, which rounds, strips trailing zero bits and applies the exponent limits.
 * Parsing reduces decimal text to m × 2^a × 5^b and ends in one of those operations. Printing
 * expands the value to decimal, shortens the digits as far as the precision allows and lays them
 * out; extreme exponents go through a logarithm instead.
 */
#include "cty/bigfloat.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/strings.h"

namespace cty {

namespace {

using Nat = std::vector<uint64_t>;
using u128 = unsigned __int128;

// Drops zero words from the top, so that zero is the empty vector and the last word of any other
// number is non-zero. BitLen and Cmp depend on this form, which is why the routines below
// normalize before they return.
void Norm(Nat& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

// Position of the highest set bit plus one: {0, 1} is 2^64 and gives 65. A zero top word would
// make the result too large, so the input must be normalized.
int64_t BitLen(const Nat& a) {
  if (a.empty()) return 0;
  return static_cast<int64_t>(a.size() - 1) * 64 + (64 - std::countl_zero(a.back()));
}

// Zero reports 0 trailing zeros, so shifting by the result is harmless for an empty number.
int64_t TrailingZeros(const Nat& a) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != 0) return static_cast<int64_t>(i) * 64 + std::countr_zero(a[i]);
  }
  return 0;
}

bool Bit(const Nat& a, int64_t i) {
  size_t w = static_cast<size_t>(i / 64);
  // The sign test is needed beside the range test: i = -1 divides to word 0 and would otherwise
  // pass.
  if (i < 0 || w >= a.size()) return false;
  return (a[w] >> (i % 64)) & 1;
}

// True when any of the low n bits is set.
bool AnyLowBits(const Nat& a, int64_t n) {
  if (n <= 0) return false;
  size_t full = static_cast<size_t>(n / 64);
  for (size_t i = 0; i < full && i < a.size(); ++i) {
    if (a[i] != 0) return true;
  }
  // The whole words are clear by now; only the low `rem` bits of the next one are left to test.
  // For n = 70 that is word 0 in full, then the mask 0x3f on word 1.
  int rem = static_cast<int>(n % 64);
  if (rem != 0 && full < a.size()) return (a[full] & ((uint64_t{1} << rem) - 1)) != 0;
  return false;
}

// Multiplies by 2^n; n must not be negative. The result gets one spare word for the bits pushed
// out of the top, which Norm removes when it stays empty.
Nat Shl(const Nat& a, int64_t n) {
  if (a.empty() || n == 0) return a;
  size_t words = static_cast<size_t>(n / 64);
  int bits = static_cast<int>(n % 64);
  Nat r(a.size() + words + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    r[i + words] |= a[i] << bits;
    // With bits == 0 the counterpart shift would be by 64, which is undefined for a 64-bit word,
    // so the case is skipped here and in Shr.
    if (bits != 0) r[i + words + 1] |= a[i] >> (64 - bits);
  }
  Norm(r);
  return r;
}

// Divides by 2^n, discarding the low bits. Callers that must round look at those bits first, with
// Bit and AnyLowBits.
Nat Shr(const Nat& a, int64_t n) {
  size_t words = static_cast<size_t>(n / 64);
  if (words >= a.size()) return {};
  int bits = static_cast<int>(n % 64);
  Nat r(a.size() - words, 0);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = a[i + words] >> bits;
    if (bits != 0 && i + words + 1 < a.size()) r[i] |= a[i + words + 1] << (64 - bits);
  }
  Norm(r);
  return r;
}

// The longer number is the larger one, which holds only for normalized operands; at equal length
// the highest differing word decides.
int Cmp(const Nat& a, const Nat& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Nat Add(const Nat& a, const Nat& b) {
  const Nat& x = a.size() >= b.size() ? a : b;
  const Nat& y = a.size() >= b.size() ? b : a;
  Nat r(x.size() + 1, 0);
  uint64_t carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    u128 s = static_cast<u128>(x[i]) + (i < y.size() ? y[i] : 0) + carry;
    r[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  r[x.size()] = carry;
  Norm(r);
  return r;
}

// REQUIRES: a >= b.
Nat Sub(const Nat& a, const Nat& b) {
  Nat r(a.size(), 0);
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t bi = i < b.size() ? b[i] : 0;
    uint64_t d = a[i] - bi - borrow;
    // A borrow arises either from the word difference itself or from taking the previous borrow
    // off a difference of zero. The subtraction above wraps modulo 2^64, which leaves the right
    // word in both cases.
    borrow = (a[i] < bi || (a[i] - bi) < borrow) ? 1 : 0;
    r[i] = d;
  }
  Norm(r);
  return r;
}

// Schoolbook multiplication, one row for each word of `a`.
Nat Mul(const Nat& a, const Nat& b) {
  if (a.empty() || b.empty()) return {};
  Nat r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // This cannot overflow: (2^64−1)² + 2 × (2^64−1) is exactly 2^128 − 1.
      u128 t = static_cast<u128>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    // No earlier row has reached this word, so the carry is stored rather than added.
    r[i + b.size()] = carry;
  }
  Norm(r);
  return r;
}

// Computes a = a × m + add in place. An empty `a` becomes just `add`, which lets Parse start from
// zero without a special case.
void MulAddSmall(Nat& a, uint64_t m, uint64_t add) {
  uint64_t carry = add;
  for (auto& w : a) {
    u128 t = static_cast<u128>(w) * m + carry;
    w = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  if (carry != 0) a.push_back(carry);
}

// Divides in place and returns the remainder. It works from the top word down; since `rem` stays
// below d, each partial quotient fits in 64 bits.
uint64_t DivSmall(Nat& a, uint64_t d) {
  u128 rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    u128 cur = (rem << 64) | a[i];
    a[i] = static_cast<uint64_t>(cur / d);
    rem = cur % d;
  }
  Norm(a);
  return static_cast<uint64_t>(rem);
}

// Long division, one quotient bit at a time. REQUIRES: b non-zero.
void DivMod(const Nat& a, const Nat& b, Nat* q, Nat* r) {
  // The outputs are cleared before the inputs are read, so q and r must not be the same objects as
  // a or b.
  q->clear();
  r->clear();
  if (Cmp(a, b) < 0) {
    *r = a;
    return;
  }
  // Lines up the top bits of b and a, then subtracts b at each lower position where it fits. For 7
  // / 2 the shift is 1: 7 − 4 leaves 3 and sets bit 1, 3 − 2 leaves 1 and sets bit 0, giving
  // quotient 3 and remainder 1.
  int64_t shift = BitLen(a) - BitLen(b);
  Nat d = Shl(b, shift);
  Nat rem = a;
  Nat quo(static_cast<size_t>(shift / 64 + 1), 0);
  for (int64_t i = shift; i >= 0; --i) {
    if (Cmp(rem, d) >= 0) {
      rem = Sub(rem, d);
      quo[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
    }
    d = Shr(d, 1);
  }
  Norm(quo);
  *q = std::move(quo);
  *r = std::move(rem);
}

Nat FromU64(uint64_t v) { return v == 0 ? Nat{} : Nat{v}; }

// Square and multiply: `base` runs through 5, 5², 5⁴ and so on, and is multiplied in where n has a
// bit set. The last squaring is skipped because it would be the largest and its result would go
// unused.
Nat Pow5Exact(uint64_t n) {
  Nat r{1};
  Nat base{5};
  while (n > 0) {
    if (n & 1) r = Mul(r, base);
    n >>= 1;
    if (n > 0) base = Mul(base, base);
  }
  return r;
}

// Decimal digits of a, no leading zeros ("" for zero); trailing zeros kept.
std::string DecimalDigits(Nat a) {
  std::string out;
  // The largest power of ten that fits in 64 bits, so one pass over the words yields 19 digits.
  constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
  while (!a.empty()) {
    uint64_t rem = DivSmall(a, kChunk);
    // Digits come out lowest first and every chunk is padded to 19, since zeros inside the number
    // count. The padding of the highest chunk ends up at the back, where it is stripped before the
    // reversal.
    for (int i = 0; i < 19; ++i) {
      out.push_back(static_cast<char>('0' + rem % 10));
      rem /= 10;
    }
  }
  while (!out.empty() && out.back() == '0') out.pop_back();  // leading zeros
  std::reverse(out.begin(), out.end());
  return out;
}

// A multiprecision decimal as Go's math/big uses for printing: digits
// without leading or trailing zeros and the position of the decimal point.
struct Decimal {
  std::string mant;
  // The value is 0.mant × 10^exp: mant "125" with exp 1 is 1.25, and with exp -1 it is 0.0125.
  // Zero has an empty mant and exp 0.
  int64_t exp = 0;

  // Positions outside the stored digits read as '0', so numbers of different length can be
  // compared digit by digit and the formatter can pad on both sides.
  char at(int64_t i) const { return i >= 0 && i < static_cast<int64_t>(mant.size()) ? mant[static_cast<size_t>(i)] : '0'; }

  void Trim() {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (mant.empty()) exp = 0;
  }
  bool ShouldRoundUp(size_t n) const {
    // A final '5' is an exact tie and goes to the even neighbour: keeping two digits, 125 becomes
    // 12 and 135 becomes 14. The test needs trailing zeros trimmed, or "50" would not be seen as a
    // tie.
    if (mant[n] == '5' && n + 1 == mant.size()) return n > 0 && ((mant[n - 1] - '0') & 1) != 0;
    return mant[n] >= '5';
  }
  // Keeps the first n digits, to nearest. An n outside the stored digits leaves the number as it
  // is, since there is nothing to cut.
  void Round(int64_t n) {
    if (n < 0 || n >= static_cast<int64_t>(mant.size())) return;
    if (ShouldRoundUp(static_cast<size_t>(n))) {
      RoundUp(n);
    } else {
      RoundDown(n);
    }
  }
  // Nines at the end of the kept part turn into zeros and are dropped, so 1996 cut to three digits
  // becomes "2". If only nines were kept, as in 996 cut to two, the result is "1" with the point
  // moved one place.
  void RoundUp(int64_t n) {
    if (n < 0 || n >= static_cast<int64_t>(mant.size())) return;
    while (n > 0 && mant[static_cast<size_t>(n - 1)] >= '9') --n;
    if (n == 0) {
      mant = "1";
      ++exp;
      return;
    }
    mant[static_cast<size_t>(n - 1)]++;
    mant.resize(static_cast<size_t>(n));
  }
  void RoundDown(int64_t n) {
    if (n < 0 || n >= static_cast<int64_t>(mant.size())) return;
    mant.resize(static_cast<size_t>(n));
    Trim();
  }
};

// The exact decimal of m × 2^shift.
Decimal MakeDecimal(Nat m, int64_t shift) {
  Decimal d;
  if (m.empty()) return d;
  if (shift < 0) {
    // Cancels common factors of two first, which keeps the power of five below as small as
    // possible.
    int64_t s = std::min(TrailingZeros(m), -shift);
    m = Shr(m, s);
    shift += s;
  }
  if (shift >= 0) {
    d.mant = DecimalDigits(Shl(m, shift));
    d.exp = static_cast<int64_t>(d.mant.size());
  } else {
    // m × 2^-k = m × 5^k / 10^k.
    int64_t k = -shift;
    // For m = 1 and k = 3 the digits are 5³ = 125 and exp is 3 − 3 = 0, which reads as 0.125.
    d.mant = DecimalDigits(Mul(m, Pow5Exact(static_cast<uint64_t>(k))));
    d.exp = static_cast<int64_t>(d.mant.size()) - k;
  }
  d.Trim();
  return d;
}

}  // namespace

// Internal operations with access to the representation.
struct BigFloatOps {
  // Rounds the exact magnitude m × 2^e (plus a sticky remainder when
  // `sticky`: the true magnitude lies strictly between m × 2^e and
  // (m+1) × 2^e) to prec bits, ties to even.
  static BigFloat Round(bool neg, Nat m, int64_t e, bool sticky, uint32_t prec) {
    BigFloat z;
    z.neg_ = neg;
    z.prec_ = prec;
    Norm(m);
    if (m.empty() && !sticky) {
      z.form_ = BigFloat::Form::kZero;
      z.acc_ = BigFloat::Accuracy::kExact;
      return z;
    }
    int64_t bl = BitLen(m);
    if (prec == 0) prec = 64;  // not reached for finite operands
    // A sticky remainder needs real bits below the rounding position, or it could not be told from
    // a tie. Widening to prec + 2 bits makes room for a half bit and one more.
    if (sticky && bl < static_cast<int64_t>(prec) + 2) {
      int64_t s = static_cast<int64_t>(prec) + 2 - bl;
      m = Shl(m, s);
      e -= s;
      bl += s;
    }
    bool inexact = sticky;
    bool up = false;
    if (bl > static_cast<int64_t>(prec)) {
      int64_t shift = bl - static_cast<int64_t>(prec);
      // `half` is the first bit cut off and `rest` tells whether anything lies below it. Rounding
      // 11 (1011) to 3 bits leaves 101 with half set and rest clear; that is a tie on an odd
      // value, so it goes up to 110, which is 12.
      bool half = Bit(m, shift - 1);
      bool rest = AnyLowBits(m, shift - 1) || sticky;
      m = Shr(m, shift);
      e += shift;
      inexact = half || rest;
      if (half && (rest || Bit(m, 0))) {
        up = true;
        m = Add(m, Nat{1});
        // Adding one may carry into a new bit, as when 1111 is cut to 3 bits: 111 + 1 = 1000. One
        // shift restores the width and loses nothing, because the low bit is zero.
        if (BitLen(m) > static_cast<int64_t>(prec)) {
          m = Shr(m, 1);
          ++e;
        }
      }
    }
    if (inexact) {
      bool above = up != neg;  // magnitude up on a positive number: above
      z.acc_ = above ? BigFloat::Accuracy::kAbove : BigFloat::Accuracy::kBelow;
    }
    // Makes the mantissa odd. IsInt and the power-of-two tests rely on that, and equal values then
    // share one representation.
    int64_t tz = TrailingZeros(m);
    m = Shr(m, tz);
    e += tz;
    // The exponent is checked only after rounding, since a carry can raise it. Values beyond the
    // range turn into a signed infinity or zero with the accuracy set to match, not into an error.
    int64_t gexp = e + BitLen(m);
    if (gexp > BigFloat::kMaxExp) {
      z.form_ = BigFloat::Form::kInf;
      z.acc_ = neg ? BigFloat::Accuracy::kBelow : BigFloat::Accuracy::kAbove;
      return z;
    }
    if (gexp < BigFloat::kMinExp) {
      z.form_ = BigFloat::Form::kZero;
      z.acc_ = neg ? BigFloat::Accuracy::kAbove : BigFloat::Accuracy::kBelow;
      return z;
    }
    z.form_ = BigFloat::Form::kFinite;
    z.exp_ = static_cast<int32_t>(gexp);
    z.mant_ = std::move(m);
    return z;
  }

  // Exponent of the least significant bit of a finite x.
  static int64_t LsbExp(const BigFloat& x) { return static_cast<int64_t>(x.exp_) - BitLen(x.mant_); }

  // Serves both addition and subtraction; negate_y flips the sign of y up front, so the rest deals
  // with sums only. Zeros and infinities are settled first because they have no mantissa to align.
  static base::Result<BigFloat> AddSigned(const BigFloat& x, const BigFloat& y, bool negate_y, uint32_t prec) {
    bool yneg = y.neg_ != negate_y;
    if (x.form_ == BigFloat::Form::kInf || y.form_ == BigFloat::Form::kInf) {
      if (x.form_ == BigFloat::Form::kInf && y.form_ == BigFloat::Form::kInf && x.neg_ != yneg) {
        return base::Error::New("addition or subtraction of infinities with opposite signs");
      }
      BigFloat z = x.form_ == BigFloat::Form::kInf ? x : y;
      if (x.form_ != BigFloat::Form::kInf) z.neg_ = yneg;
      z.prec_ = prec;
      z.acc_ = BigFloat::Accuracy::kExact;
      return z;
    }
    if (x.form_ == BigFloat::Form::kZero && y.form_ == BigFloat::Form::kZero) {
      // The sum of two zeros is negative only when both are; an exact cancellation of finite
      // values further down gives a positive zero.
      BigFloat z = BigFloat::Zero(prec, x.neg_ && yneg);
      return z;
    }
    if (x.form_ == BigFloat::Form::kZero) {
      BigFloat r = Round(yneg, y.mant_, LsbExp(y), false, prec);
      return r;
    }
    if (y.form_ == BigFloat::Form::kZero) return Round(x.neg_, x.mant_, LsbExp(x), false, prec);

    // Order by magnitude: a is the larger.
    const BigFloat* a = &x;
    const BigFloat* b = &y;
    bool aneg = x.neg_, bneg = yneg;
    if (x.CmpAbs(y) < 0) {
      std::swap(a, b);
      std::swap(aneg, bneg);
    }
    int64_t ea = LsbExp(*a), eb = LsbExp(*b);
    // When b lies wholly below a's rounding position it only acts as a
    // sticky bit; aligning exactly could need unbounded memory.
    int64_t guard = static_cast<int64_t>(prec) + 4;
    if (static_cast<int64_t>(a->exp_) - static_cast<int64_t>(b->exp_) > guard + 2) {
      int64_t grow = std::max<int64_t>(0, guard - BitLen(a->mant_));
      Nat m = Shl(a->mant_, grow);
      int64_t e = ea - grow;
      if (aneg == bneg) return Round(aneg, m, e, true, prec);
      // With opposite signs the true magnitude is below m, while Round's sticky flag can only mean
      // slightly more than its argument, so one unit is taken off first.
      m = Sub(m, Nat{1});
      return Round(aneg, m, e, true, prec);
    }
    // Both mantissas are shifted to the lower of the two last-bit exponents, after which they add
    // or subtract as whole numbers without loss.
    int64_t e = std::min(ea, eb);
    Nat ma = Shl(a->mant_, ea - e);
    Nat mb = Shl(b->mant_, eb - e);
    if (aneg == bneg) return Round(aneg, Add(ma, mb), e, false, prec);
    int c = Cmp(ma, mb);
    if (c == 0) return BigFloat::Zero(prec, false);
    return Round(aneg, Sub(ma, mb), e, false, prec);
  }

  // The product of the mantissas is exact and their last-bit exponents add up, so the single
  // rounding is in Round. 3 × 0.5 is 3 × 1 at exponent 0 + (−1), or 1.5.
  static base::Result<BigFloat> MulImpl(const BigFloat& x, const BigFloat& y, uint32_t prec) {
    bool neg = x.neg_ != y.neg_;
    if (x.form_ == BigFloat::Form::kInf || y.form_ == BigFloat::Form::kInf) {
      if (x.form_ == BigFloat::Form::kZero || y.form_ == BigFloat::Form::kZero) {
        return base::Error::New("multiplication of zero with infinity");
      }
      BigFloat z = BigFloat::Inf(neg);
      z.prec_ = prec;
      return z;
    }
    if (x.form_ == BigFloat::Form::kZero || y.form_ == BigFloat::Form::kZero) return BigFloat::Zero(prec, neg);
    return Round(neg, Mul(x.mant_, y.mant_), LsbExp(x) + LsbExp(y), false, prec);
  }

  static base::Result<BigFloat> QuoImpl(const BigFloat& x, const BigFloat& y, uint32_t prec) {
    bool neg = x.neg_ != y.neg_;
    if (x.form_ == BigFloat::Form::kInf || y.form_ == BigFloat::Form::kInf) {
      if (x.form_ == BigFloat::Form::kInf && y.form_ == BigFloat::Form::kInf) {
        return base::Error::New("division of infinity by infinity");
      }
      if (x.form_ == BigFloat::Form::kInf) {
        BigFloat z = BigFloat::Inf(neg);
        z.prec_ = prec;
        return z;
      }
      return BigFloat::Zero(prec, neg);
    }
    if (y.form_ == BigFloat::Form::kZero) {
      if (x.form_ == BigFloat::Form::kZero) return base::Error::New("division of zero by zero");
      BigFloat z = BigFloat::Inf(neg);
      z.prec_ = prec;
      return z;
    }
    if (x.form_ == BigFloat::Form::kZero) return BigFloat::Zero(prec, neg);
    // Quotient with at least prec+2 bits; the remainder is the sticky bit.
    int64_t s = static_cast<int64_t>(prec) + 2 + BitLen(y.mant_) - BitLen(x.mant_);
    // A dividend already long enough is not shortened, since that would lose bits the remainder
    // has to account for.
    if (s < 0) s = 0;
    Nat q, r;
    // For 1 / 3 at 4 bits, s is 7 and 128 / 3 gives 42 remainder 2. Round cuts 101010 to 1010,
    // sees the half bit and the sticky remainder, and goes up to 11 × 2^-5 = 0.34375.
    DivMod(Shl(x.mant_, s), y.mant_, &q, &r);
    return Round(neg, q, LsbExp(x) - s - LsbExp(y), !r.empty(), prec);
  }

  static BigFloat FromNat(bool neg, Nat m, int64_t e, uint32_t prec) { return Round(neg, std::move(m), e, false, prec); }

  // Go's pow5 for precision-`prec` z: exact up to 5^27, then binary
  // powering with a factor kept at prec+64 bits.
  static BigFloat Pow5(uint64_t n, uint32_t prec) {
    static const uint64_t kPow5[28] = {
        1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull, 1953125ull,
        9765625ull, 48828125ull, 244140625ull, 1220703125ull, 6103515625ull, 30517578125ull,
        152587890625ull, 762939453125ull, 3814697265625ull, 19073486328125ull, 95367431640625ull,
        476837158203125ull, 2384185791015625ull, 11920928955078125ull, 59604644775390625ull,
        298023223876953125ull, 1490116119384765625ull, 7450580596923828125ull};
    // The largest table entry needs 63 bits. Parse asks for 64 bits more than its own precision,
    // so these values reach it unrounded.
    if (n <= 27) return FromNat(false, FromU64(kPow5[n]), 0, prec);
    BigFloat z = FromNat(false, FromU64(kPow5[27]), 0, prec);
    n -= 27;
    BigFloat f = FromNat(false, Nat{5}, 0, prec + 64);
    while (n > 0) {
      // value() is sound here: multiplication fails only for zero times infinity, and neither
      // factor can become zero.
      if (n & 1) z = MulImpl(z, f, prec).value();
      f = MulImpl(f, f, prec + 64).value();
      n >>= 1;
    }
    return z;
  }
};

BigFloat BigFloat::FromInt64(int64_t v) {
  bool neg = v < 0;
  // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 2^63 has no int64_t
  // form.
  uint64_t mag = neg ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  BigFloat z = BigFloatOps::FromNat(neg, FromU64(mag), 0, 64);
  return z;
}

BigFloat BigFloat::FromUint64(uint64_t v) { return BigFloatOps::FromNat(false, FromU64(v), 0, 64); }

base::Result<BigFloat> BigFloat::FromDouble(double v) {
  if (std::isnan(v)) return base::Error::New("NaN is not a number");
  if (std::isinf(v)) {
    BigFloat z = Inf(v < 0);
    z.prec_ = 53;
    return z;
  }
  bool neg = std::signbit(v);
  if (v == 0) return Zero(53, neg);
  int e = 0;
  double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  // A double has at most 53 significant bits, so m × 2^64 is a whole number below 2^64 and the
  // conversion is exact. For 1.5, m is 0.75 and e is 1, giving 0.75 × 2^64 × 2^(1−64).
  uint64_t mi = static_cast<uint64_t>(std::ldexp(m, 64));
  return BigFloatOps::FromNat(neg, FromU64(mi), static_cast<int64_t>(e) - 64, 53);
}

BigFloat BigFloat::Inf(bool negative) {
  BigFloat z;
  z.form_ = Form::kInf;
  z.neg_ = negative;
  return z;
}

BigFloat BigFloat::Zero(uint32_t prec, bool negative) {
  BigFloat z;
  z.prec_ = prec;
  z.neg_ = negative;
  return z;
}

// Reads an optional sign, digits with an optional point, and an optional exponent: e for powers of
// ten, p for powers of two. The whole string must be consumed; blanks, separators or a second
// point make it fail.
base::Result<BigFloat> BigFloat::Parse(std::string_view s, uint32_t prec) {
  auto fail = [&](const char* why) { return base::Error::New(why); };
  if (s.size() == 4 && (s[0] == '+' || s[0] == '-') && (s.substr(1) == "Inf" || s.substr(1) == "inf")) {
    BigFloat z = Inf(s[0] == '-');
    z.prec_ = prec;
    return z;
  }
  if (s == "Inf" || s == "inf") {
    BigFloat z = Inf(false);
    z.prec_ = prec;
    return z;
  }
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // A plain whole number of up to 19 digits, the usual literal: the steps
  // below without the digit string, to the same result.
  if (s.size() > i && s.size() - i <= 19 &&
      std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Nineteen digits stay below 10^19 and so below 2^64; v cannot overflow.
    uint64_t v = 0;
    for (size_t k = i; k < s.size(); ++k) v = v * 10 + static_cast<uint64_t>(s[k] - '0');
    if (v == 0) return Zero(prec, neg);
    const int tz = std::countr_zero(v);
    if (prec < 64) return BigFloatOps::Round(neg, Nat{v >> tz}, tz, false, prec);
    // Exact: the odd part is the mantissa, as rounding would leave it.
    BigFloat z;
    z.neg_ = neg;
    z.prec_ = prec;
    z.form_ = Form::kFinite;
    // The exponent is the bit width of v: 12 is stored as mantissa 3 with exponent 2 + 2 = 4, and
    // 3 × 2^(4−2) is 12 again.
    z.exp_ = tz + std::bit_width(v >> tz);
    z.mant_ = Nat{v >> tz};
    return z;
  }
  // Mantissa digits. Significant digits beyond kMaxDigits are folded into
  // one sticky digit.
  constexpr size_t kMaxDigits = 1200;
  std::string digits;
  int64_t frac = 0;      // digits after the point that were kept or dropped
  int64_t dropped = 0;   // integer-part digits dropped
  bool sticky = false;
  bool seen_point = false, any_digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (seen_point) break;
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any_digit = true;
    // Leading zeros are not stored, but those after the point still shift the scale: 0.05 becomes
    // digits "5" with frac 2.
    if (digits.empty() && c == '0') {
      if (seen_point) ++frac;
      continue;
    }
    if (digits.size() < kMaxDigits) {
      digits.push_back(c);
      if (seen_point) ++frac;
    } else {
      // A dropped digit before the point raises the decimal exponent by one; a dropped digit after
      // it leaves the scale alone.
      if (c != '0') sticky = true;
      if (!seen_point) ++dropped;
    }
  }
  if (!any_digit) return fail("number has no digits");
  // The digits are read as one whole number times 10^exp10: 12.50 is 1250 × 10^-2.
  int64_t exp10 = dropped - frac;
  int64_t exp2 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'p' || s[i] == 'P')) {
    bool binary = s[i] == 'p' || s[i] == 'P';
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    size_t start = i;
    int64_t ev = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tested before the multiplication, so ev × 10 + 9 stays within int64_t.
      if (ev > (INT64_MAX - 9) / 10) return fail("exponent out of range");
      ev = ev * 10 + (s[i] - '0');
    }
    if (i == start) return fail("exponent has no digits");
    if (eneg) ev = -ev;
    if (binary) {
      exp2 += ev;
    } else {
      if ((ev > 0 && exp10 > INT64_MAX / 4 - ev) || (ev < 0 && exp10 < INT64_MIN / 4 - ev)) return fail("exponent out of range");
      exp10 += ev;
    }
  }
  if (i != s.size()) return fail("expected end of string");
  // The extra 1 puts the value strictly above the kept digits, so a long input just past a tie is
  // not taken for the tie itself.
  if (sticky) {
    digits.push_back('1');
    exp10 -= 1;
  }
  if (digits.empty()) return Zero(prec, neg);
  Nat m;
  for (size_t k = 0; k < digits.size(); k += 19) {
    size_t n = std::min<size_t>(19, digits.size() - k);
    uint64_t chunk = 0, scale = 1;
    for (size_t j = 0; j < n; ++j) {
      chunk = chunk * 10 + static_cast<uint64_t>(digits[k + j] - '0');
      scale *= 10;
    }
    // Up to 19 digits are folded in at once; both the chunk and the scale, at most 10^19, fit in
    // 64 bits.
    MulAddSmall(m, scale, chunk);
    Norm(m);
  }
  // value = m × 10^exp10 × 2^exp2 = m × 2^(exp10+exp2) × 5^exp10
  int64_t e2 = exp2 + exp10;
  int64_t gexp = e2 + BitLen(m);
  // Must come before the exponent is narrowed to 32 bits. It covers the value without its power of
  // five; the final operation can still end in infinity or zero through Round.
  if (gexp < kMinExp || gexp > kMaxExp) return fail("exponent overflow");
  BigFloat z;
  z.neg_ = neg;
  z.prec_ = prec;
  z.form_ = Form::kFinite;
  // Keep the exact mantissa unrounded for the power-of-five step.
  Nat odd = Shr(m, TrailingZeros(m));
  int64_t tz = TrailingZeros(m);
  z.mant_ = odd;
  z.exp_ = static_cast<int32_t>(e2 + tz + BitLen(odd));
  if (exp10 == 0) return BigFloatOps::Round(neg, odd, e2 + tz, false, prec);
  // The power of five carries 64 bits beyond the target so that its own rounding errors stay far
  // below the last bit of the result. For "0.1", z is 1 × 2^-1 and p is 5, and 0.5 / 5 is the
  // value.
  BigFloat p = BigFloatOps::Pow5(static_cast<uint64_t>(exp10 < 0 ? -exp10 : exp10), prec + 64);
  if (exp10 < 0) return BigFloatOps::QuoImpl(z, p, prec);
  return BigFloatOps::MulImpl(z, p, prec);
}

// Rebuilds a number from its stored parts. The mantissa bytes, highest first, are a binary
// fraction scaled by 2^exp: the single byte 0xC0 with exp 2 is 0.75 × 4 = 3.
base::Result<BigFloat> BigFloat::FromParts(bool negative, Form form, uint32_t prec, Mode mode, Accuracy acc,
                                           int32_t exp, std::string_view mantissa_be) {
  if (prec > kMaxPrec) return base::Error::New(base::Sprintf("number precision %u is too large", prec));
  BigFloat z;
  z.neg_ = negative;
  z.prec_ = prec;
  z.mode_ = mode;
  if (form != Form::kFinite) {
    z.form_ = form;
    z.acc_ = acc;
    return z;
  }
  Nat m((mantissa_be.size() + 7) / 8, 0);
  for (size_t i = 0; i < mantissa_be.size(); ++i) {
    size_t bitpos = (mantissa_be.size() - 1 - i) * 8;
    m[bitpos / 64] |= static_cast<uint64_t>(static_cast<uint8_t>(mantissa_be[i])) << (bitpos % 64);
  }
  Norm(m);
  if (m.empty()) {
    z.form_ = Form::kZero;
    z.acc_ = acc;
    return z;
  }
  // Measured from the full byte length, so leading zero bits in the input are allowed; Round works
  // out the normalized exponent.
  int64_t lsb = static_cast<int64_t>(exp) - static_cast<int64_t>(mantissa_be.size()) * 8;
  // A precision of 0 is rounded at 64 bits but stored as 0.
  BigFloat r = BigFloatOps::Round(negative, m, lsb, false, prec == 0 ? 64 : prec);
  r.prec_ = prec;
  r.mode_ = mode;
  // The accuracy passed in survives only if nothing was lost here; otherwise the rounding just
  // done decides.
  if (r.acc_ == Accuracy::kExact) r.acc_ = acc;
  return r;
}

// Writes the mantissa with its top bit leading, in the layout FromParts reads. `words` is a
// minimum: a longer mantissa extends the output instead of being cut. Mantissa 3 in one word gives
// 0xC0 and seven zero bytes. Zero and infinity have no bytes.
std::string BigFloat::MantissaBytes(size_t words) const {
  if (form_ != Form::kFinite) return std::string();
  words = std::max(words, mant_.size());
  // Left-align M in `words` words.
  Nat aligned = Shl(mant_, static_cast<int64_t>(words) * 64 - BitLen(mant_));
  aligned.resize(words, 0);
  std::string out;
  out.reserve(words * 8);
  for (size_t i = words; i-- > 0;) {
    for (int b = 7; b >= 0; --b) out.push_back(static_cast<char>((aligned[i] >> (b * 8)) & 0xff));
  }
  return out;
}

bool BigFloat::IsInt() const {
  if (form_ != Form::kFinite) return form_ == Form::kZero;
  if (exp_ <= 0) return false;
  // Since the mantissa is odd, its last bit is worth at least 1 exactly when exp_ covers all its
  // bits. 1.5 has mantissa 3 (2 bits) and exp_ 1, so it is no integer.
  return BitLen(mant_) <= exp_;
}

int BigFloat::Sign() const {
  if (form_ == Form::kZero) return 0;
  return neg_ ? -1 : 1;
}

std::optional<int64_t> BigFloat::ToInt64() const {
  if (form_ == Form::kZero) return 0;
  if (!IsInt()) return std::nullopt;
  // Rejecting large exponents first keeps the shift below from building a huge number.
  if (exp_ > 64) return std::nullopt;
  Nat v = Shl(mant_, exp_ - BitLen(mant_));
  uint64_t mag = v.empty() ? 0 : v[0];
  if (v.size() > 1) return std::nullopt;
  if (neg_) {
    // A magnitude of exactly 2^63 is allowed on the negative side only, where it is INT64_MIN.
    if (mag > (uint64_t{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(~mag + 1);
  }
  if (mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::optional<uint64_t> BigFloat::ToUint64() const {
  if (form_ == Form::kZero) return 0;
  if (!IsInt() || neg_) return std::nullopt;
  if (exp_ > 64) return std::nullopt;
  Nat v = Shl(mant_, exp_ - BitLen(mant_));
  if (v.size() > 1) return std::nullopt;
  return v.empty() ? 0 : v[0];
}

double BigFloat::ToDouble(Accuracy* acc) const {
  Accuracy dummy;
  if (acc == nullptr) acc = &dummy;
  *acc = Accuracy::kExact;
  if (form_ == Form::kZero) return neg_ ? -0.0 : 0.0;
  if (form_ == Form::kInf) return neg_ ? -HUGE_VAL : HUGE_VAL;
  constexpr int64_t kMbits = 52, kEmin = -1022, kEmax = 1023;
  int64_t e = static_cast<int64_t>(exp_) - 1;
  int64_t p = kMbits + 1;
  if (e < kEmin) {
    // Below the normal range a double loses one bit of precision per binary step: at e = -1074 one
    // bit is left, and at -1075 none.
    p = kMbits + 1 - kEmin + e;
    // m = 0.5 exactly when M is a power of two.
    bool exactly_half = BitLen(mant_) == 1;
    // Under half of the smallest subnormal the result is zero, and so is exactly half, the tie
    // going to even. Anything above half, with p == 0, becomes 2^-1074 below.
    if (p < 0 || (p == 0 && exactly_half)) {
      *acc = neg_ ? Accuracy::kAbove : Accuracy::kBelow;
      return neg_ ? -0.0 : 0.0;
    }
    if (p == 0) {
      *acc = neg_ ? Accuracy::kBelow : Accuracy::kAbove;
      double d = std::ldexp(1.0, -1074);
      return neg_ ? -d : d;
    }
  }
  // Rounding straight to the bits the target can hold makes the later ldexp exact, so the value is
  // not rounded twice.
  BigFloat r = BigFloatOps::Round(neg_, mant_, BigFloatOps::LsbExp(*this), false, static_cast<uint32_t>(p));
  *acc = r.acc_;
  // Rounding up can carry a value just under 2^1024 past the largest double, so the exponent is
  // tested on the rounded number.
  if (r.form_ == Form::kInf || static_cast<int64_t>(r.exp_) - 1 > kEmax) {
    *acc = neg_ ? Accuracy::kBelow : Accuracy::kAbove;
    return neg_ ? -HUGE_VAL : HUGE_VAL;
  }
  uint64_t m = r.mant_.empty() ? 0 : r.mant_[0];
  double d = std::ldexp(static_cast<double>(m), static_cast<int>(BigFloatOps::LsbExp(r)));
  return neg_ ? -d : d;
}

bool BigFloat::IsExactDouble() const {
  if (form_ != Form::kFinite) return true;
  Accuracy acc;
  ToDouble(&acc);
  return acc == Accuracy::kExact;
}

// Orders zero, finite and infinite first, then exponents, then mantissas aligned at their top bit.
// 5 (101) and 6 (11) both have exponent 3, so 11 is widened to 110 before the comparison.
int BigFloat::CmpAbs(const BigFloat& o) const {
  auto rank = [](const BigFloat& v) { return v.form_ == Form::kZero ? 0 : v.form_ == Form::kFinite ? 1 : 2; };
  int ra = rank(*this), rb = rank(o);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra != 1) return 0;
  if (exp_ != o.exp_) return exp_ < o.exp_ ? -1 : 1;
  int64_t la = BitLen(mant_), lb = BitLen(o.mant_);
  Nat a = la < lb ? Shl(mant_, lb - la) : mant_;
  Nat b = lb < la ? Shl(o.mant_, la - lb) : o.mant_;
  return cty::Cmp(a, b);
}

// Both zeros compare equal because Sign ignores their sign bit. For two negative numbers the order
// of the magnitudes is reversed.
int BigFloat::Cmp(const BigFloat& o) const {
  int sa = Sign(), sb = o.Sign();
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int c = CmpAbs(o);
  return sa < 0 ? -c : c;
}

// The result takes the larger of the two precisions here and in the three operations below; the
// Prec variants let the caller choose.
base::Result<BigFloat> BigFloat::Add(const BigFloat& x, const BigFloat& y) {
  return BigFloatOps::AddSigned(x, y, false, std::max(x.prec_, y.prec_));
}
base::Result<BigFloat> BigFloat::Sub(const BigFloat& x, const BigFloat& y) {
  return BigFloatOps::AddSigned(x, y, true, std::max(x.prec_, y.prec_));
}
base::Result<BigFloat> BigFloat::Mul(const BigFloat& x, const BigFloat& y) {
  return BigFloatOps::MulImpl(x, y, std::max(x.prec_, y.prec_));
}
base::Result<BigFloat> BigFloat::Quo(const BigFloat& x, const BigFloat& y) {
  return BigFloatOps::QuoImpl(x, y, std::max(x.prec_, y.prec_));
}
base::Result<BigFloat> BigFloat::AddPrec(const BigFloat& x, const BigFloat& y, uint32_t prec) {
  return BigFloatOps::AddSigned(x, y, false, prec);
}
base::Result<BigFloat> BigFloat::MulPrec(const BigFloat& x, const BigFloat& y, uint32_t prec) {
  return BigFloatOps::MulImpl(x, y, prec);
}
base::Result<BigFloat> BigFloat::QuoPrec(const BigFloat& x, const BigFloat& y, uint32_t prec) {
  return BigFloatOps::QuoImpl(x, y, prec);
}

BigFloat BigFloat::Neg() const {
  BigFloat z = *this;
  z.neg_ = !neg_;
  // A value rounded below its true one lies above it once both are negated. This needs kBelow and
  // kAbove to be opposite numbers and kExact to be 0.
  z.acc_ = static_cast<Accuracy>(-static_cast<int>(acc_));
  return z;
}

BigFloat BigFloat::Abs() const {
  BigFloat z = *this;
  z.neg_ = false;
  return z;
}

BigFloat BigFloat::WithPrec(uint32_t prec) const {
  if (form_ != Form::kFinite) {
    BigFloat z = *this;
    z.prec_ = prec;
    return z;
  }
  BigFloat z = BigFloatOps::Round(neg_, mant_, BigFloatOps::LsbExp(*this), false, prec == 0 ? 64 : prec);
  z.prec_ = prec;
  return z;
}

BigFloat BigFloat::Trunc() const {
  if (form_ != Form::kFinite || IsInt()) return *this;
  if (exp_ <= 0) return Zero(prec_, neg_);
  // The bits beyond exp_ are the fraction. -2.5 has mantissa 101 and exp_ 2, so one bit is cut,
  // leaving -2: the result moves toward zero.
  Nat m = Shr(mant_, BitLen(mant_) - exp_);
  BigFloat z = BigFloatOps::Round(neg_, m, 0, false, prec_);
  return z;
}

namespace {

// The shortest digits of d that read back to x, chosen as Go's math/big
// chooses them (ties and bounds alike), except below powers of two.
void RoundShortest(Decimal& d, const Nat& mant_odd, int64_t gexp, uint32_t prec) {
  if (d.mant.empty()) return;
  // mantissa with prec+1 bits whose lsb is half an ulp.
  int64_t bl = BitLen(mant_odd);
  int64_t s = bl - (static_cast<int64_t>(prec) + 1);
  Nat mant = s < 0 ? Shl(mant_odd, -s) : Shr(mant_odd, s);
  int64_t exp = gexp - bl + s;
  // Just below a power of two the neighbours are twice as dense, so the
  // lower bound is a quarter ulp away; taking half an ulp there would let
  // the shortest digits read back as the neighbour below.
  Decimal lower = BitLen(mant_odd) == 1 ? MakeDecimal(Sub(Shl(mant, 1), Nat{1}), exp - 1)
                                        : MakeDecimal(Sub(mant, Nat{1}), exp);
  Decimal upper = MakeDecimal(Add(mant, Nat{1}), exp);
  // Bit 1 of `mant` is the last bit of the prec-bit mantissa. When it is even, a decimal lying
  // exactly on a bound reads back to x by the ties-to-even rule, so the bounds themselves may be
  // used.
  bool inclusive = !Bit(mant, 1);
  for (size_t i = 0; i < d.mant.size(); ++i) {
    char m = d.mant[i];
    char l = lower.at(static_cast<int64_t>(i));
    char u = upper.at(static_cast<int64_t>(i));
    // Cutting after this digit stays above the lower bound once the digits differ, or hits that
    // bound exactly where this is allowed. For 0.1 at 53 bits the lower bound starts with 9 and x
    // with 1, so a single digit is enough.
    bool okdown = l != m || (inclusive && i + 1 == lower.mant.size());
    // Going up one at this digit must not pass the upper bound: the bound is usable, or the digits
    // are more than one apart, or the bound has further digits behind.
    bool okup = m != u && (inclusive || m + 1 < u || i + 1 < upper.mant.size());
    if (okdown && okup) {
      d.Round(static_cast<int64_t>(i + 1));
      return;
    }
    if (okdown) {
      d.RoundDown(static_cast<int64_t>(i + 1));
      return;
    }
    if (okup) {
      d.RoundUp(static_cast<int64_t>(i + 1));
      return;
    }
  }
}

std::string FmtF(int64_t prec, const Decimal& d) {
  std::string buf;
  if (d.exp > 0) {
    int64_t m = std::min<int64_t>(static_cast<int64_t>(d.mant.size()), d.exp);
    buf.append(d.mant, 0, static_cast<size_t>(m));
    for (; m < d.exp; ++m) buf.push_back('0');
  } else {
    buf.push_back('0');
  }
  if (prec > 0) {
    buf.push_back('.');
    // at() supplies zeros on both sides: mant "5" with exp -1 and prec 2 reads positions -1 and 0,
    // which gives 0.05.
    for (int64_t i = 0; i < prec; ++i) buf.push_back(d.at(d.exp + i));
  }
  return buf;
}

// One digit, `prec` digits after the point, and an exponent of at least two digits. Mant "125"
// with exp 8 and prec 2 prints 1.25e+07; the exponent is one less because the mantissa is read as
// 0.125.
std::string FmtE(int64_t prec, const Decimal& d) {
  std::string buf;
  buf.push_back(d.mant.empty() ? '0' : d.mant[0]);
  if (prec > 0) {
    buf.push_back('.');
    int64_t i = 1;
    int64_t m = std::min<int64_t>(static_cast<int64_t>(d.mant.size()), prec + 1);
    if (i < m) {
      buf.append(d.mant, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; ++i) buf.push_back('0');
  }
  buf.push_back('e');
  int64_t exp = d.mant.empty() ? 0 : d.exp - 1;
  buf.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) buf.push_back('0');
  buf += std::to_string(exp);
  return buf;
}

// Largest binary exponent, either way, that is expanded exactly. At this bound a whole number
// already has about 19,700 digits.
constexpr int64_t kMaxExactTextExp = 65536;

}  // namespace

std::string BigFloat::Text() const {
  std::string sign = neg_ ? "-" : "";
  if (form_ == Form::kInf) return neg_ ? "-Inf" : "+Inf";
  if (form_ == Form::kZero) return sign + "0";
  // GText adds its own sign, so it is cut off before this one is put in front. The result is then
  // approximate and in exponent form.
  if (exp_ > kMaxExactTextExp || exp_ < -kMaxExactTextExp) return sign + GText().substr(neg_ ? 1 : 0);
  Decimal d = MakeDecimal(mant_, BigFloatOps::LsbExp(*this));
  RoundShortest(d, mant_, exp_, prec_);
  int64_t prec = std::max<int64_t>(static_cast<int64_t>(d.mant.size()) - d.exp, 0);
  return sign + FmtF(prec, d);
}

std::string BigFloat::GText() const {
  std::string sign = neg_ ? "-" : "";
  if (form_ == Form::kInf) return neg_ ? "-Inf" : "+Inf";
  if (form_ == Form::kZero) return sign + "0";
  Decimal d;
  if (exp_ > kMaxExactTextExp || exp_ < -kMaxExactTextExp) {
    // Seventeen significant digits from a double-precision logarithm.
    size_t n = std::min<size_t>(mant_.size(), 2);
    double top = 0;
    // The top two words hold more bits than a double keeps; the words below them are accounted for
    // only by their bit count, in low_bits.
    for (size_t i = 0; i < n; ++i) top = top * 18446744073709551616.0 + static_cast<double>(mant_[mant_.size() - 1 - i]);
    int64_t low_bits = static_cast<int64_t>(mant_.size() - n) * 64;
    double log10v = std::log10(top) + static_cast<double>(low_bits + static_cast<int64_t>(exp_) - BitLen(mant_)) * std::log10(2.0);
    double k = std::floor(log10v);
    double frac = std::pow(10.0, log10v - k);
    std::string digits = base::Sprintf("%.16e", frac);
    Decimal a;
    for (char c : digits) {
      if (c == 'e') break;
      if (c >= '0' && c <= '9') a.mant.push_back(c);
    }
    // The logarithm gives one digit before the point, while Decimal puts the point before the
    // first digit, hence the extra one.
    a.exp = static_cast<int64_t>(k) + 1;
    a.Trim();
    d = a;
  } else {
    d = MakeDecimal(mant_, BigFloatOps::LsbExp(*this));
    RoundShortest(d, mant_, exp_, prec_);
  }
  int64_t prec = static_cast<int64_t>(d.mant.size());
  int64_t eprec = 6;  // shortest form
  int64_t exp = d.exp - 1;
  // Plain notation covers decimal exponents from -4 to 5: 100000 and 0.0001 print as they are,
  // 1000000 prints as 1e+06 and 0.00001 as 1e-05.
  if (exp < -4 || exp >= eprec) {
    return sign + FmtE(prec - 1, d);
  }
  if (prec > d.exp) prec = static_cast<int64_t>(d.mant.size());
  return sign + FmtF(std::max<int64_t>(prec - d.exp, 0), d);
}

}  // namespace cty
