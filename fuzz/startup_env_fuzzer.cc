// Start-up input from the host: the environment values (protocol versions,
// port range), the client certificate PEM text and the base64 certificate
// field of the handshake line. The input is split at the first two NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "base/quote.h"
#include "pluginserver/server_env.h"
#include "pluginserver/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\0');
  std::string_view first = in.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view() : in.substr(a + 1);
  size_t b = rest.find('\0');
  std::string_view second = rest.substr(0, b);

  auto versions = pluginserver::ParseProtocolVersions(first);
  (void)versions;
  auto range = pluginserver::ParsePortRange(first, second);
  (void)range.ok();
  std::string quoted = base::GoQuote(in);
  std::string json;
  base::AppendJsonString(json, in);

  auto pool = pluginserver::tls::CertPool::FromPem(in);
  (void)pool.size();
  auto der = base::Base64Decode(first, base::Base64Padding::kRaw, /*strict=*/true);
  if (der.ok()) {
    // What decodes must encode back to the same text.
    if (base::Base64Encode(*der, base::Base64Padding::kRaw) != first) __builtin_trap();
    pluginserver::tls::CertPool roots;
    roots.AddDer(*der).Ignore();
  }
  return 0;
}
