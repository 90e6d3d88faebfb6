// MessagePack values against a type. Input: a type in the JSON notation, a
// line feed, then the MessagePack bytes (no line feed: the bytes are read
// against the dynamic pseudo-type). A value that reads is written back and
// read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cty/json_type.h"
#include "cty/msgpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  cty::Type type = cty::Type::Dynamic();
  size_t nl = in.find('\n');
  if (nl != std::string_view::npos) {
    auto t = cty::UnmarshalType(in.substr(0, nl));
    if (t.ok()) type = *t;
    in = in.substr(nl + 1);
  }
  auto v = cty::UnmarshalMsgpack(in, type);
  if (!v.ok()) return 0;
  auto bytes = cty::MarshalMsgpack(*v, cty::Type::Dynamic());
  if (!bytes.ok()) return 0;  // e.g. the nil type cannot be written
  auto again = cty::UnmarshalMsgpack(*bytes, cty::Type::Dynamic());
  if (!again.ok()) std::abort();
  (void)v->GoString();
  return 0;
}
