/*
 * Renders source ranges and diagnostics as one-line text and turns a diagnostic list into an error
 * value, which is a success when no entry has error severity.
 */
#include "hcl/diagnostics.h"

#include "base/strings.h"

namespace hcl {

// A range within one line prints as a.hcl:2,5-9 and a longer one as a.hcl:2,5-4,1, with the end
// line before the end column.
std::string Range::String() const {
  if (Start.Line == End.Line) {
    return base::Sprintf("%s:%lld,%lld-%lld", Filename.c_str(), static_cast<long long>(Start.Line),
                         static_cast<long long>(Start.Column), static_cast<long long>(End.Column));
  }
  return base::Sprintf("%s:%lld,%lld-%lld,%lld", Filename.c_str(),
                       static_cast<long long>(Start.Line), static_cast<long long>(Start.Column),
                       static_cast<long long>(End.Line), static_cast<long long>(End.Column));
}

std::string Diagnostic::Error() const {
  std::string range = Subject ? Subject->String() : std::string("<nil>");
  return range + ": " + Summary + "; " + Detail;
}

bool Diagnostics::HasErrors() const {
  for (const auto& d : list_) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

std::string Diagnostics::Error() const {
  if (list_.empty()) return "no diagnostics";
  if (list_.size() == 1) return list_[0].Error();
  // Three entries give the first one's text and ", and 2 other diagnostic(s)".
  return list_[0].Error() + base::Sprintf(", and %zu other diagnostic(s)", list_.size() - 1);
}

base::Error Diagnostics::ToError() const {
  if (!HasErrors()) return base::Error();
  return base::Error::From(*this);
}

}  // namespace hcl
