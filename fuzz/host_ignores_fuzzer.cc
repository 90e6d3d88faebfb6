// Fuzz target: ignore comments. The input is a native-syntax file; every
// line of it is then offered an issue of a rule named by the line's first
// word, and the reports of unused and malformed ignores are made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/config/ignores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  host::Ignores ig;
  ig.AddFile("f.tf", src);
  int64_t line = 1;
  for (size_t at = 0; at <= src.size() && line < 4096; ++line) {
    size_t nl = src.find('\n', at);
    if (nl == std::string_view::npos) nl = src.size();
    std::string_view text = src.substr(at, nl - at);
    size_t end = text.find_first_of(" ,\t");
    host::Issue issue;
    issue.RuleName = std::string(text.substr(0, end == std::string_view::npos ? text.size() : end));
    issue.Range = hcl::Range{"f.tf", {line, 1, static_cast<int64_t>(at)}, {line, 2, static_cast<int64_t>(at)}};
    ig.Silences(issue);
    at = nl + 1;
  }
  (void)ig.Unused();
  return 0;
}
