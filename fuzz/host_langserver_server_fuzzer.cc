// Fuzz target: the language server's handling of messages. After an
// initialize (from a client that takes file watchers relative to a
// directory, with two workspace folders, one within the other), each part
// of the input (parts are split at NUL bytes) is one message body, framed
// and handed to the server as its input, which then ends. Whatever the
// bodies hold (fields of any type, documents opened, changed, checked and
// closed under several spellings, folders added and removed, quick fixes
// asked for), the server answers and ends with the input: nothing thrown,
// nothing read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/cli/options.h"
#include "host/langserver/framing.h"
#include "host/langserver/server.h"

namespace {

struct Input {
  std::string bytes;
  size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = std::make_shared<Input>();
  input->bytes = host::langserver::Frame(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":)"
      R"({"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true,"relativePatternSupport":true}}},)"
      R"("workspaceFolders":[{"uri":"file:///nonexistent-ostrel-fuzz/","name":"w"},)"
      R"({"uri":"file:///nonexistent-ostrel-fuzz/a","name":"a"}]}})");
  input->bytes += host::langserver::Frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  for (size_t from = 0; from <= all.size();) {
    size_t nul = all.find('\0', from);
    if (nul == std::string_view::npos) nul = all.size();
    input->bytes += host::langserver::Frame(all.substr(from, nul - from));
    from = nul + 1;
  }
#ifdef _WIN32
  static std::FILE* const log = std::fopen("NUL", "w");
#else
  static std::FILE* const log = std::fopen("/dev/null", "w");
#endif
  const host::Options options;
  // The input is read in small pieces, so that messages come in several
  // batches; it may outlive the call if the server ends first ("exit").
  host::langserver::Serve(
      options,
      [input](char* buf, size_t max) -> base::Result<size_t> {
        const size_t n = std::min({max, size_t{512}, input->bytes.size() - input->at});
        input->bytes.copy(buf, n, input->at);
        input->at += n;
        return n;
      },
      [](std::string_view bytes) {
        if (bytes.empty()) std::abort();  // every message has its header
        return true;
      },
      log != nullptr ? log : stderr);
  return 0;
}
