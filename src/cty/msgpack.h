// The MessagePack form of values, read and written against a wanted type,
// as the host's value library does it:
//
//   - any extension value is an unknown value (written as d4 00 00);
//   - nil is a null of the wanted type;
//   - for the dynamic pseudo-type a value travels as a two-element array
//     [type in the JSON type notation (bin or str), value];
//   - numbers: integers, floats, or a decimal string; strings are
//     normalised to NFC; lists/sets/tuples are arrays; maps and objects are
//     maps with sorted keys.
//
// The reader keeps the host's texts ("number is required", "a tuple of
// length %d is required", "dynamic value array must have exactly two
// elements", "msgpack: invalid code=5 decoding array length", "EOF", ...)
// and its quirks: a non-string map key reads as "" (the host drops that
// error), an empty array is the empty tuple and an empty map the empty
// object whatever tuple or object was wanted, trailing bytes are ignored.
// Where the host would crash (collections whose dynamic elements have
// different types, NaN), the reader fails instead.
//
// Bounds: counts are checked against the bytes left before anything is
// reserved; nesting beyond kMaxMsgpackDepth fails with "exceeded max depth".
//
// The byte-level format is read and written here, not through a general
// MessagePack library: the reader must stop where the host's does, with its
// texts, bound every count before it reserves, and report bad input as a
// value, where a general library builds its own object tree first and
// reports malformed input by throwing.
//
// Thread safety: pure functions.
#ifndef OSTREL_CTY_MSGPACK_H_
#define OSTREL_CTY_MSGPACK_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "cty/value.h"

namespace cty {

inline constexpr int kMaxMsgpackDepth = 256;

base::Result<Value> UnmarshalMsgpack(std::string_view bytes, const Type& type);

// REQUIRES: the value conforms to `type` (or `type` is dynamic).
base::Result<std::string> MarshalMsgpack(const Value& value, const Type& type);

}  // namespace cty

#endif  // OSTREL_CTY_MSGPACK_H_
