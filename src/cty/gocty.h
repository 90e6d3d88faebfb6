// Conversion of a value into a plain C++ variable, with the value library's
// texts for what went wrong. In order:
//
//   1. A null value whose type is neither a list nor a map: an optional
//      variable becomes empty; any other fails "null value is not allowed".
//   2. An unknown value fails "value must be known".
//   3. string → std::string; number → integer (whole and in range, else
//      "value must be a whole number, between %d and %d", unsigned "between
//      0 and %d inclusive") or floating point (rounded to nearest; beyond
//      the largest finite value "value must be between %f and %f
//      inclusive"); bool → bool; list or set → std::vector element by
//      element (a null list gives an empty vector).
//   4. Any other pairing fails with the variable's kind: "string value is
//      required", "number value is required", "bool value is required",
//      "list or set value is required".
//
// A variable keeps its previous value when its conversion fails.
// Supported variables: std::string, int8_t..int64_t, uint8_t..uint64_t,
// float, double, bool, std::optional<T> and std::vector<T> of these.
//
// Thread safety: pure functions over the caller's variable.
#ifndef OSTREL_CTY_GOCTY_H_
#define OSTREL_CTY_GOCTY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cty/value.h"

namespace cty {

base::Error FromCtyValue(const Value& v, std::string* out);
base::Error FromCtyValue(const Value& v, bool* out);
base::Error FromCtyValue(const Value& v, int8_t* out);
base::Error FromCtyValue(const Value& v, int16_t* out);
base::Error FromCtyValue(const Value& v, int32_t* out);
base::Error FromCtyValue(const Value& v, int64_t* out);
base::Error FromCtyValue(const Value& v, uint8_t* out);
base::Error FromCtyValue(const Value& v, uint16_t* out);
base::Error FromCtyValue(const Value& v, uint32_t* out);
base::Error FromCtyValue(const Value& v, uint64_t* out);
base::Error FromCtyValue(const Value& v, float* out);
base::Error FromCtyValue(const Value& v, double* out);

namespace gocty_detail {
// Steps 1 and 2 for a variable that cannot be absent.
base::Error CheckNullUnknown(const Value& v);
bool NullNotListOrMap(const Value& v);
}  // namespace gocty_detail

template <class T>
base::Error FromCtyValue(const Value& v, std::optional<T>* out) {
  if (gocty_detail::NullNotListOrMap(v)) {
    out->reset();
    return base::Error();
  }
  T inner{};
  if (out->has_value()) inner = **out;
  base::Error err = FromCtyValue(v, &inner);
  if (!err.ok()) return err;
  *out = std::move(inner);
  return base::Error();
}

template <class T>
base::Error FromCtyValue(const Value& v, std::vector<T>* out) {
  if (base::Error err = gocty_detail::CheckNullUnknown(v); !err.ok()) return err;
  if (!v.type().IsList() && !v.type().IsSet()) return base::Error::New("list or set value is required");
  std::vector<T> result;
  if (!v.IsNull()) {
    result.reserve(v.Elements().size());
    for (const auto& e : v.Elements()) {
      T item{};
      if (base::Error err = FromCtyValue(e, &item); !err.ok()) return err;
      result.push_back(std::move(item));
    }
  }
  *out = std::move(result);
  return base::Error();
}

}  // namespace cty

#endif  // OSTREL_CTY_GOCTY_H_
