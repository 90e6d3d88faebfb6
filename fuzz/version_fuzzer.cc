// Version and constraint texts. A version that parses must read back from
// its canonical form as an equal version, and is checked against the input
// read as constraints.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "version/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = version::NewVersion(in);
  auto cs = version::NewConstraint(in);
  if (v.ok()) {
    auto again = version::NewVersion(v->String());
    if (!again.ok() || again->Compare(*v) != 0) std::abort();
    if (cs.ok()) (void)version::Check(*cs, *v);
  }
  return 0;
}
