// Fuzz target: the language server's input. The bytes are read as framed
// messages (handed out in reads of sizes the input's last byte chooses) and
// each body as a JSON-RPC message; whatever they are, the reader and the
// parser give messages or errors, and a refusal's answer is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "host/langserver/framing.h"
#include "host/langserver/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t chunk = size > 0 ? 1 + data[size - 1] % 16 : 1;
  size_t at = 0;
  host::langserver::MessageReader reader([&](char* buf, size_t max) -> base::Result<size_t> {
    size_t n = 0;
    while (n < max && n < chunk && at < size) buf[n++] = static_cast<char>(data[at++]);
    return n;
  });
  for (int i = 0; i < 64; ++i) {
    auto m = reader.Next();
    if (!m.ok()) break;
    if (m->body.size() > host::langserver::kMaxBodyBytes) std::abort();
    auto parsed = host::langserver::ParseIncoming(m->body);
    if (auto* r = std::get_if<host::langserver::Refusal>(&parsed)) {
      (void)host::langserver::ErrorBody(r->id, r->code, r->message);
    }
  }
  return 0;
}
