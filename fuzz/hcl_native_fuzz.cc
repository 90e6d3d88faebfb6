// Fuzz target: arbitrary bytes as a native-syntax body, expression and
// template, each read back through the common interface; every token
// position, kept as a tree keeps it, reads back exactly, and the tokens a
// parse scans (with their positions coded as they are scanned) are the
// scanner's tokens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hcl/native_scanner.h"
#include "hcl/span.h"
#include "hcl_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const hcl::Pos start{3, 9, 40};

  if (size < (size_t{1} << 20)) {
    hcl::Positions positions(src, start);
    for (const hcl::syntax::Token& t : hcl::syntax::Scan(src, start, hcl::syntax::ScanMode::kNormal)) {
      for (hcl::Pos p : {hcl::Pos(t.start), hcl::Pos(t.finish)}) {
        if (positions.Decode(positions.Encode(p)) != p) std::abort();
      }
    }
    for (auto mode : {hcl::syntax::ScanMode::kNormal, hcl::syntax::ScanMode::kTemplate}) {
      hcl::Positions coded_positions(src, start);
      hcl::syntax::Scanner coded(src, start, mode, coded_positions);
      hcl::syntax::CodedToken batch[64];
      size_t got = 0, k = 0;
      for (const hcl::syntax::Token& t : hcl::syntax::Scan(src, start, mode)) {
        if (k == got) {
          got = coded.Fill(batch, 64);
          k = 0;
          if (got == 0) std::abort();
        }
        const hcl::syntax::CodedToken& c = batch[k++];
        if (c.type != t.type || c.begin != t.begin || c.end != t.end ||
            coded_positions.Decode(c.start) != hcl::Pos(t.start) ||
            coded_positions.Decode(c.finish) != hcl::Pos(t.finish)) {
          std::abort();
        }
      }
      if (k != got || coded.Fill(batch, 64) != 0) std::abort();
    }
  }

  hcl::ParsedFile f = hcl::ParseConfig(src, "main.tf", start);
  hclfuzz::CheckDiags(f.diags, start, size);
  hclfuzz::ExerciseBody(f.file.Body, start, size, 0);

  hcl::ParsedExpression e = hcl::ParseExpression(src, "main.tf", start);
  hclfuzz::CheckDiags(e.diags, start, size);
  hclfuzz::Exercise(e.expr, start, size);

  hcl::ParsedExpression t = hcl::ParseTemplate(src, "main.tf", start);
  hclfuzz::CheckDiags(t.diags, start, size);
  hclfuzz::Exercise(t.expr, start, size);
  return 0;
}
