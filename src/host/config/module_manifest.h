// The record of installed modules that `terraform init` keeps in
// `.terraform/modules/modules.json` beside a root module: each module call,
// by its key path ("vpc", "vpc.subnets" for a call inside it; "" for the
// root module), with where it was installed.
//
// The file is outside input: it is read whole up to kMaxManifestBytes, as
// JSON nested at most kMaxManifestDepth deep; entries are checked for the
// fields the front end uses, and anything else in it is ignored.
#ifndef OSTREL_HOST_CONFIG_MODULE_MANIFEST_H_
#define OSTREL_HOST_CONFIG_MODULE_MANIFEST_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace host {

inline constexpr size_t kMaxManifestBytes = 16u << 20;
inline constexpr int kMaxManifestDepth = 64;

// Where the manifest lies, relative to the root module's directory.
inline constexpr std::string_view kManifestPath = ".terraform/modules/modules.json";
// The directory installed modules go to, relative to the root module's.
inline constexpr std::string_view kInstalledModulesDir = ".terraform/modules";

struct InstalledModule {
  std::string key;      // "vpc", "vpc.subnets"
  std::string source;   // as recorded
  std::string version;  // empty for sources without versions
  std::string dir;      // as recorded: relative to the root module's directory
};

struct ModuleManifest {
  std::map<std::string, InstalledModule> modules;  // by key
};

// Reads a manifest's bytes. Fails with what is wrong ("not valid JSON at
// byte 12", "entry 3 of \"Modules\" has no \"Dir\"", ...).
base::Result<ModuleManifest> ParseModuleManifest(std::string_view bytes);

}  // namespace host

#endif  // OSTREL_HOST_CONFIG_MODULE_MANIFEST_H_
