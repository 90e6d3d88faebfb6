// The record of installed modules that `terraform init` keeps in
// `.terraform/modules/modules.json` beside a root module (in the directory
// TF_DATA_DIR names instead of `.terraform`, when set): each module call,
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

// The directory `terraform init` keeps its data in, relative to the root
// module's directory, unless TF_DATA_DIR names another (Options::data_dir).
inline constexpr std::string_view kDefaultDataDir = ".terraform";
// Within it, the directory installed modules go to, and the manifest there.
inline constexpr std::string_view kInstalledModulesDir = "modules";
inline constexpr std::string_view kManifestName = "modules.json";

struct InstalledModule {
  std::string key;      // "vpc", "vpc.subnets"
  std::string source;   // as recorded
  std::string version;  // empty for sources without versions
  std::string dir;      // as recorded: relative to the root module's directory, or absolute
};

struct ModuleManifest {
  std::map<std::string, InstalledModule> modules;  // by key
};

// Reads a manifest's bytes. Fails with what is wrong ("not valid JSON at
// byte 12", "entry 3 of \"Modules\" has no \"Dir\"", ...).
base::Result<ModuleManifest> ParseModuleManifest(std::string_view bytes);

// Whether an entry that records `recorded` as its source was installed for
// a call whose `source` is `call`. The installer writes a registry address
// with its host ("acme/vpc/cloud" as "registry.example/acme/vpc/cloud"):
// registry addresses compare without their hosts (a first path element
// with a dot or a colon), ignoring case. It writes the GitHub and "git@"
// shorthands as the URLs they stand for ("github.com/acme/vpc" as
// "git::https://github.com/acme/vpc.git"); every other source (git::,
// https://, s3:: ...) compares as written.
bool SameSource(std::string_view call, std::string_view recorded);

// Whether the version an entry records (empty for none) satisfies a call's
// version constraint (empty for none): any does when the call has none,
// none when the entry has no version. A constraint that does not parse is
// not compared (installing would have failed on it).
bool SatisfiesVersion(std::string_view constraint, std::string_view recorded);

}  // namespace host

#endif  // OSTREL_HOST_CONFIG_MODULE_MANIFEST_H_
