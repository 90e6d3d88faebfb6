// The decoder. Like Go's, it keeps one current message buffer: a value may
// continue in later messages when an open value brings definitions with it,
// so reading an open value's type id pulls further messages as needed.
// Before a value is read, its wire type is checked against the local type
// (and the field matches of every record are worked out and kept per pair of
// wire type and local type), so a mismatch fails before anything is stored.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "base/quote.h"
#include "base/strings.h"
#include "pluginserver/gob.h"

namespace pluginserver::gob {

// One received definition. It names other types by id rather than by pointer, so a definition may
// refer to an id that arrives later; the id is looked up when it is used, and one that never
// arrived is reported then.
struct Decoder::WireType {
  enum class Kind { kNone, kArray, kSlice, kStruct, kMap, kGobEncoder, kBinary, kText };
  Kind kind = Kind::kNone;
  std::string name;
  // The target of a list, array or map; `key` is set only for maps and `len` only for arrays. An
  // id that did not travel stays 0, which is neither a basic id nor one that RecvType accepts, so
  // using it fails.
  int64_t elem = 0;
  int64_t key = 0;
  int64_t len = 0;
  // Name and type id of each field in wire order; the index is the field number that values refer
  // to.
  std::vector<std::pair<std::string, int64_t>> fields;
};

// Made by CompileStruct, read by DecodeStruct. Wire fields A, B, C against a local record C, A
// give local = {1, -1, 0} and matched = 2.
struct Decoder::Plan {
  std::vector<int> local;  // per wire field: the local field's index, or -1
  int matched = 0;
};

// The name of what is being decoded, for "out of range" texts: a field or
// type name, wrapped as "element of X" or "key of X".
struct Decoder::NameRef {
  std::string_view text;
  // The chain points into the stack frames of the running decode calls, and no text is put
  // together unless an error needs it. A map key inside a list field Tags renders as "key of
  // element of Tags".
  const NameRef* inner = nullptr;  // set: text is a prefix of inner's name
  std::string Render() const { return inner == nullptr ? std::string(text) : std::string(text) + inner->Render(); }
};

namespace {

// Also the threshold in RecvMessage: a remainder at least this large is read straight into the
// message, past this buffer.
constexpr size_t kReadBufferSize = 4096;
// Bounds the definitions over the whole life of a decoder, since they are kept until it is
// destroyed; the budget in Scope starts again with each outermost value.
constexpr size_t kMaxTypeBytes = size_t{16} << 20;

// Depth and memory spent by the outermost decode running on this thread;
// decoders that GobDecode methods start share it.
struct Scope {
  // Number of DecodeValue calls now nested on this thread.
  int open = 0;
  int depth = 0;
  size_t used = 0;
};
// Per thread rather than per decoder, so a GobDecode method that starts a fresh Decoder cannot
// start with a fresh budget or a depth of zero.
thread_local Scope t_scope;

// Only the guard that finds no other open clears the counters; the inner ones leave them running,
// so nested decodes add to what the outer one has spent.
class ScopeGuard {
 public:
  ScopeGuard() {
    if (t_scope.open++ == 0) {
      t_scope.depth = 0;
      t_scope.used = 0;
    }
  }
  ~ScopeGuard() { --t_scope.open; }
};

// The constructor counts the level even when it is one too many, and the destructor takes it back,
// so returning TooDeep() right after a failed ok() leaves the counter balanced. Depth 100 passes,
// 101 fails.
class DepthGuard {
 public:
  DepthGuard() { ++t_scope.depth; }
  ~DepthGuard() { --t_scope.depth; }
  bool ok() const { return t_scope.depth <= kMaxDepth; }
};

base::Error TooDeep() { return base::Error::New("gob: value nested too deeply"); }
base::Error Short() { return base::Error::New("gob: bad data: unexpected end of message"); }
base::Error UnknownType() { return base::Error::New("gob: unknown type id or corrupted data"); }
base::Error FieldRange() { return base::Error::New("gob: bad data: field numbers out of bounds"); }

// The ids with a built-in meaning, in the order of the table in WireName. They never appear in
// types_, so Wire() returns null for them.
bool IsBasic(int64_t id) { return id >= 1 && id <= 8; }

// Looks at an ASCII capital only; CompileStruct leaves a received field with any other name
// unmatched, and its value is skipped.
bool Exported(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

// The bytes of a double travel reversed, so the zero bytes that end a round number become leading
// zeros, which the integer encoding drops. 1.0 is 0x3FF0000000000000, reversed 0xF03F, and takes
// three bytes: FE F0 3F.
double FloatFromBits(uint64_t x) { return std::bit_cast<double>(__builtin_bswap64(x)); }

// Returns 0 bytes once the data is used up, which the decoder takes as the end of the stream.
class StringReader final : public base::Stream {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  base::Result<size_t> Read(char* buf, size_t max) override {
    size_t n = std::min(max, data_.size());
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  base::Error Write(std::string_view) override { return base::Error::New("write on a read-only stream"); }
  base::Error Close() override { return base::Error(); }

 private:
  std::string_view data_;
};

}  // namespace

std::unique_ptr<base::Stream> NewStringReader(std::string_view data) { return std::make_unique<StringReader>(data); }

// Only the first value is read; whatever follows it in `data` is ignored. When a GobDecode method
// calls this, the depth and bytes count against the decode already running on the thread.
base::Error UnmarshalValue(std::string_view data, const TypeInfo* t, void* v) {
  StringReader in(data);
  Decoder dec(&in);
  return dec.DecodeValue(t, v);
}

Decoder::Decoder(base::Stream* in) : in_(in), rbuf_(kReadBufferSize) {}
Decoder::~Decoder() = default;

// Called before the memory is taken. Comparing with what is left, instead of adding first, keeps a
// huge `bytes` from wrapping around. A refusal marks the budget as fully spent, so any further
// non-zero charge in the same outermost decode fails too, even if a nested decoder's error was
// dropped. Nothing is ever given back.
base::Error Decoder::Charge(size_t bytes) {
  if (bytes > kMaxDecodeBytes - std::min(t_scope.used, kMaxDecodeBytes)) {
    t_scope.used = kMaxDecodeBytes;
    return base::Error::New(base::Sprintf("gob: value exceeds the decoding limit of %zu bytes", kMaxDecodeBytes));
  }
  t_scope.used += bytes;
  return base::Error();
}

// ---------------------------------------------------------------------------
// Messages and scalars.

base::Error Decoder::ReadStreamByte(uint8_t* b, bool first) {
  // The stream is read again only when every buffered byte is used, since a refill overwrites the
  // buffer from its start.
  if (rpos_ == rlen_) {
    base::Result<size_t> r = in_->Read(rbuf_.data(), rbuf_.size());
    if (!r.ok()) return r.error();
    // An end of stream before the first byte of a message is a clean end; after that byte it is a
    // message cut short.
    if (*r == 0) return first ? base::EndOfStream() : base::UnexpectedEnd();
    rpos_ = 0;
    rlen_ = *r;
  }
  *b = static_cast<uint8_t>(rbuf_[rpos_++]);
  return base::Error();
}

// Reads a byte count and then that many bytes into msg_, replacing the message before it. Views
// that ReadBytes gave out point into msg_ and are dead after this call, so their users must be
// finished with them first.
base::Error Decoder::RecvMessage() {
  uint8_t b0;
  base::Error err = ReadStreamByte(&b0, true);
  if (!err.ok()) return err;
  uint64_t n = b0;
  // The same integer form as in ReadUint, taken from the stream because no message is there yet.
  // FE 01 00 gives count = 256 - 254 = 2 and n = 1 << 8 | 0 = 256.
  if (b0 >= 0x80) {
    int count = 256 - b0;
    if (count > 8) return base::Error::New("gob: encoded unsigned integer out of range");
    n = 0;
    for (int i = 0; i < count; ++i) {
      uint8_t b;
      err = ReadStreamByte(&b, false);
      if (!err.ok()) return err;
      n = n << 8 | b;
    }
  }
  if (n > kMaxMessageSize) {
    return base::Error::New(base::Sprintf("gob: message of %llu bytes exceeds the limit of %zu",
                                          static_cast<unsigned long long>(n), kMaxMessageSize));
  }
  if (n == 0) return base::Error::New("gob: bad data: empty message");
  // Definitions arrive in messages of their own, so they too count against the budget of the value
  // being read.
  err = Charge(n);
  if (!err.ok()) return err;
  msg_.clear();
  pos_ = 0;
  // Grows with what arrives, so a length that the peer never fills does not
  // allocate up front.
  while (msg_.size() < n) {
    size_t need = n - msg_.size();
    // Buffered bytes come earlier in the stream than anything Read would return, so they must go
    // first. The two reads below are reached only with an empty buffer.
    if (rpos_ < rlen_) {
      size_t take = std::min(need, rlen_ - rpos_);
      msg_.append(rbuf_.data() + rpos_, take);
      rpos_ += take;
      continue;
    }
    // A large remainder skips the copy through the read buffer, in steps of at most 1 MiB. The
    // second resize trims the step to what really arrived, as Read may return less than it was
    // asked for.
    if (need >= rbuf_.size()) {
      size_t old = msg_.size();
      size_t chunk = std::min(need, size_t{1} << 20);
      msg_.resize(old + chunk);
      base::Result<size_t> r = in_->Read(msg_.data() + old, chunk);
      if (!r.ok()) return r.error();
      if (*r == 0) return base::UnexpectedEnd();
      msg_.resize(old + *r);
      continue;
    }
    // A short remainder is read through the buffer, which may also pick up the start of the next
    // message; those bytes wait there for the next RecvMessage.
    base::Result<size_t> r = in_->Read(rbuf_.data(), rbuf_.size());
    if (!r.ok()) return r.error();
    if (*r == 0) return base::UnexpectedEnd();
    rpos_ = 0;
    rlen_ = *r;
  }
  return base::Error();
}

// A byte below 0x80 is the value itself; any other gives, as 256 minus itself, the number of
// big-endian bytes that follow. 07 is 7, and FE 01 00 is 256. Leading bytes 0x80 to 0xF7 would
// announce 9 to 128 bytes, more than 64 bits hold, and are refused.
base::Error Decoder::ReadUint(uint64_t* x) {
  if (pos_ >= msg_.size()) return Short();
  uint8_t b = static_cast<uint8_t>(msg_[pos_++]);
  if (b < 0x80) {
    *x = b;
    return base::Error();
  }
  size_t n = 256 - b;
  if (n > 8) return base::Error::New("gob: encoded unsigned integer out of range");
  if (msg_.size() - pos_ < n) return Short();
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(msg_[pos_++]);
  *x = v;
  return base::Error();
}

// The lowest bit tells the sign and the others hold the value, complemented when negative: 6 gives
// 3, and 5 gives ~2 = -3. All 64 bits set gives INT64_MIN, which DecodeTypeSequence has to refuse.
base::Error Decoder::ReadInt(int64_t* x) {
  uint64_t u;
  base::Error err = ReadUint(&u);
  if (!err.ok()) return err;
  *x = (u & 1) != 0 ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
  return base::Error();
}

// Returns a view into msg_, not a copy, that lasts until the next RecvMessage. Comparing `n` with
// the bytes left, rather than adding it to pos_, keeps a huge length from wrapping.
base::Error Decoder::ReadBytes(std::string_view* s) {
  uint64_t n;
  base::Error err = ReadUint(&n);
  if (!err.ok()) return err;
  if (n > msg_.size() - pos_) return base::Error::New("gob: bad data: length exceeds the message");
  *s = std::string_view(msg_).substr(pos_, n);
  pos_ += n;
  return base::Error();
}

// ---------------------------------------------------------------------------
// Type definitions.

base::Error Decoder::DecodeTypeSequence(bool is_interface, int64_t* id) {
  // Reads ids until one is not negative. A negative id -65 means that the definition of type 65
  // follows; 65 then announces a value of it. `first` stays true until a definition has been read,
  // because from then on an end of stream cuts a value short.
  bool first = true;
  for (;;) {
    // Reached with an empty message at the start of a top-level value, after a definition that
    // filled its message, and when an open value's definitions use up the current one.
    if (pos_ >= msg_.size()) {
      base::Error err = RecvMessage();
      if (!err.ok()) {
        if ((is_interface || !first) && err.Is(base::ErrorKind::kEndOfStream)) return base::UnexpectedEnd();
        return err;
      }
    }
    int64_t x;
    base::Error err = ReadInt(&x);
    if (!err.ok()) return err;
    if (x >= 0) {
      *id = x;
      return base::Error();
    }
    // Its negation does not fit in 64 bits, so it must be refused before `-x` is computed.
    if (x == INT64_MIN) return UnknownType();
    err = RecvType(-x);
    if (!err.ok()) return err;
    // Inside an open value a definition may be followed by the byte count of
    // the next piece of the value, which tells nothing that is needed.
    if (pos_ < msg_.size()) {
      if (!is_interface) return base::Error::New("gob: extra data in buffer");
      uint64_t skip;
      err = ReadUint(&skip);
      if (!err.ok()) return err;
    }
    first = false;
  }
}


// A second definition of an id is refused because the plans in plans_ and the pairs in compiled_
// were worked out from the first and would no longer fit. Ids below 64 cannot be defined by a
// peer, which also keeps the basic ids fixed.
base::Error Decoder::RecvType(int64_t id) {
  if (id < 64 || types_.count(id) != 0) return base::Error::New("gob: duplicate type received");
  if (types_.size() >= kMaxTypes) return base::Error::New("gob: too many types defined on one stream");
  size_t start = pos_;
  auto w = std::make_unique<WireType>();
  base::Error err = ParseWireType(w.get());
  if (!err.ok()) return err;
  // Counts the expanded field table as well as the bytes received: a field record can be a single
  // byte on the wire but takes a string and an id in memory.
  type_bytes_ += pos_ - start + w->fields.size() * sizeof(w->fields[0]);
  if (type_bytes_ > kMaxTypeBytes) return base::Error::New("gob: type definitions exceed the limit of one stream");
  // Stored only once it has been parsed whole, so a broken definition is never visible to Wire().
  types_.emplace(id, std::move(w));
  return base::Error();
}

base::Error Decoder::ParseWireType(WireType* w) {
  // Reads the fields of one record: `on_field(n)` reads field n's value.
  auto record = [this](int64_t nfields, auto on_field) -> base::Error {
    // Field numbers travel as the distance from the field before, starting at -1, and 0 ends the
    // record. Distances 1, 1 mean fields 0 and 1; a first distance of 2 means field 1, with field
    // 0 left out.
    int64_t fieldnum = -1;
    for (;;) {
      uint64_t delta;
      base::Error err = ReadUint(&delta);
      if (!err.ok()) return err;
      if (delta == 0) return base::Error();
      // Compared unsigned and before the addition, so a huge distance fails here instead of
      // wrapping. With two fields, the first distance must be below 2 - (-1) = 3.
      if (delta >= static_cast<uint64_t>(nfields - fieldnum)) return FieldRange();
      fieldnum += static_cast<int64_t>(delta);
      err = on_field(fieldnum);
      if (!err.ok()) return err;
    }
  };
  // The name and id record that every kind of definition carries as its first field.
  auto common = [&]() {
    return record(2, [&](int64_t f) -> base::Error {
      if (f == 0) {
        std::string_view s;
        base::Error err = ReadBytes(&s);
        if (err.ok()) w->name = std::string(s);
        return err;
      }
      int64_t ignored;  // the id inside a definition need not match the message's
      return ReadInt(&ignored);
    });
  };
  // The outer record has one field per kind, and the record form alone would allow none or
  // several. Exactly one must be set, or the members of one kind would mix with those of another.
  int kinds = 0;
  base::Error err = record(7, [&](int64_t kind) -> base::Error {
    if (++kinds > 1) return base::Error::New("gob: bad data: type definition of more than one kind");
    switch (kind) {
      case 0:
        w->kind = WireType::Kind::kArray;
        return record(3, [&](int64_t f) -> base::Error {
          if (f == 0) return common();
          return ReadInt(f == 1 ? &w->elem : &w->len);
        });
      case 1:
        w->kind = WireType::Kind::kSlice;
        return record(2, [&](int64_t f) -> base::Error { return f == 0 ? common() : ReadInt(&w->elem); });
      case 2:
        w->kind = WireType::Kind::kStruct;
        return record(2, [&](int64_t f) -> base::Error {
          if (f == 0) return common();
          uint64_t n;
          base::Error e = ReadUint(&n);
          if (!e.ok()) return e;
          // Each field record takes at least its closing zero byte, so a count above the bytes
          // left cannot be honest and is refused before the table is allocated.
          if (n > msg_.size() - pos_) return base::Error::New("gob: bad data: field count exceeds the message");
          w->fields.assign(n, {});
          for (auto& field : w->fields) {
            e = record(2, [&](int64_t g) -> base::Error {
              if (g == 1) return ReadInt(&field.second);
              std::string_view s;
              base::Error e2 = ReadBytes(&s);
              if (e2.ok()) field.first = std::string(s);
              return e2;
            });
            if (!e.ok()) return e;
          }
          return base::Error();
        });
      case 3:
        w->kind = WireType::Kind::kMap;
        return record(3, [&](int64_t f) -> base::Error {
          if (f == 0) return common();
          return ReadInt(f == 1 ? &w->key : &w->elem);
        });
      // Kinds 4, 5 and 6, the types that encode themselves. Only the common part describes them,
      // since their values are plain counted bytes.
      default:
        w->kind = kind == 4 ? WireType::Kind::kGobEncoder
                  : kind == 5 ? WireType::Kind::kBinary
                              : WireType::Kind::kText;
        return record(1, [&](int64_t) { return common(); });
    }
  });
  if (!err.ok()) return err;
  if (kinds == 0) return base::Error::New("gob: bad data: type definition of no kind");
  return base::Error();
}

// Null for a basic id as well as for one never defined, so callers test IsBasic to tell them
// apart. The pointer stays good while further definitions arrive: entries are held by unique_ptr
// and not removed.
const Decoder::WireType* Decoder::Wire(int64_t id) const {
  auto it = types_.find(id);
  return it == types_.end() ? nullptr : it->second.get();
}

std::string Decoder::WireName(int64_t id) const {
  static const char* const kBasic[] = {"", "bool", "int", "uint", "float", "bytes", "string", "complex", "interface"};
  if (IsBasic(id)) return kBasic[id];
  const WireType* w = Wire(id);
  return w != nullptr ? w->name : base::Sprintf("<unknown type id %lld>", static_cast<long long>(id));
}

// ---------------------------------------------------------------------------
// Matching wire types with local types.

bool Decoder::Compatible(const TypeInfo* t, int64_t w, int depth) {
  // Needed when the local and the wire type both contain themselves through lists or maps alone. A
  // record ends the walk by itself, as it answers true without looking inside.
  if (depth > kMaxDepth) return false;
  t = StripPointers(t);
  const WireType* wt = Wire(w);
  WireType::Kind wk = wt != nullptr ? wt->kind : WireType::Kind::kNone;
  // Both sides must encode themselves in the same way or neither may: their bytes mean something
  // only to the matching method.
  if ((t->kind() == Kind::kGobEncoder) != (wk == WireType::Kind::kGobEncoder)) return false;
  if ((t->kind() == Kind::kBinary) != (wk == WireType::Kind::kBinary)) return false;
  if (wk == WireType::Kind::kText) return false;
  switch (t->kind()) {
    case Kind::kGobEncoder:
    case Kind::kBinary:
      return true;
    // Basic types match by kind, not by width. A wire int never fits a local unsigned field, while
    // an int too big for a narrow local one passes here and is refused by Set when the value is
    // stored.
    case Kind::kBool:
      return w == 1;
    case Kind::kInt:
      return w == 2;
    case Kind::kUint:
      return w == 3;
    case Kind::kFloat:
      return w == 4;
    case Kind::kBytes:
      return w == 5;
    case Kind::kString:
      return w == 6;
    case Kind::kComplex:
      return w == 7;
    case Kind::kInterface:
    case Kind::kError:
      return w == 8;
    case Kind::kArray: {
      const auto* a = static_cast<const ArrayInfo*>(t);
      return wk == WireType::Kind::kArray && wt->len == static_cast<int64_t>(a->Len()) &&
             Compatible(a->Elem(), wt->elem, depth + 1);
    }
    case Kind::kSlice:
      return wk == WireType::Kind::kSlice && Compatible(static_cast<const SliceInfo*>(t)->Elem(), wt->elem, depth + 1);
    case Kind::kMap: {
      const auto* m = static_cast<const MapInfo*>(t);
      return wk == WireType::Kind::kMap && Compatible(m->Key(), wt->key, depth + 1) &&
             Compatible(m->Elem(), wt->elem, depth + 1);
    }
    // True even when the wire type is no record at all; CompileStruct then reports that mismatch.
    case Kind::kStruct:
      return true;  // matched field by field when its plan is made
    case Kind::kPointer:
      break;
  }
  return false;
}

// Walks through lists and maps to the records inside them, so that their plans exist, and
// mismatches show, before any value is stored. Callers must have had true from Compatible for the
// same pair: that is what makes `wt` non-null in the list and map cases.
base::Error Decoder::CompileOps(int64_t w, const TypeInfo* t, int depth) {
  if (depth > kMaxDepth) return TooDeep();
  t = StripPointers(t);
  auto key = std::make_pair(w, t);
  if (compiled_.count(key) != 0) return base::Error();
  compiled_.insert(key);  // first, so that recursive types end here
  base::Error err;
  const WireType* wt = Wire(w);
  switch (t->kind()) {
    case Kind::kStruct: {
      base::Result<const Plan*> p = CompileStruct(w, static_cast<const StructInfo*>(t), depth + 1);
      err = p.error();
      break;
    }
    case Kind::kSlice:
      err = CompileOps(wt->elem, static_cast<const SliceInfo*>(t)->Elem(), depth + 1);
      break;
    case Kind::kArray:
      err = CompileOps(wt->elem, static_cast<const ArrayInfo*>(t)->Elem(), depth + 1);
      break;
    case Kind::kMap:
      err = CompileOps(wt->key, static_cast<const MapInfo*>(t)->Key(), depth + 1);
      if (err.ok()) err = CompileOps(wt->elem, static_cast<const MapInfo*>(t)->Elem(), depth + 1);
      break;
    default:
      break;
  }
  // Forgets the pair, so that decoding it again repeats the check and reports the mismatch instead
  // of taking it as already passed.
  if (!err.ok()) compiled_.erase(key);
  return err;
}

// Fields are matched by name, so their order and number may differ between the two sides. A plan
// is built once per pair of wire id and local type; later calls, such as the one DecodeStruct
// makes for each record, find it in the map.
base::Result<const Decoder::Plan*> Decoder::CompileStruct(int64_t w, const StructInfo* t, int depth) {
  auto key = std::make_pair(w, static_cast<const TypeInfo*>(t));
  if (auto it = plans_.find(key); it != plans_.end()) return static_cast<const Plan*>(it->second.get());
  if (depth > kMaxDepth) return TooDeep();
  const WireType* wt = Wire(w);
  if (wt == nullptr || wt->kind != WireType::Kind::kStruct) {
    return base::Error::New("gob: type mismatch in decoder: want struct type " + t->String() + "; got non-struct");
  }
  auto owned = std::make_unique<Plan>();
  // A recursive type gets this plan back while it is still being filled. That works because
  // CompileOps looks only at the error and not at the plan; values are read after the outermost
  // compile has finished.
  Plan* plan = owned.get();
  plans_.emplace(key, std::move(owned));  // first, so that recursive types end here
  const std::vector<FieldInfo>& local = t->Desc().fields;
  plan->local.assign(wt->fields.size(), -1);
  base::Error err;
  for (size_t i = 0; i < wt->fields.size() && err.ok(); ++i) {
    const std::string& name = wt->fields[i].first;
    const int64_t fid = wt->fields[i].second;
    if (name.empty()) {
      err = base::Error::New("gob: empty name for remote field of type " + wt->name);
      break;
    }
    if (!Exported(name)) continue;
    auto it = std::find_if(local.begin(), local.end(), [&](const FieldInfo& f) { return f.name == name; });
    // Leaves -1 in place, so a field that only the sender knows is skipped and not an error.
    if (it == local.end()) continue;
    const TypeInfo* ft = it->type();
    if (!Compatible(ft, fid, depth)) {
      err = base::Error::New("gob: wrong type (" + ft->String() + ") for received field " + wt->name + "." + name);
      break;
    }
    err = CompileOps(fid, ft, depth + 1);
    plan->local[i] = static_cast<int>(it - local.begin());
    ++plan->matched;
  }
  if (!err.ok()) {
    plans_.erase(key);
    return err;
  }
  return static_cast<const Plan*>(plan);
}

// ---------------------------------------------------------------------------
// Values.

base::Error Decoder::DecodeValue(const TypeInfo* t, void* v) {
  // Must stand before the first read, since RecvMessage already charges the budget.
  ScopeGuard scope;
  msg_.clear();  // what was left of the last message is dropped
  pos_ = 0;
  int64_t id;
  base::Error err = DecodeTypeSequence(false, &id);
  if (!err.ok()) return err;
  return DecodeTop(id, t, v);
}

// Decodes a value whose id has been read, for DecodeValue and for the content of open values. A
// record starts at once with its field distances; any other value has a zero in front. The int 3
// is sent as 04 00 06: id 2, the zero, then 3.
base::Error Decoder::DecodeTop(int64_t w, const TypeInfo* t, void* v) {
  if (!IsBasic(w) && Wire(w) == nullptr) return UnknownType();
  if (t == nullptr) return SkipTop(w);
  const TypeInfo* base = StripPointers(t);
  if (base->kind() == Kind::kStruct) {
    const auto* st = static_cast<const StructInfo*>(base);
    base::Result<const Plan*> plan = CompileStruct(w, st, 0);
    if (!plan.ok()) return plan.error();
    // Having nothing in common is an error only when both records have fields; an empty record on
    // either side decodes without storing anything.
    if ((*plan)->matched == 0 && !st->Desc().fields.empty() && !Wire(w)->fields.empty()) {
      return base::Error::New("gob: type mismatch: no fields matched compiling decoder for " + st->Name());
    }
    // Done after the type checks, so that a mismatch leaves the caller's pointers as they were.
    while (t->kind() == Kind::kPointer) {
      v = static_cast<const PointerInfo*>(t)->Ensure(v);
      t = static_cast<const PointerInfo*>(t)->Elem();
    }
    return DecodeStruct(w, st, v);
  }
  if (!Compatible(base, w, 0)) {
    // Only the text differs: an open local value can be filled solely from a wire value that is
    // itself open and carries a type name.
    if ((base->kind() == Kind::kInterface || base->kind() == Kind::kError) && w != 8) {
      return base::Error::New("gob: local interface type " + t->String() +
                              " can only be decoded from remote interface type; received concrete type " + WireName(w));
    }
    return base::Error::New("gob: decoding into local type " + t->String() + ", received remote type " + WireName(w));
  }
  base::Error err = CompileOps(w, base, 0);
  if (!err.ok()) return err;
  uint64_t delta;
  err = ReadUint(&delta);
  if (!err.ok()) return err;
  if (delta != 0) return base::Error::New("gob: decode: corrupted data: non-zero delta for singleton");
  // Kept in a variable because NameRef holds only a view of it for the whole decode.
  std::string name = t->String();
  return DecodeOp(w, t, v, NameRef{name});
}

// Stores one value and trusts the wire type to match: CompileOps or CompileStruct must have
// accepted this pair before. The list and map cases use Wire(w) without a null test for that
// reason.
base::Error Decoder::DecodeOp(int64_t w, const TypeInfo* t, void* v, const NameRef& name) {
  while (t->kind() == Kind::kPointer) {
    v = static_cast<const PointerInfo*>(t)->Ensure(v);
    t = static_cast<const PointerInfo*>(t)->Elem();
  }
  auto overflow = [&]() { return base::Error::New("value for \"" + name.Render() + "\" out of range"); };
  base::Error err;
  switch (t->kind()) {
    case Kind::kBool: {
      uint64_t x;
      if (!(err = ReadUint(&x)).ok()) return err;
      static_cast<const BoolInfo*>(t)->Set(v, x != 0);
      return base::Error();
    }
    case Kind::kInt: {
      int64_t x;
      if (!(err = ReadInt(&x)).ok()) return err;
      return static_cast<const IntInfo*>(t)->Set(v, x) ? base::Error() : overflow();
    }
    case Kind::kUint: {
      uint64_t x;
      if (!(err = ReadUint(&x)).ok()) return err;
      return static_cast<const UintInfo*>(t)->Set(v, x) ? base::Error() : overflow();
    }
    case Kind::kFloat: {
      uint64_t x;
      if (!(err = ReadUint(&x)).ok()) return err;
      return static_cast<const FloatInfo*>(t)->Set(v, FloatFromBits(x)) ? base::Error() : overflow();
    }
    case Kind::kComplex: {
      uint64_t re, im;
      if (!(err = ReadUint(&re)).ok() || !(err = ReadUint(&im)).ok()) return err;
      std::complex<double> c(FloatFromBits(re), FloatFromBits(im));
      return static_cast<const ComplexInfo*>(t)->Set(v, c) ? base::Error() : overflow();
    }
    case Kind::kString: {
      std::string_view s;
      if (!(err = ReadBytes(&s)).ok()) return err;
      // Copies the bytes, as `s` points into a message that the next one replaces.
      static_cast<std::string*>(v)->assign(s);
      return base::Error();
    }
    case Kind::kBytes: {
      std::string_view s;
      if (!(err = ReadBytes(&s)).ok()) return err;
      static_cast<std::vector<uint8_t>*>(v)->assign(s.begin(), s.end());
      return base::Error();
    }
    case Kind::kInterface:
    case Kind::kError: {
      std::string iname;
      const Registration* reg = nullptr;
      std::shared_ptr<void> value;
      // An absent value succeeds with `value` and `reg` both null, so `reg` may be used only after
      // `value` has been tested.
      if (!(err = DecodeOpen(&iname, &reg, &value)).ok()) return err;
      if (t->kind() == Kind::kInterface) {
        *static_cast<Interface*>(v) =
            value ? Interface::FromParts(std::move(iname), reg->type, std::move(value)) : Interface();
        return base::Error();
      }
      if (!value) {
        *static_cast<base::Error*>(v) = base::Error();
        return base::Error();
      }
      // Register sets to_error only for types derived from base::ErrorInfo; any other registered
      // type may travel in an open value but not in an error field.
      if (reg->to_error == nullptr) {
        return base::Error::New("gob: " + reg->type->String() + " is not assignable to type error");
      }
      *static_cast<base::Error*>(v) = reg->to_error(std::move(value));
      return base::Error();
    }
    case Kind::kSlice:
      return DecodeList(Wire(w)->elem, t, v, name);
    case Kind::kArray:
      return DecodeList(Wire(w)->elem, t, v, name);
    case Kind::kMap:
      return DecodeMap(w, static_cast<const MapInfo*>(t), v, name);
    case Kind::kStruct:
      return DecodeStruct(w, static_cast<const StructInfo*>(t), v);
    case Kind::kGobEncoder:
    case Kind::kBinary: {
      std::string_view s;
      if (!(err = ReadBytes(&s)).ok()) return err;
      // The type's own method reads the bytes. If it starts another decoder on this thread, that
      // one shares the depth and budget of this decode.
      return static_cast<const EncoderInfo*>(t)->Decode(v, s);
    }
    case Kind::kPointer:
      break;
  }
  return base::Error::New("gob: cannot decode into type " + t->String());
}

base::Error Decoder::DecodeStruct(int64_t w, const StructInfo* t, void* v) {
  DepthGuard depth;
  if (!depth.ok()) return TooDeep();
  base::Result<const Plan*> p = CompileStruct(w, t, 0);
  if (!p.ok()) return p.error();
  const Plan* plan = *p;
  // Stays valid although an open value in a field may bring new definitions in the middle of this
  // loop.
  const WireType* wt = Wire(w);
  const std::vector<FieldInfo>& local = t->Desc().fields;
  const int64_t n = static_cast<int64_t>(wt->fields.size());
  int64_t fieldnum = -1;
  for (;;) {
    uint64_t delta;
    base::Error err = ReadUint(&delta);
    if (!err.ok()) return err;
    if (delta == 0) return base::Error();
    if (delta >= static_cast<uint64_t>(n - fieldnum)) return FieldRange();
    fieldnum += static_cast<int64_t>(delta);
    int64_t fid = wt->fields[fieldnum].second;
    int li = plan->local[fieldnum];
    if (li < 0) {
      err = SkipValue(fid);
    } else {
      const FieldInfo& f = local[li];
      // Names start afresh at each field, so an error names the innermost field and not the path
      // to it.
      err = DecodeOp(fid, f.type(), f.addr(v), NameRef{f.name});
    }
    if (!err.ok()) return err;
  }
}

base::Error Decoder::DecodeList(int64_t elem_w, const TypeInfo* container, void* v, const NameRef& name) {
  DepthGuard depth;
  if (!depth.ok()) return TooDeep();
  uint64_t n;
  base::Error err = ReadUint(&n);
  if (!err.ok()) return err;
  NameRef elem_name{"element of ", &name};
  if (container->kind() == Kind::kArray) {
    const auto* a = static_cast<const ArrayInfo*>(container);
    // A fixed array has no room to grow or shrink, so the count must match even though the type
    // check has already compared the lengths.
    if (n != a->Len()) return base::Error::New("gob: length mismatch in decodeArray");
    for (uint64_t i = 0; i < n; ++i) {
      if (!(err = DecodeOp(elem_w, a->Elem(), a->At(v, i), elem_name)).ok()) return err;
    }
    return base::Error();
  }
  const auto* s = static_cast<const SliceInfo*>(container);
  // At least 1, to keep the division below defined.
  const size_t size = std::max<size_t>(s->Elem()->size(), 1);
  // Rejects counts whose total size would pass the limit, so `n * size` further down cannot
  // overflow. With 8-byte elements the highest count let through is 256 MiB / 8 = 33554432. The
  // charge of one byte over the limit always fails and supplies the usual error.
  if (n > kMaxDecodeBytes / size) return Charge(kMaxDecodeBytes + 1);
  // Every element takes at least one byte. When the message holds fewer
  // bytes than the count, the rest must come from later messages (open values
  // that bring definitions), so the list grows as elements arrive.
  if (n <= msg_.size() - pos_) {
    if (!(err = Charge(n * size)).ok()) return err;
    s->Resize(v, n);
    for (uint64_t i = 0; i < n; ++i) {
      if (!(err = DecodeOp(elem_w, s->Elem(), s->At(v, i), elem_name)).ok()) return err;
    }
    return base::Error();
  }
  // Emptied first, then charged and grown by one element at a time, so a false count costs no more
  // than the elements that arrive before the data runs out.
  s->Resize(v, 0);
  for (uint64_t i = 0; i < n; ++i) {
    if (!(err = Charge(size)).ok()) return err;
    s->Resize(v, i + 1);
    if (!(err = DecodeOp(elem_w, s->Elem(), s->At(v, i), elem_name)).ok()) return err;
  }
  return base::Error();
}

// Pairs are added to what `v` already holds; it is not emptied first. The count is not checked in
// advance: each entry is charged, and a count that is too high fails when the message ends.
base::Error Decoder::DecodeMap(int64_t w, const MapInfo* t, void* v, const NameRef& name) {
  DepthGuard depth;
  if (!depth.ok()) return TooDeep();
  const WireType* wt = Wire(w);
  uint64_t n;
  base::Error err = ReadUint(&n);
  if (!err.ok()) return err;
  NameRef key_name{"key of ", &name};
  NameRef elem_name{"element of ", &name};
  for (uint64_t i = 0; i < n; ++i) {
    if (!(err = Charge(t->EntrySize())).ok()) return err;
    // Key and value are decoded into a fresh entry outside the map, which is inserted when both
    // are complete, so a pair that fails halfway leaves no trace in the map.
    std::shared_ptr<void> entry = t->NewEntry();
    if (!(err = DecodeOp(wt->key, t->Key(), t->EntryKey(entry.get()), key_name)).ok()) return err;
    if (!(err = DecodeOp(wt->elem, t->Elem(), t->EntryValue(entry.get()), elem_name)).ok()) return err;
    t->Insert(v, entry.get());
  }
  return base::Error();
}

// Reads, in this order, the name's length, the name, the type id with any definitions before it, a
// byte count and the value. The name picks the local type and the id gives the wire type;
// DecodeTop checks one against the other.
base::Error Decoder::DecodeOpen(std::string* name, const Registration** reg, std::shared_ptr<void>* value) {
  DepthGuard depth;
  if (!depth.ok()) return TooDeep();
  uint64_t n;
  base::Error err = ReadUint(&n);
  if (!err.ok()) return err;
  if (n > msg_.size() - pos_) {
    return base::Error::New(base::Sprintf("gob: invalid type name length %llu: exceeds input size",
                                          static_cast<unsigned long long>(n)));
  }
  if (n == 0) return base::Error();  // absent
  // Must be a copy: DecodeTypeSequence below may receive further messages and overwrite msg_.
  name->assign(msg_, pos_, n);
  pos_ += n;
  *reg = LookupName(*name);
  if (*reg == nullptr) return base::Error::New("gob: name not registered for interface: " + base::GoQuote(*name));
  int64_t id;
  if (!(err = DecodeTypeSequence(true, &id)).ok()) return err;
  uint64_t count;  // the content's byte count: not needed, and not always its length
  if (!(err = ReadUint(&count)).ok()) return err;
  // Decoded into a new object that reaches the caller only on success, so a failure never hands
  // out a half-filled value.
  std::shared_ptr<void> v = (*reg)->type->New();
  if (!(err = DecodeTop(id, (*reg)->type, v.get())).ok()) return err;
  *value = std::move(v);
  return base::Error();
}

// The counterpart of DecodeTop for a value nobody wants: the same zero in front of everything but
// records has to be read, or the position in the message would be off by one.
base::Error Decoder::SkipTop(int64_t w) {
  const WireType* wt = Wire(w);
  if (!IsBasic(w) && wt == nullptr) return UnknownType();
  if (wt != nullptr && wt->kind == WireType::Kind::kStruct) return SkipValue(w);
  uint64_t delta;
  base::Error err = ReadUint(&delta);
  if (!err.ok()) return err;
  if (delta != 0) return base::Error::New("gob: decode: corrupted data: non-zero delta for singleton");
  return SkipValue(w);
}

// Follows the wire type alone, without local types or plans. Strings and lists are stepped over
// and not allocated, so nothing is charged here beyond the messages received.
base::Error Decoder::SkipValue(int64_t w) {
  DepthGuard depth;
  if (!depth.ok()) return TooDeep();
  uint64_t x;
  std::string_view s;
  base::Error err;
  switch (w) {
    case 1:
    case 2:
    case 3:
    case 4:
      // Signed integers and floats need no conversion to be dropped: all four kinds take one
      // encoded unsigned integer.
      return ReadUint(&x);
    case 7:
      if (!(err = ReadUint(&x)).ok()) return err;
      return ReadUint(&x);
    case 5:
    case 6:
      return ReadBytes(&s);
    case 8: {
      if (!(err = ReadUint(&x)).ok()) return err;
      if (x > msg_.size() - pos_) {
        return base::Error::New(base::Sprintf("gob: invalid type name length %llu: exceeds input size",
                                              static_cast<unsigned long long>(x)));
      }
      if (x == 0) return base::Error();
      // The name is passed over without a lookup, so a value of a type not registered here can
      // still be skipped. Its definitions must be read all the same, as later values may use them.
      pos_ += x;
      int64_t id;
      if (!(err = DecodeTypeSequence(true, &id)).ok()) return err;
      if (!(err = ReadUint(&x)).ok()) return err;
      return SkipTop(id);
    }
    default:
      break;
  }
  const WireType* wt = Wire(w);
  if (wt == nullptr) return UnknownType();
  switch (wt->kind) {
    case WireType::Kind::kArray:
    case WireType::Kind::kSlice: {
      if (!(err = ReadUint(&x)).ok()) return err;
      if (wt->kind == WireType::Kind::kArray && x != static_cast<uint64_t>(wt->len)) {
        return base::Error::New("gob: length mismatch in ignoreArray");
      }
      // Every element uses up at least one byte, so a count higher than the data ends in an error,
      // not in a long loop.
      for (uint64_t i = 0; i < x; ++i) {
        if (!(err = SkipValue(wt->elem)).ok()) return err;
      }
      return base::Error();
    }
    case WireType::Kind::kMap:
      if (!(err = ReadUint(&x)).ok()) return err;
      for (uint64_t i = 0; i < x; ++i) {
        if (!(err = SkipValue(wt->key)).ok() || !(err = SkipValue(wt->elem)).ok()) return err;
      }
      return base::Error();
    case WireType::Kind::kStruct: {
      const int64_t n = static_cast<int64_t>(wt->fields.size());
      int64_t fieldnum = -1;
      for (;;) {
        if (!(err = ReadUint(&x)).ok()) return err;
        if (x == 0) return base::Error();
        // The same bound as in DecodeStruct; without it `fieldnum` could run past the definition's
        // fields.
        if (x >= static_cast<uint64_t>(n - fieldnum)) return FieldRange();
        fieldnum += static_cast<int64_t>(x);
        // `wt` stays valid: definitions are only ever added.
        if (!(err = SkipValue(wt->fields[fieldnum].second)).ok()) return err;
      }
    }
    case WireType::Kind::kGobEncoder:
    case WireType::Kind::kBinary:
    // Compatible accepts this kind for no local type, but its values are counted bytes like the
    // other two, so a field of it can be skipped.
    case WireType::Kind::kText:
      return ReadBytes(&s);
    case WireType::Kind::kNone:
      break;
  }
  return UnknownType();
}

}  // namespace pluginserver::gob
