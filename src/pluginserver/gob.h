// The record encoding (gob): a self-describing binary stream of messages,
// each a type definition or a value, read and written byte for byte as Go's
// encoding/gob does. Every RPC stream carries one encoder's output in each
// direction; each encoder and decoder keeps its own table of the types it
// has defined or received.
//
// Limits on what a peer can make a decoder do: a message holds at most
// kMaxMessageSize bytes; values nest at most kMaxDepth levels (counting
// records, lists, maps and open values, and open values inside byte strings
// that GobDecode parses again on the same thread); one decoded value may
// receive and allocate at most kMaxDecodeBytes; a stream defines at most
// kMaxTypes types. Failures are error values with texts in Go's words
// where Go has one.
#ifndef OSTREL_PLUGINSERVER_GOB_H_
#define OSTREL_PLUGINSERVER_GOB_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/stream.h"
#include "pluginserver/gob_type.h"

namespace pluginserver::gob {

inline constexpr size_t kMaxMessageSize = size_t{64} << 20;
inline constexpr int kMaxDepth = 100;
inline constexpr size_t kMaxDecodeBytes = size_t{256} << 20;
inline constexpr size_t kMaxTypes = 10000;

// Texts of the end of a stream: at a message boundary, and inside a message.
inline constexpr std::string_view kEOF = "EOF";
inline constexpr std::string_view kUnexpectedEOF = "unexpected EOF";

// An open value (Go's interface{}): absent, or a value of some type together
// with the name under which that type is registered. Immutable; copies share
// the value.
class Interface {
 public:
  // Absent.
  Interface() = default;

  // `value` under the name registered for T (looked up when encoded).
  template <class T>
  static Interface Of(T value) {
    return Interface(std::string(), TypeOf<T>(), std::make_shared<T>(std::move(value)));
  }
  // `value` under `name`, e.g. Named("int", int64_t{7}).
  template <class T>
  static Interface Named(std::string name, T value) {
    return Interface(std::move(name), TypeOf<T>(), std::make_shared<T>(std::move(value)));
  }
  // A decoded value: `value` points at a value of `type`.
  static Interface FromParts(std::string name, const TypeInfo* type, std::shared_ptr<const void> value) {
    return Interface(std::move(name), type, std::move(value));
  }

  bool IsNil() const { return value_ == nullptr; }
  // The name given at creation or received; empty for Of() values.
  const std::string& name() const { return name_; }
  const TypeInfo* type() const { return type_; }
  const void* value() const { return value_.get(); }
  // The value when it is of type T, else null.
  template <class T>
  const T* Get() const {
    return type_ == TypeOf<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

 private:
  Interface(std::string name, const TypeInfo* type, std::shared_ptr<const void> value)
      : name_(std::move(name)), type_(type), value_(std::move(value)) {}
  std::string name_;
  const TypeInfo* type_ = nullptr;
  std::shared_ptr<const void> value_;
};

// The anonymous empty record (Go's struct{}{}): the body of an RPC error
// reply and the reply of "Control.Ping".
struct EmptyStruct {};
GOB_RECORD_NAMED(EmptyStruct, "", "struct {}")

// The interface registry: names under which types travel in open values.
// Go's basic names ("string", "int64", "int", "[]string", ...) are
// registered from the start. Thread safety: all functions may be called from
// any thread; registration is meant for program start.
struct Registration {
  std::string name;
  const TypeInfo* type = nullptr;
  // Set for records that are error values (derive from base::ErrorInfo).
  base::Error (*to_error)(std::shared_ptr<void> value) = nullptr;
  const void* (*from_error)(const base::ErrorInfo* info) = nullptr;
  const std::type_info* error_type = nullptr;
};

// Registers `r.type` under `r.name`. Fails when the name is taken by another
// type or the type already has another name; registering the same pair again
// succeeds.
base::Error RegisterType(Registration r);

// Registers T under `name`. A T derived from base::ErrorInfo can then also
// travel in base::Error fields.
template <class T>
base::Error Register(std::string name) {
  Registration r;
  r.name = std::move(name);
  r.type = TypeOf<T>();
  if constexpr (std::is_base_of_v<base::ErrorInfo, T>) {
    r.to_error = [](std::shared_ptr<void> v) {
      return base::Error::FromShared(std::static_pointer_cast<const T>(std::static_pointer_cast<T>(std::move(v))));
    };
    r.from_error = [](const base::ErrorInfo* info) -> const void* { return dynamic_cast<const T*>(info); };
    r.error_type = &typeid(T);
  }
  return RegisterType(std::move(r));
}

// The registration of `name`, or null.
const Registration* LookupName(std::string_view name);
// The registration of the record that `info` is, or null.
const Registration* LookupError(const base::ErrorInfo& info);
// The name registered for `type`, or null.
const std::string* LookupType(const TypeInfo* type);

// Type ids assigned to types, as Go's process-wide type table does: records
// take their id before the types of their fields, lists and maps after their
// elements. Each encoder has its own by default; encoders that share one
// number types as one Go process would. Thread-safe.
class TypeIds {
 public:
  explicit TypeIds(int64_t first_id = 65) : next_(first_id) {}

  struct Def {
    int64_t id = 0;      // the id that values carry
    std::string wire;    // the encoded definition record (wireType)
  };
  // The definition of `t` (references stripped), built on first use with
  // `name` as its definition name. REQUIRES: t is not a basic type.
  const Def& Get(const TypeInfo* t) EXCLUDES(mu_);

 private:
  int64_t Build(const TypeInfo* t, const std::string& name) REQUIRES(mu_);
  base::Mutex mu_;
  int64_t next_ GUARDED_BY(mu_);
  // Entries are never removed, so references to them stay valid.
  std::unordered_map<const TypeInfo*, std::unique_ptr<Def>> defs_ GUARDED_BY(mu_);
};

// Writes one stream of messages into an in-memory buffer that the owner
// sends. Not thread-safe.
class Encoder {
 public:
  explicit Encoder(std::shared_ptr<TypeIds> ids = nullptr);

  // Appends the messages for `v`: the definitions it needs that this encoder
  // has not sent, then the value. On failure nothing is appended.
  template <class T>
  base::Error Encode(const T& v) {
    return EncodeValue(TypeOf<T>(), &v);
  }
  base::Error EncodeValue(const TypeInfo* t, const void* v);

  // The encoded bytes not yet taken.
  std::string& buffer() { return out_; }

  // Takes back everything appended since Mark(), including the definitions
  // that it sent: for a header and body that must travel together or not at all.
  struct Checkpoint {
    size_t out = 0;
    size_t sent = 0;
  };
  Checkpoint Mark() const { return {out_.size(), sent_log_.size()}; }
  void Rollback(const Checkpoint& m);

 private:
  struct State;
  base::Error EncodeTop(std::string& b, const TypeInfo* t, const void* v);
  base::Error EncodeStruct(std::string& b, const StructInfo* t, const void* v);
  base::Error EncodeOp(State& st, int64_t field, const TypeInfo* t, const void* v);
  base::Error EncodeList(std::string& b, const TypeInfo* elem, size_t n, const void* v, const TypeInfo* container);
  base::Error EncodeMap(std::string& b, const MapInfo* t, const void* v);
  base::Error EncodeInterface(std::string& b, const std::string& name, const TypeInfo* t, const void* v);
  base::Error EncodeOpenValue(std::string& b, const Interface& iface);
  base::Error EncodeErrorValue(std::string& b, const base::Error& err);
  void SendTypeDescriptor(std::string* w, std::string& b, const TypeInfo* t);
  bool SendType(std::string* w, std::string& b, const TypeInfo* t);
  bool SendActualType(std::string* w, std::string& b, const TypeInfo* base);
  int64_t TypeId(const TypeInfo* t);
  void WriteMessage(std::string* w, std::string& b);

  std::shared_ptr<TypeIds> ids_;
  std::string out_;
  std::unordered_map<const TypeInfo*, int64_t> sent_;  // type -> id
  std::vector<const TypeInfo*> sent_log_;
  std::vector<std::string*> writers_;
  int depth_ = 0;
  bool too_big_ = false;
};

// Reads one stream of messages from `in`, through a read buffer of its own.
// Not thread-safe.
class Decoder {
 public:
  // `in` must outlive the decoder.
  explicit Decoder(base::Stream* in);
  ~Decoder();

  // Reads the next value into `out`. Fields that did not travel keep their
  // value. At a clean end of the stream fails with kEOF.
  template <class T>
  base::Error Decode(T* out) {
    return DecodeValue(TypeOf<T>(), out);
  }
  // Reads the next value and drops it.
  base::Error Skip() { return DecodeValue(nullptr, nullptr); }
  // Bytes read from the stream ahead of the next value.
  size_t Buffered() const { return rlen_ - rpos_; }
  // `t` null: drop the value.
  base::Error DecodeValue(const TypeInfo* t, void* v);

 private:
  struct WireType;  // a received type definition
  struct Plan;      // how a wire record's fields map onto a local record's
  struct NameRef;   // what is being decoded, for error texts

  base::Error RecvMessage();
  base::Error ReadStreamByte(uint8_t* b, bool first);
  base::Error ReadUint(uint64_t* x);
  base::Error ReadInt(int64_t* x);
  base::Error ReadBytes(std::string_view* s);
  base::Error DecodeTypeSequence(bool is_interface, int64_t* id);
  base::Error RecvType(int64_t id);
  base::Error ParseWireType(WireType* w);
  base::Error Charge(size_t bytes);

  const WireType* Wire(int64_t id) const;
  std::string WireName(int64_t id) const;
  bool Compatible(const TypeInfo* t, int64_t w, int depth);
  base::Error CompileOps(int64_t w, const TypeInfo* t, int depth);
  base::Result<const Plan*> CompileStruct(int64_t w, const StructInfo* t, int depth);

  base::Error DecodeTop(int64_t w, const TypeInfo* t, void* v);
  base::Error DecodeOp(int64_t w, const TypeInfo* t, void* v, const NameRef& name);
  base::Error DecodeStruct(int64_t w, const StructInfo* t, void* v);
  base::Error DecodeList(int64_t elem_w, const TypeInfo* container, void* v, const NameRef& name);
  base::Error DecodeMap(int64_t w, const MapInfo* t, void* v, const NameRef& name);
  base::Error DecodeOpen(std::string* name, const Registration** reg, std::shared_ptr<void>* value);
  base::Error SkipTop(int64_t w);
  base::Error SkipValue(int64_t w);

  base::Stream* in_;
  std::vector<char> rbuf_;
  size_t rpos_ = 0;
  size_t rlen_ = 0;
  std::string msg_;
  size_t pos_ = 0;
  std::unordered_map<int64_t, std::unique_ptr<WireType>> types_;
  size_t type_bytes_ = 0;
  struct PairHash {
    size_t operator()(const std::pair<int64_t, const TypeInfo*>& p) const {
      return std::hash<int64_t>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  std::unordered_map<std::pair<int64_t, const TypeInfo*>, std::unique_ptr<Plan>, PairHash> plans_;
  std::unordered_set<std::pair<int64_t, const TypeInfo*>, PairHash> compiled_;
};

// A whole stream holding one value, as GobEncode methods produce: a fresh
// encoder's output. `ids` as for Encoder.
template <class T>
base::Result<std::string> Marshal(const T& v, std::shared_ptr<TypeIds> ids = nullptr) {
  Encoder enc(std::move(ids));
  base::Error err = enc.Encode(v);
  if (!err.ok()) return err;
  return std::move(enc.buffer());
}

// Reads the first value of the stream `data` with a fresh decoder.
base::Error UnmarshalValue(std::string_view data, const TypeInfo* t, void* v);
template <class T>
base::Error Unmarshal(std::string_view data, T* out) {
  return UnmarshalValue(data, TypeOf<T>(), out);
}

// A stream that reads `data` (which must outlive it) and refuses writes.
std::unique_ptr<base::Stream> NewStringReader(std::string_view data);

}  // namespace pluginserver::gob

#endif  // OSTREL_PLUGINSERVER_GOB_H_
