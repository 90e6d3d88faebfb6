// Fuzz target: baseline files. The input is a baseline's text; one that is
// read must have been read whole (no NUL byte, nothing may follow it), must
// write back to a text that reads as the same findings (sorted), and must
// match itself whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/report/baseline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<host::Baseline> read = host::ParseBaseline(text, "fuzz.json");
  if (!read.ok()) {
    if (read.error().Text().empty()) std::abort();
    return 0;
  }
  if (text.find('\0') != std::string_view::npos) std::abort();
  for (std::string_view tail : {std::string_view("\0", 1), std::string_view("x")}) {
    std::string more(text);
    more += tail;
    if (host::ParseBaseline(more, "more.json").ok()) std::abort();
  }
  std::vector<host::BaselineEntry> findings = read->findings;
  base::Result<host::Baseline> again = host::ParseBaseline(host::BaselineText(findings, read->tool_version), "again.json");
  std::sort(findings.begin(), findings.end());
  if (!again.ok() || again->findings != findings || again->tool_version != read->tool_version) std::abort();
  host::BaselineMatch m = host::MatchBaseline(read->findings, findings);
  if (!m.absent.empty() || std::count(m.unchanged.begin(), m.unchanged.end(), false) != 0) std::abort();
  return 0;
}
