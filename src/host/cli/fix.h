// Fixing findings (--fix): each finding whose suggestion has a fix (a plain
// string literal in a module's own files) changes that literal, every
// other byte of the file kept.
//
// A change is made once however many findings want it; findings that want
// one literal changed to different texts, or ranges that overlap, are left
// as they are. Only files inside the linted modules' directories are
// written, never those under `.terraform`: a fix elsewhere is left with a
// note. Every file is checked before any is written: a file that is (or
// lies under) a symbolic link leading out of the linted directories, one
// that changed since it was read, a read-only file or directory is an
// error, and then nothing is written. Each file is replaced whole through a
// new file and a rename, with its permission bits.
#ifndef OSTREL_HOST_CLI_FIX_H_
#define OSTREL_HOST_CLI_FIX_H_

#include <map>
#include <string>
#include <vector>

#include "host/config/module.h"
#include "host/report/report.h"

namespace host {

struct FixOutcome {
  // `FILE:LINE: "old" -> "new"` for each change made, then `FILE:LINE: not
  // fixed: why` for each fix left out; in file and position order.
  std::vector<std::string> changes;
  std::vector<std::string> left;
  // Why no file (or not every file) was written.
  std::vector<LintError> errors;
  size_t files_written = 0;
};

// Applies the fixes of `issues`. `sources` holds the bytes each file had
// when it was read (by the name the ranges give); `dirs` are the run's
// module directories.
FixOutcome ApplyFixes(const std::vector<Issue>& issues, const std::map<std::string, std::string>& sources,
                      const std::vector<ModuleDir>& dirs);

}  // namespace host

#endif  // OSTREL_HOST_CLI_FIX_H_
