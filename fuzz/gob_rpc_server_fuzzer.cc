// The RPC server's request loop on a stream a peer controls: the input is
// what the peer sends, then the end of the stream. Replies are dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pluginserver/rpc.h"

namespace {

namespace gob = pluginserver::gob;

class InputStream final : public base::Stream {
 public:
  explicit InputStream(std::string_view input) : input_(input) {}
  // Copies at most `max` bytes and drops them from the front of the view, so a 5-byte input read
  // with `max` 3 gives 3, then 2, then 0 for the end of the stream.
  base::Result<size_t> Read(char* buf, size_t max) override {
    size_t n = std::min(max, input_.size());
    std::memcpy(buf, input_.data(), n);
    input_.remove_prefix(n);
    return n;
  }
  // Reports success, so a reply that cannot be delivered is never what ends the loop.
  base::Error Write(std::string_view) override { return base::Error(); }
  base::Error Close() override { return base::Error(); }

 private:
  // Borrows the fuzzer's buffer without copying, so a stream must not outlive the call that made
  // it.
  std::string_view input_;
};

// Argument of `Plugin.ApplyConfig`: an optional map, a flag and raw bytes, so that one call covers
// differently shaped fields.
struct Config {
  std::optional<std::map<std::string, std::string>> Rules;
  bool DisabledByDefault = false;
  std::vector<uint8_t> BodyBytes;
};
GOB_RECORD(Config, Rules, DisabledByDefault, BodyBytes)

pluginserver::RpcServer* MakeServer() {
  auto* s = new pluginserver::RpcServer();
  s->Register<bool, gob::EmptyStruct>("Control.Ping", [](const bool&, gob::EmptyStruct*) { return base::Error(); })
      .Ignore();
  s->Register<std::string, uint32_t>("Dispenser.Dispense", [](const std::string& name, uint32_t* id) {
     // The error repeats the name received, so text chosen by the peer also reaches the error
     // path.
     if (name != "ruleset") return base::Error::New("unknown plugin type: " + name);
     *id = 1;
     return base::Error();
   }).Ignore();
  s->Register<gob::Interface, std::vector<std::string>>("Plugin.RuleNames",
                                                        [](const gob::Interface&, std::vector<std::string>* r) {
                                                          *r = {"a", "b"};
                                                          return base::Error();
                                                        })
      .Ignore();
  // Fails whatever the configuration holds, leaving the result unset.
  s->Register<Config, gob::Interface>("Plugin.ApplyConfig", [](const Config&, gob::Interface*) {
     return base::Error::New("not applied");
   }).Ignore();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the process; the handlers hold no state that could carry
  // over between inputs.
  static pluginserver::RpcServer* server = MakeServer();
  InputStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  server->ServeStream(stream);
  return 0;
}
