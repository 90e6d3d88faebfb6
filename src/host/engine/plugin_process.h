// The host's side of starting a plug-in: the child process with the cookie,
// port and version variables, the handshake line read within a start-up
// timeout, and the connection to the address it names (plain TCP, or TLS
// with a client certificate made for this run).
//
// The child leads a process group of its own and dies with the host (also
// when the host is killed or interrupted): whatever it starts is ended with
// it, and nothing outlives the run.
//
// Thread safety: one task drives a PluginProcess; the output readers run
// on tasks of their own and call the log sink from there.
#ifndef OSTREL_HOST_ENGINE_PLUGIN_PROCESS_H_
#define OSTREL_HOST_ENGINE_PLUGIN_PROCESS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/os.h"
#include "base/stream.h"

namespace host {

// One line that the plug-in wrote on its standard error, with the level
// the host gives it.
struct LogLine {
  std::string level;  // trace, debug, info, warn, error
  std::string text;   // the line as written, without the line feed
};

// Reads with `read` until it gives an error or 0 bytes, and hands `sink`
// every line without its line feed (a line over 1 MiB in pieces; a last
// unterminated line at the end).
void ReadLines(const std::function<base::Result<size_t>(char* buf, size_t max)>& read,
               const std::function<void(std::string_view line)>& sink);

// A JSON object line is a structured log line ("@level"); another line is
// classed by its bracketed level ("[DEBUG]", "[ERR]", ...); else debug.
LogLine ClassifyLogLine(std::string_view line);
// The level alone.
std::string LogLevelOf(std::string_view line);

struct Handshake {
  int core_version = 0;
  int app_version = 0;
  std::string network;
  std::string address;
  std::string protocol;
  std::string server_cert;  // DER, empty without TLS
};

// Parses "CORE|APP|NETWORK|ADDRESS|PROTOCOL|CERT" and checks it against
// what this host speaks: core 1, application 8, "tcp", "netrpc".
base::Result<Handshake> ParseHandshake(std::string_view line);

struct LaunchOptions {
  std::string path;           // the plug-in executable
  // A program (a path) and its first arguments that start the plug-in,
  // which gets `path` as the next argument: an emulator, say. Empty: the
  // plug-in is started directly.
  std::vector<std::string> launcher;
  bool mtls = false;
  int start_timeout_ms = 10000; // for the handshake line
  // Receives each line of the plug-in's standard error (before the
  // connection's standard-error stream takes over) and of its diverted
  // output. May be empty.
  std::function<void(const LogLine&)> log;
};

class PluginProcess {
 public:
  // Starts the plug-in and reads its handshake line. Fails, with the child
  // killed, when it cannot start, exits early, does not answer in time, or
  // answers with a line this host cannot use.
  static base::Result<std::unique_ptr<PluginProcess>> Start(const LaunchOptions& options);
  // Kills the child if it still runs and waits for the output readers.
  ~PluginProcess();

  const Handshake& handshake() const { return handshake_; }
  // A new connection to the plug-in (TLS when started with mtls).
  base::Result<std::unique_ptr<base::Stream>> Connect();
  // Waits up to `timeout_ms` for the child to exit, then kills it; gives
  // its exit status.
  base::Result<base::os::ExitStatus> WaitOrKill(int timeout_ms);
  // The exit status when the child has ended within `timeout_ms`.
  std::optional<base::os::ExitStatus> WaitFor(int timeout_ms);
  // Kills the child and what it started. May be called from another task
  // while the driving task waits on the connection (not in WaitFor or
  // WaitOrKill).
  void Kill();

 private:
  PluginProcess() = default;
  void ReadStdout();
  void ReadStderr();

  LaunchOptions options_;
  std::unique_ptr<base::os::ChildProcess> child_;
  // Lets the output readers stop at once, even while something the child
  // started keeps its pipes open.
  std::unique_ptr<base::os::Canceller> stop_reading_;
  Handshake handshake_;
  std::string client_cert_pem_;
  std::string client_key_pem_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;

  base::Mutex mu_;
  base::CondVar cv_;
  std::string first_line_ GUARDED_BY(mu_);
  bool line_done_ GUARDED_BY(mu_) = false;  // a full line or the end of output
  bool exited_ GUARDED_BY(mu_) = false;     // the child's output ended
};

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_PLUGIN_PROCESS_H_
