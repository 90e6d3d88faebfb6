// Test helpers for start-up: the test plug-in run as a child process with
// its standard output and error collected, and line exchanges with its stub
// connection layer.
#ifndef OSTREL_TESTS_PLUGINSERVER_SERVER_TEST_UTIL_H_
#define OSTREL_TESTS_PLUGINSERVER_SERVER_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/stream.h"
#include "pluginserver/handshake.h"

namespace servertest {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// Every variable the plug-in reads; removed from the child's environment
// unless the test sets it.
inline const std::vector<std::string> kPluginVariables = {
    std::string(pluginserver::kCookieKey), "PLUGIN_PROTOCOL_VERSIONS", "PLUGIN_MIN_PORT",
    "PLUGIN_MAX_PORT", "PLUGIN_CLIENT_CERT"};

inline Env WithCookie(Env env = {}) {
  env.emplace_back(std::string(pluginserver::kCookieKey), std::string(pluginserver::kCookieValue));
  return env;
}

// A started plug-in process. Two tasks collect its output until it ends.
class PluginProcess {
 public:
  static std::unique_ptr<PluginProcess> Start(const std::string& path, const Env& env,
                                              std::vector<std::string> args = {}) {
    base::os::ChildOptions opts;
    opts.path = path;
    opts.args = std::move(args);
    opts.set_env = env;
    opts.unset_env = kPluginVariables;
    auto child = base::os::ChildProcess::Start(opts);
    if (!child.ok()) return nullptr;
    return std::unique_ptr<PluginProcess>(new PluginProcess(std::move(*child)));
  }

  ~PluginProcess() {
    child_->Kill().Ignore();
    child_->Wait(-1).error().Ignore();
    out_task_.join();
    err_task_.join();
  }

  // The first line of standard output, line feed included, once it is there;
  // nothing if standard output ends without one or the time runs out.
  std::optional<std::string> WaitStdoutLine(std::chrono::milliseconds timeout = 10s) {
    std::optional<std::string> found;
    WaitFor([&] {
      size_t nl = out_.find('\n');
      if (nl != std::string::npos) found = out_.substr(0, nl + 1);
      return found || out_done_;
    }, timeout);
    return found;
  }
  // Waits until standard error holds `text`.
  bool WaitStderr(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return err_.find(text) != std::string::npos; }, timeout);
  }
  // Waits for the end of both outputs (the process ended).
  bool WaitOutputsClosed(std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return out_done_ && err_done_; }, timeout);
  }

  std::string Stdout() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }
  std::string Stderr() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }
  // Lines of standard error that hold a JSON object.
  std::vector<std::string> StderrJsonLines() {
    std::vector<std::string> lines;
    std::string all = Stderr();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      size_t brace = line.find('{');
      if (brace != std::string::npos) lines.push_back(line.substr(brace));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return lines;
  }

  base::Result<base::os::ExitStatus> Wait(int timeout_ms = 10000) { return child_->Wait(timeout_ms); }
  base::os::ChildProcess& child() { return *child_; }

 private:
  explicit PluginProcess(std::unique_ptr<base::os::ChildProcess> child) : child_(std::move(child)) {
    out_task_ = std::thread([this] { Collect(child_->stdout_read(), &out_, &out_done_); });
    err_task_ = std::thread([this] { Collect(child_->stderr_read(), &err_, &err_done_); });
  }

  void Collect(base::os::Handle h, std::string* into, bool* done) {
    char buf[4096];
    for (;;) {
      base::Result<size_t> n = base::os::Read(h, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mu_);
      if (!n.ok() || *n == 0) {
        *done = true;
        cv_.notify_all();
        return;
      }
      into->append(buf, *n);
      cv_.notify_all();
    }
  }

  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, pred);
  }

  std::unique_ptr<base::os::ChildProcess> child_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool out_done_ = false, err_done_ = false;
  std::thread out_task_, err_task_;
};

// Splits a handshake line (line feed removed) at "|".
inline std::vector<std::string> HandshakeFields(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    size_t bar = line.find('|', pos);
    fields.push_back(line.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) return fields;
    pos = bar + 1;
  }
}

inline int PortOf(const std::string& address) {
  return std::atoi(address.substr(address.rfind(':') + 1).c_str());
}

// Sends one command line to the stub connection layer and reads the answer
// line; an error or the end of the stream gives nullopt.
inline std::optional<std::string> Ask(base::Stream& s, const std::string& command) {
  if (!s.Write(command + "\n").ok()) return std::nullopt;
  std::string line;
  char c;
  for (;;) {
    base::Result<size_t> n = s.Read(&c, 1);
    if (!n.ok() || *n == 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace servertest

#endif  // OSTREL_TESTS_PLUGINSERVER_SERVER_TEST_UTIL_H_
