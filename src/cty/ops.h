// Operations on values, as the value library's standard functions behind
// the configuration language's operators define them.
//
// Operand rules: arithmetic and ordering take numbers, logic takes bools
// (convert first with cty::Convert; the caller reports unsuitable operands).
// A null operand fails with "argument must not be null". An unknown operand
// (or one of the dynamic pseudo-type) gives an unknown result of the
// operation's result type. Numbers follow BigFloat: results at the larger
// operand precision, ties to even; x/0 is ±Inf.
//
// Thread safety: pure functions.
#ifndef OSTREL_CTY_OPS_H_
#define OSTREL_CTY_OPS_H_

#include "base/error.h"
#include "cty/value.h"

namespace cty {

base::Result<Value> Add(const Value& a, const Value& b);
base::Result<Value> Subtract(const Value& a, const Value& b);
base::Result<Value> Multiply(const Value& a, const Value& b);
// 0/0 and ±Inf/±Inf fail with "can't divide zero by zero or infinity by
// infinity".
base::Result<Value> Divide(const Value& a, const Value& b);
// Remainder of truncated division, with the sign of a; x % 0 is x; an
// infinite operand gives the product's infinity.
base::Result<Value> Modulo(const Value& a, const Value& b);
base::Result<Value> Negate(const Value& a);

base::Result<Value> LessThan(const Value& a, const Value& b);
base::Result<Value> LessThanOrEqualTo(const Value& a, const Value& b);
base::Result<Value> GreaterThan(const Value& a, const Value& b);
base::Result<Value> GreaterThanOrEqualTo(const Value& a, const Value& b);

base::Result<Value> And(const Value& a, const Value& b);
base::Result<Value> Or(const Value& a, const Value& b);
base::Result<Value> Not(const Value& a);

// Equality operators: any types, nulls and unknowns allowed (cty::Equals).
Value Equal(const Value& a, const Value& b);
Value NotEqual(const Value& a, const Value& b);

}  // namespace cty

#endif  // OSTREL_CTY_OPS_H_
