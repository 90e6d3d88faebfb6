#include "host/config/module_manifest.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "version/version.h"

namespace host {
namespace {

using Json = nlohmann::json;

// Reads the manifest as the parser meets it, keeping only the entries'
// four fields; it stops at the first fault, with its text in `error`.
class ManifestReader {
 public:
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(Json::number_integer_t) { return Scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return Scalar(); }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar(); }
  bool binary(Json::binary_t&) { return Scalar(); }
  bool string(std::string& s) {
    if (InEntry() && field_ != nullptr) {
      *field_ = std::move(s);
      field_ = nullptr;
      return true;
    }
    return Scalar();
  }
  bool start_object(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    field_ = nullptr;
    if (InEntry()) {
      if (key_ == "Key") field_ = &entry_.key;
      if (key_ == "Source") field_ = &entry_.source;
      if (key_ == "Version") field_ = &entry_.version;
      if (key_ == "Dir") field_ = &entry_.dir;
      if (field_ != nullptr) seen_[key_] = true;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = base::Sprintf("not valid JSON at byte %zu", position > 0 ? position - 1 : 0);
    return false;
  }

  base::Result<ModuleManifest> Finish() {
    if (!error_.empty()) return base::Error::New(error_);
    if (!has_modules_) return base::Error::New("it has no \"Modules\" list");
    return std::move(manifest_);
  }

 private:
  // What each open array or object is.
  enum class Kind { kRoot, kModules, kEntry, kOther };

  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool InEntry() const { return !open_.empty() && open_.back() == Kind::kEntry; }
  // The entry being read, counted from 1; `next` for a value in the list
  // that is not an entry yet.
  std::string EntryName(bool next = false) const {
    return base::Sprintf("entry %zu of \"Modules\"", entries_ + (next ? 1 : 0));
  }

  // A value that is not an array or object.
  bool Scalar() {
    if (open_.empty()) return Fail("it is not a JSON object");
    if (open_.back() == Kind::kRoot && key_ == "Modules") return Fail("\"Modules\" is not a list");
    if (open_.back() == Kind::kModules) return Fail(EntryName(true) + " is not an object");
    if (InEntry() && field_ != nullptr) {
      return Fail(base::Sprintf("\"%s\" of %s is not a string", key_.c_str(), EntryName().c_str()));
    }
    return true;
  }

  bool Open(bool object) {
    if (open_.size() >= static_cast<size_t>(kMaxManifestDepth)) {
      return Fail(base::Sprintf("it is nested deeper than %d levels", kMaxManifestDepth));
    }
    Kind kind = Kind::kOther;
    if (open_.empty()) {
      if (!object) return Fail("it is not a JSON object");
      kind = Kind::kRoot;
    } else if (open_.back() == Kind::kRoot && key_ == "Modules") {
      if (object) return Fail("\"Modules\" is not a list");
      if (has_modules_) return Fail("it has two \"Modules\" lists");
      has_modules_ = true;
      kind = Kind::kModules;
    } else if (open_.back() == Kind::kModules) {
      if (!object) return Fail(EntryName(true) + " is not an object");
      ++entries_;
      entry_ = InstalledModule{};
      seen_.clear();
      kind = Kind::kEntry;
    } else if (InEntry() && field_ != nullptr) {
      return Fail(base::Sprintf("\"%s\" of %s is not a string", key_.c_str(), EntryName().c_str()));
    }
    open_.push_back(kind);
    key_.clear();
    field_ = nullptr;
    return true;
  }

  bool Close() {
    const Kind kind = open_.back();
    open_.pop_back();
    key_.clear();
    field_ = nullptr;
    if (kind != Kind::kEntry) return true;
    for (const char* name : {"Key", "Dir"}) {
      if (!seen_[name]) return Fail(base::Sprintf("%s has no \"%s\"", EntryName().c_str(), name));
    }
    std::string key = entry_.key;
    if (!manifest_.modules.emplace(key, std::move(entry_)).second) {
      return Fail(EntryName() + " repeats the key " + base::GoQuote(key));
    }
    return true;
  }

  std::vector<Kind> open_;
  std::string key_;               // the key of the value that comes next
  std::string* field_ = nullptr;  // where that value goes, when it is one of an entry's fields
  InstalledModule entry_;
  std::map<std::string, bool> seen_;  // the entry's fields met
  size_t entries_ = 0;
  bool has_modules_ = false;
  ModuleManifest manifest_;
  std::string error_;
};

bool HostLike(std::string_view part) { return part.find_first_of(".:") != std::string_view::npos; }

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// `source` split into its package and what follows it: a subdirectory
// ("//modules/x") and a query ("?ref=v1"), each with its marker; the
// subdirectory is looked for after a URL's "://".
struct SourceParts {
  std::string_view package;
  std::string_view subdir;
  std::string_view query;
};
SourceParts PartsOf(std::string_view source) {
  SourceParts p;
  const size_t q = source.find('?');
  if (q != std::string_view::npos) {
    p.query = source.substr(q);
    source = source.substr(0, q);
  }
  const size_t scheme = source.find("://");
  const size_t sub = source.find("//", scheme == std::string_view::npos ? 0 : scheme + 3);
  if (sub != std::string_view::npos) {
    p.subdir = source.substr(sub);
    source = source.substr(0, sub);
  }
  p.package = source;
  return p;
}

// A registry address without its host, lower-cased
// ("acme/vpc/cloud//modules/x"); empty when `source` is none: a registry
// address is NAMESPACE/NAME/PROVIDER, or HOST/NAMESPACE/NAME/PROVIDER with
// a host other than GitHub's and Bitbucket's (whose addresses are
// repositories), with an optional subdirectory.
std::string RegistryPath(std::string_view source) {
  if (source.find("::") != std::string_view::npos || source.find("://") != std::string_view::npos) return "";
  const SourceParts p = PartsOf(source);
  if (!p.query.empty()) return "";
  std::vector<std::string_view> parts = Split(p.package, '/');
  if (parts.size() == 4 && HostLike(parts[0])) {
    const std::string host = base::AsciiLower(parts[0]);
    if (host == "github.com" || host == "bitbucket.org") return "";
    parts.erase(parts.begin());
  }
  if (parts.size() != 3) return "";
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty() || HostLike(part)) return "";
    out += (out.empty() ? "" : "/") + base::AsciiLower(part);
  }
  return out + base::AsciiLower(p.subdir);
}

// A recorded source without its host, lower-cased: the part after the
// first path element when that element looks like a host name.
std::string WithoutHost(std::string_view recorded) {
  const size_t slash = recorded.find('/');
  if (slash != std::string_view::npos && HostLike(recorded.substr(0, slash))) recorded.remove_prefix(slash + 1);
  return base::AsciiLower(recorded);
}

// The URL the installer records for a GitHub or "git@" shorthand
// ("github.com/acme/vpc//x?ref=v1" as
// "git::https://github.com/acme/vpc.git//x?ref=v1",
// "git@example.com:acme/vpc.git" as "git::ssh://git@example.com/acme/vpc.git");
// empty for other sources.
std::string ExpandedShorthand(std::string_view source) {
  if (base::HasPrefix(source, "git::git@")) source.remove_prefix(5);
  const SourceParts p = PartsOf(source);
  std::string subdir(p.subdir);
  std::string package;
  if (base::HasPrefix(p.package, "github.com/")) {
    std::vector<std::string_view> parts = Split(p.package, '/');
    if (parts.size() < 3 || parts[1].empty() || parts[2].empty()) return "";
    std::string repo(parts[2]);
    if (!base::HasSuffix(repo, ".git")) repo += ".git";
    // Further path elements name a subdirectory.
    std::string more;
    for (size_t i = 3; i < parts.size(); ++i) more += (more.empty() ? "" : "/") + std::string(parts[i]);
    if (!more.empty()) {
      if (!subdir.empty()) return "";
      subdir = "//" + more;
    }
    package = "git::https://github.com/" + std::string(parts[1]) + "/" + repo;
  } else if (base::HasPrefix(p.package, "git@") && p.package.find("://") == std::string_view::npos) {
    const size_t colon = p.package.find(':');
    if (colon == std::string_view::npos || colon == 4 || colon + 1 >= p.package.size()) return "";
    package = "git::ssh://" + std::string(p.package.substr(0, colon)) + "/" + std::string(p.package.substr(colon + 1));
  } else {
    return "";
  }
  return package + subdir + std::string(p.query);
}

}  // namespace

bool SameSource(std::string_view call, std::string_view recorded) {
  if (call == recorded) return true;
  if (const std::string registry = RegistryPath(call); !registry.empty()) return registry == WithoutHost(recorded);
  const std::string expanded = ExpandedShorthand(call);
  return !expanded.empty() && expanded == recorded;
}

bool SatisfiesVersion(std::string_view constraint, std::string_view recorded) {
  if (constraint.find_first_not_of(" \t") == std::string_view::npos) return true;
  auto constraints = version::NewConstraint(constraint);
  if (!constraints.ok()) return true;
  if (recorded.empty()) return false;
  auto v = version::NewVersion(recorded);
  return v.ok() && version::Check(*constraints, *v);
}

base::Result<ModuleManifest> ParseModuleManifest(std::string_view bytes) {
  if (bytes.size() > kMaxManifestBytes) {
    return base::Error::New(base::Sprintf("it is larger than %zu bytes", kMaxManifestBytes));
  }
  // The parser takes a NUL byte for the end of the text, and would leave
  // what follows it unread; no JSON text holds one.
  if (bytes.find('\0') != std::string_view::npos) return base::Error::New("it is not valid JSON (it holds a NUL byte)");
  ManifestReader reader;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
  return reader.Finish();
}

}  // namespace host
