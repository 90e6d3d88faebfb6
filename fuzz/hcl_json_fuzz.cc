// Fuzz target: arbitrary bytes as a JSON-syntax body and expression, read
// back through the common interface.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hcl_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const hcl::Pos start{1, 1, 0};

  hcl::ParsedFile f = hcl::ParseJSON(src, "main.tf.json", start);
  hclfuzz::CheckDiags(f.diags, start, size, 1);
  hclfuzz::ExerciseBody(f.file.Body, start, size, 0);

  hcl::ParsedExpression e = hcl::ParseJSONExpression(src, "main.tf.json", start);
  hclfuzz::CheckDiags(e.diags, start, size, 1);
  hclfuzz::Exercise(e.expr, start, size);
  return 0;
}
