// Diagnostics: the ordered problems that parsing and decoding report. A list
// with an error-severity entry is returned as an error value whose text is
// that of Diagnostics::Error().
#ifndef OSTREL_HCL_DIAGNOSTICS_H_
#define OSTREL_HCL_DIAGNOSTICS_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hcl/pos.h"

namespace hcl {

enum class Severity { kInvalid, kError, kWarning };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string Summary;
  std::string Detail;
  std::optional<Range> Subject;  // where the problem is
  std::optional<Range> Context;  // the construct around it, when there is one

  // "<range>: <summary>; <detail>", with "<nil>" for a missing subject.
  std::string Error() const;
};

class Diagnostics final : public base::ErrorInfo {
 public:
  Diagnostics() = default;
  Diagnostics(std::initializer_list<Diagnostic> list) : list_(list) {}

  bool HasErrors() const;
  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  const Diagnostic& operator[](size_t i) const { return list_[i]; }
  std::vector<Diagnostic>::const_iterator begin() const { return list_.begin(); }
  std::vector<Diagnostic>::const_iterator end() const { return list_.end(); }
  const std::vector<Diagnostic>& list() const { return list_; }

  void Append(Diagnostic d) { list_.push_back(std::move(d)); }
  void Extend(const Diagnostics& other) { list_.insert(list_.end(), other.begin(), other.end()); }

  // "no diagnostics"; the first diagnostic's text; or that text followed by
  // ", and %d other diagnostic(s)".
  std::string Error() const;
  std::string Text() const override { return Error(); }

  // The list as an error value; success when it has no errors.
  base::Error ToError() const;

 private:
  std::vector<Diagnostic> list_;
};

}  // namespace hcl

#endif  // OSTREL_HCL_DIAGNOSTICS_H_
