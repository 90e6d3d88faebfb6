#include "host/cli/discovery.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "base/os.h"
#include "base/strings.h"
#include "host/config/module_manifest.h"
#include "host/report/fingerprint.h"

namespace host {
namespace {

namespace fs = std::filesystem;

bool IsConfigFile(const std::string& name) {
  return base::HasSuffix(name, ".tf") || base::HasSuffix(name, ".tf.json");
}

bool Skipped(const std::string& name) { return name == ".terraform" || (!name.empty() && name[0] == '.'); }

// Normalises "./x" to "x" so that file names read as users write them.
std::string Clean(std::string p) {
  while (base::HasPrefix(p, "./") && p.size() > 2) p.erase(0, 2);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string ErrorText(const std::error_code& ec) { return base::LowerFirst(ec.message()); }

// Walks the named paths. Every directory is read once, however many paths
// lead to it (the same directory named twice, a directory and one below it
// with --recursive, a directory and a file in it).
class Discoverer {
 public:
  Discoverer(bool recursive, std::string data_dir) : recursive_(recursive), data_dir_(std::move(data_dir)) {}

  void Path(const std::string& raw) {
    std::string p = Clean(raw);
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
      Fail(raw + ": " + (ec && ec != std::errc::no_such_file_or_directory ? ErrorText(ec) : "no such file or directory"));
      return;
    }
    if (fs::is_directory(st)) {
      named_.push_back(p);
      Directory(p, /*named=*/true);
      return;
    }
    if (!IsConfigFile(p)) {
      Fail(raw + ": not a configuration file (.tf or .tf.json)");
      return;
    }
    std::string dir = fs::path(p).parent_path().string();
    if (dir.empty()) dir = ".";
    named_.push_back(dir);
    auto id = base::os::IdentifyFile(dir);
    if (!id.ok()) {
      Fail("cannot read directory " + dir + ": " + id.error().Text());
      return;
    }
    auto known = modules_.find(*id);
    if (known == modules_.end()) {
      size_t index = result_.modules.size();
      std::vector<std::string> subdirs;
      if (!Read(dir, *id, /*named=*/true, &subdirs)) return;
      known = modules_.emplace(*id, Entry{index, false, std::move(subdirs)}).first;
    }
    if (known->second.whole) return;  // every file of the directory counts already
    ModuleDir& m = result_.modules[known->second.index];
    const std::string key = fs::path(p).lexically_normal().string();
    bool listed = false;
    for (const std::string& f : m.files) {
      if (fs::path(f).lexically_normal().string() == key) {
        m.only.push_back(f);
        listed = true;
      }
    }
    if (!listed) {  // a file that discovery skips (a dot-file) counts when named
      m.files.push_back(p);
      m.only.push_back(p);
    }
  }

  Discovery Take() {
    const std::string root = CommonDirectory(named_, base::os::WorkingDirectory());
    for (auto& m : result_.modules) {
      m.root = root;
      for (auto* list : {&m.files, &m.only}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
      }
    }
    return std::move(result_);
  }

 private:
  struct Entry {
    size_t index;  // in result_.modules
    bool whole;    // the whole directory counts (not only files named in it)
    std::vector<std::string> subdirs;  // not yet walked, while not `whole`
  };

  void Fail(const std::string& text) { result_.errors.push_back(text); }

  // A directory and, with --recursive, those below it. Symbolic links to
  // directories are not followed below a named path.
  void Directory(const std::string& top, bool named) {
    std::vector<std::pair<std::string, bool>> pending{{top, named}};  // a stack, not recursion
    while (!pending.empty()) {
      auto [dir, is_named] = pending.back();
      pending.pop_back();
      auto id = base::os::IdentifyFile(dir);
      if (!id.ok()) {
        Fail("cannot read directory " + dir + ": " + id.error().Text());
        continue;
      }
      if (!is_named && data_dirs_.count(*id)) continue;
      std::vector<std::string> subdirs;
      auto known = modules_.find(*id);
      if (known != modules_.end()) {
        if (known->second.whole) continue;
        // Read before for a file named in it: now all of it counts.
        known->second.whole = true;
        result_.modules[known->second.index].only.clear();
        subdirs = std::move(known->second.subdirs);
      } else {
        if (!visited_.insert(*id).second) continue;
        size_t index = result_.modules.size();
        if (Read(dir, *id, is_named, &subdirs) && result_.modules.size() > index) {
          modules_.emplace(*id, Entry{index, true, {}});
        }
      }
      if (!recursive_) continue;
      NoteDataDir(dir, data_dirs_);
      std::sort(subdirs.begin(), subdirs.end());
      for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.emplace_back(*it, false);
    }
  }

  // Lists `dir`: its configuration files become a module (kept when it
  // has files or was named), its subdirectories to walk go to `subdirs`.
  bool Read(const std::string& dir, const base::os::FileIdentity& id, bool named, std::vector<std::string>* subdirs) {
    visited_.insert(id);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      Fail("cannot read directory " + dir + ": " + ErrorText(ec));
      return false;
    }
    ModuleDir module{dir, {}, {}};
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Below the working directory, names read without a leading "./".
      fs::path child = dir == "." ? fs::path(name) : it->path();
      std::error_code sec;
      if (it->is_directory(sec)) {
        if (!Skipped(name) && !it->is_symlink(sec)) subdirs->push_back(child.string());
      } else if (IsConfigFile(name) && name[0] != '.') {
        module.files.push_back(child.string());
      }
    }
    if (ec) Fail("cannot read directory " + dir + ": " + ErrorText(ec));
    if (named && !recursive_ && module.files.empty() && HasConfigBelow(dir, *subdirs)) result_.nested_only.push_back(dir);
    if (!module.files.empty() || named) result_.modules.push_back(std::move(module));
    return true;
  }

  // The data directory of a root module in `dir` (TF_DATA_DIR, relative to
  // it unless absolute), when there is one, goes to `found`: a module that
  // `terraform init` installed there is checked through its caller, not on
  // its own. (The default, ".terraform", is hidden: skipped anyway.)
  void NoteDataDir(const std::string& dir, std::set<base::os::FileIdentity>& found) const {
    if (data_dir_ == kDefaultDataDir) return;
    auto id = base::os::IdentifyFile((fs::path(dir) / data_dir_).string());
    if (id.ok()) found.insert(*id);
  }

  // Whether a configuration file is somewhere below `parent`'s `dirs`,
  // looked for as --recursive would walk, in at most a few thousand
  // directories.
  bool HasConfigBelow(const std::string& parent, std::vector<std::string> dirs) const {
    size_t budget = 4096;
    std::set<base::os::FileIdentity> data_dirs;
    NoteDataDir(parent, data_dirs);
    while (!dirs.empty() && budget-- > 0) {
      std::string dir = std::move(dirs.back());
      dirs.pop_back();
      if (!data_dirs.empty()) {
        auto id = base::os::IdentifyFile(dir);
        if (id.ok() && data_dirs.count(*id)) continue;
      }
      NoteDataDir(dir, data_dirs);
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code sec;
        if (it->is_directory(sec)) {
          if (!Skipped(name) && !it->is_symlink(sec)) dirs.push_back(it->path().string());
        } else if (IsConfigFile(name) && name[0] != '.') {
          return true;
        }
      }
    }
    return false;
  }

  const bool recursive_;
  const std::string data_dir_;
  std::set<base::os::FileIdentity> data_dirs_;  // of the directories walked: not walked
  Discovery result_;
  std::vector<std::string> named_;  // the directories of the paths found, as named
  std::set<base::os::FileIdentity> visited_;
  std::map<base::os::FileIdentity, Entry> modules_;
};

}  // namespace

Discovery DiscoverModules(const std::vector<std::string>& paths, bool recursive, const std::string& data_dir) {
  Discoverer d(recursive, data_dir);
  for (const std::string& raw : paths) d.Path(raw);
  return d.Take();
}

}  // namespace host
