// The built-in functions that read files: file, fileexists and
// templatefile. A path is taken as the configuration writes it: relative to
// the working directory when it already names a place inside the module's
// directory (as "${path.module}/x" does), else relative to the module's
// directory. Whatever it names must lie inside the module's directory, also
// after symbolic links are followed: a configuration cannot make the linter
// read files elsewhere. Files are read only when regular and at most
// kMaxReadBytes long.
//
// Thread safety: each call stands alone.
#ifndef OSTREL_HOST_FILE_FUNCTIONS_H_
#define OSTREL_HOST_FILE_FUNCTIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cty/value.h"

namespace host {

inline constexpr size_t kMaxReadBytes = 16 << 20;

bool IsFileFunction(std::string_view name);

// Calls file, fileexists or templatefile for a module in `moduleDir`.
// Unknown arguments give an unknown value.
base::Result<cty::Value> CallFileFunction(std::string_view name, const std::vector<cty::Value>& args,
                                          const std::string& moduleDir);

}  // namespace host

#endif  // OSTREL_HOST_FILE_FUNCTIONS_H_
