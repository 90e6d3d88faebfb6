// The system's one structured error record. The host reports evaluation
// problems with it, and the runner raises "E:TypeMismatch" with it; its
// Level decides whether a rule skips an attribute (see EnsureNoError).
#ifndef OSTREL_SDK_OSTREL_ERRORS_H_
#define OSTREL_SDK_OSTREL_ERRORS_H_

#include <functional>
#include <string>

#include "base/error.h"

namespace ostrel {

inline constexpr char kErrorLevel[] = "Error";
inline constexpr char kWarningLevel[] = "Warning";

struct Error final : base::ErrorInfo {
  std::string Code;     // e.g. "E:TypeMismatch"
  std::string Level;    // "Error" or "Warning"
  std::string Message;  // may be empty
  base::Error Cause;    // may be absent

  // "Message; cause" when both are present, the cause's text alone when
  // the message is empty, else the message. Code and Level never show.
  std::string Text() const override;
};

// Builds an error value carrying an Error record.
base::Error MakeError(std::string code, std::string level, std::string message,
                      base::Error cause = {});

// The filter between evaluation and judgement in a rule:
// - no error: runs `proc` and returns its result;
// - an Error record of level "Warning": success, `proc` does not run;
// - an Error record of any other level (exactly "Error", or one this
//   system does not know): that error, `proc` does not run, so the rule's
//   check ends with it;
// - any other error: returned unchanged.
base::Error EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc);

}  // namespace ostrel

#endif  // OSTREL_SDK_OSTREL_ERRORS_H_
