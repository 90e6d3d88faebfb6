/*
 * Turns parser and evaluator results into JSON and compares them with the expected JSON of the
 * vector files. Rendering and comparing are separate steps: the renderers build plain JSON trees,
 * and the comparison walks the wanted and actual trees together, adding a line with the path of
 * each difference to a list the caller owns. Diagnostics are first brought to a common form and
 * then go through the same walk. No state is kept between calls, and an empty list means that the
 * trees match.
 */
#include "vector_util.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include "testing/test_paths.h"

namespace hcltest {

// A file that can't be opened reads as empty text. With exceptions off, empty or malformed text
// gives a discarded value, which is no object, so callers must check is_object() before using the
// result.
json LoadVectors(const std::string& name) {
  std::ifstream in(std::string(OSTREL_REFERENCE_DIR) + "/hcl-vectors/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
}

hcl::Pos PosFromJson(const json& j) {
  return hcl::Pos{j.at("line").get<int64_t>(), j.at("column").get<int64_t>(),
                  j.at("byte").get<int64_t>()};
}

json PosJson(const hcl::Pos& p) {
  return json{{"line", p.Line}, {"column", p.Column}, {"byte", p.Byte}};
}

json RangeJson(const hcl::Pos& start, const hcl::Pos& end) {
  return json{{"start", PosJson(start)}, {"end", PosJson(end)}};
}

json RangeJson(const hcl::Range& r) { return RangeJson(r.Start, r.End); }

// Offsets are file-wide, so `base` is taken off first: with base 100, a range from 103 to 105
// reads buf[3] and buf[4]. An empty range inside the buffer gives "", not null.
json TextJson(std::string_view buf, int64_t base, const hcl::Pos& start, const hcl::Pos& end) {
  int64_t b = start.Byte - base, e = end.Byte - base;
  if (b < 0 || e < b || e > static_cast<int64_t>(buf.size())) return nullptr;
  std::string s(buf.substr(static_cast<size_t>(b), static_cast<size_t>(e - b)));
  // The vectors hold texts as valid UTF-8 (invalid bytes read as U+FFFD).
  json j = json(s);
  // A plain dump throws on invalid UTF-8. Writing with replacement and parsing again yields a
  // string that can be compared and printed.
  std::string dumped = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return json::parse(dumped, nullptr, false);
}

json DiagnosticsJson(const hcl::Diagnostics& diags) {
  json list = json::array();
  for (const hcl::Diagnostic& d : diags) {
    json j;
    j["severity"] = d.severity == hcl::Severity::kError ? "error" : "warning";
    j["summary"] = d.Summary;
    j["detail"] = d.Detail;
    // The subject key is present even when there is no subject, while the context key is left out.
    // The comparison reports missing and unexpected keys, so the vectors must follow the same
    // shape.
    j["subject"] = d.Subject ? RangeJson(*d.Subject) : json(nullptr);
    if (d.Context) j["context"] = RangeJson(*d.Context);
    list.push_back(j);
  }
  return json{{"has_errors", diags.HasErrors()}, {"error_text", diags.Error()}, {"list", list}};
}

json ValueJson(const cty::Value& v) {
  // Unknown and null are settled first, so the accessors in the switch see only known, non-null
  // values. Nested elements pass through the same checks by recursion.
  if (!v.IsKnown()) return json{{"unknown", v.type().FriendlyName()}};
  if (v.IsNull()) return nullptr;
  const cty::Type& t = v.type();
  switch (t.kind()) {
    case cty::TypeKind::kString:
      return v.AsString();
    case cty::TypeKind::kNumber:
      // Numbers become doubles, so digits beyond a double's precision don't take part in the
      // comparison.
      return v.AsBigFloat().ToDouble();
    case cty::TypeKind::kBool:
      return v.AsBool();
    case cty::TypeKind::kList:
    case cty::TypeKind::kSet:
    case cty::TypeKind::kTuple: {
      json a = json::array();
      for (const cty::Value& e : v.Elements()) a.push_back(ValueJson(e));
      return a;
    }
    case cty::TypeKind::kMap:
    case cty::TypeKind::kObject: {
      json o = json::object();
      for (const auto& [k, e] : v.Entries()) o[k] = ValueJson(e);
      return o;
    }
    default:
      return nullptr;
  }
}

void Diff(const json& want, const json& got, const std::string& path,
          std::vector<std::string>& out) {
  // Numbers come before the type check because the JSON library keeps integers and floats as
  // different types, and 3 against 3.0 would fail there. The tolerance is relative: near 1000 a
  // gap up to about 0.000001 passes, while byte offsets 5 and 6 still differ.
  if (want.is_number() && got.is_number()) {
    double a = want.get<double>(), b = got.get<double>();
    if (a != b && std::fabs(a - b) > 1e-9 * std::max(std::fabs(a), std::fabs(b))) {
      out.push_back(path + ": want " + want.dump() + ", got " + got.dump());
    }
    return;
  }
  if (want.type() != got.type()) {
    out.push_back(path + ": want " + want.dump() + ", got " + got.dump());
    return;
  }
  if (want.is_object()) {
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) {
        out.push_back(path + "." + it.key() + ": missing, want " + it.value().dump());
        continue;
      }
      Diff(it.value(), got.at(it.key()), path + "." + it.key(), out);
    }
    // The first loop sees only the wanted keys; this one finds those that only the actual object
    // has.
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (!want.contains(it.key())) {
        out.push_back(path + "." + it.key() + ": unexpected " + it.value().dump());
      }
    }
    return;
  }
  if (want.is_array()) {
    if (want.size() != got.size()) {
      out.push_back(path + ": want " + std::to_string(want.size()) + " items, got " +
                    std::to_string(got.size()) + ": " + got.dump());
    }
    // After a length mismatch the shared front part is still compared: with 3 wanted and 2 actual
    // items, indexes 0 and 1 are checked.
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
      Diff(want[i], got[i], path + "[" + std::to_string(i) + "]", out);
    }
    return;
  }
  if (want != got) out.push_back(path + ": want " + want.dump() + ", got " + got.dump());
}

void DiffDiagnostics(const json& want, const json& got, const std::string& path,
                     std::vector<std::string>& out) {
  // Works on copies, since the steps below sort, erase and fill in keys.
  json w = want, g = got;
  if (w.is_object() && w.value("order_not_fixed", false)) {
    auto key = [](const json& d) {
      // A missing subject counts as byte -1 and sorts ahead of real offsets: subjects at 12, none
      // and 4 come out as none, 4, 12. Entries equal in byte and summary keep their given order.
      int64_t b = d["subject"].is_null() ? -1 : d["subject"]["start"]["byte"].get<int64_t>();
      return std::make_pair(b, d["summary"].get<std::string>());
    };
    auto sort = [&](json& list) {
      std::vector<json> v(list.begin(), list.end());
      std::stable_sort(v.begin(), v.end(),
                       [&](const json& a, const json& b) { return key(a) < key(b); });
      list = json(v);
    };
    if (w["list"].is_array()) sort(w["list"]);
    if (g["list"].is_array()) sort(g["list"]);
    // The marker exists only in the vector and would otherwise be reported as missing from the
    // actual side.
    w.erase("order_not_fixed");
    w.erase("error_text");
    g.erase("error_text");
  }
  // The actual list is an array even when empty, so a null or absent wanted list is made an empty
  // array to avoid a type difference.
  if (w.is_object() && w["list"].is_null()) w["list"] = json::array();
  Diff(w, g, path, out);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

}  // namespace hcltest
