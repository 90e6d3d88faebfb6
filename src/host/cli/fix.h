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
// that changed since it was read, a read-only file or directory, one that
// the system would not let the user rename over (base::os::
// CheckReplaceable) is an error, and then nothing is written. Each file is
// replaced whole through a new file and a rename, with its permission
// bits: every new file is written first, and only then are they renamed,
// each file compared with what was read once more before; a failure before
// the first rename changes nothing. The fixes can be stopped between two
// files (an interrupt): the new files not yet renamed are removed. What
// earlier runs killed midway left beside the files to change is removed
// first (base::os::RemoveStaleStagedFiles).
#ifndef OSTREL_HOST_CLI_FIX_H_
#define OSTREL_HOST_CLI_FIX_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/config/module.h"
#include "host/config/module_manifest.h"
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
  // The files the fixes change, once every file passed its checks.
  size_t files_to_write = 0;
  // Stopped by FixHooks::stop, every new file not renamed by then removed.
  bool stopped = false;
  // The new files of earlier runs removed, by path.
  std::vector<std::string> leftovers_removed;
};

struct FixHooks {
  // Asked between two files (before each is checked, written, compared
  // and renamed): true stops the fixes there (FixOutcome::stopped).
  std::function<bool()> stop;
  // Called each time a new file is written beside its file, with the
  // number written so far.
  std::function<void(size_t written)> written;
  // Called once every new file is written, before the files are compared
  // again, and before each later rename, with the number of files renamed
  // so far: the window in which another writer may change a file (tests
  // change them there).
  std::function<void(size_t renamed)> pause;
};

// Drops the fixes of variables' defaults that would change more than the
// findings meant: a default is changed only when every reference to its
// variable in the files of its module (one of `modules`) stands in a
// finding of `issues` whose fix changes that default. Every other finding
// that wants it changed keeps its suggestion, without the fix, with the
// reason naming a reference that does not (NotFixed).
void LeaveSharedDefaults(const std::vector<const Module*>& modules, std::vector<Issue>& issues);

// Drops the fixes of `issues` that change a default that a finding of
// `silenced` (left out by an ignore comment) wants changed too: a silenced
// finding's value is left as it is.
void LeaveSilencedDefaults(const std::vector<Issue>& silenced, std::vector<Issue>& issues);

// Applies the fixes of `issues`. `sources` holds the bytes each file had
// when it was read (by the name the ranges give); `dirs` are the run's
// module directories; `data_dir` is where `terraform init` keeps its data
// (TF_DATA_DIR: relative to each of them, or absolute), whose files, as
// those under .terraform, are left.
FixOutcome ApplyFixes(const std::vector<Issue>& issues, const std::map<std::string, std::string>& sources,
                      const std::vector<ModuleDir>& dirs, const FixHooks& hooks = {},
                      const std::string& data_dir = std::string(kDefaultDataDir));

}  // namespace host

#endif  // OSTREL_HOST_CLI_FIX_H_
