// The built-in functions that the front end offers to expressions: the
// string, numeric, collection, conversion, encoding and network functions
// that configurations use to compute names and sizes, and the file
// functions, which read files of the module they are called for. Each
// family is one functions_<family>.cc; functions_internal.h holds what
// they share.
//
// Unknown arguments give an unknown result (the rules then skip the
// value); a wrong argument gives an error naming the parameter.
// Thread safety: pure functions; each file function call stands alone.
#ifndef OSTREL_HOST_EVAL_FUNCTIONS_H_
#define OSTREL_HOST_EVAL_FUNCTIONS_H_

#include <cstddef>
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

// The names of all built-in functions but the file functions, sorted.
std::vector<std::string> FunctionNames();

// The file functions: file, fileexists and templatefile. A path is taken
// as the configuration writes it: relative to the working directory when
// it already names a place inside the module's directory (as
// "${path.module}/x" does), else relative to the module's directory.
// Whatever it names must lie inside the module's directory, also after
// symbolic links are followed: a configuration cannot make the linter read
// files elsewhere. Files are read only when regular and at most
// kMaxReadBytes long.
inline constexpr size_t kMaxReadBytes = 16 << 20;

bool IsFileFunction(std::string_view name);

// Calls file, fileexists or templatefile for a module in `module_dir`.
base::Result<cty::Value> CallFileFunction(std::string_view name, const std::vector<cty::Value>& args,
                                          const std::string& module_dir);

}  // namespace host

#endif  // OSTREL_HOST_EVAL_FUNCTIONS_H_
