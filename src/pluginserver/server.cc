#include "pluginserver/server.h"

#include <algorithm>
#include <thread>

#include "base/base64.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/thread.h"
#include "pluginserver/jsonlog.h"
#include "pluginserver/server_env.h"
#include "pluginserver/tls.h"

namespace pluginserver {
namespace {

namespace os = base::os;

constexpr int kCertificateFailureStatus = 2;

// State that serving tasks may still use while the process ends; made once
// and never freed.
struct ProcessState {
  std::shared_ptr<JsonLogger> logger;
  DoneSignal done;
  os::Pipe stdout_pipe;
  os::Pipe stderr_pipe;
  os::Handle original_stdout = os::kInvalidHandle;
  ServeContext context;
};

std::string Env(std::string_view name) { return os::LookupEnv(name).value_or(""); }

// Sets up automatic TLS; gives the server settings and the certificate
// field of the handshake line. Ends the process when the certificate cannot
// be made or loaded.
std::pair<std::shared_ptr<const tls::Config>, std::string> SetUpAutomaticTls(
    JsonLogger& logger, const std::string& client_cert) {
  logger.Log(LogLevel::kInfo, "configuring server automatic mTLS");
  tls::CertPool pool = tls::CertPool::FromPem(client_cert);
  if (pool.size() == 0) {
    logger.Log(LogLevel::kError, "client cert provided but failed to parse", {{"cert", client_cert}});
  }
  base::Result<tls::CertificatePem> generated = tls::GenerateCertificate();
  if (!generated.ok()) {
    logger.Log(LogLevel::kError, "failed to generate client certificate", {{"error", generated.error()}});
    os::Exit(kCertificateFailureStatus);
  }
  base::Result<tls::KeyPair> pair = tls::KeyPair::Load(generated->cert, generated->key);
  if (!pair.ok()) {
    logger.Log(LogLevel::kError, "failed to parse client certificate", {{"error", pair.error()}});
    os::Exit(kCertificateFailureStatus);
  }
  base::Result<std::shared_ptr<const tls::Config>> config = tls::Config::Server(*pair, pool);
  if (!config.ok()) {
    logger.Log(LogLevel::kError, "failed to parse client certificate", {{"error", config.error()}});
    os::Exit(kCertificateFailureStatus);
  }
  return {*config, base::Base64Encode(pair->LeafDer(), base::Base64Padding::kRaw)};
}

[[noreturn]] void FailPreparing(const base::Error& err) {
  os::WriteAll(os::StandardError(), base::Sprintf("Error preparing plugin: %s\n", err.Text().c_str()))
      .Ignore();
  os::Exit(1);
}

}  // namespace

Negotiated NegotiateProtocolVersion(const ServerConfig& config,
                                    const std::vector<std::int64_t>& host_versions) {
  std::vector<std::int64_t> host = host_versions;
  std::sort(host.rbegin(), host.rend());
  // The plug-in offers one version; the loop keeps the general rule.
  const unsigned ours[] = {config.Handshake.AppProtocolVersion};
  Negotiated result;
  for (unsigned v : ours) {
    result = Negotiated{v, &config.Plugins};
    if (std::find(host.begin(), host.end(), static_cast<std::int64_t>(v)) != host.end()) break;
  }
  return result;
}

base::Result<std::unique_ptr<Listener>> OpenListener(std::string_view min_port,
                                                     std::string_view max_port) {
  base::Result<PortRange> range = ParsePortRange(min_port, max_port);
  if (!range.ok()) return range.error();
  // Ports outside 0..65535 can never be bound; skip them without trying.
  std::int64_t first = std::max<std::int64_t>(range->min, 0);
  std::int64_t last = std::min<std::int64_t>(range->max, 65535);
  for (std::int64_t port = first; port <= last; ++port) {
    auto tcp = os::TcpListener::Listen("127.0.0.1", static_cast<int>(port));
    if (tcp.ok()) return NewTcpListener(std::move(*tcp));
  }
  return base::Error::New("Couldn't bind plugin TCP listener");
}

std::string HandshakeLine(unsigned app_version, std::string_view network,
                          std::string_view address, std::string_view server_cert) {
  return base::Sprintf("%d|%d|%.*s|%.*s|%s|%.*s\n", kCoreProtocolVersion, static_cast<int>(app_version),
                       static_cast<int>(network.size()), network.data(),
                       static_cast<int>(address.size()), address.data(), "netrpc",
                       static_cast<int>(server_cert.size()), server_cert.data());
}

void RunServer(const ServerConfig& config, const ConnectionServe& serve) {
  // Only a host that knows the cookie starts the plug-in.
  if (Env(config.Handshake.CookieKey) != config.Handshake.CookieValue) {
    os::WriteAll(os::StandardError(), kNotPluginNotice).Ignore();
    os::Exit(1);
  }
  os::IgnoreBrokenPipes();

  // The protocol version both sides speak.
  ProtocolVersions offered = ParseProtocolVersions(Env("PLUGIN_PROTOCOL_VERSIONS"));
  if (!offered.complaints.empty()) os::WriteAll(os::StandardError(), offered.complaints).Ignore();
  Negotiated negotiated = NegotiateProtocolVersion(config, offered.versions);

  // The structured logger, on the standard error the process started with.
  static ProcessState* state = new ProcessState();
  base::CaptureLogOutput();
  os::Handle log_handle = os::DuplicateHandle(os::StandardError());
  state->logger = std::make_shared<JsonLogger>(log_handle != os::kInvalidHandle ? log_handle
                                                                                : os::StandardError());
  JsonLogger& logger = *state->logger;

  // The listener, on a port in the host's range.
  std::string min_port = Env("PLUGIN_MIN_PORT");
  std::string max_port = Env("PLUGIN_MAX_PORT");
  base::Result<std::unique_ptr<Listener>> opened = OpenListener(min_port, max_port);
  if (!opened.ok()) {
    logger.Log(LogLevel::kError, "plugin init error", {{"error", opened.error()}});
    return;
  }
  std::unique_ptr<Listener> listener = std::move(*opened);

  // Automatic mutual TLS when the host sends its certificate.
  std::shared_ptr<const tls::Config> tls_config;
  std::string server_cert;
  std::string client_cert = Env("PLUGIN_CLIENT_CERT");
  if (!client_cert.empty()) {
    std::tie(tls_config, server_cert) = SetUpAutomaticTls(logger, client_cert);
  }

  // The pipes that will carry the program's standard output and error
  // (the quit signal lives in `state`).
  base::Result<os::Pipe> out = os::NewPipe();
  if (!out.ok()) FailPreparing(out.error());
  base::Result<os::Pipe> err = os::NewPipe();
  if (!err.ok()) FailPreparing(err.error());
  state->stdout_pipe = *out;
  state->stderr_pipe = *err;

  // What the connection layer gets.
  if (tls_config) listener = tls::NewTlsListener(std::move(listener), tls_config);
  state->context = ServeContext{negotiated.plugins, state->stdout_pipe.read, state->stderr_pipe.read,
                                &state->done};
  const ServeContext& context = state->context;

  // Interrupts are counted and ignored. The handler is in place before
  // the handshake line, so that none can end the process once the host may
  // act on it; the thread that counts them (an interrupt that comes first
  // waits for it in the handler's pipe) starts after the line.
  const bool interrupts_caught = os::CatchInterrupts().ok();

  // Announce the address on the standard output: the handshake line.
  logger.Log(LogLevel::kDebug, "plugin address",
             {{"network", listener->Network()}, {"address", listener->Address()}});
  os::WriteAll(os::StandardOutput(),
               HandshakeLine(negotiated.version, listener->Network(), listener->Address(), server_cert))
      .Ignore();
  if (interrupts_caught) {
    // Without this task interrupts are still caught and ignored, only not logged.
    base::Result<std::thread> counter = base::StartThread([logger = state->logger] {
      std::int64_t count = 0;
      for (;;) {
        os::WaitForInterrupt();
        ++count;
        logger->Log(LogLevel::kTrace, "plugin received interrupt signal, ignoring", {{"count", count}});
      }
    });
    if (counter.ok()) counter->detach();
  }

  // Divert the program's standard output and error. The handles the
  // process started with stay open: the loggers hold duplicates of the
  // standard error, and `original_stdout` keeps the host's pipe open.
  state->original_stdout = os::DuplicateHandle(os::StandardOutput());
  base::Error diverted = os::DivertStandardOutput(state->stdout_pipe.write);
  if (diverted.ok()) diverted = os::DivertStandardError(state->stderr_pipe.write);
  if (!diverted.ok()) FailPreparing(diverted);
  os::CloseHandle(state->stdout_pipe.write);
  os::CloseHandle(state->stderr_pipe.write);
  state->stdout_pipe.write = state->stderr_pipe.write = os::kInvalidHandle;

  // Serve connections.
  base::Result<std::thread> accept_task =
      base::StartThread([&serve, &listener, &context] { serve(*listener, context); });
  if (!accept_task.ok()) FailPreparing(accept_task.error());

  // Until the host quits.
  state->done.Wait();
  listener->Close();
  accept_task->join();
}

}  // namespace pluginserver
