// The language server's messages on the wire: a header of "Name: value"
// lines ending in an empty line, then a body of exactly Content-Length
// bytes (UTF-8 JSON).
//
// The reader is the server's first contact with outside input: a header
// line is at most kMaxHeaderLine bytes, a header at most kMaxHeaderLines
// lines, and a body larger than kMaxBodyBytes is read past (never kept), so
// that the next message can still be read.
//
// Thread safety: a MessageReader belongs to one task.
#ifndef OSTREL_HOST_LANGSERVER_FRAMING_H_
#define OSTREL_HOST_LANGSERVER_FRAMING_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace host::langserver {

inline constexpr size_t kMaxBodyBytes = 64u << 20;
inline constexpr size_t kMaxHeaderLine = 8192;
inline constexpr size_t kMaxHeaderLines = 32;

// Reads up to `max` bytes into `buf`; 0 at the end of the input.
using ReadFn = std::function<base::Result<size_t>(char* buf, size_t max)>;

struct Message {
  std::string body;
  // The body was larger than kMaxBodyBytes: it was read past, and `body`
  // is empty; `length` is what the header said.
  bool too_large = false;
  size_t length = 0;
};

class MessageReader {
 public:
  explicit MessageReader(ReadFn read) : read_(std::move(read)) {}

  // The next message. Fails with kEndOfStream when the input ends before a
  // message starts, and otherwise with what is wrong ("the header has no
  // Content-Length", "unexpected EOF", ...): after a failure the input
  // cannot be read on, as where the next message starts is not known.
  base::Result<Message> Next();

 private:
  // The next header line without its line end; nullopt-like failures as Next.
  base::Result<std::string> Line(bool first);
  base::Error Fill();

  ReadFn read_;
  std::string buf_;
  size_t at_ = 0;  // the first byte of buf_ not yet taken
};

// A body with its header, ready to write.
std::string Frame(std::string_view body);

}  // namespace host::langserver

#endif  // OSTREL_HOST_LANGSERVER_FRAMING_H_
