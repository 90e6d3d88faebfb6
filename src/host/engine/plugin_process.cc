/*
 * Starts a plug-in as a child process, learns its address from the first line it prints, and opens
 * connections to that address. Start launches the child and two reader threads, then waits on cv_
 * until the standard-output reader sets line_done_ under mu_; the handshake parsed from that line
 * is what Connect later dials. The standard-error reader cuts its pipe into lines and hands each,
 * with a level, to the log callback. The destructor ends the child first, then cancels and joins
 * the readers.
 */
#include "host/engine/plugin_process.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/strings.h"
#include "pluginserver/handshake.h"
#include "pluginserver/tls.h"

namespace host {
namespace {

// Folds "ERR" and "WARNING" into "error" and "warn", so that callers compare against one name per
// level.
std::string LowerLevel(std::string_view s) {
  std::string out = base::AsciiLower(s);
  if (out == "err") return "error";
  if (out == "warning") return "warn";
  return out;
}

// Succeeds only when the whole text is a number that fits: "8" gives 8, while "8x", an empty text
// and an overflowing value are refused.
bool ParseInt(std::string_view s, int& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// How long the log reader lets lines gather after a short read.
constexpr int kGatherMs = 2;

}  // namespace

std::string LogLevelOf(std::string_view line) {
  if (!line.empty() && line.front() == '{') {
    // With exceptions off, malformed JSON gives a value that is no object, so such a line goes on
    // to the bracket search below.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_object() && j.contains("@level") && j["@level"].is_string()) {
      return LowerLevel(j["@level"].get<std::string>());
    }
  }
  // "[LEVEL]" may follow the plain log writer's date and time.
  size_t open = line.find('[');
  // A date and time such as "2024/01/02 15:04:05 " takes 20 characters, so a level after it opens
  // at index 20 at the latest. The second limit fits the longest spelling: in "[WARNING]" the
  // brackets stand 8 apart.
  if (open != std::string_view::npos && open <= 20) {
    size_t close = line.find(']', open);
    if (close != std::string_view::npos && close - open <= 8) {
      std::string level = LowerLevel(line.substr(open + 1, close - open - 1));
      // Other short bracketed words, such as "[main]", are not levels and leave the line at debug.
      if (level == "trace" || level == "debug" || level == "info" || level == "warn" || level == "error") {
        return level;
      }
    }
  }
  return "debug";
}

LogLine ClassifyLogLine(std::string_view line) { return LogLine{LogLevelOf(line), std::string(line)}; }

base::Result<Handshake> ParseHandshake(std::string_view line) {
  // A line feed left in place would stick to the last field, and "netrpc" would no longer match.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Splits at every bar and keeps empty fields: "1|8|tcp|ADDR|netrpc|" gives six parts, the last
  // one empty. The first four are required; those after the sixth are ignored.
  while (true) {
    size_t bar = line.find('|', start);
    parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 4) {
    return base::Error::New("unrecognized remote plugin message: " + std::string(line));
  }
  Handshake h;
  if (!ParseInt(parts[0], h.core_version)) {
    return base::Error::New("error parsing core protocol version: " + std::string(parts[0]));
  }
  if (h.core_version != pluginserver::kCoreProtocolVersion) {
    return base::Error::New(base::Sprintf("incompatible core API version with plugin. Plugin version: %d, Core version: %d",
                                          h.core_version, pluginserver::kCoreProtocolVersion));
  }
  if (!ParseInt(parts[1], h.app_version)) {
    return base::Error::New("error parsing protocol version: " + std::string(parts[1]));
  }
  if (h.app_version != static_cast<int>(pluginserver::kAppProtocolVersion)) {
    return base::Error::New(base::Sprintf("incompatible API version with plugin. Plugin version: %d, Client versions: [%u]",
                                          h.app_version, pluginserver::kAppProtocolVersion));
  }
  h.network = parts[2];
  h.address = parts[3];
  if (h.network != "tcp") return base::Error::New("unknown address type: " + h.network);
  // A four-field line names no protocol and counts as netrpc; a fifth field that is present but
  // empty is refused.
  h.protocol = parts.size() > 4 ? std::string(parts[4]) : "netrpc";
  if (h.protocol != "netrpc") {
    return base::Error::New("Unsupported plugin protocol \"" + h.protocol + "\". Supported: [netrpc]");
  }
  if (parts.size() > 5 && !parts[5].empty()) {
    auto der = base::Base64Decode(parts[5], base::Base64Padding::kRaw, /*strict=*/true);
    if (!der.ok()) return base::Error::New("error parsing server certificate: " + der.error().Text());
    h.server_cert = std::move(*der);
  }
  return h;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(const LaunchOptions& options) {
  // Owned from the first line on, so each early return below runs the destructor, which ends the
  // child and joins whichever readers were started.
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->options_ = options;
  base::os::ChildOptions child;
  child.path = options.path;
  // With launcher {"emu", "-x"} and path "p", the command run is emu with the arguments -x and p.
  if (!options.launcher.empty()) {
    child.path = options.launcher.front();
    child.args.assign(options.launcher.begin() + 1, options.launcher.end());
    child.args.push_back(options.path);
  }
  const pluginserver::HandshakeSettings hs = pluginserver::DefaultHandshake();
  child.set_env = {{hs.CookieKey, hs.CookieValue},
                   {"PLUGIN_MIN_PORT", "0"},
                   {"PLUGIN_MAX_PORT", "0"},
                   {"PLUGIN_PROTOCOL_VERSIONS", std::to_string(hs.AppProtocolVersion)}};
  // Keeps a value from the host's own environment away from a child started without mtls.
  child.unset_env = {"PLUGIN_CLIENT_CERT"};
  child.new_process_group = true;
  child.die_with_parent = true;
  if (options.mtls) {
    auto cert = pluginserver::tls::GenerateCertificate();
    if (!cert.ok()) return base::Error::New("failed to make the client certificate: " + cert.error().Text());
    p->client_cert_pem_ = cert->cert;
    p->client_key_pem_ = cert->key;
    // The child gets the certificate alone; the private key stays in this object for Connect.
    child.set_env.emplace_back("PLUGIN_CLIENT_CERT", cert->cert);
  }
  auto stop = base::os::Canceller::New();
  if (!stop.ok()) return stop.error();
  // Both readers dereference stop_reading_ and child_, so these must be set before the threads
  // start.
  p->stop_reading_ = std::move(*stop);
  auto started = base::os::ChildProcess::Start(child);
  if (!started.ok()) return base::Error::New("cannot start plugin " + options.path + ": " + started.error().Text());
  p->child_ = std::move(*started);
  try {
    // The raw pointer stays good because returning the unique_ptr does not move the object, and
    // the destructor joins the threads before the members go.
    p->stdout_reader_ = std::thread([raw = p.get()] { raw->ReadStdout(); });
    p->stderr_reader_ = std::thread([raw = p.get()] { raw->ReadStderr(); });
  } catch (const std::system_error& e) {
    return base::Error::New(std::string("cannot start the plugin's output readers: ") + e.what());
  }

  std::string line;
  {
    base::MutexLock lock(p->mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.start_timeout_ms);
    // A wake may come without cause, so line_done_ is tested each round, and it, not the wait's
    // result, decides below whether the start timed out.
    while (!p->line_done_ && p->cv_.WaitUntil(p->mu_, deadline)) {
    }
    if (!p->line_done_) {
      // The mutex must be free when p is destroyed on return: the destructor joins the
      // standard-output reader, which takes mu_ before it ends.
      lock.Unlock();
      return base::Error::New(base::Sprintf("plugin %s did not start: no handshake within %d ms",
                                            options.path.c_str(), options.start_timeout_ms));
    }
    line = p->first_line_;
  }
  // Text without a final line feed is not a whole line and is never parsed. The child gets 100 ms
  // to end by itself, so that its own exit status can be reported.
  if (line.empty() || line.back() != '\n') {
    auto status = p->WaitOrKill(100);
    std::string how = "exited before its handshake";
    if (status.ok() && status->exited) how += base::Sprintf(" (exit status %d)", status->code);
    return base::Error::New("plugin " + options.path + " " + how);
  }
  auto hs_line = ParseHandshake(line);
  if (!hs_line.ok()) return hs_line.error();
  p->handshake_ = std::move(*hs_line);
  // Connect checks the server against the certificate from this line, so with mtls a line without
  // one cannot be used.
  if (options.mtls && p->handshake_.server_cert.empty()) {
    return base::Error::New("plugin did not enable TLS although the host asked for it");
  }
  return p;
}

void PluginProcess::ReadStdout() {
  char buf[4096];
  bool have_line = false;
  while (true) {
    auto n = base::os::ReadUnlessCancelled(child_->stdout_read(), *stop_reading_, buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    // Reading goes on after the handshake so that a full pipe never blocks the child; the bytes
    // are dropped.
    if (have_line) continue;  // nothing but the handshake line is expected here
    base::MutexLock lock(mu_);
    std::string_view chunk(buf, *n);
    // Only the part up to and including the line feed is kept: of "ab\ncd" the first 3 bytes are
    // appended.
    size_t nl = chunk.find('\n');
    // A line longer than any handshake is refused rather than buffered without bound.
    first_line_.append(chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1));
    if (nl != std::string_view::npos || first_line_.size() > 64 * 1024) {
      have_line = true;
      line_done_ = true;
      cv_.SignalAll();
    }
  }
  // Reached at end of output, on a read error or on cancellation. Setting line_done_ here too
  // wakes Start at once when the child ends without a line, instead of at the deadline.
  base::MutexLock lock(mu_);
  exited_ = true;
  line_done_ = true;
  cv_.SignalAll();
}

void ReadLines(const std::function<base::Result<size_t>(char* buf, size_t max)>& read,
               const std::function<void(std::string_view line)>& sink) {
  char buf[4096];
  // Carries an unfinished line over to the next read: "ab\nc" and then "d\n" give the lines "ab"
  // and "cd".
  std::string pending;
  while (true) {
    auto n = read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    pending.append(buf, *n);
    size_t from = 0;
    size_t nl;
    while ((nl = pending.find('\n', from)) != std::string::npos) {
      sink(std::string_view(pending).substr(from, nl - from));
      from = nl + 1;
    }
    // The views given to sink point into pending, which changes here, so a sink that keeps a line
    // must copy it.
    pending.erase(0, from);
    if (pending.size() > 1 << 20) {  // an endless line is passed on in pieces
      sink(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) sink(pending);
}

void PluginProcess::ReadStderr() {
  // A task's entry: nothing may escape it (a log sink out of memory ends
  // the copy, not the host).
  try {
    // The plug-in logs a line per runner call: after a short read the next
    // lines are given a moment to gather, so that one wake reads many.
    bool gather = false;
    ReadLines(
        [this, &gather](char* buf, size_t max) {
          if (gather) stop_reading_->WaitFor(kGatherMs);
          auto n = base::os::ReadUnlessCancelled(child_->stderr_read(), *stop_reading_, buf, max);
          // A read that fills the buffer suggests that more is ready, so the next follows without
          // a pause; after one of 100 bytes the reader waits first.
          gather = n.ok() && *n > 0 && *n < max;
          return n;
        },
        [this](std::string_view line) {
          // Without a callback the lines are still read, which keeps the pipe from filling.
          if (options_.log) options_.log(ClassifyLogLine(line));
        });
  } catch (...) {
  }
}

base::Result<std::unique_ptr<base::Stream>> PluginProcess::Connect() {
  // The last colon divides host from port, since an IPv6 host contains colons itself.
  size_t colon = handshake_.address.rfind(':');
  int port = 0;
  if (colon == std::string::npos || !ParseInt(std::string_view(handshake_.address).substr(colon + 1), port)) {
    return base::Error::New("bad plugin address: " + handshake_.address);
  }
  auto conn = base::os::ConnectTcp(handshake_.address.substr(0, colon), port);
  if (!conn.ok()) return conn.error();
  if (!options_.mtls) return std::move(*conn);
  auto pair = pluginserver::tls::KeyPair::Load(client_cert_pem_, client_key_pem_);
  if (!pair.ok()) return pair.error();
  pluginserver::tls::CertPool roots;
  // The pool is given just the certificate from the handshake line, which ties the connection to
  // the process that printed it.
  base::Error err = roots.AddDer(handshake_.server_cert);
  if (!err.ok()) return base::Error::New("error parsing server certificate: " + err.Text());
  auto config = pluginserver::tls::Config::Client(&*pair, roots, "localhost");
  if (!config.ok()) return config.error();
  std::unique_ptr<pluginserver::tls::TlsStream> tls = (*config)->Wrap(std::move(*conn));
  // Run here so that a TLS failure is reported by Connect and not by the first read or write.
  err = tls->Handshake();
  if (!err.ok()) return base::Error::New("TLS handshake with the plugin failed: " + err.Text());
  return std::unique_ptr<base::Stream>(std::move(tls));
}

base::Result<base::os::ExitStatus> PluginProcess::WaitOrKill(int timeout_ms) {
  auto status = child_->Wait(timeout_ms);
  if (status.ok()) return status;
  // The child may have ended since the wait gave up, so a failed kill is ignored; the second wait
  // collects the status.
  child_->Kill().Ignore();
  return child_->Wait(-1);
}

// Unlike WaitOrKill, leaves a child that is still running alone; a timeout and a failed wait both
// give nullopt.
std::optional<base::os::ExitStatus> PluginProcess::WaitFor(int timeout_ms) {
  auto status = child_->Wait(timeout_ms);
  if (status.ok()) return *status;
  return std::nullopt;
}

void PluginProcess::Kill() { child_->Kill().Ignore(); }

// Also runs on an object that Start gave up halfway, hence the checks for a child, a canceller and
// threads that may not exist.
PluginProcess::~PluginProcess() {
  if (child_) {
    // Ends the child's whole group: nothing it started keeps running.
    WaitOrKill(0).error().Ignore();
  }
  // What the child wrote before it ended is still read; then the readers
  // stop, even if something outside its group holds the pipes open.
  if (stop_reading_) stop_reading_->Cancel();
  // The readers use this object's members, and destroying a joinable std::thread would end the
  // host, so both are joined last.
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

}  // namespace host
