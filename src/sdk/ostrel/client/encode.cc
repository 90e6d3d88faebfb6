/*
 * Cuts an expression's source out of its file and copies a rule's answers into a record.
 */
#include "sdk/ostrel/client/encode.h"

#include <algorithm>

namespace client {

std::pair<std::vector<uint8_t>, hcl::Range> encodeExpr(std::string_view file, const hcl::Expression& expr) {
  hcl::Range range = expr.Range();
  const int64_t size = static_cast<int64_t>(file.size());
  int64_t from = std::clamp<int64_t>(range.Start.Byte, 0, size);
  int64_t to = std::clamp<int64_t>(range.End.Byte, 0, size);
  // In a 100-byte file, a range of 90 to 120 gives 10 bytes; 120 to 130 clamps to 100 and 100,
  // giving none.
  if (to < from) to = from;
  std::vector<uint8_t> bytes(file.begin() + from, file.begin() + to);
  return {std::move(bytes), std::move(range)};
}

Rule encodeRule(const ostrel::Rule& rule) {
  Rule out;
  out.Data.Name = rule.Name();
  out.Data.Enabled = rule.Enabled();
  out.Data.Severity = rule.Severity();
  out.Data.Link = rule.Link();
  return out;
}

}  // namespace client
