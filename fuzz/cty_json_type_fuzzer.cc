// Types in the JSON notation: a type that reads is written and must read
// back to the same type.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cty/json_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto t = cty::UnmarshalType(in);
  if (!t.ok()) return 0;
  auto json = cty::MarshalType(*t);
  if (!json.ok()) std::abort();
  auto again = cty::UnmarshalType(*json);
  if (!again.ok() || *again != *t) std::abort();
  return 0;
}
