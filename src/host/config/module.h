// One module's configuration as the front end loads it: every ".tf" and
// ".tf.json" file of a directory, parsed, with the declarations that the
// runner service hands out (resources, variables, locals, outputs, module
// calls, providers, the backend). Problems (unreadable files, syntax
// errors) are collected, never fatal: the other files are still used.
#ifndef OSTREL_HOST_CONFIG_MODULE_H_
#define OSTREL_HOST_CONFIG_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/hcl.h"
#include "hcl/native_ast.h"
#include "host/report/report.h"

namespace host {

// A directory and the configuration files found in it, in name order.
// Texts that stand in for files, by path as the front end names them: the
// unsaved buffers of an editor. A module loaded with them takes a file's
// bytes from here, and hands them on to the modules it calls.
using FileOverlay = std::map<std::string, std::string>;

// A directory that the files of a module installed from elsewhere must lie
// in: a file whose name leads out of it (through a symbolic link) is not
// read.
struct Confinement {
  std::string dir;       // as the user sees it (".terraform/modules")
  std::string real_dir;  // where it is (base::os::RealPath)
};

struct ModuleDir {
  std::string dir;
  std::vector<std::string> files;  // paths as the user will see them
  // Files named on the command line: the whole directory is loaded (a
  // module is a directory), but only issues in these files are reported.
  // Empty: every file counts.
  std::vector<std::string> only;
  // The deepest directory that holds every path named on the command line
  // (for a file named, the file's directory counts; one directory named:
  // that directory): findings are fingerprinted relative to it, the same
  // for every module of a run, so that files of different named
  // directories keep different names.
  std::string root = {};
  std::shared_ptr<const FileOverlay> overlay = {};  // none: every file from disk
  std::optional<Confinement> confined = {};          // none: files are read wherever they lead
};

// The largest configuration, variables or rule configuration file read:
// larger ones are refused rather than exhausting memory.
inline constexpr std::size_t kMaxFileBytes = 64 << 20;

struct LoadedFile {
  std::string path;   // as the user named it; also the name in every range
  hcl::Pos end;       // the position just past the last byte
  hcl::File file;     // empty body when the file could not be parsed at all

  // The file's bytes, kept once: those of its parse.
  std::string_view bytes() const { return file.Bytes(); }
};

// A resource or data source. Most are a native-syntax block and nothing
// more, and are kept as just that (a module may declare hundreds of
// thousands); what else a resource has is kept beside it.
class ResourceDecl {
 public:
  // A native block of `file`, whose labels are its type and name.
  ResourceDecl(const LoadedFile& file, const hcl::syntax::Block& block, bool managed);
  // A block of another syntax: its parts as content gave them.
  ResourceDecl(const LoadedFile& file, const hcl::Block& block, bool managed);

  bool managed() const { return managed_; }  // "resource", else "data"
  std::string_view type() const;
  std::string_view name() const;
  hcl::Body body() const;
  hcl::Range decl_range() const;
  hcl::Range type_range() const;
  const LoadedFile& file() const { return *file_; }
  // The `count`, `for_each` and `provider` in force (those of the last
  // override that sets them).
  const std::optional<hcl::Expression>& count() const;
  const std::optional<hcl::Expression>& for_each() const;
  const std::optional<hcl::Expression>& provider() const;
  // The bodies of the same resource in override files, in the order they
  // apply: their attributes replace the body's, their nested blocks replace
  // the body's blocks of the same type.
  const std::vector<hcl::Body>& overrides() const;
  // The attribute `name` in force: that of the last override that sets it,
  // else the body's (see AttributeOf).
  std::optional<hcl::Attribute> Attribute(std::string_view name) const;

  void SetCount(std::optional<hcl::Expression> count, std::optional<hcl::Expression> for_each);
  void SetProvider(std::optional<hcl::Expression> provider);
  void AddOverride(hcl::Body body);

 private:
  struct Extra {
    // Blocks of the JSON syntax.
    std::string type;
    std::string name;
    hcl::Body body;
    hcl::Range decl_range;
    hcl::Range type_range;
    // Any resource's.
    std::optional<hcl::Expression> count;
    std::optional<hcl::Expression> for_each;
    std::optional<hcl::Expression> provider;
    std::vector<hcl::Body> overrides;
  };
  Extra& MutableExtra();

  const LoadedFile* file_;
  const hcl::syntax::Block* block_ = nullptr;  // null for other syntaxes
  std::unique_ptr<Extra> extra_;
  bool managed_;
};

struct VariableDecl {
  std::string name;
  std::optional<hcl::Expression> default_expr;
  std::optional<hcl::Expression> type_expr;
  std::string description;
  bool sensitive = false;
  hcl::Range decl_range;
};

struct LocalDecl {
  std::string name;
  hcl::Expression expr;
  hcl::Range decl_range;
};

struct OutputDecl {
  std::string name;
  hcl::Expression expr;
  std::string description;
  bool sensitive = false;
  hcl::Range decl_range;
};

struct ModuleCallDecl {
  std::string name;
  std::string source;
  hcl::Range source_range;
  std::optional<hcl::Expression> version;
  hcl::Body body;
  std::optional<hcl::Expression> count;
  std::optional<hcl::Expression> for_each;
  hcl::Range decl_range;
  std::vector<hcl::Body> overrides;  // as for resources
};

struct ProviderDecl {
  std::string name;
  hcl::Range name_range;
  std::string alias;
  std::optional<hcl::Range> alias_range;
  std::optional<hcl::Expression> version;
  hcl::Body body;
  hcl::Range decl_range;
};

struct BackendDecl {
  std::string type;
  hcl::Body body;
  hcl::Range type_range;
  hcl::Range decl_range;
};

struct Module {
  std::string dir;
  std::shared_ptr<const FileOverlay> overlay;  // as loaded with
  std::vector<std::unique_ptr<LoadedFile>> files;
  // Files with syntax errors: not used, kept to show the lines of their errors.
  std::vector<std::unique_ptr<LoadedFile>> rejected;
  std::vector<LintError> errors;
  std::vector<ResourceDecl> resources;  // in file order, then source order
  std::map<std::string, VariableDecl> variables;
  std::map<std::string, LocalDecl> locals;
  std::map<std::string, OutputDecl> outputs;
  std::map<std::string, ModuleCallDecl> module_calls;
  std::vector<ProviderDecl> providers;
  std::optional<BackendDecl> backend;
  std::vector<std::pair<std::string, hcl::Range>> required_versions;
  // Indices into `resources` by type, each list in module order.
  std::map<std::string, std::vector<uint32_t>, std::less<>> resources_by_type;
  // The files by their parses, sorted.
  std::vector<std::pair<const hcl::SourceFile*, const LoadedFile*>> files_by_source;

  const LoadedFile* FindFile(const std::string& path) const;
  // The file whose parse `source` is; null when it is none of the module's.
  const LoadedFile* FileOf(const hcl::SourceFile* source) const;
  // The indices of the resources (and data sources) of `type`.
  const std::vector<uint32_t>& ResourcesOfType(std::string_view type) const;
};

// Drops `module`, keeping its files' bytes (path, bytes; files, then those
// rejected): taken from their parses once nothing else of the module holds
// them, so that a file's bytes are never held twice. Whatever else holds a
// part of the module (an evaluator) must be gone first, or the bytes are
// copied.
std::vector<std::pair<std::string, std::string>> ReleaseSources(std::unique_ptr<Module> module);

// Whether a file is an override file ("override.tf", "x_override.tf", and
// their ".tf.json" forms): such files are merged into the others' blocks
// after those are read, in name order.
bool IsOverrideFile(const std::string& path);

// Whether a file name (without its directory) names a configuration file:
// ".tf" or ".tf.json", not hidden.
bool IsConfigFileName(const std::string& name);

// The configuration files of a directory, in name order (joined to `dir`,
// except for "."); fails with the system's reason.
base::Result<std::vector<std::string>> ListConfigFiles(const std::string& dir);

// Whether `path` lies below `dir` (not `dir` itself), by their names; both
// lexically normal, both relative or both absolute.
bool LiesBelow(const std::string& path, const std::string& dir);

// How a path that leads elsewhere through a symbolic link says so, with
// where it leads: "is a symbolic link to "/x"" when `path` is the link
// itself, else "leads through a symbolic link to "/x"".
std::string LeadsTo(const std::string& path, const std::string& real_path);

// The attribute `name` of a block's body, taking overrides into account.
std::optional<hcl::Attribute> AttributeOf(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                          const std::string& name);
// The nested blocks of type `type`: those of the last override that has
// any, else the body's own.
std::vector<hcl::Block> BlocksOf(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                 const std::string& type);

// Loads and parses the files of `dir`.
std::unique_ptr<Module> LoadModule(const ModuleDir& dir);

// The same from files already read: each a path and its bytes.
std::unique_ptr<Module> ParseModule(const std::string& dir, std::vector<std::pair<std::string, std::string>> files);

// The source bytes that a range of a parsed file covers.
std::string SourceOf(const hcl::Body& body);

// Source text and where it stands in its file.
struct Fragment {
  std::string text;
  hcl::Range range;
};

// A body as a fragment that parses again as a body. A native block body's
// range runs from its opening brace to its closing one; the fragment is
// what stands between them.
Fragment FragmentOf(const hcl::Body& body);

}  // namespace host

#endif  // OSTREL_HOST_CONFIG_MODULE_H_
