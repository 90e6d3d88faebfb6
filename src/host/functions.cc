/*
 * Implements the table of built-in functions that module expressions can call, with the shared
 * helpers behind them. CallFunction finds a name in the table, checks the argument count, answers
 * with an unknown value when an argument is not wholly known, and only then runs the table entry.
 * The entries turn cty values into plain C++ strings, numbers or sequences through Str, Num, Int
 * and Seq, do their work, and wrap the outcome as a cty value again. Failures travel back as
 * base::Error values inside base::Result. The only shared state is the table, which is built on
 * first use and is constant afterwards.
 */
#include "host/functions.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8.h"
#include "cty/convert.h"
#include "cty/ops.h"
#include "host/functions_extra.h"

namespace host {
namespace {

using cty::Type;
using cty::Value;
using Args = std::vector<Value>;
using Fn = std::function<base::Result<Value>(const Args&)>;

// One row of the function table. CallFunction reads the first three fields to check the argument
// count before it calls fn, so these fields must agree with the indexes fn uses: an entry that
// reads a[2] needs three required parameters or its own size check.
struct Spec {
  // Only the number of names is read here; the names shown in error messages are separate literals
  // passed to Str, Num, Int, Seq and ArgError, so a renamed parameter has to be changed in both
  // places.
  std::vector<const char*> params;  // names of the fixed parameters
  bool variadic = false;            // the last parameter repeats
  int optional = 0;                 // how many trailing fixed parameters may be left out
  Fn fn;
};

// Bounds on what a call may build, so that a configuration cannot make the
// linter allocate without limit.
constexpr size_t kMaxResultBytes = 16 << 20;  // a string result
constexpr size_t kMaxFormatWidth = 10000;     // a width or precision in format()
constexpr int kMaxJsonDepth = 128;            // nesting in jsondecode() and jsonencode()

// The limit is 16 << 20, which is 16777216 bytes. Callers that build text piece by piece return
// this before appending, so the oversized string is not built first.
base::Error TooLarge() {
  return base::Error::New(base::Sprintf("Error in function call: the result would be larger than %zu bytes", kMaxResultBytes));
}

// `why` is placed between a colon and a full stop, so callers pass a phrase without closing
// punctuation.
base::Error ArgError(const char* param, const std::string& why) {
  return base::Error::New(base::Sprintf("Invalid value for \"%s\" parameter: %s.", param, why.c_str()));
}

// Goes through cty conversion instead of demanding a string type, so other values that convert to
// text are accepted too. Null is refused first, which lets callers use the result as plain text
// without a null check.
base::Result<std::string> Str(const Value& v, const char* param) {
  if (v.IsNull()) return ArgError(param, "argument must not be null");
  auto s = cty::Convert(v, Type::String());
  if (!s.ok()) return ArgError(param, s.error().Text());
  return s->AsString();
}

// Keeps the number as a BigFloat, so callers such as abs, max and floor work without a detour
// through double.
base::Result<cty::BigFloat> Num(const Value& v, const char* param) {
  if (v.IsNull()) return ArgError(param, "argument must not be null");
  auto n = cty::Convert(v, Type::Number());
  if (!n.ok()) return ArgError(param, n.error().Text());
  return n->AsBigFloat();
}

// Builds on Num, so null and non-numeric input fail there with that message.
base::Result<int64_t> Int(const Value& v, const char* param) {
  auto n = Num(v, param);
  if (!n.ok()) return n.error();
  auto i = n->ToInt64();
  // Both tests must pass: the value has to fit in int64_t and must have no fraction, so 2.5 is
  // refused rather than cut to 2.
  if (!i || !n->IsInt()) return ArgError(param, "a whole number is required");
  return *i;
}

// Lists, sets and tuples are treated alike by the functions here. The test looks at the type only,
// so a null list also passes and callers must check for null before they read elements.
bool IsSequence(const Value& v) {
  const Type& t = v.type();
  return t.IsList() || t.IsSet() || t.IsTuple();
}
// Like IsSequence, this says nothing about null; callers pair it with an IsNull check before
// reading entries.
bool IsMapping(const Value& v) { return v.type().IsMap() || v.type().IsObject(); }

// Returns the elements without converting them, so a tuple may give elements of differing types.
// Functions that need one type convert each element themselves or hand the result to MakeList.
base::Result<std::vector<Value>> Seq(const Value& v, const char* param) {
  if (v.IsNull()) return ArgError(param, "argument must not be null");
  if (!IsSequence(v)) return ArgError(param, "list, set or tuple required");
  return v.Elements();
}

Value NumberOf(double d) { return cty::NumberFloatVal(d); }

// A list of `elems` when they share a type after unification, else a tuple.
Value MakeList(const std::vector<Value>& elems) {
  // With no elements there is no type to unify, so the result is an empty tuple. Callers that need
  // a typed empty value must handle that case themselves, as toset does.
  if (elems.empty()) return cty::EmptyTupleVal();
  std::vector<Type> types;
  for (const auto& e : elems) types.push_back(e.type());
  Type t = cty::Unify(types);
  if (t.IsNil()) return cty::TupleVal(elems);
  std::vector<Value> out;
  for (const auto& e : elems) {
    auto c = cty::Convert(e, t);
    // If any single element resists conversion, the original elements are returned as a tuple; the
    // partly converted `out` is dropped so that converted and unconverted elements never mix.
    if (!c.ok()) return cty::TupleVal(elems);
    out.push_back(*c);
  }
  return cty::ListVal(out);
}

Value StringList(const std::vector<std::string>& items) {
  // The empty case is separate because ListVal takes its element type from the elements; here the
  // type is known to be string even with none.
  if (items.empty()) return cty::ListValEmpty(Type::String());
  std::vector<Value> out;
  for (const auto& s : items) out.push_back(cty::StringVal(s));
  return cty::ListVal(out);
}

// Maps one code point to exactly one code point, so the number of characters never changes and
// case mappings that would expand into several characters are not applied. Working on runes rather
// than bytes keeps multi-byte characters whole.
std::string MapRunes(const std::string& s, utf8proc_int32_t (*f)(utf8proc_int32_t)) {
  std::u32string r = base::utf8::Runes(s);
  for (char32_t& c : r) c = static_cast<char32_t>(f(static_cast<utf8proc_int32_t>(c)));
  return base::utf8::FromRunes(r);
}

bool IsLetter(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // Relies on utf8proc numbering its letter categories consecutively: uppercase, lowercase,
  // titlecase, modifier and other letters lie between LU and LO.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}


// Converts recursively and reports failure through `err`, not through the return value: a failed
// part becomes JSON null and the walk goes on. Callers must start with an empty `err` and test it
// before using the result, since null is also the correct encoding of a null value.
nlohmann::json ToJson(const Value& v, base::Error& err, int depth = 0) {
  // The outermost value has depth 0, so 128 levels below it are accepted and the next one fails.
  // This also bounds the recursion on the stack.
  if (depth > kMaxJsonDepth) {
    err = base::Error::New("value is nested too deeply");
    return nullptr;
  }
  if (!v.IsKnown()) {
    err = base::Error::New("value is not known");
    return nullptr;
  }
  // Tested before the type is looked at, so a null of any type is written as JSON null and the
  // As... calls below never see one.
  if (v.IsNull()) return nullptr;
  const Type& t = v.type();
  if (t.kind() == cty::TypeKind::kString) return v.AsString();
  if (t.kind() == cty::TypeKind::kBool) return v.AsBool();
  if (t.kind() == cty::TypeKind::kNumber) {
    const auto& f = v.AsBigFloat();
    // Whole numbers that fit int64_t are stored as integers, so 3 is written as 3 and not 3.0.
    if (auto i = f.ToInt64(); i && f.IsInt()) return *i;
    // Other numbers are handed over as text and parsed by the JSON library. Exceptions are
    // switched off in this call, so text it cannot read gives a discarded value instead of a
    // throw.
    return nlohmann::json::parse(f.Text(), nullptr, false);
  }
  if (IsSequence(v)) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v.Elements()) a.push_back(ToJson(e, err, depth + 1));
    return a;
  }
  if (IsMapping(v)) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v.Entries()) o[k] = ToJson(e, err, depth + 1);
    return o;
  }
  err = base::Error::New("value cannot be encoded as JSON");
  return nullptr;
}

// Text that is not valid UTF-8 is written with U+FFFD; the dump never throws.
std::string Dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The reverse of ToJson, but with errors in the return value: the first failing element stops the
// walk and its error is passed up unchanged through each level.
base::Result<Value> FromJson(const nlohmann::json& j, int depth = 0) {
  if (depth > kMaxJsonDepth) return base::Error::New(base::Sprintf("nested deeper than %d levels", kMaxJsonDepth));
  switch (j.type()) {
    // JSON null carries no type, so it becomes a null of the dynamic type.
    case nlohmann::json::value_t::null: return cty::NullVal(Type::Dynamic());
    case nlohmann::json::value_t::boolean: return cty::BoolVal(j.get<bool>());
    case nlohmann::json::value_t::string: return cty::StringVal(j.get<std::string>());
    case nlohmann::json::value_t::number_integer: return cty::NumberIntVal(j.get<int64_t>());
    // Non-negative integers arrive as unsigned from the parser. Keeping this case apart from the
    // signed one preserves values above the int64_t maximum.
    case nlohmann::json::value_t::number_unsigned: return cty::NumberUIntVal(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return cty::NumberFloatVal(j.get<double>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> elems;
      for (const auto& e : j) {
        auto v = FromJson(e, depth + 1);
        if (!v.ok()) return v.error();
        elems.push_back(std::move(*v));
      }
      // Arrays become tuples and not lists because JSON elements may differ in type: [1,"a"] keeps
      // a number and a string.
      return elems.empty() ? cty::EmptyTupleVal() : cty::TupleVal(elems);
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, Value> attrs;
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = FromJson(it.value(), depth + 1);
        if (!v.ok()) return v.error();
        attrs[it.key()] = std::move(*v);
      }
      // Objects stay objects for the same reason: each attribute keeps its own type, which a map
      // would not allow.
      return attrs.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(attrs);
    }
    default: return cty::NullVal(Type::Dynamic());
  }
}

// The position of a character is its 6-bit value. Base64Encode indexes into this string and
// Base64Decode searches it, so the order must not change.
const std::string kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits. One or two
// bytes left over are padded with zero bits and filled up with '='. For "Ma", 77 and 97 give the
// digits 19, 22 and 4, hence "TWE=".
std::string Base64Encode(std::string_view in) {
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would wrap
  // around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: without them a byte above 127 would be
    // sign-extended and overwrite the bits of its neighbours.
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {kBase64[n >> 18], kBase64[(n >> 12) & 63], kBase64[(n >> 6) & 63], kBase64[n & 63]};
  }
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += {kBase64[n >> 18], kBase64[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {kBase64[n >> 18], kBase64[(n >> 12) & 63], kBase64[(n >> 6) & 63], '='};
  }
  return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are available. For "TWE=", 'T' and 'W'
// give 12 bits, of which the top 8 are 77 ('M'); 'E' brings the 4 left over to 10, giving 97 ('a')
// with 2 bits unused. The result is "Ma".
base::Result<std::string> Base64Decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    if (c == '=') {
      ++pad;
      continue;
    }
    size_t p = kBase64.find(c);
    // A data character after '=' is refused as well, so padding can only stand at the end.
    if (p == std::string::npos || pad) return base::Error::New("failed to decode base64 data");
    // The accumulator is never cleared. Old bits are shifted out at the top, which is well defined
    // for an unsigned type, and the 0xFF mask below ignores those that remain.
    acc = (acc << 6) | static_cast<uint32_t>(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The length counts the padding, so "TWE" without its '=' is an error. This check comes after
  // the loop because it needs the final `pad`.
  if ((in.size() % 4) != 0 || pad > 2) return base::Error::New("failed to decode base64 data");
  // Decoded bytes become a string value, which holds text, so binary data is refused instead of
  // being passed on.
  if (!base::utf8::Valid(out)) return base::Error::New("the result of decoding the provided string is not valid UTF-8");
  return out;
}

// The Go-style %q form of a text.
std::string Quoted(const std::string& s) {
  // The quoting is that of a JSON string: a"b becomes "a\"b", and a newline becomes \n. ToValid
  // runs first so that the JSON library is given valid UTF-8.
  return Dump(nlohmann::json(base::utf8::ToValid(s)));
}

// Walks the format text byte by byte, copying literals and expanding each verb with the next
// argument. `first` is the index of the first value in `args`, because the caller passes the
// format string itself as args[0]. Each verb consumes one argument, "%%" consumes none, and
// leftover arguments are an error.
base::Result<std::string> Format(const std::string& spec, const Args& args, size_t first) {
  std::string out;
  size_t argi = first;
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] != '%') {
      if (out.size() >= kMaxResultBytes) return TooLarge();
      out.push_back(spec[i]);
      continue;
    }
    // Remembers where the '%' stands, so messages can give the byte offset of the verb even after
    // `i` has moved past flags and digits.
    size_t at = i;
    if (++i >= spec.size()) return base::Error::New("unterminated format verb at end of string");
    if (spec[i] == '%') {
      out.push_back('%');
      continue;
    }
    std::string flags;
    while (i < spec.size() && std::string_view("+- #0").find(spec[i]) != std::string_view::npos) flags += spec[i++];
    // Widths and precisions are bounded: a huge one would only make the
    // linter run out of memory.
    auto number = [&](std::string& digits) -> base::Error {
      // The limit is tested after each digit, so atoi never sees a number too big for int. 10000
      // is accepted and 10001 is not; more than five digits fail whatever their value. Leading
      // zeros of a width do not reach this point because the flag loop takes them: "%05d" gives
      // flags "0" and width "5".
      while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
        digits += spec[i++];
        if (digits.size() > 5 || static_cast<size_t>(std::atoi(digits.c_str())) > kMaxFormatWidth) {
          return base::Error::New(base::Sprintf("width or precision at %zu is larger than %zu", at, kMaxFormatWidth));
        }
      }
      return base::Error();
    };
    std::string width;
    if (base::Error e = number(width); !e.ok()) return e;
    std::string prec;
    bool hasPrec = false;
    if (i < spec.size() && spec[i] == '.') {
      // Recorded apart from `prec` because a lone dot is legal: "%.s" has a precision with no
      // digits, which counts as 0 and yields an empty text.
      hasPrec = true;
      ++i;
      if (base::Error e = number(prec); !e.ok()) return e;
    }
    if (i >= spec.size()) return base::Error::New("unterminated format verb");
    char verb = spec[i];
    if (argi >= args.size()) return base::Error::New(base::Sprintf("not enough arguments for \"%%%c\"", verb));
    // The argument is taken before the verb is examined, so a missing argument is reported ahead
    // of an unsupported verb.
    const Value& v = args[argi++];
    std::string piece;
    switch (verb) {
      case 's':
      case 'v': {
        // Lists, maps and other compound values have no plain text form, so %v prints them as
        // JSON, while %s lets Str refuse what it cannot convert.
        if (verb == 'v' && !v.type().IsPrimitive()) {
          base::Error err;
          nlohmann::json json = ToJson(v, err);
          if (!err.ok()) return err;
          std::string j = Dump(json);
          piece = j;
          break;
        }
        auto s = Str(v, "args");
        if (!s.ok()) return s.error();
        piece = *s;
        // Precision counts code points, not bytes: "%.2s" of "héllo" is "hé", and a multi-byte
        // character is never cut in half.
        if (hasPrec) piece = base::utf8::FromRunes(base::utf8::Runes(piece).substr(0, static_cast<size_t>(std::atoi(prec.c_str()))));
        break;
      }
      case 'q': {
        auto s = Str(v, "args");
        if (!s.ok()) return s.error();
        piece = Quoted(*s);
        break;
      }
      case 't': {
        auto b = cty::Convert(v, Type::Bool());
        if (!b.ok() || b->IsNull()) return base::Error::New("unsupported value for \"%t\" at " + std::to_string(at) + ": bool required");
        piece = b->AsBool() ? "true" : "false";
        break;
      }
      case 'd':
      case 'b':
      case 'o':
      case 'x':
      case 'X': {
        auto n = Int(v, "args");
        if (!n.ok()) return base::Error::New(base::Sprintf("unsupported value for \"%%%c\" at %zu: number required", verb, at));
        std::string f = "%" + flags + width + (verb == 'b' ? "lld" : std::string("ll") + verb);
        if (verb == 'b') {
          uint64_t u = *n < 0 ? static_cast<uint64_t>(-*n) : static_cast<uint64_t>(*n);
          std::string bits;
          // A do-while loop, so that zero still produces one digit. For 5 it inserts 1, 0 and 1 at
          // the front, giving "101".
          do {
            bits.insert(bits.begin(), static_cast<char>('0' + (u & 1)));
            u >>= 1;
          } while (u);
          piece = (*n < 0 ? "-" : "") + bits;
        } else {
          // The C format is assembled from checked pieces only: flags from a fixed set, a bounded
          // width and a known verb. The "ll" must match the long long argument.
          piece = base::Sprintf(f.c_str(), static_cast<long long>(*n));
        }
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        auto n = Num(v, "args");
        if (!n.ok()) return base::Error::New(base::Sprintf("unsupported value for \"%%%c\" at %zu: number required", verb, at));
        // Without a precision in the format text none is added, so the default of the C library
        // applies. With one, the dot is put back even if no digits followed it.
        std::string f = "%" + flags + width + (hasPrec ? "." + prec : "") + verb;
        piece = base::Sprintf(f.c_str(), n->ToDouble());
        break;
      }
      default:
        return base::Error::New(base::Sprintf("unsupported format verb %%%c", verb));
    }
    // These verbs do not go through Sprintf, so their width is applied here, counted in code
    // points and filled with spaces. "%5s" of "ab" gives three spaces and then "ab"; "%-5s" puts
    // the spaces after it.
    if (verb == 's' || verb == 'v' || verb == 'q' || verb == 't') {
      size_t w = static_cast<size_t>(std::atoi(width.c_str()));
      size_t n = base::utf8::Runes(piece).size();
      // Also keeps the unsigned difference below from wrapping when the text is already wider than
      // asked.
      if (n < w) {
        std::string padding(w - n, ' ');
        piece = flags.find('-') != std::string::npos ? piece + padding : padding + piece;
      }
    }
    if (out.size() + piece.size() > kMaxResultBytes) return TooLarge();
    out += piece;
  }
  // For format("%s", "a", "b"), args has 3 entries and `first` is 1; after one verb argi is 2, so
  // the message says that 1 was used.
  if (argi < args.size()) return base::Error::New(base::Sprintf("too many arguments; only %zu used by format string", argi - first));
  return out;
}

// Shared by the to... functions, so they report a failed conversion in the same words. `what`
// names the target type in the message, and the converter's own error text is dropped.
base::Result<Value> ConvertTo(const Value& v, const Type& t, const char* what) {
  auto r = cty::Convert(v, t);
  if (!r.ok()) return base::Error::New(base::Sprintf("Invalid value for \"v\" parameter: cannot convert %s to %s.",
                                                     v.type().FriendlyName().c_str(), what));
  return r;
}

// The transparent comparator std::less<> lets find() take a string_view without building a
// std::string for each lookup.
const std::map<std::string, Spec, std::less<>>& Table() {
  // Built once, on the first call, by the thread-safe initialisation of a local static. The map is
  // on the heap and never deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static const auto* table = new std::map<std::string, Spec, std::less<>>{
      // Strings.
      {"lower", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         return cty::StringVal(MapRunes(*s, utf8proc_tolower));
       }}},
      {"upper", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         return cty::StringVal(MapRunes(*s, utf8proc_toupper));
       }}},
      {"title", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         std::u32string r = base::utf8::Runes(*s);
         bool start = true;
         for (char32_t& c : r) {
           if (start && IsLetter(c)) c = static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c)));
           // A new word starts after any character that is not a letter, digit, underscore or
           // apostrophe. So "it's o_k" becomes "It's O_k", and "3com" stays as it is because the
           // digit already began the word.
           start = !IsLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '\'';
         }
         return cty::StringVal(base::utf8::FromRunes(r));
       }}},
      {"trimspace", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         std::u32string r = base::utf8::Runes(*s);
         size_t b = 0, e = r.size();
         while (b < e && base::utf8::IsSpace(r[b])) ++b;
         while (e > b && base::utf8::IsSpace(r[e - 1])) --e;
         // When the text is all spaces, b has reached e and the result is empty; the second loop
         // stops at b, so e - b cannot wrap.
         return cty::StringVal(base::utf8::FromRunes(r.substr(b, e - b)));
       }}},
      {"trim", {{"str", "cutset"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto c = Str(a[1], "cutset");
         if (!s.ok()) return s.error();
         if (!c.ok()) return c.error();
         // The cutset is a set of characters and not a piece of text: trim("xxhixy", "xy") gives
         // "hi", whatever the order of the characters at the ends.
         std::u32string r = base::utf8::Runes(*s), cut = base::utf8::Runes(*c);
         size_t b = 0, e = r.size();
         while (b < e && cut.find(r[b]) != std::u32string::npos) ++b;
         while (e > b && cut.find(r[e - 1]) != std::u32string::npos) --e;
         return cty::StringVal(base::utf8::FromRunes(r.substr(b, e - b)));
       }}},
      {"trimprefix", {{"str", "prefix"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto p = Str(a[1], "prefix");
         if (!s.ok()) return s.error();
         if (!p.ok()) return p.error();
         // Removes the prefix once only; "aab" without the prefix "a" is "ab". Text that lacks the
         // prefix is returned unchanged, not treated as an error.
         return cty::StringVal(base::HasPrefix(*s, *p) ? s->substr(p->size()) : *s);
       }}},
      {"trimsuffix", {{"str", "suffix"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto p = Str(a[1], "suffix");
         if (!s.ok()) return s.error();
         if (!p.ok()) return p.error();
         return cty::StringVal(base::HasSuffix(*s, *p) ? s->substr(0, s->size() - p->size()) : *s);
       }}},
      {"chomp", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         std::string r = *s;
         while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
         return cty::StringVal(r);
       }}},
      {"startswith", {{"str", "prefix"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto p = Str(a[1], "prefix");
         if (!s.ok()) return s.error();
         if (!p.ok()) return p.error();
         return cty::BoolVal(base::HasPrefix(*s, *p));
       }}},
      {"endswith", {{"str", "suffix"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto p = Str(a[1], "suffix");
         if (!s.ok()) return s.error();
         if (!p.ok()) return p.error();
         return cty::BoolVal(base::HasSuffix(*s, *p));
       }}},
      {"strrev", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         std::u32string r = base::utf8::Runes(*s);
         // Reversing code points instead of bytes keeps each one valid UTF-8, though a combining
         // mark ends up before its base letter.
         std::reverse(r.begin(), r.end());
         return cty::StringVal(base::utf8::FromRunes(r));
       }}},
      {"substr", {{"str", "offset", "length"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto off = Int(a[1], "offset");
         auto len = Int(a[2], "length");
         if (!s.ok()) return s.error();
         if (!off.ok()) return off.error();
         if (!len.ok()) return len.error();
         std::u32string r = base::utf8::Runes(*s);
         int64_t n = static_cast<int64_t>(r.size());
         // Offsets and lengths count code points. A negative offset counts from the end and a
         // negative length means up to the end: substr("hello", -3, 2) has n = 5, so o = 2 and l =
         // min(2, 3) = 2, which gives "ll".
         int64_t o = *off < 0 ? n + *off : *off;
         // An offset equal to the length is allowed and gives an empty text. The check must come
         // before the casts to size_t, where a negative value would turn into a huge one.
         if (o < 0 || o > n) return ArgError("offset", "offset out of range");
         int64_t l = *len < 0 ? n - o : std::min(*len, n - o);
         return cty::StringVal(base::utf8::FromRunes(r.substr(static_cast<size_t>(o), static_cast<size_t>(l))));
       }}},
      {"replace", {{"str", "substr", "replace"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         auto from = Str(a[1], "substr");
         auto to = Str(a[2], "replace");
         if (!s.ok()) return s.error();
         if (!from.ok()) return from.error();
         if (!to.ok()) return to.error();
         // A search text between slashes is a regular expression, anything else is literal. The
         // size test keeps a single "/" literal, since its first and last character are the same
         // one.
         if (from->size() >= 2 && from->front() == '/' && from->back() == '/') {
           re2::RE2 re(from->substr(1, from->size() - 2), re2::RE2::Quiet);
           if (!re.ok()) return ArgError("substr", "invalid regular expression: " + re.error());
           // $1 and ${1} name groups in the replacement.
           std::string rewrite;
           // Translates the replacement into RE2's own notation, where a group is a backslash and
           // one digit. Literal backslashes are doubled so that RE2 does not read them as groups.
           // Only one digit is taken: "$12" means group 1 followed by the character 2.
           for (size_t i = 0; i < to->size(); ++i) {
             char c = (*to)[i];
             if (c == '\\') {
               rewrite += "\\\\";
             } else if (c == '$' && i + 1 < to->size() && (*to)[i + 1] >= '0' && (*to)[i + 1] <= '9') {
               rewrite += '\\';
               rewrite += (*to)[++i];
             } else if (c == '$' && i + 3 < to->size() && (*to)[i + 1] == '{' && (*to)[i + 3] == '}') {
               rewrite += '\\';
               rewrite += (*to)[i + 2];
               i += 3;
             } else {
               rewrite += c;
             }
           }
           std::string r = *s;
           re2::RE2::GlobalReplace(&r, re, rewrite);
           if (r.size() > kMaxResultBytes) return TooLarge();
           return cty::StringVal(r);
         }
         // An empty search text would be found at the same position each time, and the loop below
         // would never end.
         if (from->empty()) return cty::StringVal(*s);
         std::string r;
         size_t pos = 0;
         while (true) {
           size_t hit = s->find(*from, pos);
           if (hit == std::string::npos) break;
           if (r.size() + (hit - pos) + to->size() > kMaxResultBytes) return TooLarge();
           r.append(*s, pos, hit - pos).append(*to);
           // The search resumes behind the match in the original text, so inserted text is not
           // searched again: replacing "aa" by "b" in "aaa" gives "ba".
           pos = hit + from->size();
         }
         r.append(*s, pos, std::string::npos);
         return cty::StringVal(r);
       }}},
      {"format", {{"format", "args"}, true, 0, [](const Args& a) -> base::Result<Value> {
         auto f = Str(a[0], "format");
         if (!f.ok()) return f.error();
         auto r = Format(*f, a, 1);
         if (!r.ok()) return base::Error::New("Error in function call: " + r.error().Text());
         return cty::StringVal(*r);
       }}},
      {"join", {{"separator", "lists"}, true, 0, [](const Args& a) -> base::Result<Value> {
         auto sep = Str(a[0], "separator");
         if (!sep.ok()) return sep.error();
         std::string out;
         bool first = true;
         for (size_t i = 1; i < a.size(); ++i) {
           auto elems = Seq(a[i], "lists");
           if (!elems.ok()) return elems.error();
           for (const auto& e : *elems) {
             auto s = Str(e, "lists");
             if (!s.ok()) return s.error();
             // Counts a separator even before the first element, where none is written, so the
             // estimate may be slightly high but never too low.
             if (out.size() + sep->size() + s->size() > kMaxResultBytes) return TooLarge();
             // `first` lives outside both loops, so several lists are joined as if they were one
             // and an empty list adds no extra separator.
             if (!first) out += *sep;
             out += *s;
             first = false;
           }
         }
         return cty::StringVal(out);
       }}},
      {"split", {{"separator", "str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto sep = Str(a[0], "separator");
         auto s = Str(a[1], "str");
         if (!sep.ok()) return sep.error();
         if (!s.ok()) return s.error();
         std::vector<std::string> parts;
         // An empty separator splits into single characters. It needs its own branch because
         // find() would match it at the same position forever.
         if (sep->empty()) {
           for (char32_t c : base::utf8::Runes(*s)) parts.push_back(base::utf8::FromRunes(std::u32string(1, c)));
         } else {
           size_t pos = 0;
           while (true) {
             size_t hit = s->find(*sep, pos);
             // The piece is added before the end test, so the text after the last separator is
             // kept too: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
             parts.push_back(s->substr(pos, hit == std::string::npos ? std::string::npos : hit - pos));
             if (hit == std::string::npos) break;
             pos = hit + sep->size();
           }
         }
         return StringList(parts);
       }}},
      // Numbers.
      {"abs", {{"num"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto n = Num(a[0], "num");
         if (!n.ok()) return n.error();
         return cty::NumberVal(n->Abs());
       }}},
      {"ceil", {{"num"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto n = Num(a[0], "num");
         if (!n.ok()) return n.error();
         if (n->IsInf() || n->IsInt()) return cty::NumberVal(*n);
         cty::BigFloat t = n->Trunc();
         // Trunc cuts towards zero, which is already the ceiling for negative numbers: -1.5 gives
         // -1. A positive fraction needs one more: 1.5 is cut to 1 and becomes 2.
         if (n->Sign() > 0) {
           auto r = cty::BigFloat::Add(t, cty::BigFloat::FromInt64(1));
           if (!r.ok()) return r.error();
           t = *r;
         }
         return cty::NumberVal(t);
       }}},
      {"floor", {{"num"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto n = Num(a[0], "num");
         if (!n.ok()) return n.error();
         if (n->IsInf() || n->IsInt()) return cty::NumberVal(*n);
         cty::BigFloat t = n->Trunc();
         // The mirror image of ceil: cutting towards zero is right for positive numbers, and a
         // negative fraction needs one less, so -1.5 goes by way of -1 to -2.
         if (n->Sign() < 0) {
           auto r = cty::BigFloat::Sub(t, cty::BigFloat::FromInt64(1));
           if (!r.ok()) return r.error();
           t = *r;
         }
         return cty::NumberVal(t);
       }}},
      {"signum", {{"num"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto n = Num(a[0], "num");
         if (!n.ok()) return n.error();
         return cty::NumberIntVal(n->Sign());
       }}},
      {"max", {{"numbers"}, true, 0, [](const Args& a) -> base::Result<Value> {
         // The repeated parameter may be left out altogether, so CallFunction lets an empty call
         // through. Without this check `best` would be read while unset.
         if (a.empty()) return base::Error::New("Not enough function arguments; Function \"max\" expects at least 1 argument(s).");
         std::optional<cty::BigFloat> best;
         for (const auto& v : a) {
           auto n = Num(v, "numbers");
           if (!n.ok()) return n.error();
           if (!best || n->Cmp(*best) > 0) best = *n;
         }
         return cty::NumberVal(*best);
       }}},
      {"min", {{"numbers"}, true, 0, [](const Args& a) -> base::Result<Value> {
         if (a.empty()) return base::Error::New("Not enough function arguments; Function \"min\" expects at least 1 argument(s).");
         std::optional<cty::BigFloat> best;
         for (const auto& v : a) {
           auto n = Num(v, "numbers");
           if (!n.ok()) return n.error();
           if (!best || n->Cmp(*best) < 0) best = *n;
         }
         return cty::NumberVal(*best);
       }}},
      {"pow", {{"num", "power"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto x = Num(a[0], "num");
         auto y = Num(a[1], "power");
         if (!x.ok()) return x.error();
         if (!y.ok()) return y.error();
         double r = std::pow(x->ToDouble(), y->ToDouble());
         // Computed in double, so large results are rounded. A negative base with a fractional
         // power, such as -8 to the power 0.5, has no real result and ends here.
         if (std::isnan(r)) return ArgError("power", "result is not a number");
         return NumberOf(r);
       }}},
      {"parseint", {{"number", "base"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "number");
         auto b = Int(a[1], "base");
         if (!s.ok()) return s.error();
         if (!b.ok()) return b.error();
         if (*b < 2 || *b > 62) return ArgError("base", "base must be a whole number between 2 and 62 inclusive");
         std::string_view t = *s;
         bool neg = !t.empty() && (t[0] == '-' || t[0] == '+') && t[0] == '-';
         // Strips at most one sign; the sign was recorded just before. A text that is only a sign
         // is empty now and is refused by the next check instead of being read as 0.
         if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
         if (t.empty()) return ArgError("number", base::Sprintf("cannot parse \"%s\" as a base %lld integer", s->c_str(), static_cast<long long>(*b)));
         cty::BigFloat acc = cty::BigFloat::FromInt64(0);
         for (char c : t) {
           // Above base 36 the case of letters matters: a to z are 10 to 35 and A to Z are 36 to
           // 61. Any other character gets 99, which is more than the largest base and so fails the
           // range test below.
           int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 36 : 99;
           // Up to base 36 both cases mean the same. In base 16, "fF" reads 15 and then 15 * 16 +
           // 15 = 255.
           if (*b <= 36 && c >= 'A' && c <= 'Z') d = c - 'A' + 10;
           if (d >= *b) {
             return ArgError("number", base::Sprintf("cannot parse \"%s\" as a base %lld integer", s->c_str(), static_cast<long long>(*b)));
           }
           auto m = cty::BigFloat::MulPrec(acc, cty::BigFloat::FromInt64(*b), 512);
           if (!m.ok()) return m.error();
           auto r = cty::BigFloat::AddPrec(*m, cty::BigFloat::FromInt64(d), 512);
           if (!r.ok()) return r.error();
           acc = *r;
         }
         return cty::NumberVal(neg ? acc.Neg() : acc);
       }}},
      // Collections.
      {"length", {{"value"}, false, 0, [](const Args& a) -> base::Result<Value> {
         const Value& v = a[0];
         if (v.IsNull()) return ArgError("value", "argument must not be null");
         // Counts code points, so "é" written as one code point has length 1 although it takes two
         // bytes.
         if (v.type().kind() == cty::TypeKind::kString) return cty::NumberIntVal(static_cast<int64_t>(base::utf8::Runes(v.AsString()).size()));
         if (IsSequence(v) || IsMapping(v)) return cty::NumberIntVal(static_cast<int64_t>(v.LengthInt()));
         return ArgError("value", "argument must be a string, a collection type, or a structural type");
       }}},
      {"concat", {{"seqs"}, true, 0, [](const Args& a) -> base::Result<Value> {
         std::vector<Value> all;
         for (const auto& v : a) {
           auto e = Seq(v, "seqs");
           if (!e.ok()) return e.error();
           all.insert(all.end(), e->begin(), e->end());
         }
         return MakeList(all);
       }}},
      {"merge", {{"maps"}, true, 0, [](const Args& a) -> base::Result<Value> {
         std::map<std::string, Value> out;
         for (const auto& v : a) {
           // A null argument adds nothing and is not an error, unlike in most functions here.
           if (v.IsNull()) continue;
           if (!IsMapping(v)) return ArgError("maps", "arguments must be maps or objects, got " + v.type().FriendlyName());
           // Later arguments overwrite earlier ones key by key, and only at the top level: merging
           // {a=1} with {a=2, b=3} gives {a=2, b=3}, and nested maps are replaced as a whole.
           for (const auto& [k, e] : v.Entries()) out[k] = e;
         }
         return out.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(out);
       }}},
      {"lookup", {{"inputMap", "key", "default"}, false, 1, [](const Args& a) -> base::Result<Value> {
         if (a[0].IsNull() || !IsMapping(a[0])) return ArgError("inputMap", "map or object required");
         auto k = Str(a[1], "key");
         if (!k.ok()) return k.error();
         const auto& entries = a[0].Entries();
         auto it = entries.find(*k);
         if (it != entries.end()) return it->second;
         // The default is the one optional parameter, so `a` holds two or three values here and
         // the size must be tested before a[2] is read. A key that exists with a null value
         // returns that null, not the default.
         if (a.size() > 2) return a[2];
         return base::Error::New("Error in function call: lookup failed to find key \"" + *k + "\".");
       }}},
      {"element", {{"list", "index"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         auto i = Int(a[1], "index");
         if (!e.ok()) return e.error();
         if (!i.ok()) return i.error();
         // Must come before the modulo below, which would divide by zero for an empty list.
         if (e->empty()) return ArgError("list", "cannot use element function with an empty list");
         if (*i < 0) return ArgError("index", "cannot use element function with a negative index");
         // The index wraps around: in a list of three, index 4 gives 4 % 3 = 1, the second
         // element. The negative check above is needed because the cast would turn -1 into a huge
         // number.
         return (*e)[static_cast<size_t>(*i) % e->size()];
       }}},
      {"index", {{"list", "value"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         for (size_t i = 0; i < e->size(); ++i) {
           Value eq = cty::Equals((*e)[i], a[1]);
           // A comparison may itself be unknown or null, and AsBool may be read only when it is
           // neither; such a pair counts as not equal. The first match wins.
           if (eq.IsKnown() && !eq.IsNull() && eq.AsBool()) return cty::NumberIntVal(static_cast<int64_t>(i));
         }
         return base::Error::New("Error in function call: item not found");
       }}},
      {"contains", {{"list", "value"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         for (const auto& x : *e) {
           Value eq = cty::Equals(x, a[1]);
           if (eq.IsKnown() && !eq.IsNull() && eq.AsBool()) return cty::True();
         }
         // Absence is an ordinary answer here, while index reports it as an error.
         return cty::False();
       }}},
      {"coalesce", {{"vals"}, true, 0, [](const Args& a) -> base::Result<Value> {
         for (const auto& v : a) {
           if (v.IsNull()) continue;
           // Empty strings are skipped like nulls, but empty lists and maps are not; coalescelist
           // is the one that skips empty lists.
           if (v.type().kind() == cty::TypeKind::kString && v.AsString().empty()) continue;
           return v;
         }
         return base::Error::New("Error in function call: no non-null, non-empty-string arguments");
       }}},
      {"coalescelist", {{"vals"}, true, 0, [](const Args& a) -> base::Result<Value> {
         for (const auto& v : a) {
           auto e = Seq(v, "vals");
           if (!e.ok()) return e.error();
           // Returns the argument itself, so its type is kept. A null argument has already failed
           // in Seq and is not skipped.
           if (!e->empty()) return v;
         }
         return base::Error::New("Error in function call: no non-null arguments");
       }}},
      {"compact", {{"list"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         std::vector<std::string> out;
         for (const auto& v : *e) {
           if (v.IsNull()) continue;
           auto s = Str(v, "list");
           if (!s.ok()) return s.error();
           // Emptiness is tested after conversion to text, so the result holds strings whatever
           // the element types were, and the order is kept.
           if (!s->empty()) out.push_back(*s);
         }
         return StringList(out);
       }}},
      {"distinct", {{"list"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         std::vector<Value> out;
         for (const auto& v : *e) {
           bool seen = false;
           // Compares each element with those already kept, so the first of several equal ones
           // stays in its place. The cost grows with the square of the list length.
           for (const auto& o : out) seen = seen || cty::RawEquals(o, v);
           if (!seen) out.push_back(v);
         }
         return MakeList(out);
       }}},
      {"flatten", {{"list"}, false, 0, [](const Args& a) -> base::Result<Value> {
         std::vector<Value> out;
         // Held in a std::function so that the lambda can call itself through the captured
         // variable. It collects leaves in `out` from left to right.
         std::function<base::Error(const Value&, int)> walk = [&](const Value& v, int depth) -> base::Error {
           if (depth > 64) return ArgError("list", "nested too deeply");
           for (const auto& e : v.Elements()) {
             // Null elements are kept as leaves, because a null sequence has no elements to walk.
             // Maps and objects are leaves too, so lists inside them are not opened.
             if (!e.IsNull() && IsSequence(e)) {
               base::Error err = walk(e, depth + 1);
               if (!err.ok()) return err;
             } else {
               out.push_back(e);
             }
           }
           return base::Error();
         };
         // The walk reads Elements() of its argument at once, so the outermost value has to be
         // checked here; nested ones are checked before each recursive call.
         if (a[0].IsNull() || !IsSequence(a[0])) return ArgError("list", "list, set or tuple required");
         base::Error err = walk(a[0], 0);
         if (!err.ok()) return err;
         return MakeList(out);
       }}},
      {"keys", {{"inputMap"}, false, 0, [](const Args& a) -> base::Result<Value> {
         if (a[0].IsNull() || !IsMapping(a[0])) return ArgError("inputMap", "must have map or object type");
         std::vector<std::string> out;
         for (const auto& [k, v] : a[0].Entries()) out.push_back(k);
         return StringList(out);
       }}},
      {"values", {{"mapping"}, false, 0, [](const Args& a) -> base::Result<Value> {
         if (a[0].IsNull() || !IsMapping(a[0])) return ArgError("mapping", "must have map or object type");
         std::vector<Value> out;
         // Walks Entries() just as keys does, so for one map the results of both line up position
         // by position and can be given to zipmap together.
         for (const auto& [k, v] : a[0].Entries()) out.push_back(v);
         return MakeList(out);
       }}},
      {"range", {{"params"}, true, 0, [](const Args& a) -> base::Result<Value> {
         if (a.empty() || a.size() > 3) return base::Error::New("Error in function call: must have one, two, or three arguments");
         std::vector<int64_t> p;
         for (const auto& v : a) {
           auto n = Int(v, "params");
           if (!n.ok()) return n.error();
           p.push_back(*n);
         }
         int64_t start = a.size() == 1 ? 0 : p[0];
         int64_t limit = a.size() == 1 ? p[0] : p[1];
         // Without a step the direction follows from the bounds: range(3) is 0, 1, 2 and range(5,
         // 2) is 5, 4, 3. The limit itself is never included.
         int64_t step = a.size() == 3 ? p[2] : (start <= limit ? 1 : -1);
         // A zero step would never reach the limit.
         if (step == 0) return base::Error::New("Error in function call: step must not be zero");
         if ((step > 0 && start > limit) || (step < 0 && start < limit)) {
           return base::Error::New("Error in function call: the step must move from start towards the limit");
         }
         std::vector<Value> out;
         for (int64_t i = start; step > 0 ? i < limit : i > limit; i += step) {
           // Checked before each addition, so exactly 1024 values are still allowed.
           if (out.size() >= 1024) return base::Error::New("Error in function call: more than 1024 values were generated; either decrease the difference between start and end or use a smaller step");
           out.push_back(cty::NumberIntVal(i));
         }
         // Equal start and limit give no values, and the empty list still has the element type
         // number.
         return out.empty() ? cty::ListValEmpty(Type::Number()) : cty::ListVal(out);
       }}},
      {"reverse", {{"list"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         std::vector<Value> out(e->rbegin(), e->rend());
         return MakeList(out);
       }}},
      {"slice", {{"list", "start_index", "end_index"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         auto s = Int(a[1], "start_index");
         auto t = Int(a[2], "end_index");
         if (!e.ok()) return e.error();
         if (!s.ok()) return s.error();
         if (!t.ok()) return t.error();
         int64_t n = static_cast<int64_t>(e->size());
         if (*s < 0 || *s > n) return ArgError("start_index", "start index out of range");
         // The start is known to lie in 0 to n by now, so t between s and n makes both iterators
         // valid. The end is exclusive: slice(list, 1, 3) takes the elements 1 and 2.
         if (*t < *s || *t > n) return ArgError("end_index", "end index out of range");
         return MakeList(std::vector<Value>(e->begin() + *s, e->begin() + *t));
       }}},
      {"sort", {{"list"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         std::vector<std::string> out;
         for (const auto& v : *e) {
           auto s = Str(v, "list");
           if (!s.ok()) return s.error();
           out.push_back(*s);
         }
         // Elements were turned into text first and are compared byte by byte, so "10" sorts
         // before "9" and "B" before "a".
         std::sort(out.begin(), out.end());
         return StringList(out);
       }}},
      {"one", {{"list"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "list");
         if (!e.ok()) return e.error();
         // An empty sequence means that there is no value, which is a null result and not an
         // error.
         if (e->empty()) return cty::NullVal(Type::Dynamic());
         if (e->size() > 1) return ArgError("list", "must be a list, set, or tuple value with either zero or one elements");
         return (*e)[0];
       }}},
      {"zipmap", {{"keys", "values"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto k = Seq(a[0], "keys");
         auto v = Seq(a[1], "values");
         if (!k.ok()) return k.error();
         if (!v.ok()) return v.error();
         if (k->size() != v->size()) {
           return base::Error::New(base::Sprintf("Error in function call: number of keys (%zu) does not match number of values (%zu)", k->size(), v->size()));
         }
         std::map<std::string, Value> out;
         for (size_t i = 0; i < k->size(); ++i) {
           auto s = Str((*k)[i], "keys");
           if (!s.ok()) return s.error();
           // Assignment means that the last of several equal keys wins.
           out[*s] = (*v)[i];
         }
         return out.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(out);
       }}},
      // Conversion.
      {"tostring", {{"v"}, false, 0, [](const Args& a) -> base::Result<Value> {
         return ConvertTo(a[0], Type::String(), "string");
       }}},
      {"tonumber", {{"v"}, false, 0, [](const Args& a) -> base::Result<Value> {
         return ConvertTo(a[0], Type::Number(), "number");
       }}},
      {"tobool", {{"v"}, false, 0, [](const Args& a) -> base::Result<Value> {
         return ConvertTo(a[0], Type::Bool(), "bool");
       }}},
      {"tolist", {{"v"}, false, 0, [](const Args& a) -> base::Result<Value> {
         // Null and non-sequence values are left to cty's conversion, which decides between a
         // result and an error; sequences go through MakeList, which can read their elements.
         if (a[0].IsNull() || !IsSequence(a[0])) return ConvertTo(a[0], Type::List(Type::Dynamic()), "list");
         return MakeList(a[0].Elements());
       }}},
      {"toset", {{"v"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto e = Seq(a[0], "v");
         if (!e.ok()) return e.error();
         Value l = MakeList(*e);
         // Must precede the IsList test: MakeList answers an empty input with an empty tuple,
         // which would be reported as a failed conversion.
         if (e->empty()) return cty::SetValEmpty(Type::Dynamic());
         if (!l.type().IsList()) return base::Error::New("Invalid value for \"v\" parameter: cannot convert tuple to set of any single type.");
         return cty::SetVal(l.Elements());
       }}},
      {"tomap", {{"v"}, false, 0, [](const Args& a) -> base::Result<Value> {
         if (a[0].IsNull() || !IsMapping(a[0])) return ConvertTo(a[0], Type::Map(Type::Dynamic()), "map");
         const auto& entries = a[0].Entries();
         // With no entries there are no types to unify, so the element type stays dynamic.
         if (entries.empty()) return cty::MapValEmpty(Type::Dynamic());
         std::vector<Type> types;
         for (const auto& [k, v] : entries) types.push_back(v.type());
         Type t = cty::Unify(types);
         // A map has a single element type, so an object whose attributes have none in common
         // cannot become one. When there is one, each value is converted to it before MapVal is
         // called.
         if (t.IsNil()) return base::Error::New("Invalid value for \"v\" parameter: cannot convert object to map of any single type.");
         std::map<std::string, Value> out;
         for (const auto& [k, v] : entries) {
           auto c = cty::Convert(v, t);
           if (!c.ok()) return c.error();
           out[k] = *c;
         }
         return cty::MapVal(out);
       }}},
      // Encoding.
      {"base64encode", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         return cty::StringVal(Base64Encode(*s));
       }}},
      {"base64decode", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         auto d = Base64Decode(*s);
         if (!d.ok()) return ArgError("str", d.error().Text());
         return cty::StringVal(*d);
       }}},
      {"jsonencode", {{"val"}, false, 0, [](const Args& a) -> base::Result<Value> {
         base::Error err;
         nlohmann::json j = ToJson(a[0], err);
         // ToJson returns a value even when it fails, so the error must be tested before the text
         // is produced.
         if (!err.ok()) return ArgError("val", err.Text());
         return cty::StringVal(Dump(j));
       }}},
      {"jsondecode", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         // Parsing without exceptions marks bad input as discarded. That has to be tested before
         // FromJson, whose default case would otherwise turn it into a null.
         nlohmann::json j = nlohmann::json::parse(*s, nullptr, false);
         if (j.is_discarded()) return ArgError("str", "contains invalid JSON");
         auto v = FromJson(j);
         if (!v.ok()) return ArgError("str", v.error().Text());
         return v;
       }}},
      // Regular expressions (RE2 syntax) and networks.
      {"regex", {{"pattern", "string"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto p = Str(a[0], "pattern");
         if (!p.ok()) return p.error();
         auto s = Str(a[1], "string");
         if (!s.ok()) return s.error();
         return RegexMatch(*p, *s, /*all=*/false);
       }}},
      {"regexall", {{"pattern", "string"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto p = Str(a[0], "pattern");
         if (!p.ok()) return p.error();
         auto s = Str(a[1], "string");
         if (!s.ok()) return s.error();
         return RegexMatch(*p, *s, /*all=*/true);
       }}},
      {"cidrsubnet", {{"prefix", "newbits", "netnum"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto p = Str(a[0], "prefix");
         if (!p.ok()) return p.error();
         auto bits = Int(a[1], "newbits");
         if (!bits.ok()) return bits.error();
         auto num = Int(a[2], "netnum");
         if (!num.ok()) return num.error();
         auto r = CidrSubnet(*p, *bits, *num);
         if (!r.ok()) return r.error();
         return cty::StringVal(*r);
       }}},
      {"cidrhost", {{"prefix", "hostnum"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto p = Str(a[0], "prefix");
         if (!p.ok()) return p.error();
         auto num = Int(a[1], "hostnum");
         if (!num.ok()) return num.error();
         auto r = CidrHost(*p, *num);
         if (!r.ok()) return r.error();
         return cty::StringVal(*r);
       }}},
      {"urlencode", {{"str"}, false, 0, [](const Args& a) -> base::Result<Value> {
         auto s = Str(a[0], "str");
         if (!s.ok()) return s.error();
         std::string out;
         // Encodes bytes rather than code points: "é" is the two UTF-8 bytes C3 and A9 and becomes
         // "%C3%A9". The unsigned type keeps %02X at two digits for bytes above 127. A space
         // becomes '+', so "a b/c" gives "a+b%2Fc".
         for (unsigned char c : *s) {
           if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '~') {
             out.push_back(static_cast<char>(c));
           } else if (c == ' ') {
             out.push_back('+');
           } else {
             out += base::Sprintf("%%%02X", c);
           }
         }
         return cty::StringVal(out);
       }}},
  };
  return *table;
}

}  // namespace

// Knows only the names in this table. The functions that read files, such as file and
// templatefile, are not among them, so callers have to ask IsFileFunction about those.
bool HasFunction(std::string_view name) { return Table().find(name) != Table().end(); }

// The names come out in sorted order because the table is an ordered map.
std::vector<std::string> FunctionNames() {
  std::vector<std::string> out;
  for (const auto& [name, spec] : Table()) out.push_back(name);
  return out;
}

// The checks run in a fixed order: name, argument count, unknown arguments, then the call. So a
// wrong count is reported even when the arguments are unknown.
base::Result<cty::Value> CallFunction(std::string_view name, const std::vector<cty::Value>& args) {
  auto it = Table().find(name);
  if (it == Table().end()) {
    return base::Error::New("Call to unknown function; There is no function named \"" + std::string(name) + "\".");
  }
  const Spec& spec = it->second;
  // The repeated parameter is not counted: format has two names but one fixed parameter, so
  // format("x") is accepted and format() is not. For lookup, three fixed parameters with one
  // optional give a minimum of two.
  size_t fixed = spec.params.size() - (spec.variadic ? 1 : 0);
  // The repeated parameter may be left out; `optional` counts only fixed
  // parameters of functions without one.
  size_t least = spec.variadic ? fixed : fixed - static_cast<size_t>(spec.optional);
  if (args.size() < least || (!spec.variadic && args.size() > fixed)) {
    size_t want = spec.variadic ? least : fixed;
    return base::Error::New(base::Sprintf("Incorrect number of function arguments; Function \"%s\" expects %s%zu argument(s).",
                                          std::string(name).c_str(), spec.variadic ? "at least " : "", want));
  }
  for (const auto& a : args) {
    // Looks inside collections too, so one unknown element makes the whole result unknown, even
    // for length. In return, the table entries may read their arguments without testing whether
    // they are known.
    if (!a.IsWhollyKnown()) return cty::DynamicVal();
  }
  return spec.fn(args);
}

}  // namespace host
