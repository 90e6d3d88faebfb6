#include "host/cli/fix.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "base/os.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A path without a trailing separator ("/a/b/" is "/a/b").
fs::path Trimmed(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Whether `p` lies inside the directory `root` (both absolute and normal).
bool Within(const fs::path& p, const fs::path& root) {
  const fs::path rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

bool InTerraformDir(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".terraform"; });
}

struct Root {
  fs::path lexical;    // absolute, normal
  fs::path canonical;  // links resolved; empty when it cannot be resolved
};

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
  bool inside = false;
  for (const Root& r : roots) inside = inside || Within(lexical, r.lexical);
  if (!inside) return {Place::kLeft, {}, "it lies outside the linted directories"};
  const fs::path canonical = fs::canonical(name, ec);
  if (ec) return {Place::kRefused, {}, ec.message()};
  for (const Root& r : roots) {
    if (!Within(lexical, r.lexical) || r.canonical.empty() || !Within(canonical, r.canonical)) continue;
    if (InTerraformDir(canonical.lexically_relative(r.canonical))) break;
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

}  // namespace

FixOutcome ApplyFixes(const std::vector<Issue>& issues, const std::map<std::string, std::string>& sources,
                      const std::vector<ModuleDir>& dirs) {
  FixOutcome out;
  std::vector<Root> roots;
  for (const ModuleDir& d : dirs) {
    std::error_code ec;
    const std::string dir = d.dir.empty() ? "." : d.dir;
    Root r{Trimmed(fs::absolute(dir, ec).lexically_normal()), {}};
    if (ec) continue;
    r.canonical = fs::canonical(dir, ec);
    if (ec) r.canonical.clear();
    roots.push_back(std::move(r));
  }

  // Each file's changes, by where it really is; the notes and the refusals,
  // each once.
  std::map<std::string, Place> places;
  std::map<fs::path, FileChanges> files;
  std::set<std::tuple<std::string, int64_t, std::string>> left;  // name, line, note
  std::set<std::string> refused;
  for (const Issue& issue : issues) {
    if (!issue.Fix) continue;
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

  // Every file checked before any is written.
  std::vector<std::pair<const fs::path*, std::string>> writes;  // path, new bytes
  for (auto& [path, f] : files) {
    if (f.changes.empty()) continue;
    const std::string what = "The file " + Quoted(f.name) + " cannot be changed: ";
    if (base::Error e = base::os::CheckReplaceable(path.string()); !e.ok()) {
      out.errors.push_back(Failure(what + e.Text() + "."));
      continue;
    }
    auto read = sources.find(f.name);
    base::Result<std::string> now = base::os::ReadFile(path.string(), kMaxFileBytes, /*regular_only=*/true);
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
    writes.emplace_back(&path, std::move(bytes));
  }
  std::vector<std::string> lines_left;
  for (const auto& [name, line, note] : left) lines_left.push_back(name + ":" + std::to_string(line) + ": not fixed: " + note);
  out.left = std::move(lines_left);
  if (!out.errors.empty()) {
    for (LintError& e : out.errors) e.Detail += " No file was changed.";
    return out;
  }

  std::vector<std::string> written;
  std::sort(writes.begin(), writes.end(), [&](const auto& a, const auto& b) {
    return files.at(*a.first).name < files.at(*b.first).name;
  });
  for (const auto& [path, bytes] : writes) {
    const FileChanges& f = files.at(*path);
    if (base::Error e = base::os::WriteFileAtomically(path->string(), bytes); !e.ok()) {
      std::string detail = "The file " + Quoted(f.name) + " could not be written: " + e.Text() + ".";
      if (written.empty()) {
        detail += " No file was changed.";
      } else {
        std::string names;
        for (const std::string& w : written) names += (names.empty() ? "" : ", ") + Quoted(w);
        detail += " Already changed: " + names + "; no other file was changed.";
      }
      out.errors.push_back(Failure(detail));
      break;
    }
    written.push_back(f.name);
    for (const Change& c : f.changes) {
      out.changes.push_back(f.name + ":" + std::to_string(c.line) + ": " + c.old_text + " -> " + c.new_text);
    }
  }
  out.files_written = written.size();
  return out;
}

}  // namespace host
