// Conversion of values between types, as the value library's conversion
// package does it for configuration evaluation (including the "unsafe"
// conversions that can fail on particular values):
//
//   number → string    shortest decimal ("1.5", "100", "0.1")
//   bool → string      "true" / "false"
//   string → number    Go number syntax, else "a number is required"
//   string → bool      "true"/"1", "false"/"0", else "a bool is required"
//                      (with a hint for other spellings of true/false)
//   list/set/tuple → list or set, map/object → map: element by element
//   object → object: missing optional attributes become null, extra
//     attributes are dropped; map → object; tuple → tuple elementwise
//   any value → dynamic: unchanged
//
// Unknown and null values convert to unknown and null values of the wanted
// type when the types convert. Type mismatches give the library's texts:
// "string required", "list of string required", "element 0: string
// required", "attribute \"a\" is required".
//
// Thread safety: pure functions.
#ifndef OSTREL_CTY_CONVERT_H_
#define OSTREL_CTY_CONVERT_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "cty/value.h"

namespace cty {

base::Result<Value> Convert(const Value& in, const Type& want);

// Whether values of type `from` can be converted to `to` at all (value-level
// failures, such as "abc" to number, are still possible).
bool CanConvert(const Type& from, const Type& to);

// The type with every optional-attribute marker removed, at any depth: the
// type that values converted to `t` have.
Type WithoutOptionalAttributes(const Type& t);

// A text saying why values of type `got` do not convert to `want`.
std::string MismatchMessage(const Type& got, const Type& want);

// The type that all of `types` convert to, for branches of a conditional or
// elements of a collection; the nil type when there is none.
Type Unify(const std::vector<Type>& types);

}  // namespace cty

#endif  // OSTREL_CTY_CONVERT_H_
