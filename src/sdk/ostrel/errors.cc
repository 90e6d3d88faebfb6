/*
 * Renders and builds the structured error record, and filters evaluation errors by its level
 * before a rule judges a value.
 */
#include "sdk/ostrel/errors.h"

namespace ostrel {

std::string Error::Text() const {
  // Message "bad value" with cause "not a number" gives "bad value; not a number"; an absent cause
  // reads as ok.
  if (!Cause.ok()) {
    if (Message.empty()) return Cause.Text();
    std::string text = Message;
    text.append("; ").append(Cause.Text());
    return text;
  }
  return Message;
}

base::Error MakeError(std::string code, std::string level, std::string message, base::Error cause) {
  Error e;
  e.Code = std::move(code);
  e.Level = std::move(level);
  e.Message = std::move(message);
  e.Cause = std::move(cause);
  return base::Error::From(std::move(e));
}

base::Error EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) {
  if (err.ok()) return proc();
  if (const Error* e = err.As<Error>()) {
    // A warning turns into plain success, so the result alone does not show that proc was skipped.
    if (e->Level == kWarningLevel) return base::Error();
    // "Error" and any unknown level alike end the rule's check.
    return err;
  }
  return err;
}

}  // namespace ostrel
