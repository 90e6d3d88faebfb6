// The encoder. It follows Go's encoder step by step so that its output is
// byte-for-byte Go's: definitions in pre-order before the value; a type first
// met inside an open value is defined in the middle of the value, cutting the
// enclosing message (at the top) or written inline followed by a byte count
// (inside another open value).
#include <bit>
#include <cstring>
#include <typeinfo>

#include "base/strings.h"
#include "pluginserver/gob.h"

namespace pluginserver::gob {
namespace {

// Turns one typed value into length-prefixed gob messages appended to the encoder's output buffer,
// with type definitions ahead of the data that needs them. EncodeValue drives the work: it sends
// definitions, writes the type id, then walks the value through EncodeTop and the mutually
// recursive EncodeOp, EncodeStruct, EncodeList, EncodeMap and EncodeInterface. TypeIds hands out
// ids and ready-made definition bytes under a lock and can be shared between encoders, while the
// record of what was already sent belongs to one encoder. When a value fails, Rollback removes its
// output and forgets the definitions that went with it.
constexpr int kMaxEncodeDepth = 10 * kMaxDepth;

// Values below 128 take one byte. Larger ones take a count byte holding 256 minus the number of
// bytes, then the bytes, most significant first without leading zeros: 256 becomes FE 01 00. Count
// bytes run from F8 to FF, so they cannot be mistaken for a small value.
void PutUint(std::string& b, uint64_t x) {
  if (x < 0x80) {
    b.push_back(static_cast<char>(x));
    return;
  }
  char tmp[8];
  int n = 0;
  while (x != 0) {
    tmp[7 - n] = static_cast<char>(x & 0xff);
    x >>= 8;
    ++n;
  }
  b.push_back(static_cast<char>(256 - n));
  b.append(tmp + 8 - n, n);
}

// The sign goes into the lowest bit, so small numbers of either sign stay short: 5 becomes 10, -1
// becomes 1, and -65 becomes 129, sent as FF 81. Complementing instead of negating keeps the
// smallest int64 from overflowing.
void PutInt(std::string& b, int64_t i) {
  uint64_t x = i < 0 ? (~static_cast<uint64_t>(i) << 1) | 1 : static_cast<uint64_t>(i) << 1;
  PutUint(b, x);
}

// Swapping the bytes moves the low mantissa bytes, often zero, to the top, where PutUint drops
// them: 1.0 is 3FF0000000000000 in hex and goes out as FE F0 3F.
void PutFloat(std::string& b, double d) { PutUint(b, __builtin_bswap64(std::bit_cast<uint64_t>(d))); }

void PutString(std::string& b, std::string_view s) {
  PutUint(b, s.size());
  b.append(s);
}

// Zero means there is no built-in id and the type needs a definition; callers test the result as a
// flag. Strip references first, since a pointer kind also gives zero.
int64_t BasicId(const TypeInfo* t) {
  switch (t->kind()) {
    case Kind::kBool:
      return 1;
    case Kind::kInt:
      return 2;
    case Kind::kUint:
      return 3;
    case Kind::kFloat:
      return 4;
    case Kind::kBytes:
      return 5;
    case Kind::kString:
      return 6;
    case Kind::kComplex:
      return 7;
    case Kind::kInterface:
    case Kind::kError:
      return 8;
    default:
      return 0;
  }
}

// Writes the fields of one record with deltas, leaving out zero values.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& b) : b_(b) {}
  void Int(int64_t field, int64_t v) {
    if (v == 0) return;
    Delta(field);
    PutInt(b_, v);
  }
  void String(int64_t field, std::string_view s) {
    if (s.empty()) return;
    Delta(field);
    PutString(b_, s);
  }
  // Starts a nested record or a list in `field` (always sent).
  void Delta(int64_t field) {
    // The delta is the distance from the last field written, so fields must come in rising order.
    // Counting starts at -1, which makes field 0 a delta of 1 and leaves 0 free as the end mark.
    PutUint(b_, static_cast<uint64_t>(field - last_));
    last_ = field;
  }
  void End() { b_.push_back(0); }

 private:
  std::string& b_;
  int64_t last_ = -1;
};

// The wireType record: one field, `kind_field`, holding a record whose field
// 0 is the CommonType {Name, Id} and whose further fields `rest` writes.
template <class F>
std::string WireDef(int kind_field, const std::string& name, int64_t id, F rest) {
  std::string b;
  // The three writers append to one buffer but count deltas for their own nesting level, so they
  // must be ended innermost first.
  RecordWriter wire(b);
  wire.Delta(kind_field);
  RecordWriter inner(b);
  inner.Delta(0);
  RecordWriter common(b);
  common.String(0, name);
  common.Int(1, id);
  common.End();
  rest(inner, b);
  inner.End();
  wire.End();
  return b;
}

}  // namespace

// Takes the lock for the whole recursive Build, so no caller sees a half-built definition. The
// type must not be a basic one, because Build stores no entry for those. The returned reference
// outlives the lock because the map owns each Def through a pointer, which rehashing does not
// move.
const TypeIds::Def& TypeIds::Get(const TypeInfo* t) {
  base::MutexLock lock(mu_);
  t = StripPointers(t);
  Build(t, t->Name());
  return *defs_.at(t);
}

// Returns the id of `t`, assigning one on first sight; mu_ must be held. `name` only counts on
// that first call, since a later call with another name finds the stored definition.
int64_t TypeIds::Build(const TypeInfo* t, const std::string& name) {
  t = StripPointers(t);
  if (int64_t id = BasicId(t)) return id;
  if (auto it = defs_.find(t); it != defs_.end()) return it->second->id;
  auto def = std::make_unique<Def>();
  switch (t->kind()) {
    case Kind::kGobEncoder:
    case Kind::kBinary: {
      // A Go type whose methods sit on the pointer takes one id for the type
      // and a second, unnamed, for the pointer that the definition describes.
      bool pointer = static_cast<const EncoderInfo*>(t)->PointerReceiver();
      def->id = next_++;
      // With next_ at 70, the definition is announced under id 70 while its CommonType carries 71,
      // and the next type gets 72.
      int64_t common = pointer ? next_++ : def->id;
      def->wire = WireDef(t->kind() == Kind::kGobEncoder ? 4 : 5, pointer ? std::string() : name, common,
                          [](RecordWriter&, std::string&) {});
      break;
    }
    case Kind::kStruct: {
      // `def` is moved into the map below, so the rest of this case works through the raw pointer.
      // A record takes its id before its fields: starting at 65, the record is 65 and a list in
      // its first field is 66 if the element is basic.
      Def* d = def.get();
      d->id = next_++;
      defs_.emplace(t, std::move(def));  // before the fields, which may refer back
      std::vector<std::pair<std::string_view, int64_t>> fields;
      for (const FieldInfo& f : static_cast<const StructInfo*>(t)->Desc().fields) {
        const TypeInfo* ft = StripPointers(f.type());
        std::string tname = ft->Name();
        // An unnamed field type, such as a list, is defined under its spelling, for example
        // "[]string".
        if (tname.empty()) tname = ft->String();
        fields.emplace_back(f.name, Build(ft, tname));
      }
      d->wire = WireDef(2, name, d->id, [&](RecordWriter& w, std::string& b) {
        if (fields.empty()) return;
        w.Delta(1);
        PutUint(b, fields.size());
        for (const auto& [fname, fid] : fields) {
          RecordWriter fw(b);
          fw.String(0, fname);
          fw.Int(1, fid);
          fw.End();
        }
      });
      return d->id;
    }
    case Kind::kSlice: {
      const TypeInfo* elem = static_cast<const SliceInfo*>(t)->Elem();
      int64_t eid = Build(elem, elem->kind() == Kind::kPointer ? std::string() : elem->Name());
      // Building the element may already have defined this very list. For a record holding a list
      // of itself, the outer call builds the record, whose field builds the list; without this
      // second lookup the list would use up another id. Arrays and maps repeat the check for the
      // same reason.
      if (auto it = defs_.find(t); it != defs_.end()) return it->second->id;
      // Unlike a record, a list takes its id after its element, as arrays and maps do.
      def->id = next_++;
      def->wire = WireDef(1, name, def->id, [&](RecordWriter& w, std::string&) { w.Int(1, eid); });
      break;
    }
    case Kind::kArray: {
      const auto* a = static_cast<const ArrayInfo*>(t);
      int64_t eid = Build(a->Elem(), std::string());
      if (auto it = defs_.find(t); it != defs_.end()) return it->second->id;
      def->id = next_++;
      def->wire = WireDef(0, name, def->id, [&](RecordWriter& w, std::string&) {
        w.Int(1, eid);
        w.Int(2, static_cast<int64_t>(a->Len()));
      });
      break;
    }
    case Kind::kMap: {
      const auto* m = static_cast<const MapInfo*>(t);
      int64_t kid = Build(m->Key(), std::string());
      int64_t eid = Build(m->Elem(), std::string());
      if (auto it = defs_.find(t); it != defs_.end()) return it->second->id;
      def->id = next_++;
      def->wire = WireDef(3, name, def->id, [&](RecordWriter& w, std::string&) {
        w.Int(1, kid);
        w.Int(2, eid);
      });
      break;
    }
    default:
      return 0;  // unreachable: basic kinds returned above
  }
  int64_t id = def->id;
  defs_.emplace(t, std::move(def));
  return id;
}

// Per-container context for EncodeOp. `fieldnum` is the last field number written, and `send_zero`
// forces zero values out where leaving one out would shift or lose a position.
struct Encoder::State {
  std::string* b;
  int64_t fieldnum;
  bool send_zero;
  // Where an absent reference is met: in a record it is left out; elsewhere
  // it cannot be encoded.
  const char* nil_error;
};

namespace {
// Marks list elements and map entries, which are written back to back without a delta.
constexpr int64_t kNoField = -1;

void Update(std::string& b, int64_t field, int64_t& fieldnum) {
  if (field == kNoField) return;
  PutUint(b, static_cast<uint64_t>(field - fieldnum));
  fieldnum = field;
}
}  // namespace

// Encoders given the same table agree on type ids; without one, the encoder gets a table of its
// own.
Encoder::Encoder(std::shared_ptr<TypeIds> ids) : ids_(ids ? std::move(ids) : std::make_shared<TypeIds>()) {}

// Types logged since the checkpoint must leave sent_ together with their bytes, or a later value
// would use an id whose definition was dropped. Ids in ids_ stay assigned and are used again on
// the next attempt.
void Encoder::Rollback(const Checkpoint& m) {
  out_.resize(m.out);
  for (size_t i = m.sent; i < sent_log_.size(); ++i) sent_.erase(sent_log_[i]);
  sent_log_.resize(m.sent);
}

base::Error Encoder::EncodeValue(const TypeInfo* t, const void* v) {
  Checkpoint mark = Mark();
  // Error returns deeper down leave depth_ raised, so the per-value state is reset here.
  writers_.assign(1, &out_);
  depth_ = 0;
  too_big_ = false;
  std::string msg;
  // Must run before the type id is written: `msg` serves as scratch space for the definitions and
  // is emptied after each. An int64 of 5 then gives the message 03 04 00 0A: length, type id, zero
  // byte, value.
  SendTypeDescriptor(&out_, msg, t);
  PutInt(msg, TypeId(t));
  base::Error err = EncodeTop(msg, t, v);
  if (err.ok()) WriteMessage(&out_, msg);
  if (err.ok() && too_big_) err = base::Error::New("gob: encoder: message too big");
  if (!err.ok()) Rollback(mark);
  return err;
}

void Encoder::WriteMessage(std::string* w, std::string& b) {
  // Only messages going to the final output are measured; nested content is counted as part of
  // those. The flag lets the walk finish, and EncodeValue turns it into an error and rolls back.
  if (w == &out_ && b.size() > kMaxMessageSize) too_big_ = true;
  PutUint(*w, b.size());
  w->append(b);
  b.clear();
}

int64_t Encoder::TypeId(const TypeInfo* t) {
  t = StripPointers(t);
  if (int64_t id = BasicId(t)) return id;
  // Looking in sent_ first avoids taking the shared table's lock for types this encoder has
  // already defined.
  if (auto it = sent_.find(t); it != sent_.end()) return it->second;
  return ids_->Get(t).id;
}

void Encoder::SendTypeDescriptor(std::string* w, std::string& b, const TypeInfo* t) {
  t = StripPointers(t);
  if (sent_.count(t) != 0) return;
  if (!SendType(w, b, t) && BasicId(t) != 0) {
    // Basic types have no definition to send; noting them makes later calls return at once.
    sent_.emplace(t, BasicId(t));
    sent_log_.push_back(t);
  }
}

bool Encoder::SendType(std::string* w, std::string& b, const TypeInfo* t) {
  t = StripPointers(t);
  switch (t->kind()) {
    case Kind::kSlice:
    case Kind::kArray:
    case Kind::kMap:
    case Kind::kStruct:
    case Kind::kGobEncoder:
    case Kind::kBinary:
      return SendActualType(w, b, t);
    default:
      // Open values and errors end up here too: their content type is only known when a value is
      // met, so EncodeInterface defines it then.
      return false;
  }
}

bool Encoder::SendActualType(std::string* w, std::string& b, const TypeInfo* t) {
  if (sent_.count(t) != 0) return false;
  const TypeIds::Def& def = ids_->Get(t);
  // A negative id marks a definition. Whatever `b` already holds goes out in the same message,
  // which is how a half-written value gets cut; WriteMessage then leaves `b` empty for what
  // follows.
  PutInt(b, -def.id);
  b.append(def.wire);
  WriteMessage(w, b);
  // Must come before the recursion below, or a record that refers to itself would be sent without
  // end.
  sent_.emplace(t, def.id);
  sent_log_.push_back(t);
  switch (t->kind()) {
    case Kind::kStruct:
      for (const FieldInfo& f : static_cast<const StructInfo*>(t)->Desc().fields) SendType(w, b, f.type());
      break;
    case Kind::kSlice:
      SendType(w, b, static_cast<const SliceInfo*>(t)->Elem());
      break;
    case Kind::kArray:
      SendType(w, b, static_cast<const ArrayInfo*>(t)->Elem());
      break;
    case Kind::kMap:
      SendType(w, b, static_cast<const MapInfo*>(t)->Key());
      SendType(w, b, static_cast<const MapInfo*>(t)->Elem());
      break;
    default:
      break;
  }
  return true;
}

base::Error Encoder::EncodeTop(std::string& b, const TypeInfo* t, const void* v) {
  const TypeInfo* outer = t;
  while (t->kind() == Kind::kPointer) {
    const auto* p = static_cast<const PointerInfo*>(t);
    v = p->Get(v);
    // There is no field to leave out at this level, so an absent target is an error.
    if (v == nullptr) return base::Error::New("gob: cannot encode nil pointer of type " + outer->String());
    t = p->Elem();
  }
  if (t->kind() == Kind::kStruct) return EncodeStruct(b, static_cast<const StructInfo*>(t), v);
  // Starting at field 0 rather than -1 gives field 0 a delta of 0, the zero byte that precedes a
  // value that is not a record.
  State st{&b, 0, true, nullptr};
  return EncodeOp(st, 0, t, v);
}

base::Error Encoder::EncodeStruct(std::string& b, const StructInfo* t, const void* v) {
  if (++depth_ > kMaxEncodeDepth) return base::Error::New("gob: value nested too deeply");
  // Zero fields are skipped and the next delta spans the gap: if only fields 0 and 3 are set, the
  // deltas are 1 and 3. The closing zero is written even when nothing else is.
  State st{&b, -1, false, nullptr};
  for (size_t i = 0; i < t->Desc().fields.size(); ++i) {
    const FieldInfo& f = t->Desc().fields[i];
    base::Error err = EncodeOp(st, static_cast<int64_t>(i), f.type(), f.caddr(v));
    if (!err.ok()) return err;
  }
  b.push_back(0);
  --depth_;
  return base::Error();
}

base::Error Encoder::EncodeOp(State& st, int64_t field, const TypeInfo* t, const void* v) {
  std::string& b = *st.b;
  bool via_pointer = false;
  // References leave no trace in the output. In a record, an optional holding 0 is therefore left
  // out just like an empty one.
  while (t->kind() == Kind::kPointer) {
    const auto* p = static_cast<const PointerInfo*>(t);
    v = p->Get(v);
    if (v == nullptr) {
      if (st.nil_error == nullptr) return base::Error();
      return base::Error::New(st.nil_error);
    }
    t = p->Elem();
    via_pointer = true;
  }
  switch (t->kind()) {
    case Kind::kBool: {
      bool x = static_cast<const BoolInfo*>(t)->Get(v);
      if (!x && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutUint(b, x ? 1 : 0);
      return base::Error();
    }
    case Kind::kInt: {
      int64_t x = static_cast<const IntInfo*>(t)->Get(v);
      if (x == 0 && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutInt(b, x);
      return base::Error();
    }
    case Kind::kUint: {
      uint64_t x = static_cast<const UintInfo*>(t)->Get(v);
      if (x == 0 && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutUint(b, x);
      return base::Error();
    }
    case Kind::kFloat: {
      double x = static_cast<const FloatInfo*>(t)->Get(v);
      // Negative zero compares equal to 0 and is left out too, while NaN is sent.
      if (x == 0 && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutFloat(b, x);
      return base::Error();
    }
    case Kind::kComplex: {
      std::complex<double> x = static_cast<const ComplexInfo*>(t)->Get(v);
      if (x.real() == 0 && x.imag() == 0 && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutFloat(b, x.real());
      PutFloat(b, x.imag());
      return base::Error();
    }
    case Kind::kString: {
      const auto& s = *static_cast<const std::string*>(v);
      if (s.empty() && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutString(b, s);
      return base::Error();
    }
    case Kind::kBytes: {
      const auto& s = *static_cast<const std::vector<uint8_t>*>(v);
      if (s.empty() && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      PutString(b, std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
      return base::Error();
    }
    case Kind::kSlice: {
      const auto* s = static_cast<const SliceInfo*>(t);
      if (s->Len(v) == 0 && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      return EncodeList(b, s->Elem(), s->Len(v), v, t);
    }
    case Kind::kArray: {
      const auto* a = static_cast<const ArrayInfo*>(t);
      // Arrays and nested records are sent even when all their contents are zero.
      Update(b, field, st.fieldnum);
      return EncodeList(b, a->Elem(), a->Len(), v, t);
    }
    case Kind::kMap: {
      // A map held directly stands for Go's nil map when empty; one held
      // through a reference is a present, possibly empty, map.
      const auto* m = static_cast<const MapInfo*>(t);
      if (m->Len(v) == 0 && !via_pointer && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      return EncodeMap(b, m, v);
    }
    case Kind::kStruct:
      Update(b, field, st.fieldnum);
      return EncodeStruct(b, static_cast<const StructInfo*>(t), v);
    case Kind::kInterface: {
      const auto& iface = *static_cast<const Interface*>(v);
      if (iface.IsNil() && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      return EncodeOpenValue(b, iface);
    }
    case Kind::kError: {
      const auto& err = *static_cast<const base::Error*>(v);
      if (err.ok() && !st.send_zero) return base::Error();
      Update(b, field, st.fieldnum);
      return EncodeErrorValue(b, err);
    }
    case Kind::kGobEncoder:
    case Kind::kBinary: {
      const auto* e = static_cast<const EncoderInfo*>(t);
      // Pointer-receiver types never report zero, so they are sent in records as well.
      if (!st.send_zero && e->IsZero(v)) return base::Error();
      base::Result<std::string> data = e->Encode(v);
      if (!data.ok()) return data.error();
      Update(b, field, st.fieldnum);
      PutString(b, *data);
      return base::Error();
    }
    case Kind::kPointer:
      break;
  }
  return base::Error::New("gob: cannot encode type " + t->String());
}

base::Error Encoder::EncodeList(std::string& b, const TypeInfo* elem, size_t n, const void* v,
                                const TypeInfo* container) {
  if (++depth_ > kMaxEncodeDepth) return base::Error::New("gob: value nested too deeply");
  // The reader counts elements, so zeros must be written: {0, 5} becomes 02 00 0A.
  State st{&b, -1, true, "gob: encodeArray: nil element"};
  PutUint(b, n);
  bool is_slice = container->kind() == Kind::kSlice;
  for (size_t i = 0; i < n; ++i) {
    const void* e = is_slice ? static_cast<const SliceInfo*>(container)->At(v, i)
                             : static_cast<const ArrayInfo*>(container)->At(v, i);
    base::Error err = EncodeOp(st, kNoField, elem, e);
    if (!err.ok()) return err;
  }
  --depth_;
  return base::Error();
}

base::Error Encoder::EncodeMap(std::string& b, const MapInfo* t, const void* v) {
  if (++depth_ > kMaxEncodeDepth) return base::Error::New("gob: value nested too deeply");
  PutUint(b, t->Len(v));
  // ForEach takes a plain function pointer, so the lambda cannot capture and gets its state
  // through this struct. Entries follow the container's order, which for an unordered_map is
  // unspecified.
  struct Ctx {
    Encoder* enc;
    State st;
    const MapInfo* t;
  } ctx{this, State{&b, -1, true, "gob: encodeMap: nil element"}, t};
  base::Error err = t->ForEach(
      v,
      [](void* c, const void* key, const void* value) {
        auto* x = static_cast<Ctx*>(c);
        base::Error e = x->enc->EncodeOp(x->st, kNoField, x->t->Key(), key);
        if (!e.ok()) return e;
        return x->enc->EncodeOp(x->st, kNoField, x->t->Elem(), value);
      },
      &ctx);
  if (!err.ok()) return err;
  --depth_;
  return base::Error();
}

base::Error Encoder::EncodeOpenValue(std::string& b, const Interface& iface) {
  if (iface.IsNil()) {
    // A zero-length name stands for nil, and nothing follows it.
    PutUint(b, 0);
    return base::Error();
  }
  if (!iface.name().empty()) return EncodeInterface(b, iface.name(), iface.type(), iface.value());
  // The lookup uses the exact type, references included, so T and shared_ptr<T> need separate
  // registrations.
  const std::string* name = LookupType(iface.type());
  if (name == nullptr) return base::Error::New("gob: type not registered for interface: " + iface.type()->String());
  return EncodeInterface(b, *name, iface.type(), iface.value());
}

base::Error Encoder::EncodeErrorValue(std::string& b, const base::Error& err) {
  if (err.ok()) {
    PutUint(b, 0);
    return base::Error();
  }
  const base::ErrorInfo& info = *err.info();
  const Registration* r = LookupError(info);
  if (r == nullptr) {
    return base::Error::New(std::string("gob: type not registered for interface: ") + typeid(info).name());
  }
  // The registration converts the error object's address into a pointer that matches its
  // registered type.
  return EncodeInterface(b, r->name, r->type, r->from_error(err.info().get()));
}

base::Error Encoder::EncodeInterface(std::string& b, const std::string& name, const TypeInfo* t, const void* v) {
  if (++depth_ > kMaxEncodeDepth) return base::Error::New("gob: value nested too deeply");
  // The order is name, any new definitions, type id, content length, content. An int64 of 5 sent
  // as "int64" is 05, the five letters, 04, 02, 00 0A. A new definition flushes `b` first, so at
  // the top level the name ends one message and the type id begins the next.
  PutString(b, name);
  SendTypeDescriptor(writers_.back(), b, t);
  PutInt(b, TypeId(t));
  // Definitions met inside the content go into `b`, the enclosing buffer.
  writers_.push_back(&b);
  // The content needs its own buffer because its length goes in front of it.
  std::string data;
  base::Error err = EncodeTop(data, t, v);
  // Popped before the error check so the stack stays balanced on failure.
  writers_.pop_back();
  if (!err.ok()) return err;
  WriteMessage(&b, data);
  --depth_;
  return base::Error();
}

}  // namespace pluginserver::gob
