// Fuzz target: arbitrary bytes as a native-syntax body, expression and
// template, each read back through the common interface.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hcl_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const hcl::Pos start{3, 9, 40};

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
