#include "host/cli/fix.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "base/os.h"
#include "host/config/module.h"
#include "host/config/module_manifest.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A path without a trailing separator ("/a/b/" is "/a/b").
fs::path Trimmed(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Whether `p` lies inside the directory `root` (both absolute and normal).
bool Within(const fs::path& p, const fs::path& root) { return LiesBelow(p.string(), root.string()); }

bool InTerraformDir(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == kDefaultDataDir; });
}

struct Root {
  fs::path lexical;    // absolute, normal
  fs::path canonical;  // links resolved; empty when it cannot be resolved
  fs::path data;       // the data directory TF_DATA_DIR names (absolute, normal), when not .terraform
};

// Whether `p` (absolute, normal) lies in a root's data directory, which
// `terraform init` writes, as it does .terraform.
bool InDataDir(const fs::path& p, const std::vector<Root>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const Root& r) { return !r.data.empty() && Within(p, r.data); });
}

// Where a file named in a fix may be written.
struct Place {
  enum Kind { kWritable, kLeft, kRefused } kind = kRefused;
  fs::path canonical;  // kWritable: the file itself, links resolved
  std::string why;     // kLeft: a note; kRefused: the reason
};

Place Locate(const std::string& name, const std::vector<Root>& roots) {
  std::error_code ec;
  const fs::path lexical = Trimmed(fs::absolute(name, ec).lexically_normal());
  if (ec) return {Place::kRefused, {}, ec.message()};
  if (InTerraformDir(lexical)) return {Place::kLeft, {}, "it lies in .terraform"};
  if (InDataDir(lexical, roots)) return {Place::kLeft, {}, "it lies in the data directory TF_DATA_DIR names"};
  bool inside = false;
  for (const Root& r : roots) inside = inside || Within(lexical, r.lexical);
  if (!inside) return {Place::kLeft, {}, "it lies outside the linted directories"};
  const fs::path canonical = fs::canonical(name, ec);
  if (ec) return {Place::kRefused, {}, ec.message()};
  for (const Root& r : roots) {
    if (!Within(lexical, r.lexical) || r.canonical.empty() || !Within(canonical, r.canonical)) continue;
    if (InTerraformDir(canonical.lexically_relative(r.canonical)) || InDataDir(canonical, roots)) break;
    return {Place::kWritable, canonical, ""};
  }
  return {Place::kRefused, {}, "it is a symbolic link leading out of the linted directories, or lies under one"};
}

struct Change {
  int64_t start = 0;
  int64_t end = 0;
  int64_t line = 0;
  std::string old_text;
  std::string new_text;
  friend bool operator<(const Change& a, const Change& b) {
    return std::tie(a.start, a.end, a.new_text) < std::tie(b.start, b.end, b.new_text);
  }
};

// The changes of one file, by its real path.
struct FileChanges {
  std::string name;  // as the report names it
  std::vector<Change> changes;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

LintError Failure(const std::string& detail) { return LintError{"Failed to fix findings", detail, {}, false}; }

// A file to replace: its new bytes, and what it held when it was checked.
struct Write {
  const fs::path* path;
  const FileChanges* file;
  const std::string* read;  // the bytes the findings were found in
  base::os::FileIdentity identity;
  std::string bytes;
  std::unique_ptr<base::os::StagedFile> staged;  // the new file, once written
};

}  // namespace

void LeaveSharedDefaults(const std::vector<const Module*>& modules, std::vector<Issue>& issues) {
  // The findings that want each default changed, by where it stands.
  struct Default {
    std::string variable;
    std::vector<size_t> issues;
    std::vector<const hcl::Range*> ranges;  // the findings', sorted by file and start
    bool found = false;                      // its module's references were looked at
    std::optional<hcl::Range> elsewhere;     // a reference that no such finding holds
    std::string unread;                      // a file of the module that does not parse
  };
  std::map<std::pair<std::string, int64_t>, Default> defaults;
  for (size_t i = 0; i < issues.size(); ++i) {
    const std::optional<Issue::Edit>& fix = issues[i].Fix;
    if (!fix || fix->Variable.empty()) continue;
    Default& d = defaults[{fix->Range.Filename, fix->Range.Start.Byte}];
    d.variable = fix->Variable;
    d.issues.push_back(i);
    d.ranges.push_back(&issues[i].Range);
  }
  if (defaults.empty()) return;
  auto before = [](const hcl::Range* a, const hcl::Range* b) {
    return std::tie(a->Filename, a->Start.Byte) < std::tie(b->Filename, b->Start.Byte);
  };
  for (auto& [at, d] : defaults) std::sort(d.ranges.begin(), d.ranges.end(), before);
  // Whether a finding that wants `d` changed holds the reference `use`.
  auto held = [&](const Default& d, const hcl::Range& use) {
    auto next = std::upper_bound(d.ranges.begin(), d.ranges.end(), &use, before);
    if (next == d.ranges.begin()) return false;
    const hcl::Range& r = **std::prev(next);
    return r.Filename == use.Filename && r.Start.Byte <= use.Start.Byte && use.End.Byte <= r.End.Byte;
  };

  std::set<const Module*> seen;
  for (const Module* m : modules) {
    if (!m || !seen.insert(m).second) continue;
    // The module's defaults that findings want changed, by variable.
    std::map<std::string, Default*> own;
    for (auto& [at, d] : defaults) {
      auto v = m->variables.find(d.variable);
      if (v == m->variables.end() || !v->second.default_expr) continue;
      const hcl::Range r = v->second.default_expr->Range();
      if (r.Filename == at.first && r.Start.Byte == at.second) own.emplace(d.variable, &d);
    }
    if (own.empty()) continue;
    for (auto& [name, d] : own) {
      d->found = true;
      if (!m->rejected.empty()) d->unread = m->rejected.front()->path;
    }
    for (const auto& f : m->files) {
      for (const hcl::Traversal& t : f->file.Body.Variables()) {
        if (t.size() < 2 || t[0].Name != "var" || t[1].kind != hcl::Traverser::Kind::kAttr) continue;
        auto d = own.find(t[1].Name);
        if (d == own.end() || d->second->elsewhere) continue;
        const hcl::Range use{t[0].SrcRange.Filename, t[0].SrcRange.Start, t[1].SrcRange.End};
        if (!held(*d->second, use)) d->second->elsewhere = use;
      }
    }
  }
  for (auto& [at, d] : defaults) {
    if (d.found && !d.elsewhere && d.unread.empty()) continue;
    std::string why = "the uses of the variable \"" + d.variable + "\" are not known";
    if (d.elsewhere) {
      why = "the variable \"" + d.variable + "\" is also used at " + d.elsewhere->Filename + ":" +
            std::to_string(d.elsewhere->Start.Line);
    } else if (!d.unread.empty()) {
      why = "the uses of the variable \"" + d.variable + "\" are not known: " + d.unread + " does not parse";
    }
    for (size_t i : d.issues) {
      issues[i].Fix.reset();
      issues[i].NotFixed = why;
    }
  }
}

void LeaveSilencedDefaults(const std::vector<Issue>& silenced, std::vector<Issue>& issues) {
  // By the default: the first silenced finding that wants it changed.
  std::map<std::pair<std::string, int64_t>, const Issue*> held;
  for (const Issue& i : silenced) {
    if (!i.Fix || i.Fix->Variable.empty()) continue;
    held.emplace(std::make_pair(i.Fix->Range.Filename, i.Fix->Range.Start.Byte), &i);
  }
  if (held.empty()) return;
  for (Issue& i : issues) {
    if (!i.Fix || i.Fix->Variable.empty()) continue;
    auto h = held.find({i.Fix->Range.Filename, i.Fix->Range.Start.Byte});
    if (h == held.end()) continue;
    i.NotFixed = "the variable \"" + i.Fix->Variable + "\" is also used at " + h->second->Range.Filename + ":" +
                 std::to_string(h->second->Range.Start.Line) + ", whose finding is silenced";
    i.Fix.reset();
  }
}

FixOutcome ApplyFixes(const std::vector<Issue>& issues, const std::map<std::string, std::string>& sources,
                      const std::vector<ModuleDir>& dirs, const FixHooks& hooks, const std::string& data_dir) {
  FixOutcome out;
  auto stop = [&] {
    if (!out.stopped && hooks.stop && hooks.stop()) out.stopped = true;
    return out.stopped;
  };
  std::vector<Root> roots;
  for (const ModuleDir& d : dirs) {
    std::error_code ec;
    const std::string dir = d.dir.empty() ? "." : d.dir;
    Root r{Trimmed(fs::absolute(dir, ec).lexically_normal()), {}, {}};
    if (ec) continue;
    r.canonical = fs::canonical(dir, ec);
    if (ec) r.canonical.clear();
    if (!data_dir.empty() && data_dir != kDefaultDataDir) {
      const fs::path data(data_dir);
      r.data = Trimmed((data.is_absolute() ? data : r.lexical / data).lexically_normal());
    }
    roots.push_back(std::move(r));
  }

  // Each file's changes, by where it really is; the notes and the refusals,
  // each once.
  std::map<std::string, Place> places;
  std::map<fs::path, FileChanges> files;
  std::set<std::tuple<std::string, int64_t, std::string>> left;  // name, line, note
  std::set<std::string> refused;
  for (const Issue& issue : issues) {
    if (!issue.Fix) {
      if (!issue.Suggestion.empty()) {
        left.emplace(issue.Range.Filename, issue.Range.Start.Line,
                     issue.NotFixed.empty() ? "the value is not written as a plain string" : issue.NotFixed);
      }
      continue;
    }
    const Issue::Edit& fix = *issue.Fix;
    const std::string& name = fix.Range.Filename;
    auto [at, added] = places.try_emplace(name);
    if (added) at->second = Locate(name, roots);
    const Place& place = at->second;
    if (place.kind == Place::kLeft) {
      left.emplace(name, fix.Range.Start.Line, place.why);
    } else if (place.kind == Place::kRefused) {
      if (refused.insert(name).second) {
        out.errors.push_back(Failure("The file " + Quoted(name) + " cannot be changed: " + place.why + "."));
      }
    } else {
      FileChanges& f = files[place.canonical];
      if (f.name.empty()) f.name = name;
      f.changes.push_back(
          Change{fix.Range.Start.Byte, fix.Range.End.Byte, fix.Range.Start.Line, fix.Old, fix.New});
    }
  }

  // One change per range; ranges wanted changed differently, or that
  // overlap, are left as they are.
  for (auto& [path, f] : files) {
    std::vector<Change>& all = f.changes;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end(),
                          [](const Change& a, const Change& b) { return !(a < b) && !(b < a); }),
              all.end());
    std::vector<Change> kept;
    for (size_t i = 0; i < all.size();) {
      size_t j = i + 1;
      int64_t end = all[i].end;
      while (j < all.size() && all[j].start < end) end = std::max(end, all[j++].end);
      if (j == i + 1) {
        kept.push_back(std::move(all[i]));
      } else {
        std::string wanted;
        for (size_t k = i; k < j; ++k) wanted += (k == i ? "" : " and ") + all[k].new_text;
        left.emplace(f.name, all[i].line, "the findings there want " + wanted);
      }
      i = j;
    }
    all = std::move(kept);
  }

  std::vector<std::string> lines_left;
  for (const auto& [name, line, note] : left) lines_left.push_back(name + ":" + std::to_string(line) + ": not fixed: " + note);
  out.left = std::move(lines_left);

  // Every file checked before any is written.
  std::vector<Write> writes;
  for (auto& [path, f] : files) {
    if (f.changes.empty()) continue;
    if (stop()) break;
    const std::string what = "The file " + Quoted(f.name) + " cannot be changed: ";
    if (base::Error e = base::os::CheckReplaceable(path.string()); !e.ok()) {
      out.errors.push_back(Failure(what + e.Text() + "."));
      continue;
    }
    auto read = sources.find(f.name);
    base::os::FileIdentity identity;
    base::Result<std::string> now =
        base::os::ReadFile(path.string(), kMaxFileBytes, /*regular_only=*/true, nullptr, &identity);
    if (!now.ok()) {
      out.errors.push_back(Failure(what + now.error().Text() + "."));
      continue;
    }
    if (read == sources.end() || *now != read->second) {
      out.errors.push_back(Failure(what + "it changed since it was read."));
      continue;
    }
    std::string bytes = std::move(*now);
    bool fits = true;
    for (auto c = f.changes.rbegin(); c != f.changes.rend() && fits; ++c) {
      const size_t start = static_cast<size_t>(c->start), size = static_cast<size_t>(c->end - c->start);
      fits = c->start >= 0 && c->end >= c->start && start + size <= bytes.size() &&
             bytes.compare(start, size, c->old_text) == 0;
      if (fits) bytes.replace(start, size, c->new_text);
    }
    if (!fits) {
      out.errors.push_back(Failure(what + "its text is not where it was found."));
      continue;
    }
    writes.push_back(Write{&path, &f, &read->second, identity, std::move(bytes), nullptr});
  }
  if (!out.errors.empty() || out.stopped) {
    for (LintError& e : out.errors) e.Detail += " No file was changed.";
    return out;
  }

  // Two steps: every new file written beside its file, and only then each
  // put in its file's place, so that a failure of the first step (a full
  // disk, a name too long) changes nothing. A file that changed meanwhile
  // (compared once the new files are all written, and again just before
  // its own rename) stops the renames.
  std::sort(writes.begin(), writes.end(),
            [](const Write& a, const Write& b) { return a.file->name < b.file->name; });
  out.files_to_write = writes.size();
  // First what runs killed midway left beside these files.
  std::map<fs::path, std::vector<std::string>> by_dir;
  for (const Write& w : writes) by_dir[w.path->parent_path()].push_back(w.path->filename().string());
  for (const auto& [dir, names] : by_dir) {
    if (stop()) return out;
    for (const std::string& gone : base::os::RemoveStaleStagedFiles(dir.string(), names)) {
      out.leftovers_removed.push_back((dir / gone).string());
    }
  }
  std::vector<std::string> written;
  auto fail = [&](const FileChanges& f, const std::string& why) {
    std::string detail = "The file " + Quoted(f.name) + why;
    if (written.empty()) {
      detail += " No file was changed.";
    } else {
      std::string names;
      for (const std::string& w : written) names += (names.empty() ? "" : ", ") + Quoted(w);
      detail += " Already changed: " + names + "; no other file was changed.";
    }
    out.errors.push_back(Failure(detail));
    out.files_written = written.size();
    return out;  // the staged files not renamed are removed with `writes`
  };
  // Stopped, the new files go with `writes`.
  for (size_t i = 0; i < writes.size(); ++i) {
    Write& w = writes[i];
    if (stop()) return out;
    auto staged = base::os::StagedFile::Write(w.path->string(), w.bytes);
    if (!staged.ok()) return fail(*w.file, " could not be written: " + staged.error().Text() + ".");
    w.staged = std::move(*staged);
    if (hooks.written) hooks.written(i + 1);
  }
  // Unchanged: the bytes that were read, in the same file.
  auto unchanged = [](const Write& w) {
    base::os::FileIdentity identity;
    base::Result<std::string> now =
        base::os::ReadFile(w.path->string(), kMaxFileBytes, /*regular_only=*/true, nullptr, &identity);
    return now.ok() && *now == *w.read && identity == w.identity;
  };
  if (hooks.pause) hooks.pause(0);
  for (const Write& w : writes) {
    if (stop()) return out;
    if (!unchanged(w)) return fail(*w.file, " cannot be changed: it changed since it was read.");
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    Write& w = writes[i];
    if (hooks.pause && i > 0) hooks.pause(i);
    if (i > 0 && stop()) {
      out.files_written = written.size();
      return out;
    }
    if (i > 0 && !unchanged(w)) return fail(*w.file, " cannot be changed: it changed since it was read.");
    if (base::Error e = w.staged->Replace(); !e.ok()) {
      return fail(*w.file, " could not be written: " + e.Text() + ".");
    }
    written.push_back(w.file->name);
    for (const Change& c : w.file->changes) {
      out.changes.push_back(w.file->name + ":" + std::to_string(c.line) + ": " + c.old_text + " -> " + c.new_text);
    }
  }
  out.files_written = written.size();
  return out;
}

}  // namespace host
