// Fuzz target: the record of installed modules. Whatever the bytes, the
// reader gives entries or an error; an entry read has its key. The fields
// read are also compared as a call's source and version constraint would
// be (a source is always the same as itself).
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
      if (!host::SameSource(entry.source, entry.source)) std::abort();
      (void)host::SameSource(entry.key, entry.source);
      (void)host::SameSource(entry.dir, entry.source);
      (void)host::SatisfiesVersion(entry.key, entry.version);
    }
  } else if (m.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
