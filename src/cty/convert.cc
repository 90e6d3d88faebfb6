/*
 * Converts values in two stages: the types are compared first, and only then is the value rebuilt.
 * ConvertAny is the centre. It returns the input when nothing has to change, asks CanConvert for a
 * yes or no, settles unknown and null inputs, and hands the rest to ConvertKnown, which calls
 * ConvertAny again for the parts it keeps. CollectionElementTarget, built on Unify, picks the
 * element type wherever a collection is wanted; the check, the conversion and the error text agree
 * only because they share it. No state is kept between calls.
 */
#include "cty/convert.h"

#include "base/quote.h"
#include "base/strings.h"

namespace cty {

namespace {

// Compares kinds only, so both must be primitive; CanConvert tests that before calling. Number to
// bool and bool to number are refused, since neither side is a string.
bool PrimitiveConvertible(TypeKind from, TypeKind to) {
  if (from == to) return true;
  return from == TypeKind::kString || to == TypeKind::kString;  // number/bool ↔ string
}

// The element type that a tuple or object's parts take in a collection
// whose wanted element type has dynamic parts.
Type CollectionElementTarget(const Type& from, const Type& want_elem) {
  // A wanted element type without dynamic parts is used as it stands. Otherwise the source
  // decides: for a tuple (number, string) wanted as a list of dynamic, Unify gives string and the
  // result is a list of string.
  if (!want_elem.HasDynamicTypes()) return want_elem;
  std::vector<Type> parts;
  if (from.IsTuple()) parts = from.TupleElementTypes();
  if (from.IsObject()) {
    for (const auto& [k, t] : from.AttributeTypes()) parts.push_back(t);
  }
  if (from.IsCollection()) parts.push_back(from.ElementType());
  // An empty tuple or object offers nothing to unify, so the wanted type stays. A primitive source
  // also ends up here, and CanConvert turns it down afterwards.
  if (parts.empty()) return want_elem;
  Type u = Unify(parts);
  // The nil type signals that the parts have no common type. CanConvert takes it as a refusal, and
  // MismatchMessage falls back to its general text.
  if (u.IsNil()) return Type();
  if (want_elem.IsDynamic()) return u;
  return CanConvert(u, want_elem) ? want_elem : Type();
}

}  // namespace

// Rebuilds the type from the inside out. The markers disappear because Type::Object is called
// without its second argument, the set of optional names.
Type WithoutOptionalAttributes(const Type& t) {
  switch (t.kind()) {
    case TypeKind::kList:
      return Type::List(WithoutOptionalAttributes(t.ElementType()));
    case TypeKind::kSet:
      return Type::Set(WithoutOptionalAttributes(t.ElementType()));
    case TypeKind::kMap:
      return Type::Map(WithoutOptionalAttributes(t.ElementType()));
    case TypeKind::kObject: {
      std::map<std::string, Type> attrs;
      for (const auto& [k, v] : t.AttributeTypes()) attrs.emplace(k, WithoutOptionalAttributes(v));
      return Type::Object(std::move(attrs));
    }
    case TypeKind::kTuple: {
      std::vector<Type> elems;
      for (const auto& e : t.TupleElementTypes()) elems.push_back(WithoutOptionalAttributes(e));
      return Type::Tuple(std::move(elems));
    }
    default:
      return t;
  }
}

bool CanConvert(const Type& from, const Type& to) {
  // A dynamic source is let through because nothing can be ruled out from its type. As this line
  // comes before the nil check, a nil type also passes when the other side is dynamic.
  if (to.IsDynamic() || from.IsDynamic() || from == to) return true;
  if (to.IsNil() || from.IsNil()) return false;
  if (to.IsPrimitive()) return from.IsPrimitive() && PrimitiveConvertible(from.kind(), to.kind());
  switch (to.kind()) {
    case TypeKind::kList:
    case TypeKind::kSet: {
      // For a tuple (bool, list of string) wanted as a list of dynamic there is no common type, so
      // the answer is no, although each part alone would convert to dynamic.
      Type elem = CollectionElementTarget(from, to.ElementType());
      if (elem.IsNil()) return false;
      if (from.IsList() || from.IsSet()) return CanConvert(from.ElementType(), elem);
      if (from.IsTuple()) {
        for (const auto& t : from.TupleElementTypes()) {
          if (!CanConvert(t, elem)) return false;
        }
        return true;
      }
      return false;
    }
    case TypeKind::kMap: {
      Type elem = CollectionElementTarget(from, to.ElementType());
      if (elem.IsNil()) return false;
      if (from.IsMap()) return CanConvert(from.ElementType(), elem);
      if (from.IsObject()) {
        for (const auto& [k, t] : from.AttributeTypes()) {
          if (!CanConvert(t, elem)) return false;
        }
        return true;
      }
      return false;
    }
    case TypeKind::kObject: {
      if (from.IsObject()) {
        const auto& fa = from.AttributeTypes();
        // Walks the wanted attributes and not the source's, so an extra source attribute is never
        // looked at and cannot cause a refusal.
        for (const auto& [name, t] : to.AttributeTypes()) {
          auto it = fa.find(name);
          if (it == fa.end()) {
            if (!to.AttributeOptional(name)) return false;
            continue;
          }
          if (!CanConvert(it->second, t)) return false;
        }
        return true;
      }
      // A map type says nothing about its keys, so only the element type can be tested against
      // each attribute. A key that the value lacks is found later, in ConvertKnown.
      if (from.IsMap()) {
        for (const auto& [name, t] : to.AttributeTypes()) {
          if (!CanConvert(from.ElementType(), t)) return false;
        }
        return true;
      }
      return false;
    }
    case TypeKind::kTuple: {
      if (!from.IsTuple()) return false;
      const auto& fe = from.TupleElementTypes();
      const auto& te = to.TupleElementTypes();
      // Must come before the loop, which reads both lists with one index.
      if (fe.size() != te.size()) return false;
      for (size_t i = 0; i < fe.size(); ++i) {
        if (!CanConvert(fe[i], te[i])) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// Repeats the tests of CanConvert to find the first part that fails, and builds the path to it by
// recursion. A tuple (string, bool, list of bool) wanted as a list of string gives "element 2:
// string required". Meant for pairs that CanConvert refused: for a pair that converts, the last
// line would still say that the wanted type is required.
std::string MismatchMessage(const Type& got, const Type& want) {
  if ((want.IsList() || want.IsSet()) && got.IsTuple()) {
    Type elem = CollectionElementTarget(got, want.ElementType());
    const auto& fe = got.TupleElementTypes();
    // Without a common element type no single part is to blame, so the general text at the end is
    // used.
    if (!elem.IsNil()) {
      for (size_t i = 0; i < fe.size(); ++i) {
        if (!CanConvert(fe[i], elem)) return base::Sprintf("element %zu: %s", i, MismatchMessage(fe[i], elem).c_str());
      }
    }
  }
  if (want.IsMap() && got.IsObject()) {
    Type elem = CollectionElementTarget(got, want.ElementType());
    if (!elem.IsNil()) {
      for (const auto& [name, t] : got.AttributeTypes()) {
        if (!CanConvert(t, elem)) return "attribute " + base::GoQuote(name) + ": " + MismatchMessage(t, elem);
      }
    }
  }
  if (want.IsObject() && got.IsObject()) {
    const auto& fa = got.AttributeTypes();
    for (const auto& [name, t] : want.AttributeTypes()) {
      auto it = fa.find(name);
      if (it == fa.end()) {
        if (!want.AttributeOptional(name)) return "attribute " + base::GoQuote(name) + " is required";
        continue;
      }
      if (!CanConvert(it->second, t)) return "attribute " + base::GoQuote(name) + ": " + MismatchMessage(it->second, t);
    }
  }
  if (want.IsTuple() && got.IsTuple()) {
    const auto& fe = got.TupleElementTypes();
    const auto& te = want.TupleElementTypes();
    if (fe.size() != te.size()) return base::Sprintf("tuple required with %zu elements", te.size());
    for (size_t i = 0; i < fe.size(); ++i) {
      if (!CanConvert(fe[i], te[i])) return base::Sprintf("element %zu: %s", i, MismatchMessage(fe[i], te[i]).c_str());
    }
  }
  return want.FriendlyName() + " required";
}

namespace {

// Reads the content through the As accessors, which is why ConvertAny has to deal with unknown and
// null values before this is reached.
base::Result<Value> ConvertPrimitive(const Value& in, const Type& want) {
  const Type& from = in.type();
  if (want.kind() == TypeKind::kString) {
    if (from.kind() == TypeKind::kNumber) return StringVal(in.AsBigFloat().Text());
    if (from.kind() == TypeKind::kBool) return StringVal(in.AsBool() ? "true" : "false");
  }
  if (from.kind() == TypeKind::kString) {
    const std::string& s = in.AsString();
    if (want.kind() == TypeKind::kNumber) {
      auto v = ParseNumberVal(s);
      // The parser's own error is replaced, so the text is the same whatever is wrong with the
      // string.
      if (!v.ok()) return base::Error::New("a number is required");
      return v;
    }
    if (want.kind() == TypeKind::kBool) {
      // These four exact spellings are the only ones that convert. "True" fails with the hint,
      // since its lower-case form matches, and "yes" fails with the plain text.
      if (s == "true" || s == "1") return True();
      if (s == "false" || s == "0") return False();
      const std::string lower = base::AsciiLower(s);
      if (lower == "true") return base::Error::New("a bool is required; to convert from string, use lowercase \"true\"");
      if (lower == "false") return base::Error::New("a bool is required; to convert from string, use lowercase \"false\"");
      return base::Error::New("a bool is required");
    }
  }
  return base::Error::New(MismatchMessage(from, want));
}

// Declared ahead because ConvertAny and ConvertKnown call each other, once for each level of
// nesting.
base::Result<Value> ConvertKnown(const Value& in, const Type& want);

base::Result<Value> ConvertAny(const Value& in, const Type& want) {
  // For a dynamic target this also covers unknown and null values, which keep their own type.
  if (want.IsDynamic() || in.type() == want) return in;
  if (!CanConvert(in.type(), want)) return base::Error::New(MismatchMessage(in.type(), want));
  // Unknown and null are answered from the type alone, before any content is read. The markers are
  // removed because they say what a wanted type accepts, not what a value's type is.
  if (!in.IsKnown()) return UnknownVal(WithoutOptionalAttributes(want));
  if (in.IsNull()) return NullVal(WithoutOptionalAttributes(want));
  return ConvertKnown(in, want);
}

// Relies on what ConvertAny has checked: the value is known and not null, and its type passed
// CanConvert. The compound cases read Elements or Entries without testing the source type again.
base::Result<Value> ConvertKnown(const Value& in, const Type& want) {
  const Type& from = in.type();
  if (want.IsPrimitive()) return ConvertPrimitive(in, want);
  switch (want.kind()) {
    case TypeKind::kList:
    case TypeKind::kSet: {
      // Has to be the same choice that CanConvert made, or an element could be refused here after
      // the type check passed. For the tuple (1, "a") and a list of dynamic, elem is string and
      // the elements become "1" and "a".
      Type elem = CollectionElementTarget(from, want.ElementType());
      std::vector<Value> out;
      out.reserve(in.Elements().size());
      for (const auto& e : in.Elements()) {
        auto c = ConvertAny(e, elem);
        // The error goes up as it stands, without the index: the list ("1", "x") wanted as a list
        // of number fails with just "a number is required".
        if (!c.ok()) return c.error();
        out.push_back(std::move(c.value()));
      }
      // An empty vector holds no value to take an element type from, so the empty forms are given
      // the type outright.
      if (out.empty()) return want.IsList() ? ListValEmpty(elem) : SetValEmpty(elem);
      return want.IsList() ? ListVal(std::move(out)) : SetVal(std::move(out));
    }
    case TypeKind::kMap: {
      Type elem = CollectionElementTarget(from, want.ElementType());
      std::map<std::string, Value> out;
      // Entries is read for maps and objects alike, so attribute names become the keys.
      for (const auto& [k, e] : in.Entries()) {
        auto c = ConvertAny(e, elem);
        if (!c.ok()) return c.error();
        out.emplace(k, std::move(c.value()));
      }
      if (out.empty()) return MapValEmpty(elem);
      return MapVal(std::move(out));
    }
    case TypeKind::kObject: {
      std::map<std::string, Value> out;
      const auto& entries = in.Entries();
      for (const auto& [name, t] : want.AttributeTypes()) {
        auto it = entries.find(name);
        if (it == entries.end()) {
          // An object type lacking a required attribute was already refused by CanConvert, so this
          // is where a map fails, whose keys are first seen here. A map with only the key "a",
          // wanted as an object with a and b, fails on "b".
          if (!want.AttributeOptional(name)) return base::Error::New("attribute " + base::GoQuote(name) + " is required");
          out.emplace(name, NullVal(t));
          continue;
        }
        auto c = ConvertAny(it->second, t);
        if (!c.ok()) return c.error();
        out.emplace(name, std::move(c.value()));
      }
      return ObjectVal(std::move(out));
    }
    case TypeKind::kTuple: {
      const auto& te = want.TupleElementTypes();
      const auto& el = in.Elements();
      std::vector<Value> out;
      out.reserve(el.size());
      // CanConvert has compared the lengths; the double bound keeps both index reads in range in
      // any case.
      for (size_t i = 0; i < el.size() && i < te.size(); ++i) {
        auto c = ConvertAny(el[i], te[i]);
        if (!c.ok()) return c.error();
        out.push_back(std::move(c.value()));
      }
      return TupleVal(std::move(out));
    }
    default:
      return base::Error::New(MismatchMessage(from, want));
  }
}

}  // namespace

base::Result<Value> Convert(const Value& in, const Type& want) { return ConvertAny(in, want); }

// Tries its rules from the narrowest to the widest, and the first that fits decides. The order
// matters: objects with the same names stay an object, and only when the names differ do they fall
// through to become a map. Tuples of one length likewise stay a tuple, while other lengths lead to
// a list.
Type Unify(const std::vector<Type>& types) {
  if (types.empty()) return Type();
  bool all_equal = true;
  // Does not stop at the first difference, because a nil type further on must still make the whole
  // result nil.
  for (const auto& t : types) {
    if (t.IsNil()) return Type();
    if (t != types.front()) all_equal = false;
  }
  if (all_equal) return types.front();
  for (const auto& t : types) {
    if (t.IsDynamic()) return Type::Dynamic();
  }
  bool all_primitive = true;
  for (const auto& t : types) all_primitive = all_primitive && t.IsPrimitive();
  if (all_primitive) {
    // Only the safe conversions (number and bool to string) unify, and only
    // towards a type among the inputs.
    for (const auto& t : types) {
      if (t.kind() == TypeKind::kString) return Type::String();
    }
    // So (number, bool) has no common type, while (number, bool, string) gives string.
    return Type();
  }
  auto all_of = [&](auto pred) {
    for (const auto& t : types) {
      if (!pred(t)) return false;
    }
    return true;
  };
  // Collections of one kind: unify the element types.
  for (TypeKind kind : {TypeKind::kList, TypeKind::kSet, TypeKind::kMap}) {
    if (all_of([&](const Type& t) { return t.kind() == kind; })) {
      std::vector<Type> elems;
      for (const auto& t : types) elems.push_back(t.ElementType());
      // A list of number and a list of string meet at a list of string. With a list of bool in
      // place of the second the elements have no common type, and so neither have the lists.
      Type e = Unify(elems);
      if (e.IsNil()) return Type();
      return kind == TypeKind::kList ? Type::List(e) : kind == TypeKind::kSet ? Type::Set(e) : Type::Map(e);
    }
  }
  if (all_of([](const Type& t) { return t.IsObject(); })) {
    const auto& first = types.front().AttributeTypes();
    // The sizes are compared first, so finding each name of the first type in t proves that the
    // two sets of names are equal.
    bool same_names = all_of([&](const Type& t) {
      const auto& a = t.AttributeTypes();
      if (a.size() != first.size()) return false;
      for (const auto& [k, v] : first) {
        if (a.count(k) == 0) return false;
      }
      return true;
    });
    if (same_names) {
      std::map<std::string, Type> attrs;
      for (const auto& [k, v] : first) {
        std::vector<Type> parts;
        for (const auto& t : types) parts.push_back(t.AttributeTypes().at(k));
        Type u = Unify(parts);
        if (u.IsNil()) return Type();
        attrs.emplace(k, u);
      }
      return Type::Object(std::move(attrs));
    }
  }
  // Pools the element types of maps and the attribute types of objects: an object with a number a
  // and one with a string b give a map of string.
  if (all_of([](const Type& t) { return t.IsObject() || t.IsMap(); })) {
    std::vector<Type> parts;
    for (const auto& t : types) {
      if (t.IsMap()) parts.push_back(t.ElementType());
      for (const auto& [k, v] : t.AttributeTypes()) parts.push_back(v);
    }
    if (parts.empty()) return Type::Map(Type::Dynamic());
    Type u = Unify(parts);
    return u.IsNil() ? Type() : Type::Map(u);
  }
  if (all_of([](const Type& t) { return t.IsTuple(); })) {
    size_t n = types.front().TupleElementTypes().size();
    // Unifies position by position: (number, bool) and (string, bool) give the tuple (string,
    // bool).
    if (all_of([&](const Type& t) { return t.TupleElementTypes().size() == n; })) {
      std::vector<Type> elems;
      for (size_t i = 0; i < n; ++i) {
        std::vector<Type> parts;
        for (const auto& t : types) parts.push_back(t.TupleElementTypes()[i]);
        Type u = Unify(parts);
        if (u.IsNil()) return Type();
        elems.push_back(u);
      }
      return Type::Tuple(std::move(elems));
    }
  }
  // Tuples of different lengths, or tuples beside lists, pool all their element types: (number)
  // and (number, string) give a list of string.
  if (all_of([](const Type& t) { return t.IsTuple() || t.IsList(); })) {
    std::vector<Type> parts;
    for (const auto& t : types) {
      if (t.IsList()) parts.push_back(t.ElementType());
      for (const auto& e : t.TupleElementTypes()) parts.push_back(e);
    }
    if (parts.empty()) return Type::List(Type::Dynamic());
    Type u = Unify(parts);
    return u.IsNil() ? Type() : Type::List(u);
  }
  // What is left has no common type, such as a list beside a set.
  return Type();
}

}  // namespace cty
