#include "host/langserver/text.h"

#include <algorithm>
#include <filesystem>

#include "base/strings.h"

namespace host::langserver {
namespace {

// The length of the UTF-8 sequence that starts with `c`; 1 for a byte that
// cannot start one (counted as one unit, as editors show it).
size_t SequenceLength(unsigned char c) {
  if (c >= 0xf0 && c <= 0xf4) return 4;
  if (c >= 0xe0) return c <= 0xef ? 3 : 1;
  if (c >= 0xc2) return 2;
  return 1;
}

// Units of the character at `text[i]`, and its length in bytes (cut at the
// text's end or at a byte that does not continue it).
size_t Step(std::string_view text, size_t i, size_t* units, Encoding e) {
  size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
  size_t k = 1;
  while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80) ++k;
  if (k < n) n = 1;  // a broken sequence: its first byte alone
  *units = e == Encoding::kUtf8 ? n : (n == 4 ? 2 : 1);
  return n;
}

size_t LineStart(std::string_view text, int64_t line) {
  size_t at = 0;
  for (int64_t l = 0; l < line; ++l) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  return at;
}

}  // namespace

size_t OffsetOf(std::string_view text, Position p, Encoding e) {
  size_t at = LineStart(text, std::max<int64_t>(p.line, 0));
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  if (end > at && text[end - 1] == '\r') --end;
  int64_t left = std::max<int64_t>(p.character, 0);
  while (at < end && left > 0) {
    size_t units = 0;
    size_t n = Step(text, at, &units, e);
    if (static_cast<int64_t>(units) > left) break;
    left -= static_cast<int64_t>(units);
    at += n;
  }
  return std::min(at, end);
}

Position PositionAt(std::string_view text, size_t offset, int64_t line, Encoding e) {
  offset = std::min(offset, text.size());
  size_t start = offset == 0 ? 0 : text.rfind('\n', offset - 1);
  start = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
  int64_t character = 0;
  for (size_t i = start; i < offset;) {
    size_t units = 0;
    i += Step(text, i, &units, e);
    character += static_cast<int64_t>(units);
  }
  return Position{line, character};
}

PositionIndex::PositionIndex(std::string_view text, Encoding e) : text_(text), encoding_(e) {
  marks_.push_back(Mark{0, 0});
  int64_t units = 0;
  size_t next = kBlock;
  for (size_t i = 0; i < text.size();) {
    if (i >= next) {
      marks_.push_back(Mark{i, units});
      next = i + kBlock;
    }
    if (text[i] == '\n') {
      units = 0;
      ++i;
      continue;
    }
    size_t u = 0;
    i += Step(text, i, &u, e);
    units += static_cast<int64_t>(u);
  }
}

Position PositionIndex::At(size_t offset, int64_t line) const {
  offset = std::min(offset, text_.size());
  // The last mark at or before the offset (the first is at 0).
  auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                             [](size_t o, const Mark& m) { return o < m.offset; });
  const Mark& m = *(it - 1);
  // As PositionAt counts: whole characters from the line's start until the
  // offset is reached (one that it falls inside counts), here from the mark.
  size_t i = m.offset;
  int64_t character = m.units;
  while (i < offset) {
    if (text_[i] == '\n') {
      character = 0;
      ++i;
      continue;
    }
    size_t u = 0;
    i += Step(text_, i, &u, encoding_);
    character += static_cast<int64_t>(u);
  }
  return Position{line, character};
}

void ApplyChange(std::string& text, Position start, Position end, std::string_view with, Encoding e) {
  size_t a = OffsetOf(text, start, e);
  size_t b = std::max(a, OffsetOf(text, end, e));
  text.replace(a, b - a, with);
}

std::string PathOfUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return "";
  std::string_view rest = uri.substr(kScheme.size());
  // "file:///path" (no host) or "file://localhost/path" (a host name of
  // any case).
  if (base::AsciiLower(rest.substr(0, 9)) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return "";
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '?' || c == '#') break;
    if (c == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  if (out.find('\0') != std::string::npos) return "";
#ifdef _WIN32
  // "/C:/dir/file" names "C:/dir/file".
  if (out.size() >= 3 && out[0] == '/' && out[2] == ':') out.erase(0, 1);
#endif
  return out;
}

std::string UriOfPath(std::string_view path) {
  std::string out = "file://";
#ifdef _WIN32
  if (!path.empty() && path[0] != '/') out.push_back('/');
#endif
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
#ifdef _WIN32
    if (c == '\\') c = '/';
#endif
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == ':') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string NormalPath(std::string_view path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
#ifdef _WIN32
  if (out.size() >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
#endif
  return out;
}

std::string CanonicalUri(std::string_view uri) {
  const std::string path = PathOfUri(uri);
  return path.empty() ? std::string() : UriOfPath(NormalPath(path));
}

}  // namespace host::langserver
