/*
 * Creates, measures, orders, compares and prints dynamic values. A value has a type, a state
 * (known, unknown or null) and, for known contents other than bools, a shared payload; the
 * constructor functions go through ValueBuilder, which sets these fields. Readers such as Elements
 * and AsString fall back to static empty objects, so they cannot tell an unknown value from an
 * empty one: the state has to be checked first. CompareValues gives the order that SetVal sorts by
 * and RawEquals tests for zero, while Equals may also answer with an unknown bool.
 */
#include "cty/value.h"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace cty {

// Lists, sets and tuples use the vector, maps and objects the map; a bool sits in the Value
// itself. The cached fields are mutable because Measured sees the payload as const, and atomic
// because threads sharing a payload may measure it at the same time.
struct Value::Payload {
  std::variant<BigFloat, std::string, std::vector<Value>, std::map<std::string, Value>> v;
  // The value's data size as LargerThan counts it and its nesting depth,
  // once measured (data_size 0 before; stored after depth). Values are
  // shared, so a value built from measured ones costs only its own parts to
  // measure (a long chain of values that each wrap the one before, or
  // double it, is measured in linear time).
  mutable std::atomic<size_t> data_size{0};
  mutable std::atomic<size_t> depth{0};
};

struct ValueBuilder {
  static Value Make(Type t, Value::State s) {
    Value v;
    v.type_ = std::move(t);
    v.state_ = s;
    return v;
  }
  // Nothing checks that the content fits the type. A list type with a map as content would later
  // read as an empty list, because the readers select by the alternative held.
  template <class T>
  static Value Known(Type t, T content) {
    Value v = Make(std::move(t), Value::State::kKnown);
    auto p = std::make_shared<Value::Payload>();
    p->v = std::move(content);
    v.payload_ = std::move(p);
    return v;
  }
  static Value Bool(bool b) {
    Value v = Make(Type::Bool(), Value::State::kKnown);
    v.bool_ = b;
    return v;
  }
  struct Measure {
    size_t size = 0;   // LargerThan's count, at most kDataSizeCap
    size_t depth = 0;  // NestingDepth
  };
  // Counts 16 for each known, non-null value plus the bytes of strings and keys; nulls and
  // unknowns add nothing. Example: a tuple of "ab" and true counts 16 + (16 + 2) + 16 = 50 with
  // depth 1.
  static Measure Measured(const Value& v) {
    static constexpr size_t kDataSizeCap = SIZE_MAX / 4;
    // Saturates instead of wrapping. A part referenced twice counts twice, so a value that doubles
    // the one before passes 2^64 after sixty such steps while using little memory, and a wrapped
    // sum would look small.
    auto add = [](size_t a, size_t b) { return b > kDataSizeCap - a ? kDataSizeCap : a + b; };
    if (!v.IsKnown() || v.IsNull()) return {};
    if (!v.payload_) return {16, 0};
    const Value::Payload& p = *v.payload_;
    // Zero can mean not measured because a measured payload counts at least 16. The acquire load
    // pairs with the release store at the end, so a thread that sees the size also sees the depth.
    if (size_t size = p.data_size.load(std::memory_order_acquire); size != 0) {
      return {size, p.depth.load(std::memory_order_relaxed)};
    }
    Measure m{16, 0};
    auto child = [&](const Value& e) {
      const Measure c = Measured(e);
      m.size = add(m.size, c.size);
      m.depth = std::max(m.depth, c.depth + 1);
    };
    if (const auto* s = std::get_if<std::string>(&p.v)) {
      m.size = add(m.size, s->size());
    } else if (const auto* elems = std::get_if<std::vector<Value>>(&p.v)) {
      m.depth = 1;
      for (const Value& e : *elems) child(e);
    } else if (const auto* entries = std::get_if<std::map<std::string, Value>>(&p.v)) {
      m.depth = 1;
      for (const auto& [k, e] : *entries) {
        m.size = add(m.size, k.size());
        child(e);
      }
    }
    p.depth.store(m.depth, std::memory_order_relaxed);
    p.data_size.store(m.size, std::memory_order_release);
    return m;
  }
  static Value Unknown(Type t) { return Make(std::move(t), Value::State::kUnknown); }
  static Value Null(Type t) { return Make(std::move(t), Value::State::kNull); }
};

namespace {

// This and the next three fallback objects are allocated once and not freed, so the references the
// readers return stay valid until the process ends.
const std::string& EmptyString() {
  static const auto* const kEmpty = new std::string();
  return *kEmpty;
}
const BigFloat& ZeroNumber() {
  static const auto* const kZero = new BigFloat();
  return *kZero;
}
const std::vector<Value>& EmptyElements() {
  static const auto* const kEmpty = new std::vector<Value>();
  return *kEmpty;
}
const std::map<std::string, Value>& EmptyEntries() {
  static const auto* const kEmpty = new std::map<std::string, Value>();
  return *kEmpty;
}

// NFC of the valid UTF-8 runs; bytes that are no UTF-8 pass through.
std::string NormalizeNFC(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(s);
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  // Each pass moves i forward by a valid run, a bad byte or both, so the loop ends. Runs are
  // normalised one at a time: a combining mark after a bad byte is not joined to a letter before
  // it.
  while (i < n) {
    // The longest valid run from i.
    size_t j = i;
    while (j < n) {
      base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(j));
      if (d.invalid()) break;
      j += d.width;
    }
    if (j > i) {
      utf8proc_uint8_t* dst = nullptr;
      // utf8proc_map allocates dst, which is why it is freed below, and works by length, so
      // embedded NUL bytes do not end the run. Example: e followed by U+0301, bytes 65 CC 81,
      // becomes C3 A9.
      utf8proc_ssize_t len = utf8proc_map(p + i, static_cast<utf8proc_ssize_t>(j - i), &dst,
                                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
      if (len >= 0 && dst != nullptr) {
        out.append(reinterpret_cast<const char*>(dst), static_cast<size_t>(len));
      } else {
        out.append(s.substr(i, j - i));
      }
      std::free(dst);
      i = j;
    }
    if (i < n) {
      // One byte that starts no valid sequence.
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

bool Value::IsWhollyKnown() const {
  if (state_ == State::kUnknown) return false;
  // A null has no contents left to learn, so it counts as known even when its type is dynamic.
  if (state_ == State::kNull) return true;
  for (const auto& e : Elements()) {
    if (!e.IsWhollyKnown()) return false;
  }
  for (const auto& [k, e] : Entries()) {
    if (!e.IsWhollyKnown()) return false;
  }
  return true;
}

bool Value::HasWhollyKnownType() const {
  if (state_ == State::kUnknown) return !type_.HasDynamicTypes();
  // Looser than for unknowns: a null of list of dynamic passes, an unknown of that type does not.
  // Only a null of the dynamic type itself is refused.
  if (state_ == State::kNull) return !type_.IsDynamic();
  for (const auto& e : Elements()) {
    if (!e.HasWhollyKnownType()) return false;
  }
  for (const auto& [k, e] : Entries()) {
    if (!e.HasWhollyKnownType()) return false;
  }
  return true;
}

const std::string& Value::AsString() const {
  if (payload_) {
    if (const auto* s = std::get_if<std::string>(&payload_->v)) return *s;
  }
  return EmptyString();
}

const BigFloat& Value::AsBigFloat() const {
  if (payload_) {
    if (const auto* f = std::get_if<BigFloat>(&payload_->v)) return *f;
  }
  return ZeroNumber();
}

const std::vector<Value>& Value::Elements() const {
  if (payload_) {
    if (const auto* e = std::get_if<std::vector<Value>>(&payload_->v)) return *e;
  }
  return EmptyElements();
}

const std::map<std::string, Value>& Value::Entries() const {
  if (payload_) {
    if (const auto* e = std::get_if<std::map<std::string, Value>>(&payload_->v)) return *e;
  }
  return EmptyEntries();
}

size_t Value::LengthInt() const {
  if (type_.IsMap() || type_.IsObject()) return Entries().size();
  return Elements().size();
}

// Gives the nil value for a non-object, an undeclared name or a null object. An unknown object
// still yields an unknown of the attribute's own type, and a declared attribute without an entry
// reads as a null of that type.
Value Value::GetAttr(const std::string& name) const {
  if (type_.IsObject() && !type_.HasAttribute(name)) return Value();
  if (!type_.IsObject()) return Value();
  const Type& at = type_.AttributeTypes().at(name);
  if (state_ == State::kUnknown) return UnknownVal(at);
  if (state_ == State::kNull) return Value();
  auto it = Entries().find(name);
  return it == Entries().end() ? NullVal(at) : it->second;
}

// Constructors.

Value NilVal() { return Value(); }

// Normalising on the way in lets later string comparisons work on plain bytes.
Value StringVal(std::string_view s) { return ValueBuilder::Known(Type::String(), NormalizeNFC(s)); }

Value NumberVal(BigFloat f) { return ValueBuilder::Known(Type::Number(), std::move(f)); }
Value NumberIntVal(int64_t v) { return NumberVal(BigFloat::FromInt64(v)); }
Value NumberUIntVal(uint64_t v) { return NumberVal(BigFloat::FromUint64(v)); }
Value NumberFloatVal(double v) {
  auto f = BigFloat::FromDouble(v);
  // With no error to return, a double that BigFloat refuses becomes an unknown number.
  if (!f.ok()) return UnknownVal(Type::Number());
  return NumberVal(std::move(f.value()));
}

base::Result<Value> ParseNumberVal(std::string_view text) {
  auto f = BigFloat::Parse(text, BigFloat::kParsePrec);
  if (!f.ok()) return f.error();
  return NumberVal(std::move(f.value()));
}

Value PositiveInfinity() { return NumberVal(BigFloat::Inf(false)); }
Value NegativeInfinity() { return NumberVal(BigFloat::Inf(true)); }
Value BoolVal(bool v) { return ValueBuilder::Bool(v); }

namespace {

// A collection's element type: that of the first element whose type is not
// the dynamic pseudo-type.
Type CommonElementType(const std::vector<Value>& elements) {
  // Later elements are not checked against the type found; the caller has to pass elements of one
  // type, dynamic ones aside. Looking past dynamic elements lets [dynamic unknown, "a"] become a
  // list of string.
  for (const auto& e : elements) {
    if (!e.type().IsDynamic()) return e.type();
  }
  return Type::Dynamic();
}

}  // namespace

Value ListVal(std::vector<Value> elements) {
  if (elements.empty()) return ListValEmpty(Type::Dynamic());
  // The type has to be read before the next line moves the elements away.
  Type t = Type::List(CommonElementType(elements));
  return ValueBuilder::Known(std::move(t), std::move(elements));
}
Value ListValEmpty(Type element) { return ValueBuilder::Known(Type::List(std::move(element)), std::vector<Value>()); }

namespace {

int KindRank(TypeKind k) { return static_cast<int>(k); }

int CompareTypes(const Type& a, const Type& b) {
  if (a == b) return 0;
  std::string ga = a.GoString(), gb = b.GoString();
  return ga < gb ? -1 : (ga > gb ? 1 : 0);
}

}  // namespace

// Orders by state, then type, then contents; SetVal's sort relies on this order being consistent.
// Only values of equal type get to the switch, so one kind selects the reader for both.
int CompareValues(const Value& a, const Value& b) {
  // Known values first, then nulls, then unknowns.
  auto rank = [](const Value& v) { return !v.IsKnown() ? 2 : v.IsNull() ? 1 : 0; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (int c = CompareTypes(a.type(), b.type()); c != 0) return c;
  if (ra != 0) return 0;
  const Type& t = a.type();
  switch (t.kind()) {
    case TypeKind::kBool:
      return a.AsBool() == b.AsBool() ? 0 : (a.AsBool() ? 1 : -1);
    case TypeKind::kNumber:
      return a.AsBigFloat().Cmp(b.AsBigFloat());
    case TypeKind::kString: {
      int c = a.AsString().compare(b.AsString());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple: {
      const auto& ea = a.Elements();
      const auto& eb = b.Elements();
      for (size_t i = 0; i < ea.size() && i < eb.size(); ++i) {
        if (int c = CompareValues(ea[i], eb[i]); c != 0) return c;
      }
      // Reached when one sequence is a prefix of the other. The shorter goes first, so as lists
      // [1, 2] < [1, 2, 0] < [1, 3].
      return ea.size() == eb.size() ? 0 : (ea.size() < eb.size() ? -1 : 1);
    }
    case TypeKind::kMap:
    case TypeKind::kObject: {
      const auto& ea = a.Entries();
      const auto& eb = b.Entries();
      auto ia = ea.begin();
      auto ib = eb.begin();
      for (; ia != ea.end() && ib != eb.end(); ++ia, ++ib) {
        if (int c = ia->first.compare(ib->first); c != 0) return c < 0 ? -1 : 1;
        if (int c = CompareValues(ia->second, ib->second); c != 0) return c;
      }
      if (ia == ea.end() && ib == eb.end()) return 0;
      return ia == ea.end() ? -1 : 1;
    }
    default:
      return 0;
  }
  (void)KindRank;
}

Value SetVal(std::vector<Value> elements) {
  if (elements.empty()) return SetValEmpty(Type::Dynamic());
  Type t = Type::Set(CommonElementType(elements));
  // Puts equal elements next to each other, so the loop needs to look only at the last one kept:
  // [2, 1, 2] becomes [1, 2, 2] and then [1, 2]. Being stable, the sort keeps tied unknowns in the
  // caller's order.
  std::stable_sort(elements.begin(), elements.end(),
                   [](const Value& a, const Value& b) { return CompareValues(a, b) < 0; });
  std::vector<Value> unique;
  unique.reserve(elements.size());
  for (auto& e : elements) {
    // Unknown elements stay, since two of them may turn out to be different values. The comparison
    // uses unique.back() because the previous entry of elements may have been moved from.
    if (!unique.empty() && e.IsKnown() && RawEquals(unique.back(), e)) continue;
    unique.push_back(std::move(e));
  }
  return ValueBuilder::Known(std::move(t), std::move(unique));
}
Value SetValEmpty(Type element) { return ValueBuilder::Known(Type::Set(std::move(element)), std::vector<Value>()); }

Value MapVal(std::map<std::string, Value> entries) {
  if (entries.empty()) return MapValEmpty(Type::Dynamic());
  Type elem = Type::Dynamic();
  // The first typed value in key order gives the element type; the others are not checked against
  // it.
  for (const auto& [k, v] : entries) {
    if (!v.type().IsDynamic()) {
      elem = v.type();
      break;
    }
  }
  Type t = Type::Map(elem);
  return ValueBuilder::Known(std::move(t), std::move(entries));
}
Value MapValEmpty(Type element) {
  return ValueBuilder::Known(Type::Map(std::move(element)), std::map<std::string, Value>());
}

Value ObjectVal(std::map<std::string, Value> attributes) {
  std::map<std::string, Type> types;
  // An attribute's type is that of its value, so an unknown of dynamic type makes the attribute
  // dynamic. No attribute is marked optional.
  for (const auto& [k, v] : attributes) types.emplace(k, v.type());
  return ValueBuilder::Known(Type::Object(std::move(types)), std::move(attributes));
}
Value EmptyObjectVal() { return ObjectVal({}); }

Value TupleVal(std::vector<Value> elements) {
  std::vector<Type> types;
  types.reserve(elements.size());
  for (const auto& v : elements) types.push_back(v.type());
  return ValueBuilder::Known(Type::Tuple(std::move(types)), std::move(elements));
}
Value EmptyTupleVal() { return TupleVal({}); }

Value UnknownVal(Type type) { return ValueBuilder::Unknown(std::move(type)); }
Value DynamicVal() { return UnknownVal(Type::Dynamic()); }
Value NullVal(Type type) { return ValueBuilder::Null(std::move(type)); }

// Equality.

bool RawEquals(const Value& a, const Value& b) {
  // Gives a plain yes or no: two unknowns of one type are equal here, while Equals answers
  // unknown. Types compare in full, optional attribute names included.
  if (a.type() != b.type()) return false;
  if (a.IsKnown() != b.IsKnown() || a.IsNull() != b.IsNull()) return false;
  if (!a.IsKnown() || a.IsNull()) return true;
  return CompareValues(a, b) == 0;
}

bool LargerThan(const Value& v, size_t& budget) {
  const size_t n = ValueBuilder::Measured(v).size;
  // The budget drops only when the value fits, so one budget can be spent over several calls: 100
  // with values of 50 and 40 leaves 10, and a third of 16 returns true and leaves it at 10.
  if (n > budget) return true;
  budget -= n;
  return false;
}

size_t NestingDepth(const Value& v) { return ValueBuilder::Measured(v).depth; }

bool TypesConform(const Type& want, const Type& given) {
  if (want.IsDynamic() || given.IsDynamic()) return true;
  if (want.kind() != given.kind()) return false;
  switch (want.kind()) {
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return TypesConform(want.ElementType(), given.ElementType());
    case TypeKind::kObject: {
      const auto& wa = want.AttributeTypes();
      const auto& ga = given.AttributeTypes();
      // Equal counts plus every wanted name found means the same names on both sides. Optional
      // markings play no part.
      if (wa.size() != ga.size()) return false;
      for (const auto& [k, t] : wa) {
        auto it = ga.find(k);
        if (it == ga.end() || !TypesConform(t, it->second)) return false;
      }
      return true;
    }
    case TypeKind::kTuple: {
      const auto& we = want.TupleElementTypes();
      const auto& ge = given.TupleElementTypes();
      if (we.size() != ge.size()) return false;
      for (size_t i = 0; i < we.size(); ++i) {
        if (!TypesConform(we[i], ge[i])) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

Value Equals(const Value& a, const Value& b) {
  if (!a.IsKnown() && !b.IsKnown()) return UnknownVal(Type::Bool());
  if (a.IsKnown() != b.IsKnown()) {
    const Value& known = a.IsKnown() ? a : b;
    const Value& unknown = a.IsKnown() ? b : a;
    // The unknown side may still turn out to be null, or its dynamic parts may take the matching
    // type, so neither case can be decided yet.
    if (known.IsNull() || unknown.type().HasDynamicTypes()) return UnknownVal(Type::Bool());
    if (known.type() != unknown.type()) return False();
    return UnknownVal(Type::Bool());
  }
  // Nulls are equal whatever their types: a null string equals a null number.
  if (a.IsNull() && b.IsNull()) return True();
  if (a.IsNull() || b.IsNull()) return False();
  if (!a.HasWhollyKnownType() || !b.HasWhollyKnownType()) {
    // Shapes that cannot match are false already: a tuple of one unknown dynamic element against a
    // string is false, against the tuple ["a"] it is unknown.
    if (!TypesConform(a.type(), b.type()) && !TypesConform(b.type(), a.type())) return False();
    return UnknownVal(Type::Bool());
  }
  if (a.type() != b.type()) return False();
  const Type& t = a.type();
  switch (t.kind()) {
    case TypeKind::kNumber:
      return BoolVal(a.AsBigFloat().Cmp(b.AsBigFloat()) == 0);
    case TypeKind::kBool:
      return BoolVal(a.AsBool() == b.AsBool());
    case TypeKind::kString:
      return BoolVal(a.AsString() == b.AsString());
    case TypeKind::kList:
    case TypeKind::kTuple: {
      const auto& ea = a.Elements();
      const auto& eb = b.Elements();
      if (ea.size() != eb.size()) return False();
      bool result = true;
      for (size_t i = 0; i < ea.size(); ++i) {
        Value eq = Equals(ea[i], eb[i]);
        // The first element that is unequal or undecided settles the result: [1, unknown] against
        // [2, 5] is false, [unknown, 1] against [5, 2] is unknown.
        if (!eq.IsKnown()) return UnknownVal(Type::Bool());
        if (!eq.AsBool()) {
          result = false;
          break;
        }
      }
      return BoolVal(result);
    }
    case TypeKind::kObject: {
      bool result = true;
      for (const auto& [name, at] : t.AttributeTypes()) {
        Value eq = Equals(a.GetAttr(name), b.GetAttr(name));
        if (!eq.IsKnown()) return UnknownVal(Type::Bool());
        if (!eq.AsBool()) {
          result = false;
          break;
        }
      }
      return BoolVal(result);
    }
    case TypeKind::kMap: {
      const auto& ea = a.Entries();
      const auto& eb = b.Entries();
      if (ea.size() != eb.size()) return False();
      // Keys are compared before values, so a missing key gives false even where a value is
      // unknown. With equal sizes this also shows that the key sets match, so eb.at below cannot
      // throw.
      for (const auto& [k, v] : ea) {
        if (eb.count(k) == 0) return False();
      }
      bool result = true;
      for (const auto& [k, v] : ea) {
        Value eq = Equals(v, eb.at(k));
        if (!eq.IsKnown()) return UnknownVal(Type::Bool());
        if (!eq.AsBool()) {
          result = false;
          break;
        }
      }
      return BoolVal(result);
    }
    case TypeKind::kSet: {
      const auto& ea = a.Elements();
      const auto& eb = b.Elements();
      auto has = [](const std::vector<Value>& in, const Value& v) {
        for (const auto& e : in) {
          if (RawEquals(e, v)) return true;
        }
        return false;
      };
      bool equal = true;
      // A mismatch does not end the loop, because an element further on that is not wholly known
      // has to make the whole result unknown. The second loop finds what only b holds, as in {1}
      // against {1, 2}.
      for (const auto& e : ea) {
        if (!e.IsWhollyKnown()) return UnknownVal(Type::Bool());
        if (!has(eb, e)) equal = false;
      }
      for (const auto& e : eb) {
        if (!e.IsWhollyKnown()) return UnknownVal(Type::Bool());
        if (!has(ea, e)) equal = false;
      }
      return BoolVal(equal);
    }
    default:
      return False();
  }
}

// Printing.

namespace {

std::string GoFloat(double v) {
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest digits that read back to v.
  std::string digits;
  // Seventeen significant digits are enough to restore a finite double, so a match is found by p =
  // 17 at the latest; 0.1 matches at p = 1 with 1e-01.
  for (int p = 1; p <= 17; ++p) {
    digits = base::Sprintf("%.*e", p - 1, v);
    if (std::strtod(digits.c_str(), nullptr) == v) break;
  }
  // digits: [-]d[.ddd]e±XX
  bool neg = digits[0] == '-';
  std::string body = neg ? digits.substr(1) : digits;
  size_t epos = body.find('e');
  int exp = std::atoi(body.c_str() + epos + 1);
  std::string mant;
  for (size_t i = 0; i < epos; ++i) {
    if (body[i] != '.') mant.push_back(body[i]);
  }
  std::string out = neg ? "-" : "";
  // 1500000 has mant 15 and exp 6 and prints as 1.5e+06.
  if (exp < -4 || exp >= 6) {
    out += mant.substr(0, 1);
    if (mant.size() > 1) out += "." + mant.substr(1);
    out += base::Sprintf("e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out;
  }
  if (exp < 0) {
    // 0.00125 has mant 125 and exp -3, so two zeros go between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + mant;
  } else if (static_cast<size_t>(exp) + 1 >= mant.size()) {
    // 1200 has mant 12 and exp 3, so 3 + 1 - 2 = 2 zeros are added.
    out += mant + std::string(static_cast<size_t>(exp) + 1 - mant.size(), '0');
  } else {
    out += mant.substr(0, static_cast<size_t>(exp) + 1) + "." + mant.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

std::string GoFloatG(double v) {
  // %v for a float64: shortest digits, exponent form below 1e-4 and from 1e6.
  return GoFloat(v);
}

}  // namespace

std::string Value::GoString() const {
  if (IsNil()) return "cty.NilVal";
  if (!IsKnown()) {
    if (type_.IsDynamic()) return "cty.DynamicVal";
    return "cty.UnknownVal(" + type_.GoString() + ")";
  }
  if (IsNull()) return "cty.NullVal(" + type_.GoString() + ")";
  switch (type_.kind()) {
    case TypeKind::kBool:
      return bool_ ? "cty.True" : "cty.False";
    case TypeKind::kString:
      return "cty.StringVal(" + base::GoQuote(AsString()) + ")";
    case TypeKind::kNumber: {
      const BigFloat& f = AsBigFloat();
      // Tries whole numbers, then fractions a double holds exactly, then quoted decimal text, so
      // no number is printed through a double that would change it.
      if (f.IsInt()) return "cty.NumberIntVal(" + f.GText() + ")";
      if (f.IsExactDouble()) return "cty.NumberFloatVal(" + GoFloatG(f.ToDouble()) + ")";
      return "cty.MustParseNumberVal(" + base::GoQuote(f.Text()) + ")";
    }
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple: {
      const auto& e = Elements();
      // An empty list or set has no elements to show its element type, so the type is printed
      // instead.
      if (e.empty()) {
        if (type_.IsList()) return "cty.ListValEmpty(" + type_.ElementType().GoString() + ")";
        if (type_.IsSet()) return "cty.SetValEmpty(" + type_.ElementType().GoString() + ")";
        return "cty.EmptyTupleVal";
      }
      std::string out = type_.IsList() ? "cty.ListVal(" : type_.IsSet() ? "cty.SetVal(" : "cty.TupleVal(";
      out += "[]cty.Value{";
      for (size_t i = 0; i < e.size(); ++i) {
        if (i > 0) out += ", ";
        out += e[i].GoString();
      }
      return out + "})";
    }
    case TypeKind::kMap:
    case TypeKind::kObject: {
      const auto& e = Entries();
      if (e.empty()) {
        if (type_.IsMap()) return "cty.MapValEmpty(" + type_.ElementType().GoString() + ")";
        return "cty.EmptyObjectVal";
      }
      std::string out = type_.IsMap() ? "cty.MapVal(" : "cty.ObjectVal(";
      out += "map[string]cty.Value{";
      bool first = true;
      for (const auto& [k, v] : e) {
        if (!first) out += ", ";
        first = false;
        out += base::GoQuote(k) + ":" + v.GoString();
      }
      return out + "})";
    }
    default:
      return "cty.DynamicVal";
  }
}

}  // namespace cty
