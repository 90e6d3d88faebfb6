// How C++ values look to the record encoding (gob): one immutable TypeInfo
// per C++ type, reached with TypeOf<T>(), through which the encoder and the
// decoder read and write values by address.
//
// What can travel:
//   bool; signed and unsigned integers and enums (wire ids 2 and 3); float and
//   double; std::complex; std::string (text); std::vector<uint8_t> (byte
//   string); std::vector<T> and std::deque<T> (lists); std::array<T, N>;
//   std::map and std::unordered_map; std::optional, std::unique_ptr and
//   std::shared_ptr (references: followed, never visible on the wire);
//   gob::Interface (an open value); base::Error (Go's error interface);
//   records described once with GOB_RECORD; types with a binary form of their
//   own (GobEncode/GobDecode or MarshalBinary/UnmarshalBinary members).
//
// Describing a record costs one macro line after the struct, in the struct's
// namespace; field names on the wire are the C++ field names:
//
//   struct AttributesRequest { std::string Resource; std::string AttributeName; };
//   GOB_RECORD(AttributesRequest, Resource, AttributeName)
//
// GOB_RECORD_NAMED(Type, "Name", "pkg.Name", fields...) sets the name that the
// type definition carries and the spelling used when a list or map of the
// record is named after its Go spelling; both are cosmetic (decoders ignore
// them) and only matter for byte-for-byte agreement with a Go peer's output.
//
// A type with its own binary form has members
//   base::Result<std::string> GobEncode() const;  base::Error GobDecode(std::string_view);
// (or MarshalBinary/UnmarshalBinary), and optionally
//   static constexpr std::string_view kGobName = "Value";  // name in its definition
//   static constexpr std::string_view kGoSpelling = "cty.Value";  // as for GOB_RECORD_NAMED
//   bool GobIsZero() const;                   // a zero value is left out of records
//   static constexpr bool kGobPointerReceiver = true;  // Go's value is a pointer whose type
//                                             // has the methods: never left out, unnamed, and
//                                             // numbered with two ids as Go does (*big.Float)
//
// Thread safety: TypeInfo objects are immutable and shared by all threads.
#ifndef OSTREL_PLUGINSERVER_GOB_TYPE_H_
#define OSTREL_PLUGINSERVER_GOB_TYPE_H_

#include <array>
#include <cmath>
#include <complex>
#include <concepts>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pluginserver::gob {

class Interface;

enum class Kind : uint8_t {
  kBool,
  kInt,
  kUint,
  kFloat,
  kComplex,
  kString,     // std::string
  kBytes,      // std::vector<uint8_t>
  kInterface,  // gob::Interface
  kError,      // base::Error
  kSlice,
  kArray,
  kMap,
  kStruct,
  kGobEncoder,  // GobEncode/GobDecode
  kBinary,      // MarshalBinary/UnmarshalBinary
  kPointer,     // std::optional, std::unique_ptr, std::shared_ptr
};

class TypeInfo {
 public:
  Kind kind() const { return kind_; }
  // Bytes that one value occupies in memory (charged against decode limits).
  size_t size() const { return size_; }
  // The type's own name as Go would give it: a record's or encoder's name, a
  // basic type's name ("string", "int64"); empty for lists, maps, arrays and
  // references.
  virtual std::string Name() const = 0;
  // The type's spelling as Go would print it: "[]string", "map[string]*main.RuleConfig".
  virtual std::string String() const = 0;
  // A fresh zero value of this type.
  virtual std::shared_ptr<void> New() const = 0;

 protected:
  constexpr TypeInfo(Kind kind, size_t size) : kind_(kind), size_(size) {}
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

 private:
  Kind kind_;
  size_t size_;
};

using TypeFn = const TypeInfo* (*)();

struct BoolInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual bool Get(const void* v) const = 0;
  virtual void Set(void* v, bool x) const = 0;
};
struct IntInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual int64_t Get(const void* v) const = 0;
  // False when `x` does not fit.
  virtual bool Set(void* v, int64_t x) const = 0;
};
struct UintInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual uint64_t Get(const void* v) const = 0;
  virtual bool Set(void* v, uint64_t x) const = 0;
};
struct FloatInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual double Get(const void* v) const = 0;
  virtual bool Set(void* v, double x) const = 0;
};
struct ComplexInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual std::complex<double> Get(const void* v) const = 0;
  virtual bool Set(void* v, std::complex<double> x) const = 0;
};
struct SliceInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual const TypeInfo* Elem() const = 0;
  virtual size_t Len(const void* v) const = 0;
  virtual void Resize(void* v, size_t n) const = 0;
  virtual void* At(void* v, size_t i) const = 0;
  virtual const void* At(const void* v, size_t i) const = 0;
};
struct ArrayInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual const TypeInfo* Elem() const = 0;
  virtual size_t Len() const = 0;
  virtual void* At(void* v, size_t i) const = 0;
  virtual const void* At(const void* v, size_t i) const = 0;
};
struct MapInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  using Visitor = base::Error (*)(void* ctx, const void* key, const void* value);
  virtual const TypeInfo* Key() const = 0;
  virtual const TypeInfo* Elem() const = 0;
  virtual size_t Len(const void* v) const = 0;
  // Calls `fn` for every entry, in the container's order, until it fails.
  virtual base::Error ForEach(const void* v, Visitor fn, void* ctx) const = 0;
  // A detached entry (key and value) to decode into, then Insert.
  virtual std::shared_ptr<void> NewEntry() const = 0;
  virtual void* EntryKey(void* entry) const = 0;
  virtual void* EntryValue(void* entry) const = 0;
  // Moves the entry into the map, replacing an entry with an equal key.
  virtual void Insert(void* v, void* entry) const = 0;
  // Memory that one entry costs, for decode limits.
  virtual size_t EntrySize() const = 0;
};
struct FieldInfo {
  std::string_view name;
  TypeFn type;
  void* (*addr)(void* record);
  const void* (*caddr)(const void* record);
};
struct RecordDesc {
  std::string_view name;      // in the type definition
  std::string_view spelling;  // Go spelling, e.g. "main.RuleConfig"
  std::vector<FieldInfo> fields;
};
struct StructInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual const RecordDesc& Desc() const = 0;
};
struct EncoderInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual base::Result<std::string> Encode(const void* v) const = 0;
  virtual base::Error Decode(void* v, std::string_view data) const = 0;
  // True when the value is zero and so left out of a record.
  virtual bool IsZero(const void* v) const = 0;
  // Go's methods sit on the pointer type (see the file comment).
  virtual bool PointerReceiver() const = 0;
};
struct PointerInfo : TypeInfo {
  using TypeInfo::TypeInfo;
  virtual const TypeInfo* Elem() const = 0;
  // The target, or null when the reference is absent.
  virtual const void* Get(const void* v) const = 0;
  // The target, made first when absent.
  virtual void* Ensure(void* v) const = 0;
};

// Leaf kinds whose C++ type is fixed (kString, kBytes, kInterface, kError).
struct FixedInfo : TypeInfo {
  using TypeInfo::TypeInfo;
};

// Follows references down to the type that travels.
inline const TypeInfo* StripPointers(const TypeInfo* t) {
  while (t->kind() == Kind::kPointer) t = static_cast<const PointerInfo*>(t)->Elem();
  return t;
}

template <class T>
const TypeInfo* TypeOf();

namespace internal {

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsComplex : std::false_type {};
template <class T>
struct IsComplex<std::complex<T>> : std::true_type {};

template <class T>
struct IsSequence : std::false_type {};
template <class T, class A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct IsSequence<std::deque<T, A>> : std::true_type {};

template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsPointer : std::false_type {};
template <class T>
struct IsPointer<std::optional<T>> : std::true_type {};
template <class T, class D>
struct IsPointer<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsPointer<std::shared_ptr<T>> : std::true_type {};

template <class T>
concept HasRecord = requires(const T* p) {
  { GobRecordOf(p) } -> std::same_as<const RecordDesc&>;
};
template <class T>
concept HasGobEncoder = requires(const T& c, T& m, std::string_view b) {
  { c.GobEncode() } -> std::convertible_to<base::Result<std::string>>;
  { m.GobDecode(b) } -> std::same_as<base::Error>;
};
template <class T>
concept HasBinaryMarshaler = requires(const T& c, T& m, std::string_view b) {
  { c.MarshalBinary() } -> std::convertible_to<base::Result<std::string>>;
  { m.UnmarshalBinary(b) } -> std::same_as<base::Error>;
};

template <class T>
std::shared_ptr<void> NewOf() {
  return std::make_shared<T>();
}

template <class T>
std::string IntName() {
  if constexpr (std::is_signed_v<T>) {
    return "int" + std::to_string(sizeof(T) * 8);
  } else {
    return "uint" + std::to_string(sizeof(T) * 8);
  }
}

template <class T>
struct BoolImpl final : BoolInfo {
  constexpr BoolImpl() : BoolInfo(Kind::kBool, sizeof(T)) {}
  std::string Name() const override { return "bool"; }
  std::string String() const override { return "bool"; }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  bool Get(const void* v) const override { return *static_cast<const T*>(v); }
  void Set(void* v, bool x) const override { *static_cast<T*>(v) = x; }
};

template <class T, class U>
struct IntImpl final : IntInfo {
  constexpr IntImpl() : IntInfo(Kind::kInt, sizeof(T)) {}
  std::string Name() const override { return IntName<U>(); }
  std::string String() const override { return IntName<U>(); }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  int64_t Get(const void* v) const override { return static_cast<int64_t>(*static_cast<const T*>(v)); }
  bool Set(void* v, int64_t x) const override {
    if (x < std::numeric_limits<U>::min() || x > std::numeric_limits<U>::max()) return false;
    *static_cast<T*>(v) = static_cast<T>(static_cast<U>(x));
    return true;
  }
};

template <class T, class U>
struct UintImpl final : UintInfo {
  constexpr UintImpl() : UintInfo(Kind::kUint, sizeof(T)) {}
  std::string Name() const override { return IntName<U>(); }
  std::string String() const override { return IntName<U>(); }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  uint64_t Get(const void* v) const override { return static_cast<uint64_t>(*static_cast<const T*>(v)); }
  bool Set(void* v, uint64_t x) const override {
    if (x > std::numeric_limits<U>::max()) return false;
    *static_cast<T*>(v) = static_cast<T>(static_cast<U>(x));
    return true;
  }
};

template <class T>
struct FloatImpl final : FloatInfo {
  constexpr FloatImpl() : FloatInfo(Kind::kFloat, sizeof(T)) {}
  std::string Name() const override { return sizeof(T) == 4 ? "float32" : "float64"; }
  std::string String() const override { return Name(); }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  double Get(const void* v) const override { return static_cast<double>(*static_cast<const T*>(v)); }
  bool Set(void* v, double x) const override {
    if constexpr (sizeof(T) < sizeof(double)) {
      // Infinities and NaN pass; finite values beyond the range do not.
      if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<T>::max()) return false;
    }
    *static_cast<T*>(v) = static_cast<T>(x);
    return true;
  }
};

template <class T>
struct ComplexImpl final : ComplexInfo {
  using F = typename T::value_type;
  constexpr ComplexImpl() : ComplexInfo(Kind::kComplex, sizeof(T)) {}
  std::string Name() const override { return sizeof(F) == 4 ? "complex64" : "complex128"; }
  std::string String() const override { return Name(); }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  std::complex<double> Get(const void* v) const override {
    const T& c = *static_cast<const T*>(v);
    return {static_cast<double>(c.real()), static_cast<double>(c.imag())};
  }
  bool Set(void* v, std::complex<double> x) const override {
    if constexpr (sizeof(F) < sizeof(double)) {
      for (double p : {x.real(), x.imag()}) {
        if (std::isfinite(p) && std::fabs(p) > std::numeric_limits<F>::max()) return false;
      }
    }
    *static_cast<T*>(v) = T(static_cast<F>(x.real()), static_cast<F>(x.imag()));
    return true;
  }
};

template <class T>
struct FixedImpl final : FixedInfo {
  constexpr FixedImpl(Kind kind, const char* name, const char* spelling)
      : FixedInfo(kind, sizeof(T)), name_(name), spelling_(spelling) {}
  std::string Name() const override { return name_; }
  std::string String() const override { return spelling_; }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  const char* name_;
  const char* spelling_;
};

template <class C>
struct SliceImpl final : SliceInfo {
  using E = typename C::value_type;
  constexpr SliceImpl() : SliceInfo(Kind::kSlice, sizeof(E)) {}
  std::string Name() const override { return ""; }
  std::string String() const override { return "[]" + TypeOf<E>()->String(); }
  std::shared_ptr<void> New() const override { return NewOf<C>(); }
  const TypeInfo* Elem() const override { return TypeOf<E>(); }
  size_t Len(const void* v) const override { return static_cast<const C*>(v)->size(); }
  void Resize(void* v, size_t n) const override { static_cast<C*>(v)->resize(n); }
  void* At(void* v, size_t i) const override { return &(*static_cast<C*>(v))[i]; }
  const void* At(const void* v, size_t i) const override { return &(*static_cast<const C*>(v))[i]; }
};

template <class C>
struct ArrayImpl final : ArrayInfo {
  using E = typename C::value_type;
  constexpr ArrayImpl() : ArrayInfo(Kind::kArray, sizeof(C)) {}
  std::string Name() const override { return ""; }
  std::string String() const override {
    return "[" + std::to_string(std::tuple_size_v<C>) + "]" + TypeOf<E>()->String();
  }
  std::shared_ptr<void> New() const override { return NewOf<C>(); }
  const TypeInfo* Elem() const override { return TypeOf<E>(); }
  size_t Len() const override { return std::tuple_size_v<C>; }
  void* At(void* v, size_t i) const override { return &(*static_cast<C*>(v))[i]; }
  const void* At(const void* v, size_t i) const override { return &(*static_cast<const C*>(v))[i]; }
};

template <class M>
struct MapImpl final : MapInfo {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  using Entry = std::pair<K, V>;
  constexpr MapImpl() : MapInfo(Kind::kMap, sizeof(M)) {}
  std::string Name() const override { return ""; }
  std::string String() const override {
    return "map[" + TypeOf<K>()->String() + "]" + TypeOf<V>()->String();
  }
  std::shared_ptr<void> New() const override { return NewOf<M>(); }
  const TypeInfo* Key() const override { return TypeOf<K>(); }
  const TypeInfo* Elem() const override { return TypeOf<V>(); }
  size_t Len(const void* v) const override { return static_cast<const M*>(v)->size(); }
  base::Error ForEach(const void* v, Visitor fn, void* ctx) const override {
    for (const auto& [k, e] : *static_cast<const M*>(v)) {
      base::Error err = fn(ctx, &k, &e);
      if (!err.ok()) return err;
    }
    return base::Error();
  }
  std::shared_ptr<void> NewEntry() const override { return std::make_shared<Entry>(); }
  void* EntryKey(void* e) const override { return &static_cast<Entry*>(e)->first; }
  void* EntryValue(void* e) const override { return &static_cast<Entry*>(e)->second; }
  void Insert(void* v, void* e) const override {
    Entry& entry = *static_cast<Entry*>(e);
    static_cast<M*>(v)->insert_or_assign(std::move(entry.first), std::move(entry.second));
  }
  size_t EntrySize() const override { return sizeof(Entry) + 4 * sizeof(void*); }
};

template <class P>
struct PointerImpl final : PointerInfo {
  using E = std::remove_cvref_t<decltype(*std::declval<P&>())>;
  constexpr PointerImpl() : PointerInfo(Kind::kPointer, sizeof(P)) {}
  std::string Name() const override { return ""; }
  std::string String() const override { return "*" + TypeOf<E>()->String(); }
  std::shared_ptr<void> New() const override { return NewOf<P>(); }
  const TypeInfo* Elem() const override { return TypeOf<E>(); }
  const void* Get(const void* v) const override {
    const P& p = *static_cast<const P*>(v);
    return p ? &*p : nullptr;
  }
  void* Ensure(void* v) const override {
    P& p = *static_cast<P*>(v);
    if (!p) {
      if constexpr (std::is_same_v<P, std::optional<E>>) {
        p.emplace();
      } else if constexpr (std::is_same_v<P, std::shared_ptr<E>>) {
        p = std::make_shared<E>();
      } else {
        p.reset(new E());
      }
    }
    return &*p;
  }
};

template <class T>
struct StructImpl final : StructInfo {
  constexpr StructImpl() : StructInfo(Kind::kStruct, sizeof(T)) {}
  std::string Name() const override { return std::string(Desc().name); }
  std::string String() const override { return std::string(Desc().spelling); }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  const RecordDesc& Desc() const override { return GobRecordOf(static_cast<const T*>(nullptr)); }
};

template <class T, bool kBinary>
struct EncoderImpl final : EncoderInfo {
  constexpr EncoderImpl() : EncoderInfo(kBinary ? Kind::kBinary : Kind::kGobEncoder, sizeof(T)) {}
  std::string Name() const override {
    if constexpr (requires { T::kGobName; }) {
      return std::string(T::kGobName);
    } else {
      return "";
    }
  }
  std::string String() const override {
    if constexpr (requires { T::kGoSpelling; }) {
      return std::string(T::kGoSpelling);
    } else {
      return Name();
    }
  }
  std::shared_ptr<void> New() const override { return NewOf<T>(); }
  base::Result<std::string> Encode(const void* v) const override {
    if constexpr (kBinary) {
      return static_cast<const T*>(v)->MarshalBinary();
    } else {
      return static_cast<const T*>(v)->GobEncode();
    }
  }
  base::Error Decode(void* v, std::string_view data) const override {
    if constexpr (kBinary) {
      return static_cast<T*>(v)->UnmarshalBinary(data);
    } else {
      return static_cast<T*>(v)->GobDecode(data);
    }
  }
  bool IsZero(const void* v) const override {
    if constexpr (requires(const T& t) {
                    { t.GobIsZero() } -> std::convertible_to<bool>;
                  }) {
      return !PointerReceiver() && static_cast<const T*>(v)->GobIsZero();
    } else {
      return false;
    }
  }
  bool PointerReceiver() const override {
    if constexpr (requires { T::kGobPointerReceiver; }) {
      return T::kGobPointerReceiver;
    } else {
      return false;
    }
  }
};

template <class C, auto M>
FieldInfo MakeField(std::string_view name) {
  using F = std::remove_cvref_t<decltype(std::declval<C&>().*M)>;
  return FieldInfo{
      name,
      &TypeOf<F>,
      [](void* r) -> void* { return &(static_cast<C*>(r)->*M); },
      [](const void* r) -> const void* { return &(static_cast<const C*>(r)->*M); },
  };
}

}  // namespace internal

template <class T>
const TypeInfo* TypeOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    static const internal::BoolImpl<U> info;
    return &info;
  } else if constexpr (std::is_enum_v<U>) {
    using B = std::underlying_type_t<U>;
    if constexpr (std::is_signed_v<B>) {
      static const internal::IntImpl<U, B> info;
      return &info;
    } else {
      static const internal::UintImpl<U, B> info;
      return &info;
    }
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(!std::is_same_v<U, char>, "char is neither signed nor unsigned here: use int8_t or uint8_t");
    if constexpr (std::is_signed_v<U>) {
      static const internal::IntImpl<U, U> info;
      return &info;
    } else {
      static const internal::UintImpl<U, U> info;
      return &info;
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    static_assert(sizeof(U) <= sizeof(double), "long double cannot travel");
    static const internal::FloatImpl<U> info;
    return &info;
  } else if constexpr (internal::IsComplex<U>::value) {
    static const internal::ComplexImpl<U> info;
    return &info;
  } else if constexpr (std::is_same_v<U, std::string>) {
    static const internal::FixedImpl<U> info(Kind::kString, "string", "string");
    return &info;
  } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
    static const internal::FixedImpl<U> info(Kind::kBytes, "", "[]uint8");
    return &info;
  } else if constexpr (std::is_same_v<U, Interface>) {
    static const internal::FixedImpl<U> info(Kind::kInterface, "", "interface {}");
    return &info;
  } else if constexpr (std::is_same_v<U, base::Error>) {
    static const internal::FixedImpl<U> info(Kind::kError, "error", "error");
    return &info;
  } else if constexpr (internal::HasRecord<U>) {
    static const internal::StructImpl<U> info;
    return &info;
  } else if constexpr (internal::HasGobEncoder<U>) {
    static const internal::EncoderImpl<U, false> info;
    return &info;
  } else if constexpr (internal::HasBinaryMarshaler<U>) {
    static const internal::EncoderImpl<U, true> info;
    return &info;
  } else if constexpr (internal::IsSequence<U>::value) {
    static_assert(!std::is_same_v<U, std::vector<bool>>, "std::vector<bool> cannot travel: use std::deque<bool>");
    static const internal::SliceImpl<U> info;
    return &info;
  } else if constexpr (internal::IsStdArray<U>::value) {
    static const internal::ArrayImpl<U> info;
    return &info;
  } else if constexpr (internal::IsMap<U>::value) {
    static const internal::MapImpl<U> info;
    return &info;
  } else if constexpr (internal::IsPointer<U>::value) {
    static const internal::PointerImpl<U> info;
    return &info;
  } else {
    static_assert(internal::kAlwaysFalse<U>, "this type cannot travel in the record encoding: describe it with GOB_RECORD");
    return nullptr;
  }
}

}  // namespace pluginserver::gob

// Field list expansion (up to 256 fields).
#define GOB_INTERNAL_PARENS ()
#define GOB_INTERNAL_EXPAND(...) GOB_INTERNAL_EXPAND4(GOB_INTERNAL_EXPAND4(GOB_INTERNAL_EXPAND4(GOB_INTERNAL_EXPAND4(__VA_ARGS__))))
#define GOB_INTERNAL_EXPAND4(...) GOB_INTERNAL_EXPAND3(GOB_INTERNAL_EXPAND3(GOB_INTERNAL_EXPAND3(GOB_INTERNAL_EXPAND3(__VA_ARGS__))))
#define GOB_INTERNAL_EXPAND3(...) GOB_INTERNAL_EXPAND2(GOB_INTERNAL_EXPAND2(GOB_INTERNAL_EXPAND2(GOB_INTERNAL_EXPAND2(__VA_ARGS__))))
#define GOB_INTERNAL_EXPAND2(...) GOB_INTERNAL_EXPAND1(GOB_INTERNAL_EXPAND1(GOB_INTERNAL_EXPAND1(GOB_INTERNAL_EXPAND1(__VA_ARGS__))))
#define GOB_INTERNAL_EXPAND1(...) __VA_ARGS__
#define GOB_INTERNAL_FIELDS(T, ...) __VA_OPT__(GOB_INTERNAL_EXPAND(GOB_INTERNAL_FIELDS_HELPER(T, __VA_ARGS__)))
#define GOB_INTERNAL_FIELDS_HELPER(T, f, ...) \
  ::pluginserver::gob::internal::MakeField<T, &T::f>(#f), \
      __VA_OPT__(GOB_INTERNAL_FIELDS_AGAIN GOB_INTERNAL_PARENS(T, __VA_ARGS__))
#define GOB_INTERNAL_FIELDS_AGAIN() GOB_INTERNAL_FIELDS_HELPER

// Describes record `Type` with its definition name and Go spelling. Place it
// at namespace scope, in the namespace of `Type`.
#define GOB_RECORD_NAMED(Type, go_name, go_spelling, ...)                                                    \
  [[maybe_unused]] inline const ::pluginserver::gob::RecordDesc& GobRecordOf(const Type*) {                  \
    static const ::pluginserver::gob::RecordDesc desc{go_name, go_spelling, {GOB_INTERNAL_FIELDS(Type, __VA_ARGS__)}}; \
    return desc;                                                                                             \
  }

// Describes record `Type`: its fields travel in the order given, under their
// C++ names. Place it at namespace scope, in the namespace of `Type`.
#define GOB_RECORD(Type, ...) GOB_RECORD_NAMED(Type, #Type, #Type __VA_OPT__(, ) __VA_ARGS__)

#endif  // OSTREL_PLUGINSERVER_GOB_TYPE_H_
