// Fuzz target: the reports over any source text. The input's first 16
// bytes place four findings (start and end, each a byte offset into the
// text modulo its size plus one), the rest is the text of one file. The
// source index must answer at every byte what reading the line from its
// start gives; the default format, SARIF and the page must be valid UTF-8
// (SARIF a JSON document), and each finding must cost the default format
// a bounded number of bytes, however long its line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "host/report/report.h"
#include "host/report/source_index.h"

namespace {

constexpr size_t kFindings = 4;
constexpr size_t kPlaceBytes = 4 * kFindings;

void CheckIndex(std::string_view text) {
  const host::SourceIndex index(text);
  size_t line = 0, chars = 0, next = 0;  // next: the first byte of the line's next character
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at > 0 && text[at - 1] == '\n') line = next = at, chars = 0;
    if (index.LineStart(at) != line) std::abort();
    const size_t cluster = index.ClusterStartBefore(at);
    if (cluster < line || cluster > at) std::abort();
    if (at != next) continue;
    if (index.CodePointsBefore(at) != chars) std::abort();
    if (at < text.size() && text[at] != '\n') {
      next += std::max<size_t>(1, base::utf8::DecodeRune(text.substr(at)).width);
      ++chars;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPlaceBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + kPlaceBytes, size - kPlaceBytes);
  CheckIndex(text);
  host::ReportInput in;
  in.sources["f.tf"] = text;
  in.working_directory = "/w";
  for (size_t k = 0; k < kFindings; ++k) {
    auto place = [&](size_t at) {
      return static_cast<int64_t>((data[at] | (data[at + 1] << 8)) % (text.size() + 1));
    };
    const int64_t from = place(4 * k), to = place(4 * k + 2);
    in.issues.push_back(host::Issue{"r", true, "Error", "", "m", hcl::Range{"f.tf", {1, 1, from}, {1, 2, to}}, ""});
  }
  in.errors.push_back(host::LintError{"e", "", in.issues[0].Range, false});
  const std::string def = host::RenderReport(host::Format::kDefault, in);
  if (!base::utf8::Valid(def) || def.size() > (kFindings + 1) * 16 * 1024) std::abort();
  const std::string page = host::RenderReport(host::Format::kHTML, in);
  if (!base::utf8::Valid(page)) std::abort();
  if (nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, in), nullptr, false).is_discarded()) std::abort();
  return 0;
}
