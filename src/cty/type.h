// cty::Type: the type of a dynamic value. Primitive types (bool, number,
// string), collection types (list, set, map of one element type),
// structural types (object with named attributes, some of them optional;
// tuple with positional element types), the dynamic pseudo-type (any type,
// or a type not known yet) and the nil type (no type at all: the zero value,
// what travels when a caller names no wanted type).
//
// Types are small immutable values: copying shares the structure.
// Thread safety: immutable; safe to share across threads.
#ifndef OSTREL_CTY_TYPE_H_
#define OSTREL_CTY_TYPE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cty {

enum class TypeKind : uint8_t { kNil, kBool, kNumber, kString, kDynamic, kList, kSet, kMap, kObject, kTuple };

class Type {
 public:
  // The nil type.
  Type() = default;

  static Type Bool() { return Type(TypeKind::kBool); }
  static Type Number() { return Type(TypeKind::kNumber); }
  static Type String() { return Type(TypeKind::kString); }
  static Type Dynamic() { return Type(TypeKind::kDynamic); }
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  // `optional` names attributes that may be left out when converting into
  // the type; names that are not attributes are ignored.
  static Type Object(std::map<std::string, Type> attributes, std::set<std::string> optional = {});
  static Type Tuple(std::vector<Type> elements);
  static Type EmptyObject() { return Object({}); }
  static Type EmptyTuple() { return Tuple({}); }

  TypeKind kind() const { return kind_; }
  bool IsNil() const { return kind_ == TypeKind::kNil; }
  bool IsPrimitive() const { return kind_ == TypeKind::kBool || kind_ == TypeKind::kNumber || kind_ == TypeKind::kString; }
  bool IsDynamic() const { return kind_ == TypeKind::kDynamic; }
  bool IsList() const { return kind_ == TypeKind::kList; }
  bool IsSet() const { return kind_ == TypeKind::kSet; }
  bool IsMap() const { return kind_ == TypeKind::kMap; }
  bool IsCollection() const { return IsList() || IsSet() || IsMap(); }
  bool IsObject() const { return kind_ == TypeKind::kObject; }
  bool IsTuple() const { return kind_ == TypeKind::kTuple; }

  // REQUIRES: IsCollection().
  const Type& ElementType() const;
  // REQUIRES: IsObject().
  const std::map<std::string, Type>& AttributeTypes() const;
  const std::set<std::string>& OptionalAttributes() const;
  bool HasAttribute(const std::string& name) const;
  bool AttributeOptional(const std::string& name) const;
  // REQUIRES: IsTuple().
  const std::vector<Type>& TupleElementTypes() const;

  // True when the dynamic pseudo-type appears anywhere in the type.
  bool HasDynamicTypes() const;

  // Names as the value library prints them for users: "string", "number",
  // "bool", "dynamic", "list of string", "map of list of number", "object",
  // "tuple"; the nil type is "nil type".
  std::string FriendlyName() const;
  // The same, but the dynamic pseudo-type reads "any type" (for texts about
  // type constraints).
  std::string FriendlyNameForConstraint() const;
  // The form Go programs print: "cty.String", "cty.List(cty.Number)",
  // "cty.Object(map[string]cty.Type{\"a\":cty.String})", ...
  std::string GoString() const;

  bool Equals(const Type& other) const;
  friend bool operator==(const Type& a, const Type& b) { return a.Equals(b); }
  friend bool operator!=(const Type& a, const Type& b) { return !a.Equals(b); }

 private:
  struct Rep;
  explicit Type(TypeKind kind) : kind_(kind) {}
  Type(TypeKind kind, std::shared_ptr<const Rep> rep) : kind_(kind), rep_(std::move(rep)) {}

  TypeKind kind_ = TypeKind::kNil;
  std::shared_ptr<const Rep> rep_;
};

}  // namespace cty

#endif  // OSTREL_CTY_TYPE_H_
