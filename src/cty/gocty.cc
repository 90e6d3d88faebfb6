/*
 * Converts a value into a plain scalar variable, with the overload chosen by the variable's type.
 * Each conversion starts with Prepare, which turns down null, unknown and wrongly typed values,
 * then reads the content and, for numbers, checks the range. The variable is written as the last
 * step before success, which is what leaves it unchanged on failure. The functions in gocty_detail
 * also serve the optional and vector templates of the header.
 */
#include "cty/gocty.h"

#include <cfloat>
#include <limits>

#include "base/strings.h"

namespace cty {

namespace gocty_detail {

bool NullNotListOrMap(const Value& v) { return v.IsNull() && !v.type().IsList() && !v.type().IsMap(); }

base::Error CheckNullUnknown(const Value& v) {
  if (!v.IsKnown()) return base::Error::New("value must be known");
  if (NullNotListOrMap(v)) return base::Error::New("null value is not allowed");
  return base::Error();
}

}  // namespace gocty_detail

namespace {

using gocty_detail::CheckNullUnknown;

// Steps 1-2, then the kind check of step 3/4.
base::Error Prepare(const Value& v, TypeKind want, const char* required) {
  if (gocty_detail::NullNotListOrMap(v)) return base::Error::New("null value is not allowed");
  if (!v.IsKnown()) return base::Error::New("value must be known");
  // A null list or map passes the first test and is stopped here, with the text for the wanted
  // kind.
  if (v.type().kind() != want || v.IsNull()) return base::Error::New(required);
  return base::Error();
}

template <class T>
base::Error ToSigned(const Value& v, T* out) {
  if (auto err = Prepare(v, TypeKind::kNumber, "number value is required"); !err.ok()) return err;
  // The limits are widened to 64 bits so that the comparison happens before the value is narrowed:
  // for int8_t, 200 is above 127 and is refused, not cast.
  constexpr int64_t lo = std::numeric_limits<T>::min();
  constexpr int64_t hi = std::numeric_limits<T>::max();
  std::optional<int64_t> i = v.AsBigFloat().ToInt64();
  // An empty result means a fraction or a number outside 64 bits, so it has to be tested before i
  // is read.
  if (!i || *i < lo || *i > hi) {
    return base::Error::New(base::Sprintf("value must be a whole number, between %lld and %lld", static_cast<long long>(lo),
                                          static_cast<long long>(hi)));
  }
  *out = static_cast<T>(*i);
  return base::Error();
}

template <class T>
base::Error ToUnsigned(const Value& v, T* out) {
  if (auto err = Prepare(v, TypeKind::kNumber, "number value is required"); !err.ok()) return err;
  constexpr uint64_t hi = std::numeric_limits<T>::max();
  std::optional<uint64_t> u = v.AsBigFloat().ToUint64();
  // A negative number has no uint64_t form, so it arrives here as an empty result and needs no
  // test of its own.
  if (!u || *u > hi) {
    return base::Error::New(
        base::Sprintf("value must be a whole number, between 0 and %llu inclusive", static_cast<unsigned long long>(hi)));
  }
  *out = static_cast<T>(*u);
  return base::Error();
}

template <class T>
base::Error ToFloat(const Value& v, T* out) {
  if (auto err = Prepare(v, TypeKind::kNumber, "number value is required"); !err.ok()) return err;
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  const BigFloat& f = v.AsBigFloat();
  // Comparing as BigFloat catches a number beyond the limit before any rounding. FromDouble
  // refuses only NaN, and hi is finite, so value() has a result to give.
  auto limit = BigFloat::FromDouble(hi).value();
  if (f.CmpAbs(limit) > 0) return base::Error::New(base::Sprintf("value must be between %f and %f inclusive", -hi, hi));
  double d = f.ToDouble();
  *out = static_cast<T>(d);
  return base::Error();
}

}  // namespace

base::Error FromCtyValue(const Value& v, std::string* out) {
  if (auto err = Prepare(v, TypeKind::kString, "string value is required"); !err.ok()) return err;
  *out = v.AsString();
  return base::Error();
}

base::Error FromCtyValue(const Value& v, bool* out) {
  if (auto err = Prepare(v, TypeKind::kBool, "bool value is required"); !err.ok()) return err;
  *out = v.AsBool();
  return base::Error();
}

base::Error FromCtyValue(const Value& v, int8_t* out) { return ToSigned(v, out); }
base::Error FromCtyValue(const Value& v, int16_t* out) { return ToSigned(v, out); }
base::Error FromCtyValue(const Value& v, int32_t* out) { return ToSigned(v, out); }
base::Error FromCtyValue(const Value& v, int64_t* out) { return ToSigned(v, out); }
base::Error FromCtyValue(const Value& v, uint8_t* out) { return ToUnsigned(v, out); }
base::Error FromCtyValue(const Value& v, uint16_t* out) { return ToUnsigned(v, out); }
base::Error FromCtyValue(const Value& v, uint32_t* out) { return ToUnsigned(v, out); }
base::Error FromCtyValue(const Value& v, uint64_t* out) { return ToUnsigned(v, out); }
base::Error FromCtyValue(const Value& v, float* out) { return ToFloat(v, out); }
base::Error FromCtyValue(const Value& v, double* out) { return ToFloat(v, out); }

}  // namespace cty
