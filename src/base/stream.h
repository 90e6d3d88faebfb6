// A bidirectional byte stream: a TCP or TLS connection, a multiplexed
// stream, or an in-memory pipe in tests. The RPC layer and the multiplexer
// are written against this interface only.
//
// Thread safety: one reader and one writer may use a stream at the same
// time; Close may be called from any thread and unblocks both.
#ifndef OSTREL_BASE_STREAM_H_
#define OSTREL_BASE_STREAM_H_

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at most `max` bytes into `buf`. Blocks until at least one byte
  // arrives; gives 0 at the end of the stream, or an error.
  virtual Result<size_t> Read(char* buf, size_t max) = 0;
  // Writes all of `data` or fails.
  virtual Error Write(std::string_view data) = 0;
  // Closes the stream; blocked reads and writes return.
  virtual Error Close() = 0;
};

// Reads exactly `n` bytes; an early end of stream is the error
// "unexpected EOF" (or "EOF" when nothing at all was read).
Error ReadFull(Stream& s, char* buf, size_t n);

// Two connected in-memory streams: what one writes, the other reads. Each
// direction buffers without limit. Closing either end ends both directions:
// the peer reads the buffered bytes and then the end of the stream; writes
// after a close fail with "io: read/write on closed pipe".
std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> NewMemoryPipe();

}  // namespace base

#endif  // OSTREL_BASE_STREAM_H_
