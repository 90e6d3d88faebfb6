// The SARIF 2.1.0 report, as code-scanning services read it: file names as
// relative URI references from the working directory (%SRCROOT%), columns
// in Unicode code points, rules described, and findings with fingerprints
// that stay the same from run to run.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "base/utf8.h"
#include "host/report/fingerprint.h"
#include "host/report/report.h"
#include "host/report/source_index.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr char kRootId[] = "%SRCROOT%";
constexpr char kFingerprintName[] = "ostrelIssue/v1";

// JSON text must be UTF-8, while rule names, messages and links come from the plug-in, so they
// pass through here first.
std::string Valid(std::string_view s) { return base::utf8::ToValid(s); }

std::string FileUri(const std::string& absolute) {
  const fs::path path(absolute);
  std::string p = path.lexically_normal().generic_string();
  // A path that starts with a drive gets a slash in front, which puts the drive's colon at index
  // 2, where the next test looks for it.
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  // A drive (Windows) keeps its colon: file:///C:/dir/file.tf.
  if (path.has_root_name() && p.size() >= 3 && p[2] == ':') {
    return "file://" + p.substr(0, 3) + EncodePath(std::string_view(p).substr(3));
  }
  return "file://" + EncodePath(p);
}

// The directory's file URI, ending with "/".
std::string DirectoryUri(const std::string& dir) {
  std::string uri = FileUri(dir);
  if (uri.back() != '/') uri.push_back('/');
  return uri;
}

// The URI of a file name: relative to the working directory (`relative`
// set) when it lies below it, else an absolute file URI.
std::string FileNameUri(const std::string& filename, const std::string& root, bool* relative) {
  *relative = false;
  fs::path p(filename);
  // From the root of the working directory's drive (Windows: "\\dir\\file.tf").
  if (!p.is_absolute() && p.has_root_directory() && !root.empty()) p = fs::path(root).root_name() / p;
  if (p.is_absolute() && !root.empty()) {
    // Both sides are normalised so that differing spellings of one directory match. From "/w/app",
    // "/w/app/net/x.tf" gives "net/x.tf" and is used, while "/w/x.tf" gives "../x.tf" and stays
    // absolute. An empty result means that no relative path exists, as between two drives.
    fs::path rel = p.lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") p = rel;
  }
  if (p.is_absolute()) return FileUri(p.string());
  std::string rel = p.lexically_normal().generic_string();
  // A name that climbs out of the working directory cannot hang from the base id, so it is joined
  // to the root and made absolute. With no root known it stays as written, and `relative` stays
  // false, so no base id goes with it.
  if (rel.empty() || rel == "." || base::HasPrefix(rel, "../") || rel == "..") {
    return root.empty() ? EncodePath(rel) : FileUri((fs::path(root) / p).string());
  }
  *relative = true;
  return EncodePath(rel);
}

Json ArtifactLocation(const std::string& filename, const std::string& root) {
  bool relative = false;
  std::string uri = FileNameUri(filename, root, &relative);
  if (!relative) return Json{{"uri", uri}};
  return Json{{"uri", uri}, {"uriBaseId", kRootId}};
}

// The column (from 1, in code points) of byte `offset` in its file.
std::optional<int64_t> CodePointColumn(const SourceIndex& index, int64_t offset) {
  if (offset < 0 || static_cast<size_t>(offset) > index.text().size()) return std::nullopt;
  return static_cast<int64_t>(index.CodePointsBefore(static_cast<size_t>(offset))) + 1;
}

Json Region(const hcl::Range& r, SourceIndexes& sources) {
  int64_t start_column = r.Start.Column;
  int64_t end_column = r.End.Column;
  if (const SourceIndex* index = sources.Find(r.Filename)) {
    if (auto c = CodePointColumn(*index, r.Start.Byte)) start_column = *c;
    if (auto c = CodePointColumn(*index, r.End.Byte)) end_column = *c;
  }
  Json region{{"startLine", std::max<int64_t>(1, r.Start.Line)}, {"startColumn", std::max<int64_t>(1, start_column)}};
  if (r.End.Line >= r.Start.Line && r.End.Line > 0) {
    region["endLine"] = r.End.Line;
    region["endColumn"] = std::max<int64_t>(r.End.Line == r.Start.Line ? std::max<int64_t>(1, start_column) : 1,
                                            end_column);
  }
  return region;
}

Json Location(const hcl::Range& r, const ReportInput& in, SourceIndexes& sources) {
  return Json{{"physicalLocation",
               Json{{"artifactLocation", ArtifactLocation(r.Filename, in.working_directory)},
                    {"region", Region(r, sources)}}}};
}

// "vidozud_lb_invalid_sku" -> "VidozudLbInvalidSku": a readable name that
// differs from the id.
std::string PascalCase(std::string_view id) {
  std::string out;
  bool up = true;
  for (char c : id) {
    if (c == '_' || c == '-' || c == ' ') {
      up = true;
      continue;
    }
    out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

std::string Sentence(std::string s) {
  if (!s.empty() && s.back() != '.') s.push_back('.');
  return s;
}

// Called once per rule, with the first issue that names it: the link and the default level are
// those of that issue.
Json RuleJson(const Issue& i, const ReportInput& in) {
  Json rule{{"id", Valid(i.RuleName)}};
  std::string name = PascalCase(Valid(i.RuleName));
  if (!name.empty() && name != i.RuleName) rule["name"] = name;
  std::string summary = "Reports findings of the rule " + Valid(i.RuleName) + ".";
  std::string description = summary;
  if (auto it = in.rule_docs.find(i.RuleName); it != in.rule_docs.end()) {
    if (!it->second.summary.empty()) summary = Valid(it->second.summary);
    description = Valid(it->second.description.empty() ? it->second.summary : it->second.description);
  }
  rule["shortDescription"] = Json{{"text", summary}};
  rule["fullDescription"] = Json{{"text", description}};
  if (!i.Link.empty()) {
    const std::string link = Valid(i.Link);
    rule["helpUri"] = link;
    rule["help"] = Json{{"text", description + " Documentation: " + link},
                        {"markdown", description + "\n\n[Documentation](" + link + ")"}};
  }
  rule["defaultConfiguration"] = Json{{"level", SeverityLevel(i.Severity)}};
  return rule;
}

// A baseline's findings found no more are results too, as many as the
// baseline holds (a million, say): each is made and written on its own, in
// the place of the marker that ends the results of the document's text,
// since a document built whole would take many times the text's size.
constexpr char kAbsentMarker[] = "absent results";

// Notes without a location (nothing is there now), their file named in the
// message, in `text` where the marker stands.
std::string AbsentResults(std::string text, const ReportInput& in, const std::map<std::string, size_t>& rule_index) {
  const std::string marker = Json(kAbsentMarker).dump();
  // The results end the document: its last occurrence of the marker is it.
  const size_t at = text.rfind(marker);
  if (at == std::string::npos) return text;
  const size_t line = text.rfind('\n', at);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  const std::string indent = text.substr(start, at - start);
  std::string out = text.substr(0, at);
  const std::string tail = text.substr(at + marker.size());
  text = std::string();
  for (size_t n = 0; n < in.absent.size(); ++n) {
    const BaselineEntry& e = in.absent[n];
    Json result{{"ruleId", Valid(e.rule)}};
    if (auto it = rule_index.find(e.rule); it != rule_index.end()) result["ruleIndex"] = it->second;
    result["level"] = "note";
    result["message"] = Json{{"text", "A finding of " + Valid(e.rule) + " in " + Valid(e.file) +
                                          " that the baseline holds was not found."}};
    result["partialFingerprints"] = Json{{kFingerprintName, Valid(e.fingerprint)}};
    result["baselineState"] = "absent";
    if (n > 0) out += ",\n" + indent;
    // Nested as the document nests it: strings hold no line feeds.
    for (char c : result.dump(2, ' ', false, Json::error_handler_t::replace)) {
      out.push_back(c);
      if (c == '\n') out += indent;
    }
  }
  out += tail;
  return out;
}

}  // namespace

std::string RenderSARIF(const ReportInput& in) {
  SourceIndexes sources(in.sources);
  Json rules = Json::array();
  std::map<std::string, size_t> rule_index;
  for (const Issue& i : in.issues) {
    if (rule_index.count(i.RuleName)) continue;
    rule_index[i.RuleName] = rules.size();
    rules.push_back(RuleJson(i, in));
  }
  Json results = Json::array();
  const std::vector<std::string> fingerprints = Fingerprints(in.issues, in.sources, in.working_directory);
  for (size_t n = 0; n < in.issues.size(); ++n) {
    const Issue& i = in.issues[n];
    Json location = Location(i.Range, in, sources);
    Json result{{"ruleId", Valid(i.RuleName)},
                {"ruleIndex", rule_index[i.RuleName]},
                {"level", SeverityLevel(i.Severity)},
                {"message", Json{{"text", Valid(i.Message)}}},
                {"locations", Json::array({std::move(location)})},
                {"partialFingerprints", Json{{kFingerprintName, fingerprints[n]}}}};
    if (!i.BaselineState.empty()) result["baselineState"] = i.BaselineState;
    // The module calls that led to the issue, outermost first.
    Json related = Json::array();
    for (const hcl::Range& c : i.Callers) {
      Json l = Location(c, in, sources);
      l["id"] = related.size();
      l["message"] = Json{{"text", "module call"}};
      related.push_back(std::move(l));
    }
    if (!related.empty()) result["relatedLocations"] = std::move(related);
    // The suggested value as a fix, where the range holds the value written
    // literally.
    if (!i.Suggestion.empty() && !i.SuggestionFix.empty()) {
      Json change{{"artifactLocation", ArtifactLocation(i.Range.Filename, in.working_directory)},
                  {"replacements", Json::array({Json{{"deletedRegion", Region(i.Range, sources)},
                                                     {"insertedContent", Json{{"text", Valid(i.SuggestionFix)}}}}})}};
      result["fixes"] = Json::array({Json{{"description", Json{{"text", "did you mean \"" + Valid(i.Suggestion) + "\"?"}}},
                                          {"artifactChanges", Json::array({std::move(change)})}}});
    }
    results.push_back(std::move(result));
  }
  // The findings of the baseline that were found no more stand last, each
  // written where this marker is (AbsentResults).
  if (!in.absent.empty()) results.push_back(kAbsentMarker);
  Json notifications = Json::array();
  bool failed = false;
  for (const LintError& e : in.errors) {
    failed = failed || !e.Warning;
    Json n{{"level", e.Warning ? "warning" : "error"},
           {"message", Json{{"text", Sentence(Valid(e.Detail.empty() ? e.Summary : e.Summary + ": " + e.Detail))}}}};
    if (e.Range) n["locations"] = Json::array({Location(*e.Range, in, sources)});
    notifications.push_back(std::move(n));
  }
  Json driver{{"name", in.tool_name}, {"informationUri", "https://github.com/vidozud/ostrel-ruleset-vidozud"}};
  if (!in.tool_version.empty()) {
    driver["version"] = in.tool_version;
    driver["semanticVersion"] = in.tool_version;
  }
  driver["rules"] = std::move(rules);
  Json run{{"tool", Json{{"driver", std::move(driver)}}},
           {"invocations", Json::array({Json{{"executionSuccessful", !failed},
                                             {"toolExecutionNotifications", notifications}}})}};
  if (!in.working_directory.empty()) {
    run["originalUriBaseIds"] = Json{{kRootId, Json{{"uri", DirectoryUri(in.working_directory)}}}};
  }
  run["columnKind"] = "unicodeCodePoints";
  run["results"] = std::move(results);
  Json doc{{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"}, {"version", "2.1.0"}, {"runs", Json::array({std::move(run)})}};
  std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  if (!in.absent.empty()) text = AbsentResults(std::move(text), in, rule_index);
  text.push_back('\n');
  return text;
}

}  // namespace host
