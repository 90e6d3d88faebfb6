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

// Told, once per arming, that a stream's Read would no longer block.
class ReadableObserver {
 public:
  // Runs on the task that received the input, with no lock of the stream
  // held. Must not block.
  virtual void OnReadable() = 0;

 protected:
  ~ReadableObserver() = default;
};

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

  // Optional: writes without blocking. Streams that can say so return true
  // from CanTryWrite; their TryWrite writes a prefix of `head` followed by
  // `tail` (as one piece where the medium allows) and gives how many bytes
  // went out, 0 when the stream would block. Others never see TryWrite.
  virtual bool CanTryWrite() const { return false; }
  virtual Result<size_t> TryWrite(std::string_view head, std::string_view tail);

  // Optional: readiness notices, for streams that buffer their input.
  enum class Readiness {
    kUnknown,   // the stream cannot tell: treat a Read as possibly immediate
    kReadable,    // a Read would not block now (data, the end, or an error)
    kWouldBlock,  // a Read would block; `observer`, if given, is told once when it stops blocking
  };
  // Asks whether a Read would block; when it would and `observer` is not
  // null, arms a one-time notice (replacing one armed before). A stream may
  // hold the notice back while a Read is waiting: that Read takes the input.
  virtual Readiness ArmReadable(ReadableObserver* observer);
  // Cancels an armed notice. On return no notice is running or will run.
  virtual void DisarmReadable() {}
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
