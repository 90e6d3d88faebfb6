// Fuzz target: the record of installed modules. Whatever the bytes, the
// reader gives entries or an error; an entry read has its key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/config/module_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto m = host::ParseModuleManifest(bytes);
  if (m.ok()) {
    for (const auto& [key, entry] : m->modules) {
      if (key != entry.key) std::abort();
    }
  } else if (m.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
