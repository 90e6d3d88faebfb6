// The runner client's decoders on answers a host controls: the input's
// first byte picks the response record, the rest is a record stream whose
// values are decoded in turn and handed to the decoders that the runner
// client uses (fragment re-parsing, configuration decoding, expression
// cutting). Nothing may crash, hang or leak; a decoder either fails with an
// error or gives a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pluginserver/gob.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/client/encode.h"
#include "sdk/ostrel/client/wire.h"

namespace {

namespace gob = pluginserver::gob;

void RegisterOnce() {
  static const bool registered = [] {
    if (!client::RegisterWireTypes().ok()) std::abort();
    return true;
  }();
  (void)registered;
}

// A decoder's result is a value or a failure, never both or neither.
template <class T>
void Check(const client::Decoded<T>& d, bool absent_allowed = false) {
  if (d.failed() && d.value.has_value()) std::abort();
  if (!d.failed() && !d.value.has_value() && !absent_allowed) std::abort();
}

std::string_view View(const std::vector<uint8_t>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

void Attributes(const client::AttributesResponse& resp) {
  for (const auto& a : resp.Attributes) {
    auto d = client::decodeAttribute(a);
    Check(d);
    if (d.value) client::encodeExpr(View(a.Expr), d.value->Expr);
  }
}

void Blocks(const client::BlocksResponse& resp) {
  for (const auto& b : resp.Blocks) Check(client::decodeBlock(b));
}

void Resources(const client::ResourcesResponse& resp) {
  for (const auto& r : resp.Resources) {
    auto d = client::decodeResource(r);
    Check(d);
    if (d.value && d.value->Count) client::encodeExpr(View(r.Count), *d.value->Count);
  }
}

void ModuleCalls(const client::ModuleCallsResponse& resp) {
  for (const auto& m : resp.ModuleCalls) Check(client::decodeModuleCall(m));
}

void Config(const client::ConfigResponse& resp) {
  Check(client::decodeConfig(resp.Config ? &*resp.Config : nullptr));
}

void Lookups(const client::RootProviderResponse& resp) {
  Check(client::decodeProvider(resp.Provider ? &*resp.Provider : nullptr), true);
}

template <class T>
base::Error DecodeInto(gob::Decoder& dec, void (*use)(const T&)) {
  T value;
  base::Error err = dec.Decode(&value);
  if (err.ok()) use(value);
  return err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterOnce();
  if (size == 0) return 0;
  const uint8_t kind = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto in = gob::NewStringReader(input);
  gob::Decoder dec(in.get());
  for (int i = 0; i < 16; ++i) {
    base::Error err;
    switch (kind % 6) {
      case 0: err = DecodeInto<client::AttributesResponse>(dec, Attributes); break;
      case 1: err = DecodeInto<client::ResourcesResponse>(dec, Resources); break;
      case 2: err = DecodeInto<client::ConfigResponse>(dec, Config); break;
      case 3: err = DecodeInto<client::BlocksResponse>(dec, Blocks); break;
      case 4: err = DecodeInto<client::ModuleCallsResponse>(dec, ModuleCalls); break;
      default: err = DecodeInto<client::RootProviderResponse>(dec, Lookups); break;
    }
    if (!err.ok()) break;
  }
  return 0;
}
