/*
 * Converts typed values to MessagePack bytes and back, steered by a type the caller supplies.
 * Decoding creates one Reader and passes it by reference down the recursive Read, so the calls
 * share a single cursor and must consume bytes in wire order. Read peeks at the next code to
 * settle unknowns, dynamic values and nulls before it branches on the type's kind. Write mirrors
 * this, appending to one output string through the Put helpers. Where the type is dynamic, a value
 * of concrete type travels as a two-element array of its type in JSON notation and the value
 * itself.
 */
#include "cty/msgpack.h"

#include <cmath>
#include <cstring>

#include "base/strings.h"
#include "cty/json_type.h"

namespace cty {

namespace {

// The fixed-size extensions are 0xd4 to 0xd8, and those with an explicit length are 0xc7 to 0xc9.
// Read takes either group as an unknown value, whatever the payload.
bool IsExt(uint8_t c) { return (c >= 0xd4 && c <= 0xd8) || (c >= 0xc7 && c <= 0xc9); }

// A byte reader with the host library's end-of-input texts: "EOF" when
// nothing could be read, "unexpected EOF" when a read was cut short.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}

  // Cannot wrap below zero, because pos_ moves only after a bounds check and so stays at or below
  // the buffer size.
  size_t remaining() const { return b_.size() - pos_; }

  bool Peek(uint8_t* c) const {
    if (pos_ >= b_.size()) return false;
    *c = static_cast<uint8_t>(b_[pos_]);
    return true;
  }

  base::Error Code(uint8_t* c) {
    if (!Peek(c)) return base::EndOfStream();
    ++pos_;
    return base::Error();
  }

  // The view returned in out points into the input buffer, so it must be copied if it is to
  // outlive that buffer. A request for zero bytes succeeds even at the end of input, which lets an
  // empty string close a message.
  base::Error Bytes(uint64_t n, std::string_view* out) {
    if (n == 0) {
      *out = std::string_view();
      return base::Error();
    }
    if (remaining() == 0) return base::EndOfStream();
    // Comparing in 64 bits before the cast to size_t keeps a huge declared length from being
    // narrowed. A cut-short read also uses up the rest of the input, so a later read of one or
    // more bytes reports end of stream.
    if (remaining() < n) {
      pos_ = b_.size();
      return base::UnexpectedEnd();
    }
    *out = b_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return base::Error();
  }

  // Big-endian: the bytes 01 2c give 1, then 1 * 256 + 0x2c = 300. On a failed read v is left
  // unset, so callers must check the error first.
  base::Error Uint(int bytes, uint64_t* v) {
    std::string_view raw;
    if (auto err = Bytes(static_cast<uint64_t>(bytes), &raw); !err.ok()) return err;
    *v = 0;
    // The cast to uint8_t matters where char is signed: a byte such as 0xff would otherwise extend
    // to all ones and overwrite the higher bits already gathered.
    for (char c : raw) *v = (*v << 8) | static_cast<uint8_t>(c);
    return base::Error();
  }

  // Skips one value of a kind cty skips (nil, extensions); errors are
  // dropped as the host drops them.
  void SkipExtOrNil() {
    uint8_t c;
    if (!Code(&c).ok()) return;
    uint64_t len = 0;
    switch (c) {
      case 0xd4: len = 1; break;
      case 0xd5: len = 2; break;
      case 0xd6: len = 4; break;
      case 0xd7: len = 8; break;
      case 0xd8: len = 16; break;
      case 0xc7:
      case 0xc8:
      case 0xc9:
        if (!Uint(c == 0xc7 ? 1 : c == 0xc8 ? 2 : 4, &len).ok()) return;
        break;
      default:
        return;  // nil
    }
    std::string_view ignored;
    // The extra byte is the extension's type code, which the length does not count. For d4 00 00,
    // len is 1 and two bytes are skipped after the code.
    Bytes(len + 1, &ignored).Ignore();
  }

  // Array or map header: -1 for nil.
  base::Error Len(bool map, int64_t* n) {
    uint8_t c;
    if (auto err = Code(&c); !err.ok()) return err;
    if (c == 0xc0) {
      *n = -1;
      return base::Error();
    }
    // Short headers carry the count in the low four bits, so 0x93 is an array of 3 and 0x83 a map
    // of 3 pairs.
    uint8_t fix_lo = map ? 0x80 : 0x90;
    if (c >= fix_lo && c <= fix_lo + 0x0f) {
      *n = c & 0x0f;
      return base::Error();
    }
    uint8_t c16 = map ? 0xde : 0xdc;
    // The code after c16 is the form with a 32-bit count. Counts therefore stay below 2^32, and
    // the cast to int64_t cannot produce the -1 that stands for nil.
    if (c == c16 || c == c16 + 1) {
      uint64_t v;
      if (auto err = Uint(c == c16 ? 2 : 4, &v); !err.ok()) return err;
      *n = static_cast<int64_t>(v);
      return base::Error();
    }
    return base::Error::New(base::Sprintf("msgpack: invalid code=%x decoding %s length", c, map ? "map" : "array"));
  }

  // A str or bin value (nil reads as empty).
  base::Error String(std::string* out) {
    uint8_t c;
    if (auto err = Code(&c); !err.ok()) return err;
    uint64_t n = 0;
    if (c == 0xc0) {
      out->clear();
      return base::Error();
    }
    // The low five bits hold the length, so 0xa3 announces 3 bytes. The longer str and bin codes
    // are paired by the width of their length field and read alike.
    if (c >= 0xa0 && c <= 0xbf) {
      n = c & 0x1f;
    } else if (c == 0xd9 || c == 0xc4) {
      if (auto err = Uint(1, &n); !err.ok()) return err;
    } else if (c == 0xda || c == 0xc5) {
      if (auto err = Uint(2, &n); !err.ok()) return err;
    } else if (c == 0xdb || c == 0xc6) {
      if (auto err = Uint(4, &n); !err.ok()) return err;
    } else {
      return base::Error::New(base::Sprintf("msgpack: invalid code=%x decoding bytes length", c));
    }
    std::string_view raw;
    if (auto err = Bytes(n, &raw); !err.ok()) return err;
    out->assign(raw);
    return base::Error();
  }

 private:
  // A view, not a copy: the caller's bytes must stay alive while the Reader is in use.
  std::string_view b_;
  size_t pos_ = 0;
};

// Declared early because ReadElements and ReadDynamic call back into Read for nested values.
base::Result<Value> Read(Reader& r, const Type& ty, int depth);

// Accepts any MessagePack number encoding as well as decimal text. Failures past the first byte
// all collapse into "number is required", so the reader's end-of-input errors do not surface here.
base::Result<Value> ReadNumber(Reader& r) {
  uint8_t c = 0;
  r.Peek(&c);
  auto fail = [] { return base::Error::New("number is required"); };
  // The code byte is itself the value: 0x05 is 5, and 0xff read as a signed byte is -1.
  if (c <= 0x7f || c >= 0xe0) {
    r.Code(&c).Ignore();
    return NumberIntVal(static_cast<int8_t>(c));
  }
  if (c >= 0xd0 && c <= 0xd3) {
    r.Code(&c).Ignore();
    // The four signed codes stand for 1, 2, 4 and 8 bytes, so the distance from 0xd0 is the
    // exponent: 0xd2 gives 1 << 2 = 4.
    int bytes = 1 << (c - 0xd0);
    uint64_t v;
    if (!r.Uint(bytes, &v).ok()) return fail();
    int64_t s;
    // Uint fills the upper bits with zeros, so the sign has to be restored from the width actually
    // read. For d1 ff 7f, v is 0xff7f = 65407, and the int16_t cast turns it into -129.
    switch (bytes) {
      case 1: s = static_cast<int8_t>(v); break;
      case 2: s = static_cast<int16_t>(v); break;
      case 4: s = static_cast<int32_t>(v); break;
      default: s = static_cast<int64_t>(v); break;
    }
    return NumberIntVal(s);
  }
  if (c >= 0xcc && c <= 0xcf) {
    r.Code(&c).Ignore();
    uint64_t v;
    if (!r.Uint(1 << (c - 0xcc), &v).ok()) return fail();
    // Kept unsigned so that values above the int64_t maximum survive.
    return NumberUIntVal(v);
  }
  if (c == 0xca || c == 0xcb) {
    r.Code(&c).Ignore();
    uint64_t bits;
    if (!r.Uint(c == 0xca ? 4 : 8, &bits).ok()) return fail();
    double d;
    // A 32-bit float must be reinterpreted at its own width and then widened. Copying its bits
    // straight into a double would give an unrelated number.
    if (c == 0xca) {
      uint32_t b32 = static_cast<uint32_t>(bits);
      float f;
      std::memcpy(&f, &b32, sizeof f);
      d = f;
    } else {
      std::memcpy(&d, &bits, sizeof d);
    }
    if (std::isnan(d)) return fail();  // the host would crash here
    return NumberFloatVal(d);
  }
  // Any other code is tried as a string, which is how Write sends numbers that fit neither an
  // integer nor an exact double.
  std::string text;
  if (!r.String(&text).ok()) return fail();
  auto v = ParseNumberVal(text);
  if (!v.ok()) return fail();
  return v;
}

base::Result<Value> ReadPrimitive(Reader& r, const Type& ty) {
  if (ty.kind() == TypeKind::kBool) {
    uint8_t c;
    if (!r.Code(&c).ok() || (c != 0xc2 && c != 0xc3)) return base::Error::New("bool is required");
    return BoolVal(c == 0xc3);
  }
  if (ty.kind() == TypeKind::kNumber) return ReadNumber(r);
  std::string s;
  if (!r.String(&s).ok()) return base::Error::New("string is required");
  return StringVal(s);
}

// Elements of a collection must agree on their type, dynamic ones aside.
base::Error CheckElementTypes(const std::vector<Value>& vals, const char* what) {
  const Type* first = nullptr;
  for (const auto& v : vals) {
    if (v.type().IsDynamic()) continue;
    if (first == nullptr) {
      first = &v.type();
    } else if (*first != v.type()) {
      return base::Error::New(base::Sprintf("inconsistent %s element types (%s then %s)", what, first->GoString().c_str(),
                                            v.type().GoString().c_str()));
    }
  }
  return base::Error();
}

base::Result<std::vector<Value>> ReadElements(Reader& r, int64_t n, const Type& ety, int depth) {
  std::vector<Value> vals;
  // The count comes from the header and may be far larger than the data. Each element takes at
  // least one byte, so the bytes left are an upper bound for the reservation.
  vals.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), r.remaining())));
  for (int64_t i = 0; i < n; ++i) {
    auto v = Read(r, ety, depth + 1);
    if (!v.ok()) return v.error();
    vals.push_back(std::move(v.value()));
  }
  return vals;
}

// Expects the pair that Write produces: the type's JSON, then a value read as that type. A bare
// nil, which Read lets through for dynamic types, becomes a null whose type is itself dynamic.
base::Result<Value> ReadDynamic(Reader& r, int depth) {
  int64_t n;
  if (auto err = r.Len(false, &n); !err.ok()) return err;
  if (n == -1) return NullVal(Type::Dynamic());
  if (n != 2) return base::Error::New("dynamic value array must have exactly two elements");
  std::string type_json;
  if (auto err = r.String(&type_json); !err.ok()) return err;
  auto ty = UnmarshalType(type_json);
  if (!ty.ok()) return ty.error();
  // Counting this as a level keeps a chain of pairs that each name "dynamic" as their type within
  // the depth limit.
  return Read(r, *ty, depth + 1);
}

base::Result<Value> Read(Reader& r, const Type& ty, int depth) {
  if (depth > kMaxMsgpackDepth) return base::Error::New("exceeded max depth");
  uint8_t peek;
  if (!r.Peek(&peek)) return base::EndOfStream();
  // Tested ahead of the type, so an unknown can stand in for any type, dynamic included, and takes
  // on the expected type.
  if (IsExt(peek)) {
    r.SkipExtOrNil();
    return UnknownVal(ty);
  }
  // Must come before the nil test, since ReadDynamic handles nil itself through the -1 from Len.
  if (ty.IsDynamic()) return ReadDynamic(r, depth);
  if (peek == 0xc0) {
    r.SkipExtOrNil();
    return NullVal(ty);
  }
  if (ty.IsPrimitive()) return ReadPrimitive(r, ty);
  switch (ty.kind()) {
    case TypeKind::kList:
    case TypeKind::kSet: {
      bool list = ty.IsList();
      int64_t n;
      if (!r.Len(false, &n).ok()) return base::Error::New(list ? "a list is required" : "a set is required");
      if (n < 0) return NullVal(ty);
      // An empty collection has no elements to infer a type from, so the element type is passed
      // explicitly.
      if (n == 0) return list ? ListValEmpty(ty.ElementType()) : SetValEmpty(ty.ElementType());
      auto vals = ReadElements(r, n, ty.ElementType(), depth);
      if (!vals.ok()) return vals.error();
      if (auto err = CheckElementTypes(*vals, list ? "list" : "set"); !err.ok()) return err;
      return list ? ListVal(std::move(vals.value())) : SetVal(std::move(vals.value()));
    }
    case TypeKind::kMap: {
      int64_t n;
      if (!r.Len(true, &n).ok()) return base::Error::New("a map is required");
      if (n < 0) return NullVal(ty);
      if (n == 0) return MapValEmpty(ty.ElementType());
      std::map<std::string, Value> vals;
      for (int64_t i = 0; i < n; ++i) {
        std::string key;
        // The host computes "non-string key in map" here and drops it: the
        // key reads as "" and decoding goes on.
        if (!r.String(&key).ok()) key.clear();
        auto v = Read(r, ty.ElementType(), depth + 1);
        if (!v.ok()) return v.error();
        // A repeated key replaces the earlier value, so the finished map can hold fewer than n
        // entries.
        vals[key] = std::move(v.value());
      }
      std::vector<Value> all;
      // Iterates in key order rather than wire order, so an "inconsistent map element types" error
      // names the types in sorted key order.
      for (const auto& [k, v] : vals) all.push_back(v);
      if (auto err = CheckElementTypes(all, "map"); !err.ok()) return err;
      return MapVal(std::move(vals));
    }
    case TypeKind::kTuple: {
      const auto& etys = ty.TupleElementTypes();
      int64_t n;
      if (!r.Len(false, &n).ok()) return base::Error::New("a tuple is required");
      if (n < 0) return NullVal(ty);
      if (n == 0) return EmptyTupleVal();
      if (static_cast<uint64_t>(n) != etys.size()) {
        return base::Error::New(base::Sprintf("a tuple of length %zu is required", etys.size()));
      }
      std::vector<Value> vals;
      // Elements are matched by position, each read with its own type, so no check for agreement
      // between them is needed.
      for (const auto& ety : etys) {
        auto v = Read(r, ety, depth + 1);
        if (!v.ok()) return v.error();
        vals.push_back(std::move(v.value()));
      }
      return TupleVal(std::move(vals));
    }
    case TypeKind::kObject: {
      const auto& atys = ty.AttributeTypes();
      int64_t n;
      if (!r.Len(true, &n).ok()) return base::Error::New("an object is required");
      if (n < 0) return NullVal(Type::Object(atys));
      if (n == 0) return EmptyObjectVal();
      if (static_cast<uint64_t>(n) != atys.size()) {
        return base::Error::New(
            base::Sprintf("an object with %zu attributes is required (%lld given)", atys.size(), static_cast<long long>(n)));
      }
      std::map<std::string, Value> vals;
      for (int64_t i = 0; i < n; ++i) {
        std::string key;
        if (!r.String(&key).ok()) return base::Error::New("all keys must be strings");
        // The key picks the type for the value that follows, so attributes may arrive in any
        // order, but an undeclared name cannot be decoded.
        auto it = atys.find(key);
        if (it == atys.end()) return base::Error::New("unsupported attribute");
        auto v = Read(r, it->second, depth + 1);
        if (!v.ok()) return v.error();
        vals[key] = std::move(v.value());
      }
      return ObjectVal(std::move(vals));
    }
    default:
      return base::Error::New("unsupported type " + ty.FriendlyName());
  }
}

// Writer.

void PutUint(std::string& out, uint8_t code, uint64_t v, int bytes) {
  out.push_back(static_cast<char>(code));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Picks the shortest form that holds n. Non-negative numbers use the unsigned codes, so 200
// becomes cc c8 and not a two-byte signed integer.
void PutInt(std::string& out, int64_t n) {
  if (n >= 0) {
    uint64_t u = static_cast<uint64_t>(n);
    if (u <= 0x7f) {
      out.push_back(static_cast<char>(u));
    } else if (u <= 0xff) {
      PutUint(out, 0xcc, u, 1);
    } else if (u <= 0xffff) {
      PutUint(out, 0xcd, u, 2);
    } else if (u <= 0xffffffffu) {
      PutUint(out, 0xce, u, 4);
    } else {
      PutUint(out, 0xcf, u, 8);
    }
    return;
  }
  uint64_t bits = static_cast<uint64_t>(n);
  // From -32 to -1 the low byte alone is the encoding: -1 is ff. One below, -33 needs a code and
  // becomes d0 df, and -200 becomes d1 ff 38.
  if (n >= -32) {
    out.push_back(static_cast<char>(bits & 0xff));
  } else if (n >= INT8_MIN) {
    PutUint(out, 0xd0, bits & 0xff, 1);
  } else if (n >= INT16_MIN) {
    PutUint(out, 0xd1, bits & 0xffff, 2);
  } else if (n >= INT32_MIN) {
    PutUint(out, 0xd2, bits & 0xffffffffu, 4);
  } else {
    PutUint(out, 0xd3, bits, 8);
  }
}

void PutDouble(std::string& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  PutUint(out, 0xcb, bits, 8);
}

// Lengths under 32 fit into the code byte for str, so "abc" starts with a3. Bin has no such short
// form, and even a tiny one spends a separate length byte.
void PutStr(std::string& out, std::string_view s, bool bin) {
  uint64_t n = s.size();
  if (bin) {
    if (n <= 0xff) {
      PutUint(out, 0xc4, n, 1);
    } else if (n <= 0xffff) {
      PutUint(out, 0xc5, n, 2);
    } else {
      PutUint(out, 0xc6, n, 4);
    }
  } else if (n < 32) {
    out.push_back(static_cast<char>(0xa0 | n));
  } else if (n <= 0xff) {
    PutUint(out, 0xd9, n, 1);
  } else if (n <= 0xffff) {
    PutUint(out, 0xda, n, 2);
  } else {
    PutUint(out, 0xdb, n, 4);
  }
  out.append(s);
}

// Unlike strings, containers have no form with an 8-bit count: 15 elements fit in the code byte,
// while an array of 16 already needs dc 00 10.
void PutLen(std::string& out, bool map, uint64_t n) {
  if (n < 16) {
    out.push_back(static_cast<char>((map ? 0x80 : 0x90) | n));
  } else if (n <= 0xffff) {
    PutUint(out, map ? 0xde : 0xdc, n, 2);
  } else {
    PutUint(out, map ? 0xdf : 0xdd, n, 4);
  }
}

base::Error Write(std::string& out, const Value& val, const Type& ty) {
  // Nulls and unknowns of a concrete type are wrapped too, which keeps their type across the trip.
  // The recursive call passes the value's own type, so the same value is not wrapped twice. A
  // value that is itself dynamic falls through to the tests below.
  if (ty.IsDynamic() && !val.type().IsDynamic()) {
    auto json = MarshalType(val.type());
    if (!json.ok()) return json.error();
    PutLen(out, false, 2);
    PutStr(out, *json, /*bin=*/true);
    return Write(out, val, val.type());
  }
  if (!val.IsKnown()) {
    // The explicit length is required because the literal contains zero bytes, at which a plain
    // append would stop.
    out.append("\xd4\x00\x00", 3);
    return base::Error();
  }
  if (val.IsNull()) {
    out.push_back(static_cast<char>(0xc0));
    return base::Error();
  }
  // Compares the outermost kind only; differences deeper down come to light as the recursion
  // reaches them. Unknowns and nulls have returned by now, so they are written whatever their own
  // type.
  if (val.type().kind() != ty.kind()) {
    return base::Error::New("cannot write a value of type " + val.type().FriendlyName() + " as " + ty.FriendlyName());
  }
  switch (ty.kind()) {
    case TypeKind::kString:
      PutStr(out, val.AsString(), false);
      return base::Error();
    case TypeKind::kBool:
      out.push_back(static_cast<char>(val.AsBool() ? 0xc3 : 0xc2));
      return base::Error();
    case TypeKind::kNumber: {
      const BigFloat& f = val.AsBigFloat();
      // The order decides the encoding: infinities first, then integers in their compact form,
      // then doubles that lose nothing, and decimal text for the rest so that precision is kept.
      if (f.IsInf()) {
        PutDouble(out, f.negative() ? -HUGE_VAL : HUGE_VAL);
      } else if (auto i = f.ToInt64()) {
        PutInt(out, *i);
      } else if (f.IsExactDouble()) {
        PutDouble(out, f.ToDouble());
      } else {
        PutStr(out, f.Text(), false);
      }
      return base::Error();
    }
    case TypeKind::kList:
    case TypeKind::kSet: {
      PutLen(out, false, val.Elements().size());
      for (const auto& e : val.Elements()) {
        if (auto err = Write(out, e, ty.ElementType()); !err.ok()) return err;
      }
      return base::Error();
    }
    case TypeKind::kMap: {
      PutLen(out, true, val.Entries().size());
      for (const auto& [k, e] : val.Entries()) {
        PutStr(out, k, false);
        if (auto err = Write(out, e, ty.ElementType()); !err.ok()) return err;
      }
      return base::Error();
    }
    case TypeKind::kTuple: {
      const auto& etys = ty.TupleElementTypes();
      const auto& el = val.Elements();
      // Checked before the header goes out, and it also keeps etys[i] within range in the loop.
      if (el.size() != etys.size()) return base::Error::New("tuple value does not match its type");
      PutLen(out, false, etys.size());
      for (size_t i = 0; i < el.size(); ++i) {
        if (auto err = Write(out, el[i], etys[i]); !err.ok()) return err;
      }
      return base::Error();
    }
    case TypeKind::kObject: {
      const auto& atys = ty.AttributeTypes();
      PutLen(out, true, atys.size());
      // The target type drives the loop, so the pair count in the header matches what follows. An
      // attribute for which GetAttr gives a nil value is sent as null.
      for (const auto& [name, aty] : atys) {
        PutStr(out, name, false);
        Value av = val.GetAttr(name);
        if (av.IsNil()) av = NullVal(aty);
        if (auto err = Write(out, av, aty); !err.ok()) return err;
      }
      return base::Error();
    }
    default:
      return base::Error::New("cannot write a value of type " + ty.FriendlyName());
  }
}

}  // namespace

base::Result<Value> UnmarshalMsgpack(std::string_view bytes, const Type& type) {
  Reader r(bytes);
  return Read(r, type, 0);
}

base::Result<std::string> MarshalMsgpack(const Value& value, const Type& type) {
  std::string out;
  // A failure may leave out half written; returning the error discards it, so callers do not see
  // partial output.
  if (auto err = Write(out, value, type); !err.ok()) return err;
  return out;
}

}  // namespace cty
