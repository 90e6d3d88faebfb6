// The built-in functions that the front end offers to expressions: the
// string, numeric, collection, conversion and encoding functions that
// configurations use to compute names and sizes.
//
// Unknown arguments give an unknown result (the rules then skip the
// value); a wrong argument gives an error naming the parameter.
// Thread safety: pure functions.
#ifndef OSTREL_HOST_FUNCTIONS_H_
#define OSTREL_HOST_FUNCTIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cty/value.h"

namespace host {

// Whether `name` is a built-in function.
bool HasFunction(std::string_view name);

// Calls a built-in function. Errors read like "Invalid value for \"str\"
// parameter: string required." or "Function \"x\" expects 2 argument(s).".
base::Result<cty::Value> CallFunction(std::string_view name, const std::vector<cty::Value>& args);

// The names of all built-in functions, sorted.
std::vector<std::string> FunctionNames();

}  // namespace host

#endif  // OSTREL_HOST_FUNCTIONS_H_
