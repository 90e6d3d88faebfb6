// Severities, in one place: the names findings carry, the words users
// write and read, their order, and the levels other tools' formats use.
#ifndef OSTREL_HOST_REPORT_SEVERITY_H_
#define OSTREL_HOST_REPORT_SEVERITY_H_

#include <string>
#include <string_view>

namespace host {

// "Error", "Warning" or "Notice" for a severity written in any letter
// case; empty for anything else.
std::string SeverityName(std::string_view severity);

// The severity as users write it and the JSON formats show it: lower case.
std::string SeverityKeyword(std::string_view severity);

// Notice 0, Warning 1, Error 2; severities this front end does not know
// rank as errors.
int SeverityRank(std::string_view severity);

// "error", "warning" or "note": a severity as SARIF and checkstyle name it.
std::string SeverityLevel(std::string_view severity);

}  // namespace host

#endif  // OSTREL_HOST_REPORT_SEVERITY_H_
