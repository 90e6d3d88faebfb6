// The reader mirrors the host's streaming JSON decoder: a token state
// machine (Token, More, Decode of one whole value) over a validating value
// scanner, both with the host decoder's error texts. Nested types are read
// by a fresh decoder over the nested value's bytes, as the host does.
#include "cty/json_type.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace cty {

namespace {

// These four are the blanks that JSON allows between tokens; a form feed, for example, is an
// invalid character.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The context brings its own leading blank and says where the byte was met, as in "invalid
// character 'x' after array element". The byte is unsigned so that one from 0x80 up does not turn
// negative.
base::Error SyntaxError(unsigned char c, const char* context) {
  return base::Error::New("invalid character " + base::GoQuoteRune(c) + context);
}

// "EOF" is given when nothing but blanks is left where a token or value should start, and
// "unexpected EOF" when the input breaks off inside a value.
base::Error EofError() { return base::Error::New("EOF"); }
base::Error UnexpectedEof() { return base::Error::New("unexpected EOF"); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Validates one JSON value from `pos`, leading blanks allowed. The value
// spans [*start, *end): containers and strings end after their closing
// character, numbers and literals after their last character.
base::Error ScanValue(std::string_view b, size_t pos, size_t* start, size_t* end) {
  // Says what may come next. The two OrClose states hold only right after an opening bracket, so
  // [] and {} pass while [1,] fails: after the comma the state is kValue, and the ] is then an
  // invalid character looking for the beginning of a value.
  enum class Expect { kValue, kValueOrClose, kKeyOrClose, kKey, kColon, kAfterValue };
  size_t i = pos;
  while (i < b.size() && IsSpace(b[i])) ++i;
  if (i >= b.size()) return EofError();
  *start = i;
  // Open containers are kept here and not on the call stack, so deep input costs one byte a level
  // and no recursion. The top entry decides which separator and which closing character may follow
  // a value.
  std::vector<char> stack;  // '[' or '{'
  auto skip_space = [&] {
    while (i < b.size() && IsSpace(b[i])) ++i;
    return i < b.size();
  };
  auto scan_string = [&]() -> base::Error {  // b[i] == '"'
    ++i;
    for (;;) {
      if (i >= b.size()) return UnexpectedEof();
      unsigned char s = static_cast<unsigned char>(b[i]);
      if (s == '"') {
        ++i;
        return base::Error();
      }
      if (s == '\\') {
        ++i;
        if (i >= b.size()) return UnexpectedEof();
        char e = b[i];
        if (e == 'u') {
          ++i;
          // Checks only that four hexadecimal digits follow. Whether they make a proper surrogate
          // pair is left to Unquote.
          for (int k = 0; k < 4; ++k, ++i) {
            if (i >= b.size()) return UnexpectedEof();
            if (!IsHex(b[i])) return SyntaxError(static_cast<unsigned char>(b[i]), " in \\u hexadecimal character escape");
          }
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return SyntaxError(static_cast<unsigned char>(e), " in string escape code");
        }
        ++i;
        continue;
      }
      // JSON wants control characters escaped. Bytes from 0x80 up pass without a check, and
      // Unquote deals with those that are no UTF-8.
      if (s < 0x20) return SyntaxError(s, " in string literal");
      ++i;
    }
  };
  auto digits = [&] {
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i;
  };
  auto scan_number = [&]() -> base::Error {
    if (b[i] == '-') {
      ++i;
      if (i >= b.size()) return UnexpectedEof();
      if (b[i] < '0' || b[i] > '9') return SyntaxError(static_cast<unsigned char>(b[i]), " in numeric literal");
    }
    // A leading zero ends the whole part at once. In [01] the scan stops after the 0, and the 1 is
    // then refused as an invalid character after an array element.
    if (b[i] == '0') {
      ++i;
    } else {
      digits();
    }
    if (i < b.size() && b[i] == '.') {
      ++i;
      if (i >= b.size()) return UnexpectedEof();
      if (b[i] < '0' || b[i] > '9') {
        return SyntaxError(static_cast<unsigned char>(b[i]), " after decimal point in numeric literal");
      }
      digits();
    }
    if (i < b.size() && (b[i] == 'e' || b[i] == 'E')) {
      ++i;
      if (i < b.size() && (b[i] == '+' || b[i] == '-')) ++i;
      if (i >= b.size()) return UnexpectedEof();
      if (b[i] < '0' || b[i] > '9') return SyntaxError(static_cast<unsigned char>(b[i]), " in exponent of numeric literal");
      digits();
    }
    // A number has no closing mark, so input that ends after a digit is a normal end and not an
    // error.
    return base::Error();
  };
  // The caller has matched the first letter, so the comparison starts at the second. For trux the
  // x meets an expected e, and the text is "invalid character 'x' in literal true (expecting
  // 'e')"; for tru the input runs out first.
  auto scan_literal = [&](const char* word) -> base::Error {
    ++i;
    for (const char* w = word + 1; *w != '\0'; ++w, ++i) {
      if (i >= b.size()) return UnexpectedEof();
      if (b[i] != *w) {
        return SyntaxError(static_cast<unsigned char>(b[i]),
                           base::Sprintf(" in literal %s (expecting '%c')", word, *w).c_str());
      }
    }
    return base::Error();
  };

  Expect state = Expect::kValue;
  // Each turn handles one token and sets the next state. For {"a":[1]} the states are kValue,
  // kKeyOrClose, kColon, kValue, kValueOrClose and then kAfterValue three times: for the ], for
  // the }, and with an empty stack, which ends the scan.
  for (;;) {
    switch (state) {
      case Expect::kValue:
      case Expect::kValueOrClose: {
        if (!skip_space()) return UnexpectedEof();
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (state == Expect::kValueOrClose && c == ']') {
          ++i;
          stack.pop_back();
          state = Expect::kAfterValue;
          break;
        }
        if (c == '[' || c == '{') {
          // Tested before the push, so no more than kMaxJsonDepth containers are open at once in a
          // scan.
          if (static_cast<int>(stack.size()) >= kMaxJsonDepth) return base::Error::New("exceeded max depth");
          stack.push_back(static_cast<char>(c));
          ++i;
          state = c == '[' ? Expect::kValueOrClose : Expect::kKeyOrClose;
          break;
        }
        base::Error err;
        if (c == '"') {
          err = scan_string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          err = scan_number();
        } else if (c == 't') {
          err = scan_literal("true");
        } else if (c == 'f') {
          err = scan_literal("false");
        } else if (c == 'n') {
          err = scan_literal("null");
        } else {
          return SyntaxError(c, " looking for beginning of value");
        }
        if (!err.ok()) return err;
        state = Expect::kAfterValue;
        break;
      }
      case Expect::kKeyOrClose:
      case Expect::kKey: {
        if (!skip_space()) return UnexpectedEof();
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (state == Expect::kKeyOrClose && c == '}') {
          ++i;
          stack.pop_back();
          state = Expect::kAfterValue;
          break;
        }
        if (c != '"') return SyntaxError(c, " looking for beginning of object key string");
        if (auto err = scan_string(); !err.ok()) return err;
        state = Expect::kColon;
        break;
      }
      case Expect::kColon: {
        if (!skip_space()) return UnexpectedEof();
        if (b[i] != ':') return SyntaxError(static_cast<unsigned char>(b[i]), " after object key");
        ++i;
        state = Expect::kValue;
        break;
      }
      case Expect::kAfterValue: {
        // Comes before blanks are skipped, so *end lies right behind the value's last byte and
        // whatever follows is left unread for the caller.
        if (stack.empty()) {
          *end = i;
          return base::Error();
        }
        if (!skip_space()) return UnexpectedEof();
        unsigned char c = static_cast<unsigned char>(b[i]);
        char top = stack.back();
        if (c == ',') {
          ++i;
          state = top == '[' ? Expect::kValue : Expect::kKey;
        } else if ((top == '[' && c == ']') || (top == '{' && c == '}')) {
          ++i;
          stack.pop_back();
        } else {
          return SyntaxError(c, top == '[' ? " after array element" : " after object key:value pair");
        }
        break;
      }
    }
  }
}

// Decodes the text of a validated string literal as the host's decoder
// does: escapes resolved, broken surrogates and bytes that are no UTF-8
// replaced by U+FFFD.
std::string Unquote(std::string_view raw) {
  std::string out;
  // The literal still has its quotes, so reading starts at 1 and stops at n, the index of the
  // closing one. ScanValue must have accepted the literal first: the escape branch reads raw[i +
  // 1] without a bounds check of its own.
  size_t i = 1;
  size_t n = raw.size() - 1;  // closing quote
  auto hex4 = [&](size_t at) -> int32_t {
    if (at + 4 > n) return -1;
    int32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = raw[at + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\\') {
      char e = raw[i + 1];
      i += 2;
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          int32_t r = hex4(i);
          i += 4;
          if (r >= 0xd800 && r < 0xe000) {
            int32_t r2 = -1;
            // A high half is joined only with an escape that follows at once, and six bytes must
            // be left before the closing quote for that escape.
            if (r < 0xdc00 && i + 6 <= n && raw[i] == '\\' && raw[i + 1] == 'u') r2 = hex4(i + 2);
            if (r2 >= 0xdc00 && r2 < 0xe000) {
              // Each half carries ten bits. For d83d and de00 the parts are 0x3d << 10 = 0xf400
              // and 0x200, and with 0x10000 added the result is U+1F600.
              base::utf8::AppendRune(out, 0x10000 + ((static_cast<uint32_t>(r) - 0xd800) << 10) + (static_cast<uint32_t>(r2) - 0xdc00));
              i += 6;
              break;
            }
            // A half without its partner is replaced. The position still stands before whatever
            // follows, so that is decoded on its own: the escapes d800 and 0041 give U+FFFD and
            // then A.
            r = 0xfffd;
          }
          base::utf8::AppendRune(out, static_cast<uint32_t>(r));
          break;
        }
        default: out.push_back(e); break;  // '"', '\\', '/'
      }
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One UTF-8 sequence, or U+FFFD for one bad byte.
    base::utf8::Decoded d = base::utf8::DecodeRune(raw.substr(i, n - i));
    if (d.invalid()) {
      base::utf8::AppendRune(out, base::utf8::kReplacement);
    } else {
      out.append(raw.substr(i, d.width));
    }
    i += d.width;
  }
  return out;
}

// What the host's decoder names a JSON value's kind in type errors.
const char* KindName(char first) {
  // A null has no case here and would come out as "number", so callers test for a leading n before
  // they ask.
  switch (first) {
    case '"': return "string";
    case '[': return "array";
    case '{': return "object";
    case 't':
    case 'f': return "bool";
    default: return "number";
  }
}

// The delim field is set for kDelim, and text for kString and kNumber. A kBool token does not
// record which of the two values it was.
struct Token {
  enum Kind { kDelim, kString, kNumber, kBool, kNull } kind = kNull;
  char delim = 0;
  std::string text;
};

// The host's streaming decoder: Token, More and Decode (as raw bytes).
class StreamDecoder {
 public:
  // Keeps a view and no copy, so the buffer has to outlive the decoder and the spans that Decode
  // returns.
  explicit StreamDecoder(std::string_view buf) : buf_(buf) {}

  // Commas and colons are checked against the state and swallowed by the loop; the caller never
  // sees them. An opening bracket is returned without a look at what follows it, so an error
  // further inside comes up only when that part is read.
  base::Result<Token> Next() {
    for (;;) {
      char c;
      if (!Peek(&c)) return EofError();
      switch (c) {
        case '[':
        case '{': {
          if (!ValueAllowed()) return TokenError(c);
          ++pos_;
          // Saves the state of the enclosing level as it was before the value. The matching close
          // brings it back, and ValueEnd then moves it past the finished value.
          stack_.push_back(state_);
          state_ = c == '[' ? State::kArrayStart : State::kObjectStart;
          return Delim(c);
        }
        case ']':
        case '}': {
          // A close is accepted right after the opening bracket or after a complete member, but
          // not after a comma: in [1,] the state is kArrayValue by then and the ] fails.
          bool ok = c == ']' ? (state_ == State::kArrayStart || state_ == State::kArrayComma)
                             : (state_ == State::kObjectStart || state_ == State::kObjectComma);
          if (!ok) return TokenError(c);
          ++pos_;
          // The stack cannot be empty here, because the states accepted above are entered only
          // after a push.
          state_ = stack_.back();
          stack_.pop_back();
          ValueEnd();
          return Delim(c);
        }
        case ':':
          if (state_ != State::kObjectColon) return TokenError(c);
          ++pos_;
          state_ = State::kObjectValue;
          continue;
        case ',':
          if (state_ == State::kArrayComma) {
            ++pos_;
            state_ = State::kArrayValue;
            continue;
          }
          if (state_ == State::kObjectComma) {
            ++pos_;
            state_ = State::kObjectKey;
            continue;
          }
          return TokenError(c);
        case '"':
          if (state_ == State::kObjectStart || state_ == State::kObjectKey) {
            State old = state_;
            // Decode refuses to run where a key is due, since ValueAllowed is false there. Under
            // kTopValue it reads the key string, and ValueEnd leaves that state alone. The old
            // state is put back before the error check, so a failed read does not leave the
            // decoder at top level.
            state_ = State::kTopValue;
            auto raw = Decode();
            state_ = old;
            if (!raw.ok()) return raw.error();
            state_ = State::kObjectColon;
            Token t;
            t.kind = Token::kString;
            t.text = Unquote(*raw);
            return t;
          }
          [[fallthrough]];
        default: {
          if (!ValueAllowed()) return TokenError(c);
          auto raw = Decode();
          if (!raw.ok()) return raw.error();
          return Scalar(*raw);
        }
      }
    }
  }

  // Takes nothing but blanks. A comma counts as more, so after an array element this tells a
  // further element from the closing bracket.
  bool More() {
    char c;
    return Peek(&c) && c != ']' && c != '}';
  }

  // The next whole value's bytes.
  base::Result<std::string_view> Decode() {
    // Next skips separators in its loop; here the one comma or colon before the value has to be
    // taken first. This lets ReadType call Decode right after the kind name, when the state is
    // kArrayComma. For ["list"] it meets the ] and fails with "expected comma after array
    // element".
    if (state_ == State::kArrayComma || state_ == State::kObjectColon) {
      char c;
      if (!Peek(&c)) return EofError();
      if (state_ == State::kArrayComma) {
        if (c != ',') return base::Error::New("expected comma after array element");
        state_ = State::kArrayValue;
      } else {
        if (c != ':') return base::Error::New("expected colon after object key");
        state_ = State::kObjectValue;
      }
      ++pos_;
    }
    if (!ValueAllowed()) return base::Error::New("not at beginning of value");
    size_t start = 0, end = 0;
    if (auto err = ScanValue(buf_, pos_, &start, &end); !err.ok()) return err;
    // The value is passed over whole, nested containers included, so stack_ is not touched.
    pos_ = end;
    ValueEnd();
    return buf_.substr(start, end - start);
  }

 private:
  // The state of the current level only; outer levels wait in stack_. The two Comma states mean
  // that a member is complete and that a comma or the closing bracket is due.
  enum class State { kTopValue, kArrayStart, kArrayValue, kArrayComma, kObjectStart, kObjectKey, kObjectColon,
                     kObjectValue, kObjectComma };

  bool Peek(char* c) {
    while (pos_ < buf_.size() && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ >= buf_.size()) return false;
    *c = buf_[pos_];
    return true;
  }
  bool ValueAllowed() const {
    return state_ == State::kTopValue || state_ == State::kArrayStart || state_ == State::kArrayValue ||
           state_ == State::kObjectValue;
  }
  // Changes only the states in which a value was due. At top level the state stays kTopValue, so
  // another value may follow there.
  void ValueEnd() {
    if (state_ == State::kArrayStart || state_ == State::kArrayValue) state_ = State::kArrayComma;
    if (state_ == State::kObjectValue) state_ = State::kObjectComma;
  }
  base::Error TokenError(char c) const {
    const char* context = "";
    switch (state_) {
      case State::kTopValue:
      case State::kArrayStart:
      case State::kArrayValue:
      case State::kObjectValue: context = " looking for beginning of value"; break;
      case State::kArrayComma: context = " after array element"; break;
      case State::kObjectKey: context = " looking for beginning of object key string"; break;
      case State::kObjectColon: context = " after object key"; break;
      case State::kObjectComma: context = " after object key:value pair"; break;
      default: break;
    }
    return SyntaxError(static_cast<unsigned char>(c), context);
  }
  static Token Delim(char c) {
    Token t;
    t.kind = Token::kDelim;
    t.delim = c;
    return t;
  }
  static base::Result<Token> Scalar(std::string_view raw) {
    Token t;
    switch (raw[0]) {
      case '"':
        t.kind = Token::kString;
        t.text = Unquote(raw);
        return t;
      case 't':
      case 'f':
        t.kind = Token::kBool;
        return t;
      case 'n':
        t.kind = Token::kNull;
        return t;
      default: {
        // strtod needs a terminated string, which a view does not promise, hence the copy. errno
        // is cleared because strtod sets it on a range error but does not reset it on success.
        std::string s(raw);
        errno = 0;
        double d = std::strtod(s.c_str(), nullptr);
        // The double serves only as a range check, and the token keeps the text. 1e400 overflows
        // to HUGE_VAL and is refused; 1e-400 may set ERANGE too, but its result is tiny and it
        // passes.
        if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL)) {
          return base::Error::New("json: cannot unmarshal number " + s + " into Go value of type float64");
        }
        t.kind = Token::kNumber;
        t.text = s;
        return t;
      }
    }
  }

  std::string_view buf_;
  size_t pos_ = 0;
  State state_ = State::kTopValue;
  std::vector<State> stack_;
};

// Walks the members of a validated JSON object or the elements of a
// validated array, calling fn(key, value bytes) (key empty for arrays).
template <class Fn>
base::Error ForEachChild(std::string_view raw, Fn fn) {
  // Starts behind the opening bracket, so raw must begin with it and not with a blank. ScanValue
  // is used here to find where each key and each value ends.
  size_t i = 1;
  bool object = raw[0] == '{';
  auto skip = [&] {
    while (i < raw.size() && IsSpace(raw[i])) ++i;
  };
  skip();
  if (i < raw.size() && (raw[i] == ']' || raw[i] == '}')) return base::Error();
  for (;;) {
    std::string key;
    size_t start = 0, end = 0;
    if (object) {
      if (auto err = ScanValue(raw, i, &start, &end); !err.ok()) return err;
      key = Unquote(raw.substr(start, end - start));
      i = end;
      skip();
      ++i;  // ':'
    }
    if (auto err = ScanValue(raw, i, &start, &end); !err.ok()) return err;
    // The bytes passed on have no blanks around them, so fn can tell the kind of the value from
    // its first byte. An error from fn ends the walk.
    if (auto err = fn(key, raw.substr(start, end - start)); !err.ok()) return err;
    i = end;
    skip();
    // In a validated container the only other byte possible here is the closing bracket, which
    // ends the walk.
    if (i >= raw.size() || raw[i] != ',') return base::Error();
    ++i;
    skip();
  }
}

base::Result<Type> ReadType(std::string_view buf, int depth);

base::Error TypeMismatch(std::string_view raw, const char* go_type) {
  return base::Error::New(std::string("json: cannot unmarshal ") + KindName(raw[0]) + " into Go value of type " + go_type);
}

base::Result<std::map<std::string, Type>> ReadTypeMap(std::string_view raw, int depth) {
  std::map<std::string, Type> out;
  // A null counts as empty, here and in the two readers below, so ["object",null] is an object
  // type without attributes.
  if (raw[0] == 'n') return out;
  if (raw[0] != '{') return TypeMismatch(raw, "map[string]cty.Type");
  base::Error err = ForEachChild(raw, [&](const std::string& key, std::string_view value) -> base::Error {
    auto t = ReadType(value, depth + 1);
    if (!t.ok()) return t.error();
    // Assigns and does not emplace, so for a name given twice the last type wins, though each of
    // them is read and has to be valid.
    out[key] = std::move(t.value());
    return base::Error();
  });
  if (!err.ok()) return err;
  return out;
}

base::Result<std::vector<Type>> ReadTypeList(std::string_view raw, int depth) {
  std::vector<Type> out;
  if (raw[0] == 'n') return out;
  if (raw[0] != '[') return TypeMismatch(raw, "[]cty.Type");
  base::Error err = ForEachChild(raw, [&](const std::string&, std::string_view value) -> base::Error {
    auto t = ReadType(value, depth + 1);
    if (!t.ok()) return t.error();
    out.push_back(std::move(t.value()));
    return base::Error();
  });
  if (!err.ok()) return err;
  return out;
}

base::Result<std::vector<std::string>> ReadNames(std::string_view raw) {
  std::vector<std::string> out;
  if (raw[0] == 'n') return out;
  if (raw[0] != '[') return TypeMismatch(raw, "[]string");
  base::Error first;  // element mismatches are reported after the walk
  base::Error err = ForEachChild(raw, [&](const std::string&, std::string_view value) -> base::Error {
    if (value[0] == '"') {
      out.push_back(Unquote(value));
    } else {
      // An entry is added in any case, so a null stands as an empty name. Another wrong kind is
      // noted once and the walk goes on: ["a",1,true] fails with the text for the number.
      out.emplace_back();
      if (value[0] != 'n' && first.ok()) first = TypeMismatch(value, "string");
    }
    return base::Error();
  });
  // An error of the walk itself comes before a noted mismatch.
  if (!err.ok()) return err;
  if (!first.ok()) return first;
  return out;
}

// A type is either a bare name or an array of a kind and its parts. For ["list","number"], Next
// gives the bracket and then the kind, Decode takes the comma and returns the bytes of "number", a
// nested call reads those, and the last Next has to give the closing bracket.
base::Result<Type> ReadType(std::string_view buf, int depth) {
  // Nested types recurse on the call stack, so the depth needs a bound. UnmarshalType starts at 0,
  // and each step into an element or attribute type adds one.
  if (depth > kMaxTypeDepth) return base::Error::New("exceeded max depth");
  StreamDecoder dec(buf);
  auto tok = dec.Next();
  if (!tok.ok()) return tok.error();
  if (tok->kind == Token::kString) {
    Type t;
    const std::string& name = tok->text;
    if (name == "bool") {
      t = Type::Bool();
    } else if (name == "number") {
      t = Type::Number();
    } else if (name == "string") {
      t = Type::String();
    } else if (name == "dynamic") {
      t = Type::Dynamic();
    } else {
      return base::Error::New("invalid primitive type name " + base::GoQuote(name));
    }
    // For "bool" 1 the decoder still sees the 1, and the description is refused.
    if (dec.More()) return base::Error::New("extraneous data after type description");
    return t;
  }
  if (tok->kind != Token::kDelim) return base::Error::New("invalid type description");
  if (tok->delim != '[') return base::Error::New("invalid complex type description");
  tok = dec.Next();
  if (!tok.ok()) return tok.error();
  if (tok->kind != Token::kString) return base::Error::New("invalid complex type kind name");
  const std::string kind = tok->text;
  Type result;
  if (kind == "list" || kind == "map" || kind == "set") {
    auto raw = dec.Decode();
    if (!raw.ok()) return raw.error();
    auto elem = ReadType(*raw, depth + 1);
    if (!elem.ok()) return elem.error();
    result = kind == "list" ? Type::List(*elem) : kind == "map" ? Type::Map(*elem) : Type::Set(*elem);
  } else if (kind == "object") {
    auto raw = dec.Decode();
    if (!raw.ok()) return raw.error();
    // The depth is passed on unchanged because ReadTypeMap adds the one for each attribute itself;
    // ReadTypeList does the same for tuples.
    auto attrs = ReadTypeMap(*raw, depth);
    if (!attrs.ok()) return attrs.error();
    std::set<std::string> optional;
    // The optional names are a third array element that may be absent, and More sees either its
    // comma or the closing bracket. Names must be declared among the attributes, which is why
    // those are read first; a repeated name is stored once.
    if (dec.More()) {
      auto raw_opt = dec.Decode();
      if (!raw_opt.ok()) return raw_opt.error();
      auto names = ReadNames(*raw_opt);
      if (!names.ok()) return names.error();
      for (const auto& name : *names) {
        if (attrs->count(name) == 0) return base::Error::New("optional contains undeclared attribute " + base::GoQuote(name));
        optional.insert(name);
      }
    }
    result = Type::Object(std::move(attrs.value()), std::move(optional));
  } else if (kind == "tuple") {
    auto raw = dec.Decode();
    if (!raw.ok()) return raw.error();
    auto elems = ReadTypeList(*raw, depth);
    if (!elems.ok()) return elems.error();
    result = Type::Tuple(std::move(elems.value()));
  } else {
    return base::Error::New("invalid complex type kind name");
  }
  // Next swallows a comma, so a surplus element, as in ["list","bool",1], comes back as a token
  // that is not the closing bracket and is refused below.
  tok = dec.Next();
  if (!tok.ok()) return tok.error();
  if (tok->kind != Token::kDelim || tok->delim != ']' || dec.More()) {
    return base::Error::New("unexpected extra data in type description");
  }
  return result;
}

// Writes the form that ReadType reads, appending to out as it recurses. After an error out still
// holds the part written so far, which MarshalType drops.
base::Error WriteType(std::string& out, const Type& t) {
  switch (t.kind()) {
    case TypeKind::kNil:
      return base::Error::New("cannot write the nil type");
    case TypeKind::kBool: out += "\"bool\""; return base::Error();
    case TypeKind::kNumber: out += "\"number\""; return base::Error();
    case TypeKind::kString: out += "\"string\""; return base::Error();
    case TypeKind::kDynamic: out += "\"dynamic\""; return base::Error();
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      out += t.IsList() ? "[\"list\"," : t.IsSet() ? "[\"set\"," : "[\"map\",";
      if (auto err = WriteType(out, t.ElementType()); !err.ok()) return err;
      out += "]";
      return base::Error();
    case TypeKind::kTuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const auto& e : t.TupleElementTypes()) {
        if (!first) out += ",";
        first = false;
        if (auto err = WriteType(out, e); !err.ok()) return err;
      }
      out += "]]";
      return base::Error();
    }
    case TypeKind::kObject: {
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [name, at] : t.AttributeTypes()) {
        if (!first) out += ",";
        first = false;
        base::AppendJsonString(out, name);
        out += ":";
        if (auto err = WriteType(out, at); !err.ok()) return err;
      }
      out += "}";
      // The third element is written only when there is an optional attribute, as in
      // ["object",{"a":"string","b":"number"},["b"]]. Other object types keep two elements.
      if (!t.OptionalAttributes().empty()) {
        out += ",[";
        first = true;
        for (const auto& name : t.OptionalAttributes()) {
          if (!first) out += ",";
          first = false;
          base::AppendJsonString(out, name);
        }
        out += "]";
      }
      out += "]";
      return base::Error();
    }
  }
  return base::Error();
}

}  // namespace

base::Result<Type> UnmarshalType(std::string_view json) { return ReadType(json, 0); }

base::Result<std::string> MarshalType(const Type& type) {
  std::string out;
  if (auto err = WriteType(out, type); !err.ok()) return err;
  return out;
}

}  // namespace cty
