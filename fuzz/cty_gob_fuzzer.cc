// The gob form of values and types as the host sends it (the nested stream
// of a value or a type). A value that reads is written and must read back
// to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ctygob/gob_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  cty::GobType t;
  if (t.GobDecode(in).ok()) {
    auto bytes = t.GobEncode();
    cty::GobType back;
    if (!bytes.ok() || !back.GobDecode(*bytes).ok() || back.type != t.type) std::abort();
  }
  cty::GobValue v;
  if (v.GobDecode(in).ok()) {
    auto bytes = v.GobEncode();
    cty::GobValue back;
    if (!bytes.ok() || !back.GobDecode(*bytes).ok() || !cty::RawEquals(back.value, v.value)) std::abort();
  }
  return 0;
}
