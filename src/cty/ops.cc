/*
 * Applies arithmetic, ordering and logic to dynamic values. Except for the two equality functions,
 * which rely on Equals, every operation first passes its operands through CheckOperands, which
 * fails, flags an unknown result or lets the contents be read. Arith and Compare wrap that
 * sequence around a BigFloat function or a test on the comparison's sign, while Modulo, Negate and
 * the logic functions spell it out themselves.
 */
#include "cty/ops.h"

namespace cty {

namespace {

// Checks operands of one kind; sets *unknown when the result must be unknown.
base::Error CheckOperands(std::initializer_list<const Value*> args, TypeKind want, bool* unknown) {
  *unknown = false;
  // Nulls are looked for in a pass of their own, so a null fails whatever its place: (unknown,
  // null) is an error, not an unknown result.
  for (const Value* v : args) {
    if (v->IsKnown() && v->IsNull()) return base::Error::New("argument must not be null");
  }
  for (const Value* v : args) {
    if (!v->IsKnown() || v->type().IsDynamic()) {
      *unknown = true;
      // The kind of an unknown operand is not checked, so an unknown string passes as a number
      // operand. The loop goes on because a later known operand of the wrong kind must still fail.
      continue;
    }
    if (v->type().kind() != want) {
      return base::Error::New(want == TypeKind::kNumber ? "a number is required" : "a bool is required");
    }
  }
  return base::Error();
}

using NumOp = base::Result<BigFloat> (*)(const BigFloat&, const BigFloat&);

base::Result<Value> Arith(const Value& a, const Value& b, NumOp op) {
  bool unknown;
  if (auto err = CheckOperands({&a, &b}, TypeKind::kNumber, &unknown); !err.ok()) return err;
  // Has to come before the contents are read: AsBigFloat on an unknown value gives a default
  // number, which would pass for a real operand.
  if (unknown) return UnknownVal(Type::Number());
  auto r = op(a.AsBigFloat(), b.AsBigFloat());
  if (!r.ok()) return r.error();
  return NumberVal(std::move(r.value()));
}

base::Result<Value> Compare(const Value& a, const Value& b, bool (*pred)(int)) {
  bool unknown;
  if (auto err = CheckOperands({&a, &b}, TypeKind::kNumber, &unknown); !err.ok()) return err;
  if (unknown) return UnknownVal(Type::Bool());
  return BoolVal(pred(a.AsBigFloat().Cmp(b.AsBigFloat())));
}

}  // namespace

base::Result<Value> Add(const Value& a, const Value& b) { return Arith(a, b, &BigFloat::Add); }
base::Result<Value> Subtract(const Value& a, const Value& b) { return Arith(a, b, &BigFloat::Sub); }
base::Result<Value> Multiply(const Value& a, const Value& b) { return Arith(a, b, &BigFloat::Mul); }

base::Result<Value> Divide(const Value& a, const Value& b) {
  auto r = Arith(a, b, &BigFloat::Quo);
  // Replaces the text only when both operands are known, non-null numbers, so that the failure
  // came from Quo; errors from CheckOperands pass through as they are.
  if (!r.ok() && a.IsKnown() && b.IsKnown() && !a.IsNull() && !b.IsNull() && a.type().kind() == TypeKind::kNumber &&
      b.type().kind() == TypeKind::kNumber) {
    return base::Error::New("can't divide zero by zero or infinity by infinity");
  }
  return r;
}

base::Result<Value> Modulo(const Value& a, const Value& b) {
  bool unknown;
  if (auto err = CheckOperands({&a, &b}, TypeKind::kNumber, &unknown); !err.ok()) return err;
  if (unknown) return UnknownVal(Type::Number());
  const BigFloat& x = a.AsBigFloat();
  const BigFloat& y = b.AsBigFloat();
  // Infinity is handled before the zero test, so Inf % 0 fails in Mul instead of returning a. -5 %
  // Inf gives -Inf.
  if (x.IsInf() || y.IsInf()) {
    auto r = BigFloat::Mul(x, y);
    if (!r.ok()) return base::Error::New("can't use modulo with zero and infinity");
    return NumberVal(std::move(r.value()));
  }
  if (y.IsZero()) return a;
  // x - y × trunc(x / y), each step at x's precision after the quotient.
  auto q = BigFloat::Quo(x, y);
  if (!q.ok()) return q.error();
  // Example: -7 % 3 has the quotient -2.33..., truncated to -2; the product is -6 and the
  // difference -7 + 6 = -1.
  BigFloat whole = q->Trunc().WithPrec(x.prec());
  auto prod = BigFloat::MulPrec(y, whole, x.prec());
  if (!prod.ok()) return prod.error();
  auto diff = BigFloat::AddPrec(x, prod->Neg(), x.prec());
  if (!diff.ok()) return diff.error();
  return NumberVal(std::move(diff.value()));
}

base::Result<Value> Negate(const Value& a) {
  bool unknown;
  if (auto err = CheckOperands({&a}, TypeKind::kNumber, &unknown); !err.ok()) return err;
  if (unknown) return UnknownVal(Type::Number());
  return NumberVal(a.AsBigFloat().Neg());
}

base::Result<Value> LessThan(const Value& a, const Value& b) {
  return Compare(a, b, [](int c) { return c < 0; });
}
base::Result<Value> LessThanOrEqualTo(const Value& a, const Value& b) {
  return Compare(a, b, [](int c) { return c <= 0; });
}
base::Result<Value> GreaterThan(const Value& a, const Value& b) {
  return Compare(a, b, [](int c) { return c > 0; });
}
base::Result<Value> GreaterThanOrEqualTo(const Value& a, const Value& b) {
  return Compare(a, b, [](int c) { return c >= 0; });
}

base::Result<Value> And(const Value& a, const Value& b) {
  bool unknown;
  if (auto err = CheckOperands({&a, &b}, TypeKind::kBool, &unknown); !err.ok()) return err;
  // A deciding operand gives no short cut: false with unknown is unknown, not false.
  if (unknown) return UnknownVal(Type::Bool());
  return BoolVal(a.AsBool() && b.AsBool());
}

base::Result<Value> Or(const Value& a, const Value& b) {
  bool unknown;
  if (auto err = CheckOperands({&a, &b}, TypeKind::kBool, &unknown); !err.ok()) return err;
  if (unknown) return UnknownVal(Type::Bool());
  return BoolVal(a.AsBool() || b.AsBool());
}

base::Result<Value> Not(const Value& a) {
  bool unknown;
  if (auto err = CheckOperands({&a}, TypeKind::kBool, &unknown); !err.ok()) return err;
  if (unknown) return UnknownVal(Type::Bool());
  return BoolVal(!a.AsBool());
}

Value Equal(const Value& a, const Value& b) { return Equals(a, b); }

Value NotEqual(const Value& a, const Value& b) {
  Value eq = Equals(a, b);
  // An unknown answer stays unknown; negating its bool would turn it into a definite one.
  if (!eq.IsKnown()) return eq;
  return BoolVal(!eq.AsBool());
}

}  // namespace cty
