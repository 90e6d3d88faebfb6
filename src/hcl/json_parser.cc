/*
 * Parses JSON text into a tree of arena nodes with file positions, reporting problems as
 * diagnostics in terms a user can act on. The Scanner cuts tokens loosely and on demand, the
 * Parser looks one token ahead and descends recursively, and the strict checks on strings and
 * numbers run when a token is turned into a value. A parse method that fails reports the error and
 * gives null, which ParseValue replaces with a kInvalid node, so the containers around it can
 * carry on. String and number nodes may point straight into the source, which therefore has to
 * outlive the tree.
 */
#include "hcl/json_parser.h"

#include <new>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "hcl/suggest.h"
#include "hcl/unicode.h"

namespace hcl::json {

namespace {

// kEquals is not part of JSON; it has a token of its own so that an equals sign written for a
// colon gets a fitting message. kInvalid is a byte that can start no token.
enum class Tok : uint8_t {
  kBraceO,
  kBraceC,
  kBrackO,
  kBrackC,
  kComma,
  kColon,
  kEquals,
  kKeyword,
  kString,
  kNumber,
  kEOF,
  kInvalid,
};

struct Token {
  Tok type;
  // begin and end are offsets into the scanned text, whereas range holds positions in the file,
  // which differ when the text starts further in. Sources must be small enough for 32-bit offsets;
  // the parse functions in hcl.cc refuse 2 GiB and more.
  uint32_t begin;
  uint32_t end;
  WideSpan range;
};

// Accepts ASCII letters whatever the locale, so a byte of a UTF-8 sequence never starts or
// continues a keyword.
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits JSON source into tokens on demand. After the end (or an invalid
// byte, which ends scanning) it keeps giving the kEOF token.
class Scanner {
 public:
  Scanner(std::string_view buf, Pos start) : buf_(buf), p_(start) {}

  // The end token is stored and repeated, so the parser may go on reading at the end without a
  // check of its own.
  Token Next() {
    if (done_) return eof_;
    Token t = Scan();
    if (t.type == Tok::kEOF) {
      done_ = true;
      eof_ = t;
    }
    return t;
  }

 private:
  Token Scan() {
    std::string_view buf = buf_;
    // p and i are references to the members and must advance together: i is the offset in the
    // text, p the matching position in the file.
    Pos& p = p_;
    size_t& i = i_;
    const size_t n = buf.size();
    // The range ends at p as it stands when emit is called, so p has to be moved past the token
    // first; s is the position saved at its start.
    auto emit = [&](Tok t, size_t b, size_t e, Pos s) {
      return Token{t, static_cast<uint32_t>(b), static_cast<uint32_t>(e), WideSpan{s, p}};
    };
    {
      while (i < n) {
        char c = buf[i];
        if (c == ' ') {
          ++p.Byte, ++p.Column;
        } else if (c == '\n') {
          ++p.Byte, ++p.Line, p.Column = 1;
        } else if (c == '\r') {
          // A carriage return takes a byte but no column, so lines ending in CR LF and in LF get
          // the same line and column numbers.
          ++p.Byte;
        } else if (c == '\t') {
          // A tab counts as two columns: one at column 1 puts the next token at column 3.
          ++p.Byte, p.Column += 2;
        } else {
          break;
        }
        ++i;
      }
      Pos s = p;
      if (i >= n) {
        return emit(Tok::kEOF, i, i, s);
      }
      unsigned char c = static_cast<unsigned char>(buf[i]);
      switch (c) {
        case '{':
        case '}':
        case '[':
        case ']':
        case ',':
        case ':':
        case '=': {
          ++p.Byte, ++p.Column;
          Tok t = c == '{'   ? Tok::kBraceO
                  : c == '}' ? Tok::kBraceC
                  : c == '[' ? Tok::kBrackO
                  : c == ']' ? Tok::kBrackC
                  : c == ',' ? Tok::kComma
                  : c == ':' ? Tok::kColon
                             : Tok::kEquals;
          ++i;
          return emit(t, i - 1, i, s);
        }
        case '"': {
          size_t b = i;
          ++i, ++p.Byte, ++p.Column;
          // True while the next character is escaped. In \" the backslash sets it and the quote
          // stays inside the string; in \\" the second backslash clears it again, so the quote
          // closes the string.
          bool escaping = false;
          while (i < n) {
            unsigned char d = static_cast<unsigned char>(buf[i]);
            if (d == '\\') {
              escaping = !escaping;
              ++i, ++p.Byte, ++p.Column;
            } else if (d == '"') {
              ++i, ++p.Byte, ++p.Column;
              if (!escaping) break;
              escaping = false;
            } else if (d < 32) {
              // A raw control character, such as a newline, ends the token without a closing quote
              // and is not consumed. ValidString then rejects the token, and an unclosed string
              // cannot swallow the lines after it.
              break;
            } else {
              // Columns count character clusters, not bytes. The shortcut for ASCII needs the next
              // byte to be ASCII too, since a combining mark may follow: an e and the two-byte
              // U+0301 are one cluster, which moves Byte by 3 and Column by 1.
              size_t e = d < 0x80 && (i + 1 >= n || static_cast<unsigned char>(buf[i + 1]) < 0x80)
                             ? i + 1
                             : unicode::ClusterEnd(buf, i);
              p.Byte += static_cast<int64_t>(e - i);
              ++p.Column;
              i = e;
              escaping = false;
            }
          }
          return emit(Tok::kString, b, i, s);
        }
        default:
          break;
      }
      // Takes any run of characters that occur in numbers, so 1-2 or +5 becomes one token, and
      // ValidNumber can reject it as a whole with one error.
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        size_t b = i;
        while (i < n) {
          char d = buf[i];
          if ((d >= '0' && d <= '9') || d == '+' || d == '-' || d == '.' || d == 'e' || d == 'E') {
            ++i, ++p.Byte, ++p.Column;
          } else {
            break;
          }
        }
        return emit(Tok::kNumber, b, i, s);
      }
      if (IsAlpha(c)) {
        size_t b = i;
        // Digits do not belong to a keyword, so true1 gives the keyword true and then the number
        // 1.
        while (i < n && (IsAlpha(static_cast<unsigned char>(buf[i])) || buf[i] == '_')) {
          ++i, ++p.Byte, ++p.Column;
        }
        return emit(Tok::kKeyword, b, i, s);
      }
      // Anything else ends scanning: the parser cannot go on past it.
      ++p.Byte, ++p.Column;
      Token bad = emit(Tok::kInvalid, i, i + 1, s);
      Pos e = p;
      // Next stores the end token only when Scan gives kEOF. This call gives kInvalid, so the end
      // token is set up here, just after the bad byte.
      done_ = true;
      eof_ =
          Token{Tok::kEOF, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i + 1), WideSpan{e, e}};
      i = n;
      return bad;
    }
  }

  std::string_view buf_;
  Pos p_;
  size_t i_ = 0;
  bool done_ = false;
  Token eof_{};
};

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// c must have passed IsHex. The comparisons rely on the ASCII order of digits, upper case and
// lower case: 'B' gives 66 - 65 + 10 = 11.
int HexVal(unsigned char c) { return c <= '9' ? c - '0' : c <= 'F' ? c - 'A' + 10 : c - 'a' + 10; }

// Checks a string token as a strict JSON string. On failure gives the error
// offset as the reference decoder reports it: the index of the offending
// byte plus one, or the length when the input ends early.
bool ValidString(std::string_view s, size_t* err_offset) {
  size_t i = 1;  // s[0] is the opening quote
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      if (i + 1 == n) return true;
      *err_offset = i + 2;  // extra data after the string
      return false;
    }
    if (c < 0x20) {
      *err_offset = i + 1;
      return false;
    }
    if (c == '\\') {
      // A backslash as the last byte has nothing to escape; the loop ends and the input is
      // reported as ending early.
      if (i + 1 >= n) break;
      unsigned char e = static_cast<unsigned char>(s[i + 1]);
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          i += 2;
          continue;
        case 'u':
          for (size_t k = 0; k < 4; ++k) {
            size_t j = i + 2 + k;
            if (j >= n) {
              *err_offset = n;
              return false;
            }
            if (!IsHex(static_cast<unsigned char>(s[j]))) {
              *err_offset = j + 1;
              return false;
            }
          }
          i += 6;
          continue;
        default:
          *err_offset = i + 2;
          return false;
      }
    }
    // Bytes from 0x80 up pass without a check of their UTF-8; DecodeString replaces the malformed
    // ones.
    ++i;
  }
  *err_offset = n;
  return false;
}

// Decodes a valid JSON string token (quotes included).
std::string DecodeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 1;
  // n is the index of the closing quote, so the loop stops short of it. The escapes are read
  // without bounds checks, which is sound only because ValidString has accepted s.
  const size_t n = s.size() - 1;
  auto hex4 = [&](size_t j) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k)
      v = v * 16 + static_cast<uint32_t>(HexVal(static_cast<unsigned char>(s[j + k])));
    return v;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      char e = s[i + 1];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t r = hex4(i + 2);
          i += 6;
          if (r >= 0xD800 && r < 0xDC00) {
            if (i + 6 <= n && s[i] == '\\' && s[i + 1] == 'u') {
              uint32_t r2 = hex4(i + 2);
              if (r2 >= 0xDC00 && r2 < 0xE000) {
                base::utf8::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
                i += 6;
                continue;
              }
            }
            // i stands just past the lone surrogate here, so an escape that follows it is not lost
            // but decoded on the next round.
            base::utf8::AppendRune(out, 0xFFFD);
            continue;
          }
          // A low surrogate that comes first has no partner and is replaced too, as surrogates
          // cannot be encoded in UTF-8.
          if (r >= 0xDC00 && r < 0xE000) r = 0xFFFD;
          base::utf8::AppendRune(out, r);
          continue;
        }
        default:
          // What remains are the quote, the backslash and the slash, which stand for themselves.
          out += e;
          break;
      }
      i += 2;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The text is cut before the closing quote, so a truncated sequence at the end cannot take in
    // the quote. A malformed byte gives one U+FFFD and decoding resumes at the next byte.
    unicode::Rune r = unicode::DecodeAt(s.substr(0, n), i);
    if (r.len == 0) {
      base::utf8::AppendRune(out, 0xFFFD);
      ++i;
    } else {
      out.append(s.substr(i, r.len));
      i += r.len;
    }
  }
  return out;
}

// Checks the whole text against JSON's number grammar: an optional minus, an integer part, then an
// optional fraction and exponent, each with at least one digit. A leading plus, 1. and .5 are all
// rejected.
bool ValidNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero must be the whole integer part: in 01 the scan stops at index 1, and the final
  // comparison with n fails.
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    size_t b = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == b) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t b = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == b) return false;
  }
  return i == n;
}

class Parser {
 public:
  // The first token is read at once, because the parse methods expect cur_ to be filled. The
  // arena, positions, file name and diagnostics are held by reference and must outlive the parser.
  Parser(Arena& arena, Positions& positions, std::string_view src, const std::string& filename, Pos start,
         Diagnostics& diags)
      : arena_(arena), pos_(positions), src_(src), filename_(filename), scanner_(src, start), diags_(diags) {
    Advance();
  }

  const Node* ParseFile() {
    // diags may already hold entries from the caller, so sizes are compared. Leftover text is
    // reported only after a clean parse, since an error inside the value often leaves tokens
    // behind.
    size_t before = diags_.size();
    const Node* n = ParseValue();
    if (diags_.size() == before && Peek().type != Tok::kEOF) {
      Error("Extraneous data after value", "Extra characters appear after the JSON value.",
            Peek().range);
    }
    return n;
  }

 private:
  // The next token goes straight into cur_ (a copy of a token just
  // written field by field would wait for the writes).
  void Advance() { ::new (static_cast<void*>(&cur_)) Token(scanner_.Next()); }
  const Token& Peek() const { return cur_; }
  // The end token is returned but not moved past, so Peek still gives kEOF afterwards.
  Token Read() {
    Token t = cur_;
    if (t.type != Tok::kEOF) Advance();
    return t;
  }
  // A view into the source, not a copy, so it stays valid after the token is gone.
  std::string_view Text(const Token& t) const { return src_.substr(t.begin, t.end - t.begin); }

  void Error(std::string summary, std::string detail, const Span& subject) {
    Error(std::move(summary), std::move(detail), pos_.Wide(subject));
  }
  void Error(std::string summary, std::string detail, const WideSpan& subject,
             const WideSpan* context = nullptr) {
    Diagnostic d;
    d.severity = Severity::kError;
    d.Summary = std::move(summary);
    d.Detail = std::move(detail);
    d.Subject = Range{filename_, subject.Start, subject.End};
    if (context) d.Context = Range{filename_, context->Start, context->End};
    diags_.Append(std::move(d));
  }

  // Gives a failed value a node with a position, so that containers and the caller of Parse need
  // no null checks.
  const Node* Invalid(const WideSpan& rng) {
    Node* n = arena_.New<Node>();
    n->kind = NodeKind::kInvalid;
    n->range = pos_.Make(rng);
    return n;
  }

  // Values that fail give null here; ParseValue turns them into kInvalid.
  const Node* ParseValue() {
    Token tok = Peek();
    const Node* n = nullptr;
    const char* kStart =
        "A JSON value must start with a brace, a bracket, a number, a string, or a keyword.";
    switch (tok.type) {
      case Tok::kBraceO:
      case Tok::kBrackO:
        // Every open container costs several stack frames, so this limit keeps deeply nested input
        // from exhausting the call stack.
        if (depth_ >= kMaxNesting) {
          Error("Nesting too deep",
                base::Sprintf("JSON values may be nested at most %d levels deep.", kMaxNesting),
                tok.range);
          // Skip the rest: nothing after this point is trustworthy.
          while (Peek().type != Tok::kEOF) Read();
          break;
        }
        ++depth_;
        n = tok.type == Tok::kBraceO ? ParseObject() : ParseArray();
        --depth_;
        break;
      case Tok::kNumber:
        n = ParseNumber();
        break;
      case Tok::kString:
        n = ParseString();
        break;
      case Tok::kKeyword:
        n = ParseKeyword();
        break;
      // The closing brace is reported but not consumed. For {"a":} the enclosing ParseObject then
      // finds its own end and still yields an object, with a kInvalid value for a.
      case Tok::kBraceC:
        Error("Missing JSON value", kStart, tok.range);
        break;
      case Tok::kBrackC:
        Error("Missing array element value", kStart, tok.range);
        break;
      case Tok::kEOF:
        Error("Missing value", "The JSON data ends prematurely.", tok.range);
        break;
      default:
        // The token is left in place here as well: in [1,,2] the second comma is reported once and
        // then serves as the separator before 2.
        Error("Invalid start of value", kStart, tok.range);
        break;
    }
    // A failed value takes the range of its first token, however far the parser got before it gave
    // up.
    return n ? n : Invalid(tok.range);
  }

  // Moves past what seems to be the end of the current object after an error.
  void RecoverObject(Token tok) {
    int open = 1;
    for (;;) {
      if (tok.type == Tok::kBraceO) {
        ++open;
      } else if (tok.type == Tok::kBraceC) {
        --open;
        if (open <= 1) return;
      } else if (tok.type == Tok::kEOF) {
        return;
      }
      // Read repeats kEOF at the end, so the loop terminates on unclosed input too.
      tok = Read();
    }
  }

  void RecoverArray(Token tok) {
    int open = 1;
    for (;;) {
      if (tok.type == Tok::kBrackO) {
        ++open;
      } else if (tok.type == Tok::kBrackC) {
        --open;
        if (open <= 1) return;
      } else if (tok.type == Tok::kEOF) {
        return;
      }
      tok = Read();
    }
  }

  const Node* ParseObject() {
    Token open = Read();
    ObjectNode* obj = arena_.New<ObjectNode>();
    obj->kind = NodeKind::kObject;
    // Nested objects all collect on the one attr_stack_, so each level works through its own
    // collector and hands its items to the arena only when it succeeds.
    ListCollector<ObjectAttr> attrs(attr_stack_);
    for (;;) {
      if (Peek().type == Tok::kBraceC) break;
      // A name is kept in its property alone: no node is made for it.
      std::string_view name;
      Span name_range;
      if (Peek().type == Tok::kString) {
        Token tok = Read();
        if (!StringValue(tok, &name)) {
          // ParseValue's placeholder for a value that failed starts there.
          Error("Invalid object property name", "A JSON object property name must be a string", tok.range);
          return nullptr;
        }
        name_range = pos_.Make(tok.range);
      } else {
        // Something other than a string stands where a name belongs. Parsing it as a value reports
        // whatever is wrong with it and yields a node whose start the error below can point to.
        const Node* key = ParseValue();
        if (key->kind != NodeKind::kString) {
          Span sr = StartRange(*key);
          Error("Invalid object property name", "A JSON object property name must be a string", sr);
          return nullptr;
        }
        name = As<StringNode>(*key).value;
        name_range = key->range;
      }
      Token colon = Read();
      if (colon.type != Tok::kColon) {
        // The token was copied into colon, so its type and range are still at hand for the message
        // after recovery has moved on.
        RecoverObject(colon);
        if (colon.type == Tok::kBraceC || colon.type == Tok::kComma) {
          Error("Missing object value",
                "A JSON object attribute must have a value, introduced by a colon.", colon.range);
        } else if (colon.type == Tok::kEquals) {
          Error("Missing property value colon",
                "JSON uses a colon as its name/value delimiter, not an equals sign.", colon.range);
        } else {
          Error("Missing property value colon",
                "A colon must appear between an object property's name and its value.",
                colon.range);
        }
        return nullptr;
      }
      const Node* value = ParseValue();
      // A property is kept even if its value is kInvalid, and equal names are not merged; what
      // duplicates mean is left to the reader of the tree.
      attrs.Push(ObjectAttr{name, value, name_range});
      switch (Peek().type) {
        case Tok::kComma: {
          Token comma = Read();
          // The comma has been read already, so a closing brace now means that it was trailing;
          // its saved range lets the error point at the comma instead of the brace.
          if (Peek().type == Tok::kBraceC) {
            Error("Trailing comma in object",
                  "JSON does not permit a trailing comma after the final property in an object.",
                  comma.range);
            return nullptr;
          }
          // Goes on with the outer loop for the next property, while the break for a closing brace
          // leaves just the switch and reaches the break after it.
          continue;
        }
        case Tok::kEOF:
          // Points at the opening brace, as the end of the input would not show which object was
          // left open.
          Error("Unclosed object", "No closing brace was found for this JSON object.", open.range);
          return nullptr;
        case Tok::kBrackC:
          Read();
          Error("Mismatched braces", "A JSON object must be closed with a brace, not a bracket.",
                Peek().range);
          return nullptr;
        case Tok::kBraceC:
          break;
        default:
          RecoverObject(Read());
          Error("Missing attribute seperator comma",
                "A comma must appear between each property definition in an object.", Peek().range);
          return nullptr;
      }
      break;
    }
    // The loop is left normally only with the closing brace as the current token, so this read
    // takes exactly that brace.
    Token close = Read();
    obj->attrs = attrs.Finish(arena_);
    obj->range = pos_.Make(SpanBetween(open.range, close.range));
    obj->open_range = pos_.Make(open.range);
    obj->close_range = pos_.Make(close.range);
    return obj;
  }

  const Node* ParseArray() {
    Token open = Read();
    ArrayNode* arr = arena_.New<ArrayNode>();
    arr->kind = NodeKind::kArray;
    ListCollector<const Node*> values(value_stack_);
    for (;;) {
      // Tested ahead of the first value so that [] gives an empty array; after a comma, the same
      // token is reported as a trailing comma instead.
      if (Peek().type == Tok::kBrackC) break;
      const Node* v = ParseValue();
      // Failed elements are kept as kInvalid nodes, so the later ones keep their index.
      values.Push(v);
      switch (Peek().type) {
        case Tok::kComma: {
          Token comma = Read();
          if (Peek().type == Tok::kBrackC) {
            Error("Trailing comma in array",
                  "JSON does not permit a trailing comma after the final value in an array.",
                  comma.range);
            return nullptr;
          }
          continue;
        }
        case Tok::kEOF:
          Error("Unclosed object", "No closing bracket was found for this JSON array.", open.range);
          return nullptr;
        case Tok::kBraceC:
          Read();
          Error("Mismatched brackets", "A JSON array must be closed with a bracket, not a brace.",
                Peek().range);
          return nullptr;
        case Tok::kBrackC:
          break;
        default:
          RecoverArray(Read());
          Error("Missing attribute seperator comma",
                "A comma must appear between each value in an array.", Peek().range);
          return nullptr;
      }
      break;
    }
    // As in ParseObject, the current token is known to be the closing bracket here. The error
    // paths return earlier and leave the array's range and values unset.
    Token close = Read();
    arr->values = values.Finish(arena_);
    arr->range = pos_.Make(SpanBetween(open.range, close.range));
    arr->open_range = pos_.Make(open.range);
    return arr;
  }

  const Node* ParseNumber() {
    Token tok = Read();
    std::string_view text = Text(tok);
    if (!ValidNumber(text)) {
      Error("Invalid JSON number", "There is a syntax error in the given JSON number.", tok.range);
      return nullptr;
    }
    NumberNode* n = arena_.New<NumberNode>();
    n->kind = NodeKind::kNumber;
    n->range = pos_.Make(tok.range);
    // The digits are kept as written and not converted, so no precision is lost at this stage.
    n->text = text;
    return n;
  }

  const Node* ParseString() {
    Token tok = Read();
    std::string_view value;
    // On failure StringValue has already reported the error, so null is enough for ParseValue to
    // make its placeholder.
    if (!StringValue(tok, &value)) return nullptr;
    StringNode* n = arena_.New<StringNode>();
    n->kind = NodeKind::kString;
    n->range = pos_.Make(tok.range);
    n->value = value;
    return n;
  }

  // The value of a string token; false, with the error reported, when the
  // token is not a valid JSON string.
  bool StringValue(const Token& tok, std::string_view* value) {
    std::string_view text = Text(tok);
    size_t off = 0;
    if (!ValidString(text, &off)) {
      // off counts from the opening quote, so it is added to the token's start. The error marks
      // one byte, with the whole string as its context.
      Pos s = tok.range.Start;
      s.Byte += static_cast<int64_t>(off);
      s.Column += static_cast<int64_t>(off);
      Pos e = s;
      ++e.Byte, ++e.Column;
      WideSpan err{s, e};
      if (err == tok.range) {
        Error("Invalid JSON string", "There is a syntax error in the given JSON string.", err);
      } else {
        Error("Invalid JSON string", "There is a syntax error in the given JSON string.", err,
              &tok.range);
      }
      return false;
    }
    // A plain string can be used as a view into the source, without a copy. Bytes from 0x80 up
    // rule that out even where no escape occurs, since malformed UTF-8 has to be replaced.
    bool plain = true;
    // The bounds leave out both quotes. A token that passed ValidString has at least those two, so
    // the subtraction of 2 below cannot wrap around.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\\' || c >= 0x80) {
        plain = false;
        break;
      }
    }
    *value = plain ? text.substr(1, text.size() - 2) : arena_.Copy(DecodeString(text));
    return true;
  }

  const Node* ParseKeyword() {
    Token tok = Read();
    std::string_view s = Text(tok);
    // Case matters in JSON: True is not accepted and falls through to the suggestion below.
    if (s == "true" || s == "false") {
      BoolNode* n = arena_.New<BoolNode>();
      n->kind = NodeKind::kBool;
      n->range = pos_.Make(tok.range);
      n->value = s == "true";
      return n;
    }
    if (s == "null") {
      Node* n = arena_.New<Node>();
      n->kind = NodeKind::kNull;
      n->range = pos_.Make(tok.range);
      return n;
    }
    // JavaScript literals get a message of their own, as offering a similar keyword would not
    // explain why they are refused.
    if (s == "undefined" || s == "NaN" || s == "Infinity") {
      Error("Invalid JSON keyword",
            "The JavaScript identifier " + base::GoQuote(s) + " cannot be used in JSON.", tok.range);
      return nullptr;
    }
    // An empty result means that nothing is close enough, and the message then ends without a
    // suggestion. For True, one edit away from true, it adds Did you mean "true"?
    std::string dym = NameSuggestion(s, {"true", "false", "null"});
    if (!dym.empty()) dym = " Did you mean " + base::GoQuote(dym) + "?";
    Error("Invalid JSON keyword", base::GoQuote(s) + " is not a valid JSON keyword." + dym, tok.range);
    return nullptr;
  }

  Arena& arena_;
  Positions& pos_;
  std::string_view src_;
  const std::string& filename_;
  Scanner scanner_;
  Token cur_;
  // The number of objects and arrays now open; ParseValue raises it around each container and
  // lowers it again on success and failure alike.
  int depth_ = 0;
  Diagnostics& diags_;
  // The items of the objects and arrays being parsed (see ListCollector).
  std::vector<ObjectAttr> attr_stack_;
  std::vector<const Node*> value_stack_;
};

}  // namespace

// The result is never null: on failure it is a kInvalid node or a tree that contains some, and the
// errors are added to diags.
const Node* Parse(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                  Pos start, Diagnostics& diags) {
  Parser p(arena, positions, src, filename, start, diags);
  return p.ParseFile();
}

}  // namespace hcl::json
