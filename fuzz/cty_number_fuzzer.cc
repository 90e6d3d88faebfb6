// Numbers in text form. The input is split at the first blank into two
// numbers; each that parses is printed and must read back to itself (within
// the range printed exactly), and the two are put through every operation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cty/bigfloat.h"

namespace {

void RoundTrip(const cty::BigFloat& f) {
  if (f.IsFinite() && (f.exp() > 65536 || f.exp() < -65536)) return;
  auto back = cty::BigFloat::Parse(f.Text(), f.prec() == 0 ? 64 : f.prec());
  if (!back.ok() || back->Cmp(f) != 0) std::abort();
  (void)f.GText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t sp = in.find(' ');
  auto a = cty::BigFloat::Parse(in.substr(0, sp));
  if (a.ok()) RoundTrip(*a);
  if (sp == std::string_view::npos || !a.ok()) return 0;
  auto b = cty::BigFloat::Parse(in.substr(sp + 1));
  if (!b.ok()) return 0;
  RoundTrip(*b);
  for (auto r : {cty::BigFloat::Add(*a, *b), cty::BigFloat::Sub(*a, *b), cty::BigFloat::Mul(*a, *b),
                 cty::BigFloat::Quo(*a, *b)}) {
    if (r.ok()) RoundTrip(*r);
  }
  (void)a->ToDouble();
  (void)a->ToInt64();
  (void)a->Trunc();
  return 0;
}
