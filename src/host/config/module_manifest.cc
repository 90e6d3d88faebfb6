#include "host/config/module_manifest.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"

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
  std::string EntryName() const { return base::Sprintf("entry %zu of \"Modules\"", entries_); }

  // A value that is not an array or object.
  bool Scalar() {
    if (open_.empty()) return Fail("it is not a JSON object");
    if (open_.back() == Kind::kRoot && key_ == "Modules") return Fail("\"Modules\" is not a list");
    if (open_.back() == Kind::kModules) return Fail(EntryName() + " is not an object");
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
      if (!object) return Fail(EntryName() + " is not an object");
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

}  // namespace

base::Result<ModuleManifest> ParseModuleManifest(std::string_view bytes) {
  if (bytes.size() > kMaxManifestBytes) {
    return base::Error::New(base::Sprintf("it is larger than %zu bytes", kMaxManifestBytes));
  }
  ManifestReader reader;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
  return reader.Finish();
}

}  // namespace host
