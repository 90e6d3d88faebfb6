// Test helpers for the multiplexer: a raw yamux peer that writes and reads
// frames byte by byte, a log capture, a connection whose writes can be held
// up, and a polling wait.
#ifndef OSTREL_TESTS_PLUGINSERVER_MUX_TEST_UTIL_H_
#define OSTREL_TESTS_PLUGINSERVER_MUX_TEST_UTIL_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "pluginserver/mux.h"

namespace muxtest {

using namespace std::chrono_literals;
using pluginserver::MuxFrameType;
using pluginserver::MuxHeader;

// Polls `pred` until it holds or `timeout` passes. The waits of these
// helpers default to half a minute: a guard against a hang, never a
// deadline that a loaded machine must beat.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct RawFrame {
  MuxHeader hdr;
  std::string payload;
};

inline std::string FrameBytes(MuxFrameType type, uint16_t flags, uint32_t id, uint32_t length,
                              std::string_view payload = {}) {
  MuxHeader h;
  h.type = static_cast<uint8_t>(type);
  h.flags = flags;
  h.stream_id = id;
  h.length = length;
  return h.Encode() + std::string(payload);
}

// The far end of a session's connection, driven frame by frame. A reader
// thread collects every frame the session writes.
class RawPeer {
 public:
  explicit RawPeer(std::unique_ptr<base::Stream> conn) : conn_(std::move(conn)) {
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~RawPeer() {
    conn_->Close().Ignore();
    reader_.join();
  }

  void Send(MuxFrameType type, uint16_t flags, uint32_t id, uint32_t length, std::string_view payload = {}) {
    SendRaw(FrameBytes(type, flags, id, length, payload));
  }
  void SendData(uint32_t id, std::string_view payload, uint16_t flags = 0) {
    Send(MuxFrameType::kData, flags, id, static_cast<uint32_t>(payload.size()), payload);
  }
  void SendRaw(std::string_view bytes) { conn_->Write(bytes).Ignore(); }
  void Close() { conn_->Close().Ignore(); }

  // The next frame the session wrote; nullopt after `timeout` or at the end
  // of the connection.
  std::optional<RawFrame> Next(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !frames_.empty() || ended_; });
    if (frames_.empty()) return std::nullopt;
    RawFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }
  // Waits until the session has closed the connection.
  bool WaitEnded(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
  }

 private:
  void ReadLoop() {
    for (;;) {
      char raw[pluginserver::kMuxHeaderSize];
      if (!base::ReadFull(*conn_, raw, sizeof raw).ok()) break;
      RawFrame f;
      f.hdr = MuxHeader::Decode(raw);
      if (f.hdr.type == static_cast<uint8_t>(MuxFrameType::kData) && f.hdr.length > 0) {
        f.payload.resize(f.hdr.length);
        if (!base::ReadFull(*conn_, f.payload.data(), f.hdr.length).ok()) break;
      }
      std::lock_guard<std::mutex> lock(mu_);
      frames_.push_back(std::move(f));
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  std::unique_ptr<base::Stream> conn_;
  std::thread reader_;
  std::mutex mu_;  // guards frames_, ended_
  std::condition_variable cv_;
  std::deque<RawFrame> frames_;
  bool ended_ = false;
};

// Collects a session's log lines. The lines live as long as the last sink:
// a session can end after the test that made it (a thread of its own may
// hold it last) and still log safely.
class LogCapture {
 public:
  std::function<void(std::string_view)> Sink() {
    return [state = state_](std::string_view line) {
      std::lock_guard<std::mutex> lock(state->mu);
      state->lines.emplace_back(line);
      state->cv.notify_all();
    };
  }
  // Waits for a line containing `needle`.
  bool WaitFor(std::string_view needle, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] {
      for (const auto& l : state_->lines) {
        if (l.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->lines.clear();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A connection that can write without blocking, but takes only part of
// what it is offered or nothing at all, in a fixed pseudo-random pattern:
// frames are then written in pieces, partly by their senders and partly by
// the send thread. Blocking writes take everything.
class ChoppyStream final : public base::Stream {
 public:
  explicit ChoppyStream(std::unique_ptr<base::Stream> inner) : inner_(std::move(inner)) {}
  base::Result<size_t> Read(char* buf, size_t max) override { return inner_->Read(buf, max); }
  base::Error Write(std::string_view data) override { return inner_->Write(data); }
  base::Error Close() override { return inner_->Close(); }
  bool CanTryWrite() const override { return true; }
  base::Result<size_t> TryWrite(std::string_view head, std::string_view tail) override {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t total = head.size() + tail.size();
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    size_t n = 0;
    switch (x_ >> 62) {
      case 0: n = 0; break;                              // would block
      case 1: n = (x_ >> 20) % (total + 1); break;       // a part
      default: n = total; break;                         // all of it
    }
    std::string bytes;
    bytes.append(head.substr(0, std::min(n, head.size())));
    if (n > head.size()) bytes.append(tail.substr(0, n - head.size()));
    if (base::Error err = inner_->Write(bytes); !err.ok()) return err;
    return n;
  }

 private:
  std::unique_ptr<base::Stream> inner_;
  std::mutex mu_;  // guards x_
  uint64_t x_ = 88172645463325252ull;
};

// A connection whose writes block while the gate is shut (until it opens or
// the connection closes); reads pass through.
class GatedStream final : public base::Stream {
 public:
  explicit GatedStream(std::unique_ptr<base::Stream> inner) : inner_(std::move(inner)) {}
  void SetOpen(bool open) {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = open;
    cv_.notify_all();
  }
  // Writes that are blocked at the gate right now.
  int Blocked() {
    std::lock_guard<std::mutex> lock(mu_);
    return blocked_;
  }
  base::Result<size_t> Read(char* buf, size_t max) override { return inner_->Read(buf, max); }
  base::Error Write(std::string_view data) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++blocked_;
      cv_.wait(lock, [&] { return open_ || closed_; });
      --blocked_;
      if (closed_) return base::Error::New("io: read/write on closed pipe");
    }
    return inner_->Write(data);
  }
  base::Error Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    return inner_->Close();
  }

 private:
  std::unique_ptr<base::Stream> inner_;
  std::mutex mu_;  // guards open_, closed_, blocked_
  std::condition_variable cv_;
  bool open_ = true;
  bool closed_ = false;
  int blocked_ = 0;
};

}  // namespace muxtest

#endif  // OSTREL_TESTS_PLUGINSERVER_MUX_TEST_UTIL_H_
