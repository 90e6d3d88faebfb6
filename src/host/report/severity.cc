/*
 * Maps severity words, in any ASCII letter case, to the names, ranks and levels that reports use;
 * words it does not list rank and level as errors.
 */
#include "host/report/severity.h"

#include "base/strings.h"

namespace host {

std::string SeverityName(std::string_view severity) {
  const std::string s = base::AsciiLower(severity);
  if (s == "error") return "Error";
  if (s == "warning") return "Warning";
  if (s == "notice") return "Notice";
  return "";
}

std::string SeverityKeyword(std::string_view severity) { return base::AsciiLower(severity); }

int SeverityRank(std::string_view severity) {
  const std::string s = SeverityName(severity);
  if (s == "Notice") return 0;
  if (s == "Warning") return 1;
  // SeverityName's empty answer ends here too, so "fatal" ranks 2, as "ERROR" does.
  return 2;
}

std::string SeverityLevel(std::string_view severity) {
  const std::string s = base::AsciiLower(severity);
  if (s == "warning") return "warning";
  if (s == "notice" || s == "info") return "note";
  return "error";
}

}  // namespace host
