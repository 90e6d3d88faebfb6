// One module's configuration as the front end loads it: every ".tf" and
// ".tf.json" file of a directory, parsed, with the declarations that the
// runner service hands out (resources, variables, locals, outputs, module
// calls, providers, the backend). Problems (unreadable files, syntax
// errors) are collected, never fatal: the other files are still used.
#ifndef OSTREL_HOST_MODULE_H_
#define OSTREL_HOST_MODULE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hcl/hcl.h"
#include "host/options.h"
#include "host/report.h"

namespace host {

// The largest configuration, variables or rule configuration file read:
// larger ones are refused rather than exhausting memory.
inline constexpr std::size_t kMaxFileBytes = 64 << 20;

struct LoadedFile {
  std::string path;   // as the user named it; also the name in every range
  std::string bytes;
  hcl::Pos end;       // the position just past the last byte
  hcl::File file;     // empty body when the file could not be parsed at all
};

struct ResourceDecl {
  bool managed = true;  // "resource", else "data"
  std::string type;
  std::string name;
  hcl::Body body;
  std::optional<hcl::Expression> count;
  std::optional<hcl::Expression> forEach;
  std::optional<hcl::Expression> provider;
  hcl::Range declRange;
  hcl::Range typeRange;
  const LoadedFile* file = nullptr;
};

struct VariableDecl {
  std::string name;
  std::optional<hcl::Expression> defaultExpr;
  std::optional<hcl::Expression> typeExpr;
  std::string description;
  bool sensitive = false;
  hcl::Range declRange;
};

struct LocalDecl {
  std::string name;
  hcl::Expression expr;
  hcl::Range declRange;
};

struct OutputDecl {
  std::string name;
  hcl::Expression expr;
  std::string description;
  bool sensitive = false;
  hcl::Range declRange;
};

struct ModuleCallDecl {
  std::string name;
  std::string source;
  hcl::Range sourceRange;
  std::optional<hcl::Expression> version;
  hcl::Body body;
  std::optional<hcl::Expression> count;
  std::optional<hcl::Expression> forEach;
  hcl::Range declRange;
};

struct ProviderDecl {
  std::string name;
  hcl::Range nameRange;
  std::string alias;
  std::optional<hcl::Range> aliasRange;
  std::optional<hcl::Expression> version;
  hcl::Body body;
  hcl::Range declRange;
};

struct BackendDecl {
  std::string type;
  hcl::Body body;
  hcl::Range typeRange;
  hcl::Range declRange;
};

struct Module {
  std::string dir;
  std::vector<std::unique_ptr<LoadedFile>> files;
  // Files with syntax errors: not used, kept to show the lines of their errors.
  std::vector<std::unique_ptr<LoadedFile>> rejected;
  std::vector<LintError> errors;
  std::vector<ResourceDecl> resources;  // in file order, then source order
  std::map<std::string, VariableDecl> variables;
  std::map<std::string, LocalDecl> locals;
  std::map<std::string, OutputDecl> outputs;
  std::map<std::string, ModuleCallDecl> moduleCalls;
  std::vector<ProviderDecl> providers;
  std::optional<BackendDecl> backend;
  std::vector<std::pair<std::string, hcl::Range>> requiredVersions;

  const LoadedFile* FindFile(const std::string& path) const;
};

// Loads and parses the files of `dir`.
std::unique_ptr<Module> LoadModule(const ModuleDir& dir);

// The same from files already read: each a path and its bytes.
std::unique_ptr<Module> ParseModule(const std::string& dir, std::vector<std::pair<std::string, std::string>> files);

// The source bytes that a range of a parsed file covers.
std::string SourceOf(const hcl::Body& body);

}  // namespace host

#endif  // OSTREL_HOST_MODULE_H_
