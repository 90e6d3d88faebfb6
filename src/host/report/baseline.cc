#include "host/report/baseline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/report/fingerprint.h"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// Reads a baseline with the parser's events, never building the document:
// each value is checked where it stands, nesting and counts are bounded,
// a key given twice in any object is refused (which of its values counts
// would be a guess), and the first problem is kept to be told.
class BaselineReader {
 public:
  explicit BaselineReader(std::string_view text) : text_(text) {}

  base::Result<Baseline> Read(const std::string& name) {
    const std::string what = "the baseline " + name;
    // The parser takes a NUL byte for the end of the text, so what follows
    // one would go unread; no JSON text holds one.
    if (const size_t nul = text_.find('\0'); nul != std::string_view::npos) {
      return base::Error::New(what + " is not valid JSON (a NUL byte " + Where(nul) + ")");
    }
    // Read to the end (or the first fatal problem); the parser's own result
    // is told through parse_error.
    nlohmann::json::sax_parse(text_.begin(), text_.end(), this);
    if (syntax_) return base::Error::New(what + " is not valid JSON (" + *syntax_ + ")");
    if (!fatal_.empty()) return base::Error::New(what + " " + fatal_);
    if (!root_object_) return base::Error::New(what + " is not a baseline: it holds no JSON object");
    if (version_ && *version_ != kBaselineFormatVersion) {
      std::string by = tool_version_.empty() ? "" : " (written by vidozud-lint " + tool_version_ + ")";
      return base::Error::New(base::Sprintf("%s has format version %lld%s, but this vidozud-lint reads format version %lld",
                                            what.c_str(), static_cast<long long>(*version_), by.c_str(),
                                            static_cast<long long>(kBaselineFormatVersion)));
    }
    if (!shape_.empty()) return base::Error::New(what + " is malformed: " + shape_);
    if (!version_) return base::Error::New(what + " is not a baseline: it has no formatVersion");
    if (!findings_seen_) return base::Error::New(what + " is malformed: it has no findings list");
    return Baseline{tool_version_, std::move(findings_)};
  }

  // The parser's events.
  bool null() { return Scalar(Kind::kOther, {}); }
  bool boolean(bool) { return Scalar(Kind::kOther, {}); }
  bool number_integer(nlohmann::json::number_integer_t i) { return Scalar(Kind::kInteger, {}, i); }
  bool number_unsigned(nlohmann::json::number_unsigned_t u) {
    // Past the largest signed value: no version this reads, but a number.
    const int64_t v = u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    return Scalar(Kind::kInteger, {}, v);
  }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return Scalar(Kind::kOther, {}); }
  bool string(std::string& s) { return Scalar(Kind::kString, s); }
  bool binary(nlohmann::json::binary_t&) { return Scalar(Kind::kOther, {}); }
  bool start_object(std::size_t) { return Open(true); }
  bool key(std::string& k) {
    key_ = std::move(k);
    Frame& f = Top();
    f.offsets.push_back(f.keys.size());
    const uint32_t n = static_cast<uint32_t>(key_.size());  // a text of at most 64 MiB
    f.keys.append(reinterpret_cast<const char*>(&n), sizeof n);
    f.keys += key_;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The position counts the bytes read, the one in error included.
    syntax_ = Where(std::min(position > 0 ? position - 1 : 0, text_.size()));
    return false;
  }

 private:
  // Where a value stands.
  enum class Place { kRoot, kFindings, kFinding, kOther };
  enum class Kind { kString, kInteger, kOther };
  // An open object or array. An object's keys so far are kept packed (each
  // its 32-bit length, then its bytes), to find one given twice when the
  // object ends; the frame of each depth is reused, buffers and all.
  struct Frame {
    Place place = Place::kOther;
    std::string member;  // kOther: the member of the root or of a finding it is in
    std::string keys;
    std::vector<size_t> offsets;  // of each key in `keys`, in the order given
  };

  Frame& Top() { return frames_[depth_ - 1]; }

  // "at line L, column C" of byte `at`.
  std::string Where(size_t at) const {
    const std::string_view before = text_.substr(0, at);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t nl = before.rfind('\n');
    const size_t column = at - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
    return base::Sprintf("at line %zu, column %zu", line, column);
  }

  void Shape(std::string text) {
    if (shape_.empty()) shape_ = std::move(text);
  }
  std::string FindingName() const { return base::Sprintf("findings[%zu]", findings_.empty() ? 0 : findings_.size() - 1); }

  // A key as messages name it: as it is when it reads as a name, else
  // quoted (and cut when long).
  static std::string KeyName(std::string_view k) {
    const bool plain = !k.empty() && k.size() <= 64 && std::all_of(k.begin(), k.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
             c == '.';
    });
    if (plain) return std::string(k);
    if (k.size() > 64) return base::GoQuote(k.substr(0, 64)) + "...";
    return base::GoQuote(k);
  }

  static std::string_view KeyAt(const Frame& f, size_t n) {
    uint32_t size = 0;
    std::memcpy(&size, f.keys.data() + f.offsets[n], sizeof size);
    return std::string_view(f.keys).substr(f.offsets[n] + sizeof size, size);
  }

  // Refuses the object `f` when a key of it is given twice: the first one
  // given again, as where it is given the second time.
  bool CheckKeys(const Frame& f) {
    const size_t n = f.offsets.size();
    size_t again = n;  // the earliest second occurrence of a key
    if (n <= 16) {     // a finding, the root: no sorting
      for (size_t k = 1; k < n && again == n; ++k) {
        for (size_t j = 0; j < k && again == n; ++j) {
          if (KeyAt(f, j) == KeyAt(f, k)) again = k;
        }
      }
    } else {
      std::vector<size_t> order(n);
      for (size_t k = 0; k < n; ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return KeyAt(f, a) < KeyAt(f, b); });
      for (size_t k = 1; k < n; ++k) {
        const bool second = k == 1 || KeyAt(f, order[k - 2]) != KeyAt(f, order[k - 1]);
        if (second && KeyAt(f, order[k]) == KeyAt(f, order[k - 1])) again = std::min(again, order[k]);
      }
    }
    if (again == n) return true;
    fatal_ = "is malformed: " + KeyName(KeyAt(f, again)) + " is given twice";
    const std::string finding = base::Sprintf("finding %zu", findings_.size());  // counted from 1
    if (f.place == Place::kFinding) {
      fatal_ += " in " + finding;
    } else if (f.place == Place::kOther) {
      fatal_ += " within " + KeyName(f.member);
      if (depth_ >= 3 && frames_[2].place == Place::kFinding) fatal_ += " of " + finding;
    }
    return false;
  }

  bool Scalar(Kind kind, std::string_view s, int64_t number = 0) {
    if (depth_ == 0) return true;  // a document that is no object: told at the end
    switch (Top().place) {
      case Place::kRoot:
        if (key_ == "formatVersion") {
          if (kind == Kind::kInteger) {
            version_ = number;
          } else {
            Shape("formatVersion is not a whole number");
          }
        } else if (key_ == "toolVersion") {
          if (kind == Kind::kString && s.size() <= kMaxBaselineText) {
            tool_version_ = base::utf8::ToValid(s);
          } else {
            Shape("toolVersion is not a short text");
          }
        } else if (key_ == "findings") {
          Shape("findings is not a list");
        }
        return true;
      case Place::kFindings:
        Shape(base::Sprintf("findings[%zu] is not an object", findings_.size()));
        return true;
      case Place::kFinding:
        if (std::string* field = Field()) {
          if (kind != Kind::kString) {
            Shape(FindingName() + "." + key_ + " is not a text");
          } else if (s.size() > kMaxBaselineText) {
            Shape(base::Sprintf("%s.%s is longer than %zu bytes", FindingName().c_str(), key_.c_str(), kMaxBaselineText));
          } else {
            *field = std::string(s);
          }
        }
        return true;
      case Place::kOther:
        return true;
    }
    return true;
  }

  // The field of the current finding that key_ names; null for other keys.
  std::string* Field() {
    BaselineEntry& e = findings_.back();
    if (key_ == "rule") return &e.rule;
    if (key_ == "file") return &e.file;
    if (key_ == "fingerprint") return &e.fingerprint;
    return nullptr;
  }

  bool Open(bool object) {
    if (depth_ >= kMaxBaselineDepth) {
      fatal_ = base::Sprintf("is nested deeper than %zu levels", kMaxBaselineDepth);
      return false;
    }
    Place next = Place::kOther;
    std::string member;
    if (depth_ == 0) {
      if (object) {
        root_object_ = true;
        next = Place::kRoot;
      }
    } else {
      switch (Top().place) {
        case Place::kRoot:
          member = key_;
          if (key_ == "findings") {
            // Given twice: the key is refused as any other given twice.
            if (object) {
              Shape("findings is not a list");
            } else if (!findings_seen_) {
              findings_seen_ = true;
              next = Place::kFindings;
            }
          } else if (key_ == "formatVersion") {
            Shape("formatVersion is not a whole number");
          } else if (key_ == "toolVersion") {
            Shape("toolVersion is not a short text");
          }
          break;
        case Place::kFindings:
          member = "findings";
          if (!object) {
            Shape(base::Sprintf("findings[%zu] is not an object", findings_.size()));
            break;
          }
          if (findings_.size() >= kMaxBaselineFindings) {
            fatal_ = base::Sprintf("holds more than %zu findings", kMaxBaselineFindings);
            return false;
          }
          findings_.emplace_back();
          next = Place::kFinding;
          break;
        case Place::kFinding:
          member = key_;
          if (Field()) Shape(FindingName() + "." + key_ + " is not a text");
          break;
        case Place::kOther:
          member = Top().member;
          break;
      }
    }
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.place = next;
    f.member = std::move(member);
    f.keys.clear();
    f.offsets.clear();
    return true;
  }

  bool Close() {
    if (depth_ == 0) return true;
    if (!CheckKeys(Top())) return false;
    if (Top().place == Place::kFinding) {
      const BaselineEntry& e = findings_.back();
      for (const auto& [field, value] : {std::pair<const char*, const std::string*>{"rule", &e.rule},
                                         {"file", &e.file},
                                         {"fingerprint", &e.fingerprint}}) {
        if (value->empty()) Shape(FindingName() + " has no " + field);
      }
    }
    --depth_;
    return true;
  }

  std::string_view text_;
  std::vector<Frame> frames_;  // [0, depth_) are open
  size_t depth_ = 0;
  std::string key_;  // the last key read: the name of the value that follows
  bool root_object_ = false;
  std::optional<int64_t> version_;
  std::string tool_version_;
  bool findings_seen_ = false;
  std::vector<BaselineEntry> findings_;
  std::optional<std::string> syntax_;  // where the text stops being JSON
  std::string fatal_;                  // a bound passed or a key given twice: reading stopped
  std::string shape_;                  // the first value that is not what a baseline holds
};

}  // namespace

std::vector<BaselineEntry> BaselineEntries(const std::vector<Issue>& issues,
                                           const std::map<std::string, std::string>& sources,
                                           const std::string& working_directory) {
  const std::vector<std::string> prints = Fingerprints(issues, sources, working_directory);
  std::vector<BaselineEntry> out;
  out.reserve(issues.size());
  for (size_t k = 0; k < issues.size(); ++k) {
    const Issue& i = issues[k];
    out.push_back(BaselineEntry{base::utf8::ToValid(i.RuleName),
                                base::utf8::ToValid(RelativeFileName(i.Range.Filename, i.Root, working_directory)),
                                prints[k]});
  }
  return out;
}

std::string BaselineText(std::vector<BaselineEntry> entries, std::string_view tool_version) {
  std::sort(entries.begin(), entries.end());
  Json findings = Json::array();
  for (const BaselineEntry& e : entries) {
    findings.push_back(Json{{"rule", e.rule}, {"file", e.file}, {"fingerprint", e.fingerprint}});
  }
  Json doc{{"formatVersion", kBaselineFormatVersion},
           {"tool", "vidozud-lint"},
           {"toolVersion", std::string(tool_version)},
           {"findings", std::move(findings)}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

base::Result<Baseline> ParseBaseline(std::string_view text, const std::string& name) {
  return BaselineReader(text).Read(name);
}

BaselineMatch MatchBaseline(const std::vector<BaselineEntry>& baseline, const std::vector<BaselineEntry>& current) {
  // The baseline's entries sorted, by reference (a baseline may hold a
  // million), and how many of each run of equal ones have matched, kept
  // at the run's first place.
  std::vector<const BaselineEntry*> sorted;
  sorted.reserve(baseline.size());
  for (const BaselineEntry& e : baseline) sorted.push_back(&e);
  const auto less = [](const BaselineEntry* a, const BaselineEntry* b) { return *a < *b; };
  std::sort(sorted.begin(), sorted.end(), less);
  std::vector<size_t> matched(sorted.size(), 0);
  BaselineMatch m;
  m.unchanged.reserve(current.size());
  for (const BaselineEntry& e : current) {
    const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), &e, less);
    const size_t at = static_cast<size_t>(first - sorted.begin());
    const bool found = matched.size() > at && matched[at] < static_cast<size_t>(last - first);
    if (found) ++matched[at];
    m.unchanged.push_back(found);
  }
  for (size_t k = 0; k < sorted.size();) {
    size_t end = k + 1;
    while (end < sorted.size() && *sorted[end] == *sorted[k]) ++end;
    for (size_t j = k + matched[k]; j < end; ++j) m.absent.push_back(*sorted[j]);
    k = end;
  }
  return m;
}

std::vector<BaselineEntry> ApplyBaseline(const Baseline& baseline, ReportInput& report, bool keep_unchanged) {
  const std::vector<BaselineEntry> current = BaselineEntries(report.issues, report.sources, report.working_directory);
  BaselineMatch m = MatchBaseline(baseline.findings, current);
  report.baseline = true;
  report.absent = std::move(m.absent);
  std::vector<BaselineEntry> still;
  std::vector<Issue> shown;
  for (size_t k = 0; k < current.size(); ++k) {
    Issue& i = report.issues[k];
    i.BaselineState = m.unchanged[k] ? "unchanged" : "new";
    if (m.unchanged[k]) still.push_back(current[k]);
    if (keep_unchanged || !m.unchanged[k]) shown.push_back(std::move(i));
  }
  report.baselined = report.issues.size() - shown.size();
  report.issues = std::move(shown);
  return still;
}

}  // namespace host
