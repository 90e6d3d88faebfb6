// The JSON type notation of the value library:
//
//   "bool" "number" "string" "dynamic"
//   ["list",T] ["set",T] ["map",T] ["tuple",[T...]]
//   ["object",{"name":T,...}] ["object",{...},["optional names"]]
//
// The reader reproduces the host's streaming JSON reader token by token, so
// that its error texts are the host's: "invalid type description",
// "invalid primitive type name \"x\"", "invalid complex type description",
// "invalid complex type kind name", "unexpected extra data in type
// description", "extraneous data after type description", and the JSON
// reader's own ("EOF", "unexpected EOF", "invalid character 'x' looking for
// beginning of value", "expected comma after array element", "json: cannot
// unmarshal string into Go value of type []cty.Type", ...). Like the host it
// accepts a stray closing bracket after a complete type. An optional name
// that is no attribute (which crashes the host's reader) is refused with
// "optional contains undeclared attribute \"x\"".
//
// Bounds: nesting deeper than kMaxTypeDepth types or kMaxJsonDepth JSON
// containers fails with "exceeded max depth".
//
// Thread safety: pure functions.
#ifndef OSTREL_CTY_JSON_TYPE_H_
#define OSTREL_CTY_JSON_TYPE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "cty/type.h"

namespace cty {

inline constexpr int kMaxTypeDepth = 200;
inline constexpr int kMaxJsonDepth = 10000;

base::Result<Type> UnmarshalType(std::string_view json);

// The notation without blanks, names sorted, strings escaped as Go's JSON
// writer escapes them ("<" as "\u003c"). Fails for the nil type.
base::Result<std::string> MarshalType(const Type& type);

}  // namespace cty

#endif  // OSTREL_CTY_JSON_TYPE_H_
