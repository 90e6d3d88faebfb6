#include "host/report/fingerprint.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>

#include "base/strings.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Blanks folded to single spaces, none at the ends.
std::string Normalised(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// 64-bit FNV-1a, as 16 hexadecimal digits.
std::string Hash(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return base::Sprintf("%016llx", static_cast<unsigned long long>(h));
}

// The source text of an issue: the expression's, else the range's bytes.
std::string IssueSource(const Issue& i, const std::map<std::string, std::string>& sources) {
  if (!i.Source.empty()) return i.Source;
  auto it = sources.find(i.Range.Filename);
  if (it == sources.end() || i.Range.Start.Byte < 0 || i.Range.End.Byte < i.Range.Start.Byte ||
      static_cast<size_t>(i.Range.End.Byte) > it->second.size()) {
    return "";
  }
  return it->second.substr(static_cast<size_t>(i.Range.Start.Byte),
                           static_cast<size_t>(i.Range.End.Byte - i.Range.Start.Byte));
}

// `p` from the working directory, when it is known; a path from the root
// of the working directory's drive (Windows: "\\dir\\file.tf") gets its drive.
fs::path Anchored(fs::path p, const std::string& working_directory) {
  if (working_directory.empty() || p.is_absolute()) return p;
  if (p.has_root_directory()) return fs::path(working_directory).root_name() / p;
  return fs::path(working_directory) / p;
}

// `p` normalised, without a final separator ("a/b/" is "a/b").
fs::path Normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

}  // namespace

std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string RelativeFileName(const std::string& filename, const std::string& root,
                             const std::string& working_directory) {
  const fs::path file = Anchored(fs::path(filename), working_directory).lexically_normal();
  const fs::path base = Anchored(fs::path(root.empty() ? "." : root), working_directory).lexically_normal();
  // Empty when the two cannot be related (another drive, an absolute and a
  // relative name).
  const fs::path rel = file.lexically_relative(base);
  return (rel.empty() ? file : rel).generic_string();
}

std::string CommonDirectory(const std::vector<std::string>& dirs, const std::string& working_directory) {
  if (dirs.empty()) return "";
  std::vector<fs::path> paths;
  paths.reserve(dirs.size());
  for (const std::string& d : dirs) paths.push_back(Normal(Anchored(fs::path(d.empty() ? "." : d), working_directory)));
  if (std::all_of(paths.begin(), paths.end(), [&](const fs::path& p) { return p == paths[0]; })) return dirs[0];
  // The components all of them begin with.
  std::vector<fs::path> common(paths[0].begin(), paths[0].end());
  for (const fs::path& p : paths) {
    size_t n = 0;
    for (auto it = p.begin(); it != p.end() && n < common.size() && *it == common[n]; ++it) ++n;
    common.resize(n);
  }
  if (common.empty()) return "";
  // Relative names (no working directory) that go up from there have no
  // directory in common that can be named.
  for (const fs::path& p : paths) {
    auto rest = p.begin();
    std::advance(rest, static_cast<std::ptrdiff_t>(common.size()));
    if (rest != p.end() && *rest == "..") return "";
  }
  fs::path out;
  for (const fs::path& c : common) out /= c;
  return out.string();
}

std::vector<std::string> Fingerprints(const std::vector<Issue>& issues,
                                      const std::map<std::string, std::string>& sources,
                                      const std::string& working_directory) {
  std::vector<std::string> out;
  out.reserve(issues.size());
  std::map<std::string, size_t> seen;  // key to occurrences so far
  for (const Issue& i : issues) {
    std::string key = i.RuleName;
    key.push_back('\0');
    key += EncodePath(RelativeFileName(i.Range.Filename, i.Root, working_directory));
    key.push_back('\0');
    key += Normalised(IssueSource(i, sources));
    const size_t occurrence = ++seen[key];
    out.push_back(Hash(key) + base::Sprintf(":%zu", occurrence));
  }
  return out;
}

}  // namespace host
