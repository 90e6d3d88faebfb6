// The string functions: case, trimming, pieces, replacement, format, join
// and split, and regular expressions (RE2 syntax).
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cty/convert.h"
#include "host/eval/functions_internal.h"

namespace host::functions {
namespace {

constexpr size_t kMaxFormatWidth = 10000;  // a width or precision in format()
// The most matches regexall collects: a pattern that matches everywhere in
// a long text cannot build a list without bound.
constexpr size_t kMaxMatches = 100000;

// Maps one character to one character, so a letter whose other case takes several characters is
// not expanded. The byte length of the text may still change.
std::string MapRunes(const std::string& s, utf8proc_int32_t (*f)(utf8proc_int32_t)) {
  std::u32string r = base::utf8::Runes(s);
  for (char32_t& c : r) c = static_cast<char32_t>(f(static_cast<utf8proc_int32_t>(c)));
  return base::utf8::FromRunes(r);
}

// The simple upper case of `c`, as the reference library maps it: "ß" has
// none (its capital is "SS", two letters), where the character library
// gives the capital sharp s.
utf8proc_int32_t SimpleUpper(utf8proc_int32_t c) { return c == 0xDF ? c : utf8proc_toupper(c); }

bool IsLetter(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // The letter categories (upper, lower, title, modifier, other) stand next to each other in
  // utf8proc's enum, so a range check covers them.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

// `r` without the leading and trailing characters for which `cut` holds.
template <typename Cut>
std::string TrimRunes(const std::string& s, Cut cut) {
  std::u32string r = base::utf8::Runes(s);
  // `b` and `e` bound what is kept. The second loop stops at `b`, so a text made up entirely of
  // cut characters gives an empty range.
  size_t b = 0, e = r.size();
  while (b < e && cut(r[b])) ++b;
  while (e > b && cut(r[e - 1])) --e;
  return base::utf8::FromRunes(r.substr(b, e - b));
}

// The replacement text of replace() with a pattern, read once into literal
// text and the groups it names. `$name` and `${name}` name a group: `name`
// is letters, digits and underscores, as many as follow (`$1x` is the group
// "1x", `${1}x` group 1 then "x"); a number without a leading zero is a
// group's index, anything else a group's name. A group the pattern does not
// have stands for nothing. `$$` is a dollar sign, and a dollar sign that
// starts no name is itself.
struct Replacement {
  // Either literal text or a reference to a group; AppendTo tells them apart by the sign of
  // `group`.
  struct Piece {
    std::string text;
    int group = -1;  // >= 0: this group's match instead of `text`
  };
  std::vector<Piece> pieces;

  // Walks from one dollar sign to the next. Group references are resolved against `re` here, so
  // the pieces fit that pattern and AppendTo needs matches made with it.
  Replacement(const std::string& to, const re2::RE2& re) {
    auto literal = [&](std::string_view text) {
      if (text.empty()) return;
      // Neighbouring literals merge into one piece; a new one starts at the beginning or after a
      // group.
      if (pieces.empty() || pieces.back().group >= 0) pieces.push_back(Piece{});
      pieces.back().text.append(text);
    };
    const std::string_view t = to;
    size_t i = 0;
    while (i < t.size()) {
      const size_t dollar = t.find('$', i);
      if (dollar == std::string_view::npos) {
        literal(t.substr(i));
        break;
      }
      literal(t.substr(i, dollar - i));
      i = dollar + 1;
      if (i < t.size() && t[i] == '$') {
        literal("$");
        ++i;
        continue;
      }
      const bool brace = i < t.size() && t[i] == '{';
      size_t end = brace ? i + 1 : i;
      const size_t from = end;
      // Takes the longest run of name characters, decoded as UTF-8, so letters and decimal digits
      // beyond ASCII count too.
      while (end < t.size()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(t.substr(end));
        if (!IsLetter(d.rune) && utf8proc_category(static_cast<utf8proc_int32_t>(d.rune)) != UTF8PROC_CATEGORY_ND &&
            d.rune != '_') {
          break;
        }
        end += d.width;
      }
      // No name, or a brace that is not closed right after it. `i` still stands just past the
      // dollar sign, so the rest is read again as ordinary text: "${ab" comes out unchanged.
      if (end == from || (brace && (end >= t.size() || t[end] != '}'))) {
        literal("$");
        continue;
      }
      const int group = GroupNamed(re, t.substr(from, end - from));
      // An unknown group adds no piece, yet the reference is still skipped below, so it vanishes
      // from the result.
      if (group >= 0) pieces.push_back(Piece{"", group});
      i = brace ? end + 1 : end;
    }
  }

  // The index of the group `name` stands for; -1 for none.
  static int GroupNamed(const re2::RE2& re, std::string_view name) {
    int n = 0;
    for (char c : name) {
      // Stopping at 100000000 keeps the next step below 2^31. A longer number is then looked up as
      // a name.
      if (c < '0' || c > '9' || n >= 100000000) {
        n = -1;
        break;
      }
      n = n * 10 + (c - '0');
    }
    // "0" alone stays an index, while "01" becomes a name.
    if (name.size() > 1 && name[0] == '0') n = -1;
    if (n >= 0) return n <= re.NumberOfCapturingGroups() ? n : -1;
    const auto& named = re.NamedCapturingGroups();
    auto it = named.find(std::string(name));
    return it == named.end() ? -1 : it->second;
  }

  // Appends the replacement of one match, unless the text would pass kMaxResultBytes.
  bool AppendTo(std::string& out, const std::vector<re2::StringPiece>& match) const {
    // The full size is added up before anything is written, so `out` is unchanged when this
    // returns false.
    size_t size = 0;
    for (const Piece& p : pieces) size += p.group >= 0 ? match[static_cast<size_t>(p.group)].size() : p.text.size();
    if (out.size() + size > kMaxResultBytes) return false;
    for (const Piece& p : pieces) {
      if (p.group < 0) {
        out += p.text;
      } else if (const re2::StringPiece& g = match[static_cast<size_t>(p.group)]; !g.empty()) {
        out.append(g.data(), g.size());
      }
    }
    return true;
  }
};

// How far an empty match that follows a match moves on: one character
// (an encoded surrogate counts as one, as RE2 reads it), or one byte that
// is no character.
size_t StepOver(std::string_view rest) {
  // An encoded surrogate is ED, then A0 to BF, then a continuation byte.
  if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0xED &&
      (static_cast<unsigned char>(rest[1]) & 0xE0) == 0xA0 && (static_cast<unsigned char>(rest[2]) & 0xC0) == 0x80) {
    return 3;
  }
  // At least 1, since a step of 0 would keep the caller's loop on the same spot.
  return std::max<size_t>(1, base::utf8::DecodeRune(rest).width);
}

// Every match of `re` in `s` replaced, leftmost first; an empty match right
// after a match is not replaced.
Out ReplaceMatches(const std::string& s, const re2::RE2& re, const std::string& to) {
  // Parsed once for the whole run instead of at each match.
  const Replacement replacement(to, re);
  std::vector<re2::StringPiece> match(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  std::string out;
  auto append = [&](const char* from, size_t n) {
    if (out.size() + n > kMaxResultBytes) return false;
    out.append(from, n);
    return true;
  };
  const char* p = s.data();
  const char* const end = p + s.size();
  // Where the last replaced match ended; null until there is one, so an empty match at the very
  // start is replaced.
  const char* last_end = nullptr;
  // The end position is included so that an empty match there is found. With "a*" and "-", "baaac"
  // becomes "-b-c-": the empty match right after "aaa" is passed over, the one at the end is not.
  while (p <= end) {
    // The search gets the whole text and a start offset rather than a shortened text, so \b and ^
    // still see what stands before `p`. The groups point into `s`, which makes the pointer
    // comparisons below valid.
    if (!re.Match(s, static_cast<size_t>(p - s.data()), s.size(), re2::RE2::UNANCHORED, match.data(),
                  static_cast<int>(match.size()))) {
      break;
    }
    if (p < match[0].data() && !append(p, static_cast<size_t>(match[0].data() - p))) return TooLarge();
    // Without this an empty match would be found again at the same place forever. One character is
    // copied as it is and the search goes on behind it.
    if (match[0].data() == last_end && match[0].empty()) {
      if (p == end) break;
      const size_t n = StepOver(std::string_view(p, static_cast<size_t>(end - p)));
      if (!append(p, n)) return TooLarge();
      p += n;
      continue;
    }
    if (!replacement.AppendTo(out, match)) return TooLarge();
    p = match[0].data() + match[0].size();
    last_end = p;
  }
  if (p < end && !append(p, static_cast<size_t>(end - p))) return TooLarge();
  return cty::StringVal(out);
}

Out Replace(const std::string& s, const std::string& from, const std::string& to) {
  // A pattern between slashes is a regular expression. The size check keeps a single "/" literal,
  // as it would otherwise serve as both slashes.
  if (from.size() >= 2 && from.front() == '/' && from.back() == '/') {
    re2::RE2 re(from.substr(1, from.size() - 2), re2::RE2::Quiet);
    if (!re.ok()) return ArgError("substr", "invalid regular expression: " + re.error());
    return ReplaceMatches(s, re, to);
  }
  // An empty text is found at each position without moving `pos`, so the loop below would not end.
  if (from.empty()) return cty::StringVal(s);
  std::string r;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    if (r.size() + (hit - pos) + to.size() > kMaxResultBytes) return TooLarge();
    r.append(s, pos, hit - pos).append(to);
    // Continues behind the hit in `s`, so inserted text is not searched again: "aaa" with "aa"
    // replaced by "b" gives "ba". In this branch `to` is taken literally, dollar signs included.
    pos = hit + from.size();
  }
  r.append(s, pos, std::string::npos);
  return cty::StringVal(r);
}

// The JSON-quoted form of a text, as format's %q writes it.
std::string Quoted(const std::string& s) {
  std::string out;
  base::AppendJsonString(out, s);
  return out;
}

// `spec` filled with `args`, printf-style.
base::Result<std::string> Format(const std::string& spec, const std::vector<Value>& args) {
  std::string out;
  size_t argi = 0;
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] != '%') {
      if (out.size() >= kMaxResultBytes) return TooLarge();
      out.push_back(spec[i]);
      continue;
    }
    // The byte offset of the percent sign, kept for error messages while `i` moves on.
    size_t at = i;
    if (++i >= spec.size()) return CallError("unterminated format verb at end of string");
    if (spec[i] == '%') {
      out.push_back('%');
      continue;
    }
    std::string flags;
    while (i < spec.size() && std::string_view("+- #0").find(spec[i]) != std::string_view::npos) flags += spec[i++];
    // Widths and precisions are bounded: a huge one would only make the
    // linter run out of memory.
    auto number = [&](std::string& digits) -> base::Error {
      while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
        digits += spec[i++];
        // The length is tested first, so atoi sees at most five digits and cannot overflow. 10000
        // passes, 10001 does not.
        if (digits.size() > 5 || static_cast<size_t>(std::atoi(digits.c_str())) > kMaxFormatWidth) {
          return CallError(base::Sprintf("width or precision at %zu is larger than %zu", at, kMaxFormatWidth));
        }
      }
      return base::Error();
    };
    std::string width;
    if (base::Error e = number(width); !e.ok()) return e;
    std::string prec;
    // Kept apart from `prec` because a dot without digits is a precision of 0: "%.s" cuts the text
    // to nothing.
    bool has_prec = false;
    if (i < spec.size() && spec[i] == '.') {
      has_prec = true;
      ++i;
      if (base::Error e = number(prec); !e.ok()) return e;
    }
    if (i >= spec.size()) return CallError("unterminated format verb");
    char verb = spec[i];
    if (argi >= args.size()) return CallError(base::Sprintf("not enough arguments for \"%%%c\"", verb));
    const Value& v = args[argi++];
    std::string piece;
    switch (verb) {
      case 's':
      case 'v': {
        // Lists, objects and other compound values are written as JSON; primitives fall through to
        // the text form they share with %s.
        if (verb == 'v' && !v.type().IsPrimitive()) {
          auto json = EncodeJson(v, nullptr);
          if (!json.ok()) return json.error();
          piece = *json;
          break;
        }
        auto s = Take<std::string>(v, "args");
        if (!s.ok()) return CallError(s.error().Text());
        piece = *s;
        // The precision counts characters, not bytes, so "%.2s" of "héllo" is "hé" and no
        // character is split.
        if (has_prec) piece = base::utf8::FromRunes(base::utf8::Runes(piece).substr(0, static_cast<size_t>(std::atoi(prec.c_str()))));
        break;
      }
      case 'q': {
        auto s = Take<std::string>(v, "args");
        if (!s.ok()) return CallError(s.error().Text());
        piece = Quoted(*s);
        break;
      }
      case 't': {
        auto b = cty::Convert(v, Type::Bool());
        // A null has no truth value to read, so it is refused together with what does not convert.
        if (!b.ok() || b->IsNull()) return CallError("unsupported value for \"%t\" at " + std::to_string(at) + ": bool required");
        piece = b->AsBool() ? "true" : "false";
        break;
      }
      case 'd':
      case 'b':
      case 'o':
      case 'x':
      case 'X': {
        auto n = Take<int64_t>(v, "args");
        if (!n.ok()) return CallError(base::Sprintf("unsupported value for \"%%%c\" at %zu: number required", verb, at));
        if (verb == 'b') {
          // The magnitude in unsigned arithmetic: that of the most negative
          // number does not fit its own type.
          uint64_t u = *n < 0 ? uint64_t{0} - static_cast<uint64_t>(*n) : static_cast<uint64_t>(*n);
          std::string bits;
          // Runs at least once, so 0 gives "0". Each bit goes in front of the earlier ones: 6
          // gives "0", "10", "110".
          do {
            bits.insert(bits.begin(), static_cast<char>('0' + (u & 1)));
            u >>= 1;
          } while (u);
          piece = (*n < 0 ? "-" : "") + bits;
        } else {
          // The "ll" matches the long long passed below: "%05d" becomes "%05lld" and writes 7 as
          // "00007".
          std::string f = "%" + flags + width + "ll" + verb;
          piece = base::Sprintf(f.c_str(), static_cast<long long>(*n));
        }
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        auto n = Take<cty::BigFloat>(v, "args");
        if (!n.ok()) return CallError(base::Sprintf("unsupported value for \"%%%c\" at %zu: number required", verb, at));
        // The dot is written even when no digits follow it, which printf reads as precision 0. The
        // number goes through a double.
        std::string f = "%" + flags + width + (has_prec ? "." + prec : "") + verb;
        piece = base::Sprintf(f.c_str(), n->ToDouble());
        break;
      }
      default:
        return CallError(base::Sprintf("unsupported format verb %%%c", verb));
    }
    // These pieces were not built by printf, so the width is applied here, in characters rather
    // than bytes. "%-5s" of "ab" adds three spaces behind it; without the minus they go in front.
    if (verb == 's' || verb == 'v' || verb == 'q' || verb == 't') {
      size_t w = static_cast<size_t>(std::atoi(width.c_str()));
      size_t n = base::utf8::Runes(piece).size();
      if (n < w) {
        std::string padding(w - n, ' ');
        piece = flags.find('-') != std::string::npos ? piece + padding : padding + piece;
      }
    }
    if (out.size() + piece.size() > kMaxResultBytes) return TooLarge();
    out += piece;
  }
  if (argi < args.size()) return CallError(base::Sprintf("too many arguments; only %zu used by format string", argi));
  return out;
}

// One match as regex gives it.
Value MatchValue(const re2::RE2& re, const std::vector<re2::StringPiece>& groups) {
  const int n = re.NumberOfCapturingGroups();
  if (n == 0) return cty::StringVal(std::string(groups[0].data(), groups[0].size()));
  auto text = [&](int i) {
    // RE2 leaves the data pointer null for a group that took no part in the match, unlike one that
    // matched empty text: "(a)|(b)" on "b" gives null and "b".
    return groups[i].data() == nullptr ? cty::NullVal(Type::String())
                                       : cty::StringVal(std::string(groups[i].data(), groups[i].size()));
  };
  const std::map<std::string, int>& named = re.NamedCapturingGroups();
  if (!named.empty()) {
    std::map<std::string, Value> out;
    for (const auto& [name, index] : named) out[name] = text(index);
    return cty::ObjectVal(out);
  }
  std::vector<Value> out;
  for (int i = 1; i <= n; ++i) out.push_back(text(i));
  return cty::ListVal(out);
}

// The first match of `pattern` in `text`: the matched text when the pattern
// has no capture groups, a list of the groups' texts when they are unnamed,
// an object by name when they are named. All: a list of every match so.
Out RegexMatch(const std::string& pattern, const std::string& text, bool all) {
  re2::RE2 re(pattern, re2::RE2::Quiet);
  if (!re.ok()) return ArgError("pattern", "invalid regular expression: " + re.error());
  // When there are names, their number must equal that of all groups; an unnamed one would be
  // missing from the object MatchValue builds.
  if (re.NumberOfCapturingGroups() > 0 && !re.NamedCapturingGroups().empty() &&
      static_cast<int>(re.NamedCapturingGroups().size()) != re.NumberOfCapturingGroups()) {
    return ArgError("pattern", "invalid regular expression: can't mix both named and unnamed capture groups");
  }
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  std::vector<Value> matches;
  size_t at = 0;
  const re2::StringPiece input(text);
  // The end is included so that a pattern which can match nothing still matches an empty text.
  while (at <= text.size()) {
    if (!re.Match(input, at, text.size(), re2::RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) break;
    matches.push_back(MatchValue(re, groups));
    // Without `all` the first match ends the search, so the code after the loop runs in that case
    // just when nothing matched.
    if (!all) return matches.front();
    if (matches.size() >= kMaxMatches) return CallError(base::Sprintf("more than %zu matches", kMaxMatches));
    // Turns the end of the match back into an offset; this works because the groups point into
    // `text`.
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    if (groups[0].empty()) {
      // An empty match: the next search starts one character on.
      if (end >= text.size()) break;
      end += base::utf8::DecodeRune(std::string_view(text).substr(end)).width;
    }
    at = end;
  }
  if (!all) return CallError("pattern did not match any part of the given string");
  // An empty list has no element to take a type from, so its type is given here.
  if (matches.empty()) return cty::ListValEmpty(Type::String());
  // Matches of one pattern share their shape.
  return cty::ListVal(matches);
}

}  // namespace

Table<> StringFunctions() {
  return {
      {"lower", Define({"str"}, [](const std::string& s) { return cty::StringVal(MapRunes(s, utf8proc_tolower)); })},
      {"upper", Define({"str"}, [](const std::string& s) { return cty::StringVal(MapRunes(s, SimpleUpper)); })},
      {"title", Define({"str"}, [](const std::string& s) {
         std::u32string r = base::utf8::Runes(s);
         bool start = true;
         for (char32_t& c : r) {
           if (start && IsLetter(c)) c = static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c)));
           start = !IsLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '\'';
         }
         return cty::StringVal(base::utf8::FromRunes(r));
       })},
      {"trimspace", Define({"str"}, [](const std::string& s) {
         return cty::StringVal(TrimRunes(s, [](char32_t c) { return base::utf8::IsSpace(c); }));
       })},
      {"trim", Define({"str", "cutset"}, [](const std::string& s, const std::string& cutset) {
         const std::u32string cut = base::utf8::Runes(cutset);
         return cty::StringVal(TrimRunes(s, [&](char32_t c) { return cut.find(c) != std::u32string::npos; }));
       })},
      {"trimprefix", Define({"str", "prefix"}, [](const std::string& s, const std::string& prefix) {
         return cty::StringVal(base::HasPrefix(s, prefix) ? s.substr(prefix.size()) : s);
       })},
      {"trimsuffix", Define({"str", "suffix"}, [](const std::string& s, const std::string& suffix) {
         return cty::StringVal(base::HasSuffix(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s);
       })},
      {"chomp", Define({"str"}, [](std::string s) {
         while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
         return cty::StringVal(s);
       })},
      {"startswith", Define({"str", "prefix"}, [](const std::string& s, const std::string& prefix) {
         return cty::BoolVal(base::HasPrefix(s, prefix));
       })},
      {"endswith", Define({"str", "suffix"}, [](const std::string& s, const std::string& suffix) {
         return cty::BoolVal(base::HasSuffix(s, suffix));
       })},
      // strrev and substr count grapheme clusters, as length does: an
      // accent stays on its letter, a flag whole.
      {"strrev", Define({"str"}, [](const std::string& s) {
         std::vector<std::string_view> c = base::utf8::Clusters(s);
         std::string out;
         out.reserve(s.size());
         for (auto it = c.rbegin(); it != c.rend(); ++it) out.append(*it);
         return cty::StringVal(out);
       })},
      {"substr", Define({"str", "offset", "length"}, [](const std::string& s, int64_t offset, int64_t length) -> Out {
         std::vector<std::string_view> c = base::utf8::Clusters(s);
         int64_t n = static_cast<int64_t>(c.size());
         int64_t o = offset < 0 ? n + offset : offset;
         if (o < 0 || o > n) return ArgError("offset", "offset out of range");
         int64_t l = length < 0 ? n - o : std::min(length, n - o);
         std::string out;
         for (int64_t i = o; i < o + l; ++i) out.append(c[static_cast<size_t>(i)]);
         return cty::StringVal(out);
       })},
      {"replace", Define({"str", "substr", "replace"}, Replace)},
      {"format", Define({"format", "args"}, [](const std::string& spec, const Rest<Value>& args) -> Out {
         auto r = Format(spec, args.items);
         if (!r.ok()) return r.error();
         return cty::StringVal(*r);
       })},
      {"join", Define({"separator", "lists"}, [](const std::string& sep, const Rest<Value>& lists) -> Out {
         std::string out;
         bool first = true;
         for (const Value& list : lists) {
           auto elems = Take<Elements>(list, "lists");
           if (!elems.ok()) return elems.error();
           for (const auto& e : *elems) {
             auto s = Take<std::string>(e, "lists");
             if (!s.ok()) return s.error();
             if (out.size() + sep.size() + s->size() > kMaxResultBytes) return TooLarge();
             if (!first) out += sep;
             out += *s;
             first = false;
           }
         }
         return cty::StringVal(out);
       })},
      {"split", Define({"separator", "str"}, [](const std::string& sep, const std::string& s) {
         std::vector<std::string> parts;
         if (sep.empty()) {
           for (char32_t c : base::utf8::Runes(s)) parts.push_back(base::utf8::FromRunes(std::u32string(1, c)));
         } else {
           size_t pos = 0;
           while (true) {
             size_t hit = s.find(sep, pos);
             parts.push_back(s.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos));
             if (hit == std::string::npos) break;
             pos = hit + sep.size();
           }
         }
         return StringList(parts);
       })},
      {"regex", Define({"pattern", "string"}, [](const std::string& pattern, const std::string& s) {
         return RegexMatch(pattern, s, /*all=*/false);
       })},
      {"regexall", Define({"pattern", "string"}, [](const std::string& pattern, const std::string& s) {
         return RegexMatch(pattern, s, /*all=*/true);
       })},
  };
}

}  // namespace host::functions
