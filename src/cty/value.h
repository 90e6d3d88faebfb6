// cty::Value: a typed dynamic value, the result of evaluating configuration
// expressions and the form in which the host hands values over.
//
// API at a glance (all in namespace cty):
//   Types (cty/type.h): Type::String(), Number(), Bool(), Dynamic(),
//     List(t), Set(t), Map(t), Object({{"a", t}}, {"a"} /*optional*/),
//     Tuple({t1, t2}), Type() = the nil type; FriendlyName(), GoString(), ==.
//   Numbers (cty/bigfloat.h): BigFloat, Go big.Float semantics.
//   Constructors: StringVal (NFC-normalised), NumberIntVal, NumberUIntVal,
//     NumberFloatVal, NumberVal(BigFloat), ParseNumberVal(text) (precision
//     512, Go syntax), BoolVal, True(), False(), ListVal, ListValEmpty,
//     SetVal (dedups and orders), SetValEmpty, MapVal, MapValEmpty,
//     ObjectVal, EmptyObjectVal, TupleVal, EmptyTupleVal, UnknownVal(t),
//     DynamicVal(), NullVal(t), NilVal(), PositiveInfinity(),
//     NegativeInfinity().
//   Queries: type(), IsKnown(), IsNull(), IsWhollyKnown(), AsString(),
//     AsBigFloat(), AsBool(), Elements() (list/set/tuple), Entries()
//     (map/object), LengthInt(), GetAttr(), Index().
//   Equality: Equals(a, b) (a bool value; unknown when it cannot be known
//     yet, nulls equal each other), RawEquals(a, b) (structural, for tests
//     and sets), GoString() (the Go syntax the reference vectors use).
//   Operations (cty/ops.h): Add, Subtract, Multiply, Divide, Modulo, Negate,
//     LessThan..., And, Or, Not, Equal, NotEqual.
//   Conversion (cty/convert.h): Convert(value, type), Unify(types),
//     mismatch texts; into C++ variables (cty/gocty.h).
//   Forms: JSON type notation (cty/json_type.h), MessagePack
//     (cty/msgpack.h), gob form on the record encoding (ctygob/gob_form.h,
//     library ctygob).
//
// Set semantics: elements are unique under RawEquals (unknown elements never
// collapse) and ordered as the host's library orders them: strings bytewise,
// numbers ascending, false before true; elements of other types follow a
// fixed structural order of this library (the host orders those by a hash,
// an order that no contract fixes).
//
// Values are immutable; copies share their contents. Thread safety: safe to
// share across threads.
#ifndef OSTREL_CTY_VALUE_H_
#define OSTREL_CTY_VALUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cty/bigfloat.h"
#include "cty/type.h"

namespace cty {

class Value {
 public:
  // The nil value: no type and no value (IsNull() is true).
  Value() = default;

  const Type& type() const { return type_; }
  bool IsNil() const { return type_.IsNil(); }
  bool IsKnown() const { return state_ != State::kUnknown; }
  bool IsNull() const { return state_ == State::kNull; }
  // Known, and every nested value known.
  bool IsWhollyKnown() const;
  // False when the value is, or contains, an unknown whose type has dynamic
  // parts (its final type is not settled yet).
  bool HasWhollyKnownType() const;

  // Accessors. REQUIRES: known, not null, of the matching type; otherwise
  // they give an empty result.
  const std::string& AsString() const;
  const BigFloat& AsBigFloat() const;
  bool AsBool() const { return bool_; }
  // Elements of a list, set (in set order) or tuple.
  const std::vector<Value>& Elements() const;
  // Entries of a map or attributes of an object.
  const std::map<std::string, Value>& Entries() const;
  // Number of elements, entries or attributes.
  size_t LengthInt() const;
  // An object's attribute; the nil value when there is none.
  Value GetAttr(const std::string& name) const;

  // The Go syntax the reference vectors print: cty.StringVal("x"),
  // cty.NumberIntVal(5), cty.ListVal([]cty.Value{...}), cty.NullVal(...).
  std::string GoString() const;

 private:
  enum class State : uint8_t { kKnown, kUnknown, kNull };
  struct Payload;
  friend struct ValueBuilder;

  Type type_;
  State state_ = State::kNull;
  bool bool_ = false;
  std::shared_ptr<const Payload> payload_;
};

Value NilVal();
Value StringVal(std::string_view s);
Value NumberVal(BigFloat f);
Value NumberIntVal(int64_t v);
Value NumberUIntVal(uint64_t v);
// REQUIRES: not NaN (NaN gives an unknown number).
Value NumberFloatVal(double v);
// Go's number syntax at precision 512; a plain error text on failure.
base::Result<Value> ParseNumberVal(std::string_view text);
Value PositiveInfinity();
Value NegativeInfinity();
Value BoolVal(bool v);
inline Value True() { return BoolVal(true); }
inline Value False() { return BoolVal(false); }

// REQUIRES (ListVal, SetVal, MapVal): all elements of one type, except that
// elements of the dynamic pseudo-type may mix in; the element type is the
// first other element's type. Without elements the element type is dynamic.
Value ListVal(std::vector<Value> elements);
Value ListValEmpty(Type element);
Value SetVal(std::vector<Value> elements);
Value SetValEmpty(Type element);
Value MapVal(std::map<std::string, Value> entries);
Value MapValEmpty(Type element);
Value ObjectVal(std::map<std::string, Value> attributes);
Value EmptyObjectVal();
Value TupleVal(std::vector<Value> elements);
Value EmptyTupleVal();

Value UnknownVal(Type type);
// The unknown value of the dynamic pseudo-type.
Value DynamicVal();
Value NullVal(Type type);

// Equality as the value library defines it: a bool value, unknown while an
// unknown operand could still decide it; nulls of any type equal each other.
Value Equals(const Value& a, const Value& b);
// Structural equality: same type, same known/null state, same contents.
bool RawEquals(const Value& a, const Value& b);
// A fixed total order (used for set elements).
int CompareValues(const Value& a, const Value& b);

// Whether `v` holds more than `budget` units of data: each known value
// counts 16, plus the bytes of its text and of its entries' keys; a value
// shared in several places counts in each. Otherwise takes `v`'s size from
// `budget`, so that a caller pays for what it measured. A value's size is
// measured once and kept with it: measuring a value built from measured
// ones costs only its own parts.
bool LargerThan(const Value& v, size_t& budget);
// How deeply `v` nests: 0 for a value that holds no others, else one more
// than its deepest element or entry (an empty collection is 1). Measured
// with the size.
size_t NestingDepth(const Value& v);

// True when values of `given` could, once dynamic parts settle, be of type
// `want` (the dynamic pseudo-type in either acts as a wildcard).
bool TypesConform(const Type& want, const Type& given);

}  // namespace cty

#endif  // OSTREL_CTY_VALUE_H_
