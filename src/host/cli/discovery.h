// Finding the modules to lint: the configuration files of each path named
// on the command line, and of the directories below with --recursive.
#ifndef OSTREL_HOST_CLI_DISCOVERY_H_
#define OSTREL_HOST_CLI_DISCOVERY_H_

#include <string>
#include <vector>

#include "host/config/module.h"
#include "host/config/module_manifest.h"

namespace host {

struct Discovery {
  std::vector<ModuleDir> modules;
  // Named directories without configuration files of their own but with
  // some below them (without `recursive`): worth a hint.
  std::vector<std::string> nested_only;
  // Paths that do not exist or are not configuration files, directories
  // that cannot be read; the rest is still found.
  std::vector<std::string> errors;
};

// Finds the ".tf" and ".tf.json" files of each path (a directory, or a
// file named directly). With `recursive`, descends into subdirectories,
// skipping ".terraform", hidden ones, symbolic links to directories and
// the data directory (`data_dir`, TF_DATA_DIR) of each directory walked.
// Directories without files are left out, except those named directly.
// Each directory is read once however many paths lead to it (device and
// inode tell); the first path that reaches it names it. Every module's
// root is the deepest directory that holds each path found
// (CommonDirectory, fingerprint.h).
Discovery DiscoverModules(const std::vector<std::string>& paths, bool recursive,
                          const std::string& data_dir = std::string(kDefaultDataDir));

}  // namespace host

#endif  // OSTREL_HOST_CLI_DISCOVERY_H_
