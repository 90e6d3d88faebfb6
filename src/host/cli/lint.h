// The front end's job: lint the configuration named on the command line
// with the rule set (built in, or a plug-in's), and report. Exit statuses: 0 no issues, 2 issues
// found, 1 an error.
#ifndef OSTREL_HOST_CLI_LINT_H_
#define OSTREL_HOST_CLI_LINT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "project/project.h"

namespace host {

// Output goes to `out`, messages and log lines to `err`.
int RunLint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The front end's version.
inline constexpr const char* kLintVersion = project::kVersion;

}  // namespace host

#endif  // OSTREL_HOST_CLI_LINT_H_
