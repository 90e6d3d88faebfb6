#include "host/eval/module_calls.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "base/os.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cty/convert.h"
#include "host/config/module_manifest.h"
#include "host/eval/instances.h"
#include "sdk/ostrel/client/decode.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::string Where(const hcl::Range& r) {
  return base::Sprintf("%s:%lld", r.Filename.c_str(), static_cast<long long>(r.Start.Line));
}

// The called directory as users read it: joined to the caller's directory
// and cleaned lexically ("modules/x", "../shared"), "." for the working
// directory.
std::string CalledDir(const std::string& caller_dir, const std::string& source) {
  // From caller "modules/a", source "../b/" normalizes to "modules/b/" and loses its slash below,
  // giving "modules/b". No link is resolved here; Load compares directories by file identity
  // instead.
  fs::path joined = fs::path(caller_dir.empty() ? "." : caller_dir) / source;
  std::string s = joined.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  while (base::HasPrefix(s, "./") && s.size() > 2) s.erase(0, 2);
  return s.empty() ? "." : s;
}

bool Within(const hcl::Range& inner, const hcl::Range& outer) {
  return inner.Filename == outer.Filename && inner.Start.Byte >= outer.Start.Byte && inner.End.Byte <= outer.End.Byte;
}

// The `count` or `for_each` expression of the resource or module call
// whose body holds `range`.
std::optional<hcl::Expression> InstancesExpr(const Module& module, const hcl::Range& range) {
  // The block's own body or one of its override files' bodies.
  auto holds = [&](const hcl::Body& body, const std::vector<hcl::Body>& overrides) {
    if (Within(range, body.SrcRange())) return true;
    return std::any_of(overrides.begin(), overrides.end(), [&](const hcl::Body& o) { return Within(range, o.SrcRange()); });
  };
  for (const ResourceDecl& r : module.resources) {
    // `count` goes before `for_each`, as in InstancesOf. The first block that holds the range
    // settles the answer, even when it has neither.
    if (holds(r.body(), r.overrides())) return r.count() ? r.count() : r.for_each();
  }
  for (const auto& [name, c] : module.module_calls) {
    if (holds(c.body, c.overrides)) return c.count ? c.count : c.for_each;
  }
  return std::nullopt;
}

// The first variable of `module` that `expr` takes its value from, directly,
// through local values, or through the `count` / `for_each` of the block
// that holds it, among `inputs`; empty when none. References are followed
// breadth first, each local once.
std::string FirstInput(const Module& module, const std::set<std::string>& inputs, const hcl::Expression& expr) {
  std::deque<hcl::Expression> pending{expr};
  std::set<std::string> seen;
  bool instances = false;  // the block's count / for_each is queued
  while (!pending.empty()) {
    hcl::Expression e = std::move(pending.front());
    pending.pop_front();
    for (const hcl::Traversal& t : e.Variables()) {
      if (t.empty()) continue;
      if ((t[0].Name == "each" || t[0].Name == "count") && !instances) {
        instances = true;
        // The block is found from `expr`, not `e`, because a local that was followed stands
        // outside the block that uses it. One lookup is enough, so `instances` prevents a second.
        if (auto ie = InstancesExpr(module, expr.Range())) pending.push_back(*ie);
        continue;
      }
      if (t.size() < 2 || t[1].kind != hcl::Traverser::Kind::kAttr) continue;
      // A direct variable wins over one behind a local: in "${local.a}-${var.b}" local.a is only
      // queued, so "b" is returned, if it is among `inputs`, before local.a is opened.
      if (t[0].Name == "var" && inputs.count(t[1].Name)) return t[1].Name;
      // `seen` also ends cycles such as local.a and local.b naming each other.
      if (t[0].Name == "local" && seen.insert(t[1].Name).second) {
        auto l = module.locals.find(t[1].Name);
        if (l != module.locals.end()) pending.push_back(l->second.expr);
      }
    }
  }
  return "";
}

// Where a directory lies, for the installed modules `within` (as the
// front end names it) whose real path is `real_within`.
struct Placed {
  enum Kind {
    kInside,
    kOutside,    // by its name
    kLinkedOut,  // inside by its name, elsewhere through a symbolic link
    kMissing,    // nothing there
  } kind = kInside;
  std::string real;  // where a link leads out to
};

// Whether a path names its place from a root (on Windows also "\x" and
// "C:x", which are not absolute).
bool Rooted(const fs::path& p) { return p.has_root_directory() || p.has_root_name(); }

// Whether `dir` lies below `within` by their names: compared as absolute
// paths when either is rooted (a data directory that TF_DATA_DIR names by
// an absolute path; a record that names a directory by one).
bool NamedBelow(const std::string& dir, const std::string& within) {
  fs::path a(dir);
  fs::path b(within);
  if (Rooted(a) || Rooted(b)) {
    std::error_code ec;
    a = fs::absolute(a, ec);
    if (!ec) b = fs::absolute(b, ec);
    if (ec || !a.is_absolute() || !b.is_absolute()) return false;
  }
  return LiesBelow(a.lexically_normal().string(), b.lexically_normal().string());
}

Placed Locate(const std::string& dir, const std::string& within, const std::string& real_within) {
  if (!NamedBelow(dir, within)) return {Placed::kOutside, ""};
  bool missing = false;
  auto real = base::os::RealPath(dir, &missing);
  if (!real.ok()) return {missing ? Placed::kMissing : Placed::kInside, ""};  // unreadable: reported when read
  if (!LiesBelow(*real, real_within)) return {Placed::kLinkedOut, *real};
  return {Placed::kInside, ""};
}

// The constant text of a call's `version`; empty when it has none or it is
// not a constant.
std::string VersionOf(const ModuleCallDecl& call) {
  if (!call.version) return "";
  hcl::Diagnostics diags;
  cty::Value v = call.version->Evaluate(diags);
  if (diags.HasErrors() || !v.IsWhollyKnown() || v.IsNull()) return "";
  auto s = cty::Convert(v, cty::Type::String());
  return s.ok() && s->IsKnown() && !s->IsNull() ? s->AsString() : "";
}

// The record of installed modules in a root module's data directory, read
// on first use.
class Installed {
 public:
  Installed(const std::string& root_dir, const std::string& data_dir)
      : data_dir_(CalledDir(root_dir, data_dir)),
        modules_dir_(CalledDir(data_dir_, std::string(kInstalledModulesDir))),
        path_(CalledDir(modules_dir_, std::string(kManifestName))),
        root_dir_(root_dir),
        shared_(Rooted(fs::path(data_dir))) {}

  // The directory of the module installed for `key`; nullopt when there is
  // none, with the problem added to `errors` (a warning for a module that
  // is not installed) unless it was reported before. What was looked at
  // goes to `seen`.
  std::optional<std::string> Find(const std::string& name, const ModuleCallDecl& call, const std::string& key,
                                  std::vector<LintError>& errors, CallsSeen& seen) {
    Read();
    seen.manifest = path_;
    if (manifest_) seen.recorded.insert(SiteOf(call.source_range));
    if (reported_.count(key) || (!manifest_ && bad_reported_)) return std::nullopt;
    if (!manifest_) {
      bad_reported_ = !missing_;
      reported_.insert(key);
      if (missing_ && !own_data_dir_) seen.unrecorded.insert(SiteOf(call.source_range));
      errors.push_back(missing_ ? NotInstalled(name, call) : LintError{"Invalid module manifest",
          "The record of installed modules \"" + path_ + "\" cannot be read: " + error_ +
              ". Run \"terraform init\" to make it again; until then installed modules are not followed.",
          call.source_range, false});
      return std::nullopt;
    }
    auto entry = manifest_->modules.find(key);
    if (entry == manifest_->modules.end()) {
      reported_.insert(key);
      // A data directory that every root shares (an absolute TF_DATA_DIR)
      // holds the record of whichever root was installed last: a module
      // that another one calls finds its calls there under that one's keys.
      if (shared_) seen.unrecorded.insert(SiteOf(call.source_range));
      errors.push_back(NotInstalled(name, call));
      return std::nullopt;
    }
    const InstalledModule& installed = entry->second;
    // A module installed for another source or version: the call changed
    // since it was installed.
    const std::string constraint = VersionOf(call);
    if (!SameSource(call.source, installed.source) || !SatisfiesVersion(constraint, installed.version)) {
      reported_.insert(key);
      const std::string version =
          installed.version.empty() ? (constraint.empty() ? "" : " without a version") : " version " + installed.version;
      errors.push_back(NotInstalled(name, call, constraint,
                                    "it was installed from " + base::GoQuote(installed.source) + version));
      return std::nullopt;
    }
    // Relative to the root module's directory, or absolute (as it is where
    // TF_DATA_DIR is): inside the installed modules either way.
    const std::string& recorded = installed.dir;
    std::string dir;
    if (!recorded.empty() && recorded.find('\0') == std::string::npos) {
      dir = Rooted(fs::path(recorded)) ? fs::path(recorded).lexically_normal().string() : CalledDir(root_dir_, recorded);
    }
    if (!dir.empty()) seen.dirs.insert(dir);
    const Placed placed = dir.empty() ? Placed{Placed::kOutside, ""} : Locate(dir, modules_dir_, real_modules_dir_);
    if (placed.kind == Placed::kMissing) {
      reported_.insert(key);
      errors.push_back(NotInstalled(name, call, "", "its directory " + base::GoQuote(dir) + " is missing"));
      return std::nullopt;
    }
    if (placed.kind != Placed::kInside) {
      reported_.insert(key);
      const std::string how = placed.kind == Placed::kLinkedOut ? ", which " + LeadsTo(dir, placed.real) : "";
      errors.push_back(LintError{"Invalid module manifest",
                                 "The record of installed modules \"" + path_ + "\" puts module \"" + key +
                                     "\" at \"" + recorded + "\"" + how + ", outside \"" + modules_dir_ +
                                     "\"; the call is not followed.",
                                 call.source_range, false});
      return std::nullopt;
    }
    return dir;
  }

  const std::string& modules_dir() const { return modules_dir_; }
  // The real path of the installed modules' directory; known once a
  // module was found.
  const std::string& real_modules_dir() const { return real_modules_dir_; }

 private:
  void Read() {
    if (read_) return;
    read_ = true;
    // The record lies inside the installed modules' directory, also where
    // its name leads.
    auto real_dir = base::os::RealPath(modules_dir_, &missing_);
    if (!real_dir.ok()) {
      error_ = real_dir.error().Text();
      if (missing_) own_data_dir_ = DataDirExists();
      return;
    }
    real_modules_dir_ = *real_dir;
    std::optional<std::string> outside;
    auto bytes = base::os::ReadFileChecked(
        path_, kMaxManifestBytes, true,
        [&](const std::string& real) {
          if (LiesBelow(real, real_modules_dir_)) return base::Error();
          outside = real;
          return base::Error::New("outside the installed modules");
        },
        &missing_);
    if (!bytes.ok()) {
      error_ = outside ? "it " + LeadsTo(path_, *outside) + ", outside \"" + modules_dir_ + "\"" : bytes.error().Text();
      if (missing_) own_data_dir_ = DataDirExists();
      return;
    }
    auto parsed = ParseModuleManifest(*bytes);
    if (!parsed.ok()) {
      error_ = parsed.error().Text();
      return;
    }
    manifest_ = std::move(*parsed);
  }

  // Whether the data directory is there (something is, a dangling link
  // included: then it is the module's own, broken).
  bool DataDirExists() const {
    bool missing = false;
    return base::os::RealPath(data_dir_, &missing).ok() || !missing;
  }

  // The warning for a call that is not installed; `why`, when given, says
  // what is installed instead.
  static LintError NotInstalled(const std::string& name, const ModuleCallDecl& call, const std::string& constraint = "",
                                const std::string& why = "") {
    const std::string version = constraint.empty() ? "" : ", version " + base::GoQuote(constraint);
    return LintError{std::string(kNotInstalledSummary),
                     "Module \"" + name + "\" (source \"" + call.source + "\"" + version + ") is not installed" +
                         (why.empty() ? ": run" : ": " + why + "; run") +
                         " \"terraform init\" to install it. The call is not followed.",
                     call.source_range, true};
  }

  const std::string data_dir_;
  const std::string modules_dir_;
  const std::string path_;
  const std::string root_dir_;
  const bool shared_;  // the data directory is absolute: every root's
  std::string real_modules_dir_;
  bool read_ = false;
  bool missing_ = false;       // the record is not there
  bool own_data_dir_ = true;  // nor, when it is not, the data directory
  bool bad_reported_ = false;
  std::optional<ModuleManifest> manifest_;
  std::string error_;
  std::set<std::string> reported_;  // keys already warned about
};

}  // namespace

CallSite SiteOf(const hcl::Range& source_range) {
  return CallSite{source_range.Filename, source_range.Start.Byte, source_range.End.Byte};
}

bool IsLocalSource(const std::string& source) {
  return base::HasPrefix(source, "./") || base::HasPrefix(source, "../") || source == "." || source == "..";
}

std::unique_ptr<ModuleCalls> ModuleCalls::Load(const Module& root, Evaluator& root_evaluator,
                                               std::vector<LintError>& errors,
                                               std::vector<std::pair<std::string, std::string>>& sources,
                                               CallsSeen& seen, const CallLog& log, const CallSettings& settings) {
  const bool installed = settings.installed;
  std::unique_ptr<ModuleCalls> calls(new ModuleCalls());
  std::vector<CalledModule>& out = calls->modules_;
  if (root.module_calls.empty()) return calls;
  const std::string root_dir = root.dir.empty() ? "." : root.dir;
  auto root_id = base::os::IdentifyFile(root_dir);
  if (!root_id.ok()) return calls;  // the directory was read a moment ago; nothing to follow from
  // Directories on each module's chain of calls (the cycle check), and
  // every directory loaded once, by device and inode (and whether it was
  // loaded as an installed module, whose files stay inside the installed
  // modules).
  std::vector<std::vector<base::os::FileIdentity>> chains;
  std::map<std::pair<base::os::FileIdentity, bool>, std::shared_ptr<const Module>> loaded;
  std::set<std::string> seen_files;
  for (const auto& [path, bytes] : sources) seen_files.insert(path);
  bool cut = false;
  Installed installed_modules(root.dir, settings.data_dir);
  // Modules are followed in the order they are found: the root's calls,
  // then each called module's, so no recursion is needed.
  for (int parent = -1; parent < static_cast<int>(out.size()) && !cut; ++parent) {
    const Module& caller = parent < 0 ? root : *out[parent].module;
    Evaluator& caller_evaluator = parent < 0 ? root_evaluator : *out[parent].evaluator;
    const std::vector<base::os::FileIdentity> chain =
        parent < 0 ? std::vector<base::os::FileIdentity>{*root_id} : chains[parent];
    const std::vector<hcl::Range> callers = parent < 0 ? std::vector<hcl::Range>{} : out[parent].callers;
    for (const auto& [name, call] : caller.module_calls) {
      const std::string where = Where(call.decl_range);
      if (call.source.empty()) {
        log("debug", "module \"" + name + "\" (" + where + ") has no constant source; the call is not followed");
        continue;
      }
      if (call.source.find('\0') != std::string::npos) continue;
      const std::string key = parent < 0 ? name : out[parent].key + "." + name;
      const bool local = IsLocalSource(call.source);
      if (!local && !installed) {
        log("debug", "module \"" + name + "\" (" + where + "): source \"" + call.source +
                         "\" is not a local path; the module is not fetched and the call is not followed");
        continue;
      }
      auto too_many = [&, range = call.decl_range] {
        errors.push_back(LintError{
            "Too many module calls",
            base::Sprintf("More than %zu module calls are reached from %s; the calls after them are not followed.",
                          kMaxCalledModules, root_dir.c_str()),
            range, true});
        cut = true;
      };
      if (out.size() >= kMaxCalledModules) {
        too_many();
        break;
      }
      // A module installed from elsewhere, and a local call made inside one,
      // stay inside the root module's installed modules.
      const bool in_installed = !local || (parent >= 0 && out[parent].installed);
      std::string dir;
      if (local) {
        dir = CalledDir(caller.dir, call.source);
        seen.dirs.insert(dir);
        const Placed placed = in_installed ? Locate(dir, installed_modules.modules_dir(), installed_modules.real_modules_dir())
                                           : Placed{};
        if (placed.kind == Placed::kOutside || placed.kind == Placed::kLinkedOut) {
          const std::string how = placed.kind == Placed::kLinkedOut ? ", which " + LeadsTo(dir, placed.real) : "";
          errors.push_back(LintError{"Module outside the installed modules",
                                     "Module \"" + name + "\" of installed module \"" + caller.dir + "\" calls \"" +
                                         dir + "\"" + how + ", outside \"" + installed_modules.modules_dir() +
                                         "\"; the call is not followed.",
                                     call.source_range, false});
          continue;
        }
      } else {
        auto found = installed_modules.Find(name, call, key, errors, seen);
        if (!found) continue;
        dir = *found;
      }
      auto id = base::os::IdentifyFile(dir);
      if (!id.ok()) {
        errors.push_back(LintError{"Unreadable module directory",
                                   "The directory \"" + dir + "\" of module \"" + name +
                                       "\" cannot be read: " + id.error().Text() + ".",
                                   call.source_range, false});
        continue;
      }
      if (std::find(chain.begin(), chain.end(), *id) != chain.end()) {
        errors.push_back(LintError{"Module call cycle",
                                   "Module \"" + name + "\" calls \"" + dir +
                                       "\", which is already on its chain of calls; the call is not followed.",
                                   call.decl_range, true});
        continue;
      }
      std::shared_ptr<const Module>& module = loaded[{*id, in_installed}];
      if (!module) {
        auto files = ListConfigFiles(dir);
        if (!files.ok()) {
          errors.push_back(LintError{"Unreadable module directory",
                                     "The directory \"" + dir + "\" of module \"" + name +
                                         "\" cannot be read: " + files.error().Text() + ".",
                                     call.source_range, false});
          loaded.erase({*id, in_installed});
          continue;
        }
        std::optional<Confinement> confined;
        if (in_installed) confined = Confinement{installed_modules.modules_dir(), installed_modules.real_modules_dir()};
        std::unique_ptr<Module> m = LoadModule(ModuleDir{dir, std::move(*files), {}, {}, root.overlay, confined});
        for (auto& e : m->errors) errors.push_back(e);
        for (const auto* list : {&m->files, &m->rejected}) {
          for (const auto& f : *list) {
            if (seen_files.insert(f->path).second) sources.emplace_back(f->path, std::string(f->bytes()));
          }
        }
        module = std::move(m);
      }
      // The arguments that name the module's variables, evaluated where
      // the call stands, once per instance of the call. A call that is
      // known to have no instances is not followed; one whose instances
      // are not known is followed once, `count` and `each` unknown.
      hcl::BodySchema schema;
      for (const auto& [var, decl] : module->variables) schema.Attributes.push_back({var, false});
      hcl::Diagnostics diags;
      hcl::Body remain;
      hcl::BodyContent content = call.body.PartialContent(schema, &remain, diags);
      // Arguments of override files replace those of the call.
      for (const hcl::Body& o : call.overrides) {
        hcl::Body rest;
        for (hcl::Attribute& a : o.PartialContent(schema, &rest, diags).Attributes) {
          auto same = std::find_if(content.Attributes.begin(), content.Attributes.end(),
                                   [&](const hcl::Attribute& x) { return x.Name == a.Name; });
          if (same != content.Attributes.end()) {
            *same = std::move(a);
          } else {
            content.Attributes.push_back(std::move(a));
          }
        }
      }
      std::optional<std::vector<Instance>> instances = InstancesOf(call.count, call.for_each, caller_evaluator);
      if (instances && instances->empty()) {
        log("debug", "module \"" + name + "\" (" + where + ") has no instances; the call is not followed");
        continue;
      }
      const size_t count = instances ? instances->size() : 1;
      for (size_t k = 0; k < count && !cut; ++k) {
        if (out.size() >= kMaxCalledModules) {
          too_many();
          break;
        }
        const Instance* instance = instances ? &(*instances)[k] : nullptr;
        CalledModule cm;
        cm.module = module;
        cm.parent = parent;
        cm.instance = k;
        std::map<std::string, cty::Value> values;
        for (const hcl::Attribute& a : content.Attributes) {
          hcl::Diagnostics ed;
          cty::Value v = caller_evaluator.Evaluate(a.Expr, ed, instance);
          values[a.Name] = ed.HasErrors() ? cty::DynamicVal() : v;
          cm.arguments[a.Name] = a.Expr;
        }
        cm.evaluator = std::make_unique<Evaluator>(*module, values, root_dir);
        cm.evaluator->SetDebugLog([log, dir](const std::string& text) { log("debug", dir + ": " + text); });
        cm.callers = callers;
        cm.callers.push_back(call.decl_range);
        cm.key = key;
        cm.installed = in_installed;
        if (!local) seen.installed.insert(SiteOf(call.source_range));
        std::vector<base::os::FileIdentity> next = chain;
        next.push_back(*id);
        chains.push_back(std::move(next));
        out.push_back(std::move(cm));
      }
      if (cut) break;
    }
  }
  return calls;
}

void ModuleCalls::Place(size_t index, Issue& issue) const {
  if (index >= modules_.size()) return;
  issue.Callers = modules_[index].callers;
  if (issue.Source.empty()) return;
  client::ParsedExpression parsed = client::parseExpression(issue.Source, issue.Range.Filename, issue.Range.Start);
  if (!parsed.error.ok() || parsed.diags.HasErrors()) return;
  hcl::Expression expr = parsed.expr;
  for (int i = static_cast<int>(index); i >= 0; i = modules_[i].parent) {
    const CalledModule& m = modules_[i];
    const std::string input = FirstInput(*m.module, m.evaluator->CallInputs(), expr);
    auto arg = m.arguments.find(input);
    if (input.empty() || arg == m.arguments.end()) break;
    expr = arg->second;
    issue.Range = expr.Range();
    issue.Source = std::string(expr.SourceText());
    if (!issue.Suggestion.empty()) issue.NotFixed = "the value comes from a module argument";
  }
}

}  // namespace host
