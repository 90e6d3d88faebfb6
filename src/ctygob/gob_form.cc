/*
 * Turns cty types and values into gob byte streams and back, by way of private record structs. A
 * value is written as its type beside its contents: ToWire reduces the contents to gob interfaces
 * without cty types, and FromWire needs the decoded type to rebuild them. Types nest because
 * element types are GobType fields again, each with its own encoded form; sets and big floats have
 * their own binary forms too. The public encode and decode methods first make sure that the
 * concrete types are registered, and each encode fetches the process-wide table of type ids.
 */
#include "ctygob/gob_form.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/mutex.h"
#include "base/strings.h"
#include "pluginserver/gob.h"

namespace cty {

namespace {

namespace gob = pluginserver::gob;

// Records and binary forms exactly as the host's library declares them.

struct TypeRec {
  // Stays 0 when writing, and GobType::GobDecode refuses anything else. As gob leaves out zero
  // fields, a stream without a version reads as 0. Field names are part of the gob stream, so
  // renaming a member of these records changes the wire form.
  int64_t Version = 0;
  // Holds one of the primitive or type* records below; empty stands for the nil type.
  gob::Interface Impl;
};
GOB_RECORD_NAMED(TypeRec, "gobType", "cty.gobType", Version, Impl)

struct PrimitiveTypeRec {
  uint8_t Kind = 0;  // 'S', 'N', 'B'
};
GOB_RECORD_NAMED(PrimitiveTypeRec, "primitiveType", "cty.primitiveType", Kind)

struct TypeListRec {
  GobType ElementTypeT;
};
GOB_RECORD_NAMED(TypeListRec, "typeList", "cty.typeList", ElementTypeT)

struct TypeSetRec {
  GobType ElementTypeT;
};
GOB_RECORD_NAMED(TypeSetRec, "typeSet", "cty.typeSet", ElementTypeT)

struct TypeMapRec {
  GobType ElementTypeT;
};
GOB_RECORD_NAMED(TypeMapRec, "typeMap", "cty.typeMap", ElementTypeT)

struct TypeTupleRec {
  std::vector<GobType> ElemTypes;
};
GOB_RECORD_NAMED(TypeTupleRec, "typeTuple", "cty.typeTuple", ElemTypes)

struct TypeObjectRec {
  std::optional<std::map<std::string, GobType>> AttrTypes;  // present even when empty
  std::map<std::string, gob::EmptyStruct> AttrOptional;     // left out when empty
};
GOB_RECORD_NAMED(TypeObjectRec, "typeObject", "cty.typeObject", AttrTypes, AttrOptional)

struct ValueRec {
  int64_t Version = 0;
  GobType Ty;
  gob::Interface V;
};
GOB_RECORD_NAMED(ValueRec, "gobValue", "cty.gobValue", Version, Ty, V)

struct SetRulesRec {
  GobType Type;
};
GOB_RECORD_NAMED(SetRulesRec, "setRules", "cty.setRules", Type)

struct SetRec {
  int64_t Version = 0;
  // Written as a SetRulesRec with the element type. FromWire takes the element type from the
  // enclosing type instead and does not read this field.
  gob::Interface Rules;
  std::vector<gob::Interface> Values;
};
GOB_RECORD_NAMED(SetRec, "gobSet", "set.gobSet", Version, Rules, Values)

// A number in its big-float binary form (held by pointer on the host).
struct BigFloatGob {
  BigFloat f;
  static constexpr bool kGobPointerReceiver = true;
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
};

// A set: its own nested stream of SetRec.
struct SetGob {
  // Null in a default SetGob, which GobEncode and FromWire both refuse. A cty set without elements
  // is different: a non-null record whose Values is empty.
  std::shared_ptr<SetRec> s;
  static constexpr std::string_view kGobName = "Set";
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
};

const char* const kCty = "github.com/zclconf/go-cty/cty";

// The type ids that values' nested streams number their types with.
struct IdsSlot {
  // Guards only the pointer, not the table it points to.
  base::Mutex mu;
  std::shared_ptr<gob::TypeIds> ids GUARDED_BY(mu) = std::make_shared<gob::TypeIds>();
};
IdsSlot& TheIdsSlot() {
  static auto* slot = new IdsSlot();  // lives for the whole process
  return *slot;
}
// Returns a shared copy, so the lock is held just for the copy and a table that SetGobTypeIds
// replaces stays alive until the encodes using it finish.
std::shared_ptr<gob::TypeIds> Ids() {
  IdsSlot& slot = TheIdsSlot();
  base::MutexLock lock(slot.mu);
  return slot.ids;
}

// Runs the registration once per process, on whichever thread comes first, while others wait for
// it. The outcome is kept, so a failed registration is reported again by every later call and not
// retried.
base::Error EnsureRegistered() {
  static std::once_flag once;
  static base::Error* result = new base::Error();
  std::call_once(once, [] { *result = RegisterGobTypes(); });
  return *result;
}

// Layout: a version byte of 1, a flag byte, the precision as four big-endian bytes and, for finite
// numbers only, a four-byte exponent and the mantissa. Zero and infinity therefore take exactly 6
// bytes.
base::Result<std::string> BigFloatGob::GobEncode() const {
  std::string out;
  out.push_back(1);
  // Flag bits from the top: three for the rounding mode, two for the accuracy plus one, two for
  // the form, one for the sign. The accuracy runs from -1 to 1 and is shifted to 0..2 to stay
  // unsigned. With mode 0, accuracy 0 and a finite negative number this gives 8 + 2 + 1 = 11.
  uint8_t b = static_cast<uint8_t>((static_cast<uint8_t>(f.mode()) & 7) << 5);
  b |= static_cast<uint8_t>(((static_cast<int>(f.accuracy()) + 1) & 3) << 3);
  uint8_t form = f.form() == BigFloat::Form::kZero ? 0 : f.form() == BigFloat::Form::kFinite ? 1 : 2;
  b |= static_cast<uint8_t>(form << 1);
  if (f.negative()) b |= 1;
  out.push_back(static_cast<char>(b));
  auto put32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(f.prec());
  if (f.form() == BigFloat::Form::kFinite) {
    // The cast keeps the bit pattern of a negative exponent: -3 goes out as FF FF FF FD, and the
    // cast to int32_t in GobDecode brings back -3.
    put32(static_cast<uint32_t>(f.exp()));
    // The argument is the precision rounded up to whole 64-bit words: 53 bits need 1 word, 512
    // bits need 8.
    out += f.MantissaBytes((f.prec() + 63) / 64);
  }
  return out;
}

// Reads the layout GobEncode writes. Empty input gives a default BigFloat. The target f is
// assigned only after every check has passed, so a failed decode leaves it as it was.
base::Error BigFloatGob::GobDecode(std::string_view d) {
  if (d.empty()) {
    f = BigFloat();
    return base::Error();
  }
  // Six bytes cover version, flags and precision, so the reads up to be32(2) stay in bounds; the
  // finite form needs four more for its exponent and is checked separately below.
  if (d.size() < 6) return base::Error::New("Float.GobDecode: buffer too small");
  if (d[0] != 1) return base::Error::New(base::Sprintf("Float.GobDecode: encoding version %d not supported", static_cast<uint8_t>(d[0])));
  uint8_t b = static_cast<uint8_t>(d[1]);
  uint8_t mode = (b >> 5) & 7;
  int acc = ((b >> 3) & 3) - 1;
  uint8_t form = (b >> 1) & 3;
  // The bit fields can hold more than the enums do: a mode of 6 or 7, accuracy bits 3 (which
  // become 2 here) and form 3 have no meaning and must be stopped before the casts to enum types.
  if (mode > 5 || acc > 1 || form > 2) return base::Error::New("Float.GobDecode: invalid encoding");
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(d[at + i]);
    return v;
  };
  uint32_t prec = be32(2);
  int32_t exp = 0;
  std::string_view mant;
  if (form == 1) {
    if (d.size() < 10) return base::Error::New("Float.GobDecode: buffer too small for finite form float");
    exp = static_cast<int32_t>(be32(6));
    mant = d.substr(10);
    // Bounds the mantissa before FromParts sees it: the bytes of the largest precision plus one
    // spare 64-bit word.
    if (mant.size() > BigFloat::kMaxPrec / 8 + 8) return base::Error::New("Float.GobDecode: mantissa too long");
  }
  auto r = BigFloat::FromParts(b & 1, static_cast<BigFloat::Form>(form), prec, static_cast<BigFloat::Mode>(mode),
                               static_cast<BigFloat::Accuracy>(acc), exp, mant);
  if (!r.ok()) return r.error();
  f = std::move(r.value());
  return base::Error();
}

base::Result<std::string> SetGob::GobEncode() const {
  if (!s) return base::Error::New("empty set");
  return gob::Marshal(*s, Ids());
}

// Replaces s with a fresh record instead of filling the old one, because copies of a SetGob share
// the record they point to.
base::Error SetGob::GobDecode(std::string_view data) {
  s = std::make_shared<SetRec>();
  if (auto err = gob::Unmarshal(data, s.get()); !err.ok()) return err;
  if (s->Version != 0) {
    return base::Error::New(base::Sprintf("unsupported set.Set encoding version %lld; only 0 is supported",
                                          static_cast<long long>(s->Version)));
  }
  return base::Error();
}

// Both texts follow the wording Go's gob package uses for an unregistered interface type. Dynamic
// types and unknown values have no wire form here, so encoding them ends in one of these.
const char* const kDynamicError = "gob: type not registered for interface: cty.pseudoTypeDynamic";
const char* const kUnknownError = "gob: type not registered for interface: cty.unknownType";

// Builds only the outermost layer of a type; element types are wrapped in GobType and converted
// when the record is marshalled. A list of dynamic therefore passes here and fails later, in the
// nested GobType::GobEncode.
base::Result<TypeRec> TypeToRec(const Type& t) {
  TypeRec rec;
  switch (t.kind()) {
    case TypeKind::kNil:
      // Impl stays empty, which RecToType turns back into the nil type.
      break;
    case TypeKind::kDynamic:
      return base::Error::New(kDynamicError);
    case TypeKind::kString:
      rec.Impl = gob::Interface::Of(PrimitiveTypeRec{'S'});
      break;
    case TypeKind::kNumber:
      rec.Impl = gob::Interface::Of(PrimitiveTypeRec{'N'});
      break;
    case TypeKind::kBool:
      rec.Impl = gob::Interface::Of(PrimitiveTypeRec{'B'});
      break;
    case TypeKind::kList:
      rec.Impl = gob::Interface::Of(TypeListRec{GobType{t.ElementType()}});
      break;
    case TypeKind::kSet:
      rec.Impl = gob::Interface::Of(TypeSetRec{GobType{t.ElementType()}});
      break;
    case TypeKind::kMap:
      rec.Impl = gob::Interface::Of(TypeMapRec{GobType{t.ElementType()}});
      break;
    case TypeKind::kTuple: {
      TypeTupleRec tuple;
      for (const auto& e : t.TupleElementTypes()) tuple.ElemTypes.push_back(GobType{e});
      rec.Impl = gob::Interface::Of(std::move(tuple));
      break;
    }
    case TypeKind::kObject: {
      TypeObjectRec obj;
      // Engages the optional before it is filled: the loop dereferences it, and an object type
      // without attributes must still send an empty map.
      obj.AttrTypes.emplace();
      for (const auto& [name, at] : t.AttributeTypes()) obj.AttrTypes->emplace(name, GobType{at});
      for (const auto& name : t.OptionalAttributes()) obj.AttrOptional.emplace(name, gob::EmptyStruct{});
      rec.Impl = gob::Interface::Of(std::move(obj));
      break;
    }
  }
  return rec;
}

// The inverse of TypeToRec. The concrete record found in Impl selects the kind of type, so a new
// kind needs a branch here, a case in TypeToRec and an entry in RegisterGobTypes.
base::Result<Type> RecToType(const TypeRec& rec) {
  const gob::Interface& impl = rec.Impl;
  if (impl.IsNil()) return Type();
  // A nil type is valid on its own but not as an element or attribute type, so each nested type
  // passes through this check.
  auto elem = [](const GobType& g) -> base::Result<Type> {
    if (g.type.IsNil()) return base::Error::New("cty type without element type");
    return g.type;
  };
  if (const auto* p = impl.Get<PrimitiveTypeRec>()) {
    switch (p->Kind) {
      case 'S': return Type::String();
      case 'N': return Type::Number();
      case 'B': return Type::Bool();
      default: return base::Error::New(base::Sprintf("invalid cty primitive type kind %d", p->Kind));
    }
  }
  if (const auto* l = impl.Get<TypeListRec>()) {
    auto e = elem(l->ElementTypeT);
    if (!e.ok()) return e.error();
    return Type::List(*e);
  }
  if (const auto* s = impl.Get<TypeSetRec>()) {
    auto e = elem(s->ElementTypeT);
    if (!e.ok()) return e.error();
    return Type::Set(*e);
  }
  if (const auto* m = impl.Get<TypeMapRec>()) {
    auto e = elem(m->ElementTypeT);
    if (!e.ok()) return e.error();
    return Type::Map(*e);
  }
  if (const auto* tu = impl.Get<TypeTupleRec>()) {
    std::vector<Type> elems;
    for (const auto& g : tu->ElemTypes) {
      auto e = elem(g);
      if (!e.ok()) return e.error();
      elems.push_back(*e);
    }
    return Type::Tuple(std::move(elems));
  }
  if (const auto* o = impl.Get<TypeObjectRec>()) {
    std::map<std::string, Type> attrs;
    if (o->AttrTypes) {
      for (const auto& [name, g] : *o->AttrTypes) {
        auto e = elem(g);
        if (!e.ok()) return e.error();
        attrs.emplace(name, *e);
      }
    }
    std::set<std::string> optional;
    for (const auto& [name, unused] : o->AttrOptional) optional.insert(name);
    return Type::Object(std::move(attrs), std::move(optional));
  }
  return base::Error::New("unsupported cty type implementation " + impl.name());
}

// Converts contents only; the type is sent once, at the top, and not with each element. One
// unknown value at any level fails the whole encode. The depth starts at 0 and grows by one per
// nesting level, which bounds the recursion.
base::Result<gob::Interface> ToWire(const Value& v, int depth) {
  if (depth > gob::kMaxDepth) return base::Error::New("value nests too deeply");
  if (!v.IsKnown()) return base::Error::New(kUnknownError);
  // Must come before the switch: the accessors give empty results for a null value, so a null
  // string would otherwise go out as "". FromWire gives the null its type back.
  if (v.IsNull()) return gob::Interface();
  const Type& t = v.type();
  switch (t.kind()) {
    case TypeKind::kString:
      return gob::Interface::Of(v.AsString());
    case TypeKind::kNumber:
      return gob::Interface::Of(BigFloatGob{v.AsBigFloat()});
    case TypeKind::kBool:
      return gob::Interface::Of(v.AsBool());
    case TypeKind::kList:
    case TypeKind::kTuple:
    case TypeKind::kSet: {
      std::vector<gob::Interface> elems;
      for (const auto& e : v.Elements()) {
        auto w = ToWire(e, depth + 1);
        if (!w.ok()) return w.error();
        elems.push_back(std::move(w.value()));
      }
      // Lists and tuples both go out as a bare vector and look alike on the wire; only the type
      // sent with them tells them apart.
      if (!t.IsSet()) return gob::Interface::Of(std::move(elems));
      auto s = std::make_shared<SetRec>();
      s->Rules = gob::Interface::Of(SetRulesRec{GobType{t.ElementType()}});
      s->Values = std::move(elems);
      return gob::Interface::Of(SetGob{std::move(s)});
    }
    case TypeKind::kMap:
    case TypeKind::kObject: {
      std::map<std::string, gob::Interface> entries;
      if (t.IsObject()) {
        // Driven by the type and not by Entries(), so that the attribute names written are those
        // FromWire will look up. Null attributes are written too, as empty interfaces, which keeps
        // the entry count equal to the attribute count.
        for (const auto& [name, at] : t.AttributeTypes()) {
          auto w = ToWire(v.GetAttr(name), depth + 1);
          if (!w.ok()) return w.error();
          entries.emplace(name, std::move(w.value()));
        }
      } else {
        for (const auto& [k, e] : v.Entries()) {
          auto w = ToWire(e, depth + 1);
          if (!w.ok()) return w.error();
          entries.emplace(k, std::move(w.value()));
        }
      }
      return gob::Interface::Of(std::move(entries));
    }
    default:
      return base::Error::New(kDynamicError);
  }
}

base::Error Mismatch(const Type& t) {
  return base::Error::New("cty value does not match its type " + t.FriendlyName());
}

// Rebuilds a value under the guidance of t, and fails when the wire data has another shape. Each
// recursive call steps down to an element or attribute type, so the depth is limited by the
// nesting of t, whatever the data holds.
base::Result<Value> FromWire(const Type& t, const gob::Interface& in) {
  if (in.IsNil()) return NullVal(t);
  switch (t.kind()) {
    case TypeKind::kString: {
      const auto* s = in.Get<std::string>();
      if (s == nullptr) return Mismatch(t);
      return StringVal(*s);
    }
    case TypeKind::kNumber: {
      const auto* f = in.Get<BigFloatGob>();
      if (f == nullptr) return Mismatch(t);
      return NumberVal(f->f);
    }
    case TypeKind::kBool: {
      const auto* b = in.Get<bool>();
      if (b == nullptr) return Mismatch(t);
      return BoolVal(*b);
    }
    case TypeKind::kList:
    case TypeKind::kTuple:
    case TypeKind::kSet: {
      const std::vector<gob::Interface>* elems = nullptr;
      if (t.IsSet()) {
        const auto* s = in.Get<SetGob>();
        if (s == nullptr || !s->s) return Mismatch(t);
        elems = &s->s->Values;
      } else {
        elems = in.Get<std::vector<gob::Interface>>();
        if (elems == nullptr) return Mismatch(t);
      }
      // The sizes must agree before the loop, which uses the same index for the element types and
      // the wire elements.
      if (t.IsTuple() && elems->size() != t.TupleElementTypes().size()) return Mismatch(t);
      std::vector<Value> vals;
      for (size_t i = 0; i < elems->size(); ++i) {
        auto e = FromWire(t.IsTuple() ? t.TupleElementTypes()[i] : t.ElementType(), (*elems)[i]);
        if (!e.ok()) return e.error();
        vals.push_back(std::move(e.value()));
      }
      if (t.IsTuple()) return TupleVal(std::move(vals));
      // ListVal and SetVal take the element type from their elements and would fall back to
      // dynamic without any, so an empty list of strings would come back as a list of dynamic.
      // MapVal below has the same need.
      if (vals.empty()) return t.IsList() ? ListValEmpty(t.ElementType()) : SetValEmpty(t.ElementType());
      // SetVal orders the elements and drops duplicates, so the order on the wire does not matter.
      return t.IsList() ? ListVal(std::move(vals)) : SetVal(std::move(vals));
    }
    case TypeKind::kMap:
    case TypeKind::kObject: {
      const auto* entries = in.Get<std::map<std::string, gob::Interface>>();
      if (entries == nullptr) return Mismatch(t);
      std::map<std::string, Value> vals;
      if (t.IsObject()) {
        // Equal counts plus a successful lookup of every name rule out extra entries too. With
        // attributes a and b and entries a and c, the counts match but b is not found.
        if (entries->size() != t.AttributeTypes().size()) return Mismatch(t);
        for (const auto& [name, at] : t.AttributeTypes()) {
          auto it = entries->find(name);
          if (it == entries->end()) return Mismatch(t);
          auto e = FromWire(at, it->second);
          if (!e.ok()) return e.error();
          vals.emplace(name, std::move(e.value()));
        }
        return ObjectVal(std::move(vals));
      }
      for (const auto& [k, w] : *entries) {
        auto e = FromWire(t.ElementType(), w);
        if (!e.ok()) return e.error();
        vals.emplace(k, std::move(e.value()));
      }
      if (vals.empty()) return MapValEmpty(t.ElementType());
      return MapVal(std::move(vals));
    }
    default:
      return Mismatch(t);
  }
}

}  // namespace

// Lists the concrete types that this code puts into a gob::Interface, under the names that
// identify them in the stream. TypeRec, ValueRec and SetRec are absent because they are only
// marshalled as whole records. All registrations run, and the first failure in list order is
// returned.
base::Error RegisterGobTypes() {
  const std::string cty = kCty;
  base::Error errs[] = {
      gob::Register<PrimitiveTypeRec>(cty + ".primitiveType"),
      gob::Register<TypeListRec>(cty + ".typeList"),
      gob::Register<TypeSetRec>(cty + ".typeSet"),
      gob::Register<TypeMapRec>(cty + ".typeMap"),
      gob::Register<TypeTupleRec>(cty + ".typeTuple"),
      gob::Register<TypeObjectRec>(cty + ".typeObject"),
      gob::Register<SetRulesRec>(cty + ".setRules"),
      gob::Register<SetGob>(cty + "/set.Set"),
      gob::Register<BigFloatGob>("math/big.Float"),
      gob::Register<std::vector<gob::Interface>>("[]interface {}"),
      gob::Register<std::map<std::string, gob::Interface>>("map[string]interface {}"),
  };
  for (auto& e : errs) {
    if (!e.ok()) return e;
  }
  return base::Error();
}

// Applies to streams begun afterwards. Nested types and sets fetch the table anew for their own
// streams, so a swap during an encode can leave inner and outer streams numbered from different
// tables.
void SetGobTypeIds(std::shared_ptr<pluginserver::gob::TypeIds> ids) {
  IdsSlot& slot = TheIdsSlot();
  base::MutexLock lock(slot.mu);
  slot.ids = std::move(ids);
}

base::Result<std::string> GobType::GobEncode() const {
  if (auto err = EnsureRegistered(); !err.ok()) return err;
  auto rec = TypeToRec(type);
  if (!rec.ok()) return base::Error::New("error encoding cty.Type: " + rec.error().Text());
  auto out = gob::Marshal(*rec, Ids());
  if (!out.ok()) return base::Error::New("error encoding cty.Type: " + out.error().Text());
  return out;
}

// The member type is set only at the end, so it keeps its old value when decoding fails.
base::Error GobType::GobDecode(std::string_view data) {
  if (auto err = EnsureRegistered(); !err.ok()) return err;
  TypeRec rec;
  if (auto err = gob::Unmarshal(data, &rec); !err.ok()) return err;
  if (rec.Version != 0) {
    return base::Error::New(base::Sprintf("unsupported cty.Type encoding version %lld; only 0 is supported",
                                          static_cast<long long>(rec.Version)));
  }
  auto t = RecToType(rec);
  if (!t.ok()) return t.error();
  type = std::move(t.value());
  return base::Error();
}

base::Result<std::string> GobValue::GobEncode() const {
  if (auto err = EnsureRegistered(); !err.ok()) return err;
  ValueRec rec;
  rec.Ty.type = value.type();
  // Checked before the contents, because an empty or null list of dynamic would pass ToWire.
  // Encoding the type alone yields the nested error text: for DynamicVal(), "error encoding
  // cty.Value: error encoding cty.Type: " followed by kDynamicError.
  if (value.type().HasDynamicTypes()) {
    auto t = rec.Ty.GobEncode();
    return base::Error::New("error encoding cty.Value: " + (t.ok() ? std::string(kDynamicError) : t.error().Text()));
  }
  auto v = ToWire(value, 0);
  if (!v.ok()) return base::Error::New("error encoding cty.Value: " + v.error().Text());
  rec.V = std::move(v.value());
  auto out = gob::Marshal(rec, Ids());
  if (!out.ok()) return base::Error::New("error encoding cty.Value: " + out.error().Text());
  return out;
}

// Decodes the record first, which also settles its nested type, and then the contents against that
// type. As with GobType, the old value survives a failure.
base::Error GobValue::GobDecode(std::string_view data) {
  if (auto err = EnsureRegistered(); !err.ok()) return err;
  ValueRec rec;
  if (auto err = gob::Unmarshal(data, &rec); !err.ok()) return err;
  if (rec.Version != 0) {
    return base::Error::New(base::Sprintf("unsupported cty.Value encoding version %lld; only 0 is supported",
                                          static_cast<long long>(rec.Version)));
  }
  // The nil value has no type to guide FromWire, so it is restored here and V is not looked at.
  if (rec.Ty.type.IsNil()) {
    value = Value();
    return base::Error();
  }
  auto v = FromWire(rec.Ty.type, rec.V);
  if (!v.ok()) return v.error();
  value = std::move(v.value());
  return base::Error();
}

}  // namespace cty
