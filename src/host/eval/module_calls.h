// Local module calls: `module "x" { source = "./modules/x" ... }` loads
// the called directory and evaluates its variables from the call's
// arguments (evaluated in the caller's context; declared defaults where a
// call gives none), so that its resources are linted with the values the
// caller passes. Calls are followed to any depth; a call that leads back to
// a directory already on its chain is a cycle and is not followed. Sources
// other than "./" and "../" paths (registries, repositories) are never
// fetched. Their calls are skipped with a debug line, or, when installed
// modules are followed, looked up in the record that `terraform init`
// keeps beside the root module (module_manifest.h; in its data directory,
// `.terraform` or where TF_DATA_DIR says) and followed into the directory
// it gives, which must lie inside that data directory's `modules` (as
// must the local calls made from there, and every file of the modules
// followed there, wherever its links lead); a call not recorded, or
// recorded for another source or version than it now asks for, gets a
// warning that says to install it.
//
// An issue found in a called module whose expression takes its value from
// a call argument is placed at that argument in the caller (followed up
// through every caller that passed the value on), and carries the chain of
// `module` blocks that led to the module.
//
// Thread safety: a ModuleCalls belongs to one module's check.
#ifndef OSTREL_HOST_EVAL_MODULE_CALLS_H_
#define OSTREL_HOST_EVAL_MODULE_CALLS_H_

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/eval/evaluator.h"
#include "host/config/module.h"
#include "host/config/module_manifest.h"
#include "host/report/report.h"

namespace host {

// The most called modules followed from one root module (counting every
// call of every instance): a tree of calls that fans out faster is cut
// there, with a warning.
inline constexpr size_t kMaxCalledModules = 1000;

// One call of a module, as linted.
struct CalledModule {
  std::shared_ptr<const Module> module;
  std::unique_ptr<Evaluator> evaluator;
  int parent = -1;  // the calling module: an index into the list, -1 for the root
  size_t instance = 0;  // which instance of a call with `count` or `for_each`
  // The call's arguments that name the module's variables, as the caller
  // wrote them.
  std::map<std::string, hcl::Expression> arguments;
  // The `module` blocks from the root module down to this call.
  std::vector<hcl::Range> callers;
  // The call's key path, as the record of installed modules names it:
  // "vpc", "vpc.subnets".
  std::string key;
  // Whether the module was installed (its directory is in the root
  // module's installed modules, `.terraform/modules`).
  bool installed = false;
};

// The summary of the warning for a call that is not installed.
inline constexpr std::string_view kNotInstalledSummary = "Module not installed";

// Where a module call stands: the file and byte range of its `source`.
struct CallSite {
  std::string file;
  int64_t start = 0;
  int64_t end = 0;
  friend auto operator<=>(const CallSite&, const CallSite&) = default;
};
CallSite SiteOf(const hcl::Range& source_range);

// What following a module's calls looked at, besides the modules loaded:
// what a change to may change the check, and which installed modules it
// found.
struct CallsSeen {
  // Every directory a call led to or was to lead to, as the front end
  // names it: also those missing, empty, unreadable or refused.
  std::set<std::string> dirs;
  // The record of installed modules, when it was looked for (read or not).
  std::string manifest;
  // The calls looked up in a record of installed modules that could be
  // read: each was followed or told about.
  std::set<CallSite> recorded;
  // Of those, the calls followed into an installed module.
  std::set<CallSite> installed;
  // The calls warned about as not installed because the root module has no
  // data directory of its own (no `.terraform`): a module that another
  // root module calls, and installs the modules of, looks like that.
  std::set<CallSite> unrecorded;
};

// Which calls are followed besides local ones.
struct CallSettings {
  bool installed = false;  // calls of other sources, into the modules `terraform init` installed
  // Where it keeps them (in its "modules"): relative to the root module's
  // directory, or absolute.
  std::string data_dir = std::string(kDefaultDataDir);
};

// Receives a log line: a level ("debug", ...) and its text.
using CallLog = std::function<void(const std::string& level, const std::string& text)>;

class ModuleCalls {
 public:
  // Follows the local calls of `root` (evaluated with `root_evaluator`),
  // depth first, loading each directory once. Problems (unreadable
  // directories, files that do not parse, cycles) go to `errors`; the
  // called modules' files to `sources` (path, bytes), each once; what was
  // looked at to `seen`. `root` and `root_evaluator` must outlive the
  // result. With `settings.installed`, calls of other sources are followed
  // into the modules `terraform init` installed.
  static std::unique_ptr<ModuleCalls> Load(const Module& root, Evaluator& root_evaluator, std::vector<LintError>& errors,
                                           std::vector<std::pair<std::string, std::string>>& sources, CallsSeen& seen,
                                           const CallLog& log, const CallSettings& settings = {});

  const std::vector<CalledModule>& modules() const { return modules_; }

  // Places an issue emitted while module `index` was checked: at the
  // outermost call argument its value came from, with the chain of callers.
  void Place(size_t index, Issue& issue) const;

 private:
  ModuleCalls() = default;

  std::vector<CalledModule> modules_;
};

// Whether `source` is a local path ("./..." or "../...").
bool IsLocalSource(const std::string& source);


}  // namespace host

#endif  // OSTREL_HOST_EVAL_MODULE_CALLS_H_
