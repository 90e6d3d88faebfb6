// The front end's command line and the discovery of configuration files.
#ifndef OSTREL_HOST_OPTIONS_H_
#define OSTREL_HOST_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "host/report.h"

namespace host {

// The most modules checked at once.
inline constexpr int kMaxJobs = 256;

struct Options {
  std::vector<std::string> paths;  // files or directories; default "."
  bool recursive = false;
  int jobs = 0;                    // modules checked at once; 0: one per processor
  std::string pluginPath;          // empty: the plug-in beside the front end
  std::string configFile;          // empty: .ostrel.hcl in the working directory, if any
  bool configFileGiven = false;
  std::vector<std::string> enableRules;
  std::vector<std::string> disableRules;
  std::vector<std::string> onlyRules;
  std::vector<std::pair<std::string, std::string>> vars;  // --var NAME=VALUE, in order
  std::vector<std::string> varFiles;
  Format format = Format::kDefault;
  std::string colorMode = "auto";  // auto, always, never
  std::string logLevel;            // empty: plug-in logs are not shown
  bool mtls = false;
  bool listRules = false;
  bool showVersion = false;
  bool showHelp = false;
};

// Parses the arguments after the program name.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

// A directory and the configuration files found in it, in name order.
struct ModuleDir {
  std::string dir;
  std::vector<std::string> files;  // paths as the user will see them
  // Files named on the command line: the whole directory is loaded (a
  // module is a directory), but only issues in these files are reported.
  // Empty: every file counts.
  std::vector<std::string> only;
};

struct Discovery {
  std::vector<ModuleDir> modules;
  // Paths that do not exist or are not configuration files, directories
  // that cannot be read; the rest is still found.
  std::vector<std::string> errors;
};

// Finds the ".tf" and ".tf.json" files of each path (a directory, or a
// file named directly). With `recursive`, descends into subdirectories,
// skipping ".terraform", hidden ones and symbolic links to directories.
// Directories without files are left out, except those named directly.
// Each directory is read once however many paths lead to it (device and
// inode tell); the first path that reaches it names it.
Discovery DiscoverModules(const std::vector<std::string>& paths, bool recursive);

}  // namespace host

#endif  // OSTREL_HOST_OPTIONS_H_
