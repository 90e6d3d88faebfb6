/*
 * Cuts a byte stream into messages and puts the matching header on outgoing bodies. Next takes
 * header lines from Line until an empty one, then moves the body out of buf_; both call Fill when
 * the buffer runs short. They share buf_ and at_: bytes before at_ are consumed, and those after
 * it may already belong to the next message, so they stay for the next call.
 */
#include "host/langserver/framing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/strings.h"

namespace host::langserver {
namespace {

bool ParseLength(std::string_view s, size_t* out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Eighteen digits stay below 10^18, which a uint64_t holds, so the sum below cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = static_cast<size_t>(n);
  return true;
}

}  // namespace

base::Error MessageReader::Fill() {
  // Consumed bytes are dropped when all are taken or more than 64 KiB have piled up, so that short
  // lines do not each shift the buffer. As at_ moves here, a position kept across Fill must be
  // relative to it, as `from` in Line is.
  if (at_ > 0 && at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  } else if (at_ > 65536) {
    buf_.erase(0, at_);
    at_ = 0;
  }
  char chunk[65536];
  base::Result<size_t> n = read_(chunk, sizeof chunk);
  if (!n.ok()) return n.error();
  if (*n == 0) return base::EndOfStream();
  buf_.append(chunk, *n);
  return base::Error();
}

base::Result<std::string> MessageReader::Line(bool first) {
  size_t from = 0;  // the bytes after at_ already searched
  for (;;) {
    const size_t nl = buf_.find('\n', at_ + from);
    if (nl != std::string::npos) {
      if (nl - at_ > kMaxHeaderLine + 1) break;
      std::string line = buf_.substr(at_, nl - at_);
      at_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked before reading more, or a line that never ends would grow buf_ without limit. The +
    // 1 leaves room for a '\r'.
    if (buf_.size() - at_ > kMaxHeaderLine + 1) break;
    from = buf_.size() - at_;
    base::Error e = Fill();
    if (!e.ok()) {
      // The end of the input is an ordinary end only before a message's first byte.
      if (e.Is(base::ErrorKind::kEndOfStream) && !(first && at_ == buf_.size())) return base::UnexpectedEnd();
      return e;
    }
  }
  return base::Error::New(base::Sprintf("a header line is longer than %zu bytes", kMaxHeaderLine));
}

base::Result<Message> MessageReader::Next() {
  std::optional<size_t> length;
  for (size_t lines = 0;; ++lines) {
    // Counts from 0 to 32, which fits 32 header lines and the empty one after them.
    if (lines > kMaxHeaderLines) {
      return base::Error::New(base::Sprintf("the header has more than %zu lines", kMaxHeaderLines));
    }
    base::Result<std::string> line = Line(lines == 0);
    if (!line.ok()) return line.error();
    if (line->empty()) {
      if (lines == 0) return base::Error::New("the header is empty");
      break;
    }
    const size_t colon = line->find(':');
    if (colon == std::string::npos) return base::Error::New("a header line has no \":\"");
    const std::string name = base::AsciiLower(std::string_view(*line).substr(0, colon));
    const std::string_view value = std::string_view(*line).substr(colon + 1);
    if (name == "content-length") {
      size_t n = 0;
      if (!ParseLength(value, &n)) return base::Error::New("the Content-Length is not a number");
      // Two lengths that differ leave the body's end unknown.
      if (length && *length != n) return base::Error::New("the header has two different Content-Lengths");
      length = n;
    }
  }
  if (!length) return base::Error::New("the header has no Content-Length");
  Message m;
  m.length = *length;
  m.too_large = *length > kMaxBodyBytes;
  size_t left = *length;
  while (left > 0) {
    if (at_ == buf_.size()) {
      base::Error e = Fill();
      if (!e.ok()) return e.Is(base::ErrorKind::kEndOfStream) ? base::UnexpectedEnd() : e;
    }
    // With 10 bytes left and 25 buffered, 10 are taken and 15 stay for the next message.
    const size_t take = std::min(left, buf_.size() - at_);
    if (!m.too_large) m.body.append(buf_, at_, take);
    at_ += take;
    left -= take;
  }
  return m;
}

std::string Frame(std::string_view body) {
  std::string out = base::Sprintf("Content-Length: %zu\r\n\r\n", body.size());
  out.append(body);
  return out;
}

}  // namespace host::langserver
