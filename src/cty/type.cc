/*
 * Builds, inspects, prints and compares types. A Type is a kind plus, for collections, objects and
 * tuples, a shared Rep that the factory functions fill and then hand over as const, so copies can
 * share it. The accessors return a reference into the Rep, or to a static empty object when the
 * kind does not fit, and the recursive functions walk nested types through them. Value ordering in
 * value.cc uses the GoString text, so a change to that text can also change the order of set
 * elements.
 */
#include "cty/type.h"

#include "base/quote.h"

namespace cty {

// Only the fields of the type's own kind are filled. The struct is defined here, where Type is
// complete, because its members hold Type by value; the shared_ptr in the header needs no more
// than the declaration.
struct Type::Rep {
  Type element;                          // list, set, map
  std::map<std::string, Type> attrs;     // object
  std::set<std::string> optional;        // object
  std::vector<Type> elems;               // tuple
};

namespace {

// Allocated once and not freed, so a reference handed out by ElementType stays valid even while
// other statics are destroyed at exit.
const Type& NilTypeRef() {
  static const Type* const kNil = new Type();
  return *kNil;
}

const std::map<std::string, Type>& EmptyAttrs() {
  static const auto* const kEmpty = new std::map<std::string, Type>();
  return *kEmpty;
}

const std::set<std::string>& EmptyNames() {
  static const auto* const kEmpty = new std::set<std::string>();
  return *kEmpty;
}

const std::vector<Type>& EmptyTypes() {
  static const auto* const kEmpty = new std::vector<Type>();
  return *kEmpty;
}

}  // namespace

Type Type::List(Type element) {
  auto rep = std::make_shared<Rep>();
  rep->element = std::move(element);
  return Type(TypeKind::kList, std::move(rep));
}

Type Type::Set(Type element) {
  auto rep = std::make_shared<Rep>();
  rep->element = std::move(element);
  return Type(TypeKind::kSet, std::move(rep));
}

Type Type::Map(Type element) {
  auto rep = std::make_shared<Rep>();
  rep->element = std::move(element);
  return Type(TypeKind::kMap, std::move(rep));
}

Type Type::Object(std::map<std::string, Type> attributes, std::set<std::string> optional) {
  auto rep = std::make_shared<Rep>();
  // Reads attributes, so it has to run before the move below. With the attribute a and the
  // optional names {a, b}, only a is kept; AttributeOptional therefore implies HasAttribute.
  for (const auto& name : optional) {
    if (attributes.count(name) != 0) rep->optional.insert(name);
  }
  rep->attrs = std::move(attributes);
  return Type(TypeKind::kObject, std::move(rep));
}

Type Type::Tuple(std::vector<Type> elements) {
  auto rep = std::make_shared<Rep>();
  rep->elems = std::move(elements);
  return Type(TypeKind::kTuple, std::move(rep));
}

// Primitive, dynamic and nil types have no Rep, so the null test comes first; for these, and for
// objects and tuples, the result is the nil type.
const Type& Type::ElementType() const { return rep_ && IsCollection() ? rep_->element : NilTypeRef(); }

const std::map<std::string, Type>& Type::AttributeTypes() const {
  return rep_ && IsObject() ? rep_->attrs : EmptyAttrs();
}

const std::set<std::string>& Type::OptionalAttributes() const {
  return rep_ && IsObject() ? rep_->optional : EmptyNames();
}

bool Type::HasAttribute(const std::string& name) const { return AttributeTypes().count(name) != 0; }

bool Type::AttributeOptional(const std::string& name) const { return OptionalAttributes().count(name) != 0; }

const std::vector<Type>& Type::TupleElementTypes() const { return rep_ && IsTuple() ? rep_->elems : EmptyTypes(); }

// Descends until it meets the first dynamic part: a list of objects with one dynamic attribute
// gives true, an empty object or tuple false.
bool Type::HasDynamicTypes() const {
  switch (kind_) {
    case TypeKind::kDynamic:
      return true;
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return ElementType().HasDynamicTypes();
    case TypeKind::kObject:
      for (const auto& [name, t] : AttributeTypes()) {
        if (t.HasDynamicTypes()) return true;
      }
      return false;
    case TypeKind::kTuple:
      for (const auto& t : TupleElementTypes()) {
        if (t.HasDynamicTypes()) return true;
      }
      return false;
    default:
      return false;
  }
}

namespace {

// The constraint flag is handed down through collections, so a list of dynamic reads "list of any
// type" or "list of dynamic". Objects and tuples are not descended into.
std::string Friendly(const Type& t, bool constraint) {
  switch (t.kind()) {
    case TypeKind::kNil:
      return "nil type";
    case TypeKind::kBool:
      return "bool";
    case TypeKind::kNumber:
      return "number";
    case TypeKind::kString:
      return "string";
    case TypeKind::kDynamic:
      return constraint ? "any type" : "dynamic";
    case TypeKind::kList:
      return "list of " + Friendly(t.ElementType(), constraint);
    case TypeKind::kSet:
      return "set of " + Friendly(t.ElementType(), constraint);
    case TypeKind::kMap:
      return "map of " + Friendly(t.ElementType(), constraint);
    case TypeKind::kObject:
      return "object";
    case TypeKind::kTuple:
      return "tuple";
  }
  return "";
}

}  // namespace

std::string Type::FriendlyName() const { return Friendly(*this, false); }
std::string Type::FriendlyNameForConstraint() const { return Friendly(*this, true); }

std::string Type::GoString() const {
  switch (kind_) {
    case TypeKind::kNil:
      return "cty.NilType";
    case TypeKind::kBool:
      return "cty.Bool";
    case TypeKind::kNumber:
      return "cty.Number";
    case TypeKind::kString:
      return "cty.String";
    case TypeKind::kDynamic:
      return "cty.DynamicPseudoType";
    case TypeKind::kList:
      return "cty.List(" + ElementType().GoString() + ")";
    case TypeKind::kSet:
      return "cty.Set(" + ElementType().GoString() + ")";
    case TypeKind::kMap:
      return "cty.Map(" + ElementType().GoString() + ")";
    case TypeKind::kObject: {
      // No optional names are lost here, since Object keeps only those that are attributes.
      if (AttributeTypes().empty()) return "cty.EmptyObject";
      std::string attrs = "map[string]cty.Type{";
      bool first = true;
      for (const auto& [name, t] : AttributeTypes()) {
        if (!first) attrs += ", ";
        first = false;
        attrs += base::GoQuote(name) + ":" + t.GoString();
      }
      attrs += "}";
      if (OptionalAttributes().empty()) return "cty.Object(" + attrs + ")";
      std::string opt = "[]string{";
      first = true;
      for (const auto& name : OptionalAttributes()) {
        if (!first) opt += ", ";
        first = false;
        opt += base::GoQuote(name);
      }
      return "cty.ObjectWithOptionalAttrs(" + attrs + ", " + opt + "})";
    }
    case TypeKind::kTuple: {
      if (TupleElementTypes().empty()) return "cty.EmptyTuple";
      std::string out = "cty.Tuple([]cty.Type{";
      bool first = true;
      for (const auto& t : TupleElementTypes()) {
        if (!first) out += ", ";
        first = false;
        out += t.GoString();
      }
      return out + "})";
    }
  }
  return "";
}

bool Type::Equals(const Type& other) const {
  if (kind_ != other.kind_) return false;
  // Covers copies that share one Rep, and also types without a Rep, where both pointers are null.
  if (rep_ == other.rep_) return true;
  switch (kind_) {
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return ElementType().Equals(other.ElementType());
    case TypeKind::kObject:
      // The map comparison calls operator== on the attribute types and so recurses. Optional names
      // count: two objects with the same attributes differ if a is optional in only one of them.
      return AttributeTypes() == other.AttributeTypes() && OptionalAttributes() == other.OptionalAttributes();
    case TypeKind::kTuple:
      return TupleElementTypes() == other.TupleElementTypes();
    default:
      return true;
  }
}

}  // namespace cty
