// Decoding bodies into records against the reference vectors.
#include <gtest/gtest.h>

#include "hcl/decode.h"
#include "hcl/hcl.h"
#include "vector_util.h"

namespace hcltest {
namespace {

// A block with one label, held in `name`, and one optional attribute. The `nested` field and the
// `item` blocks below both use it, with the same schema.
struct NestedBlock {
  std::string name;
  std::string value;
};

// The numbers and the flag start at zero or false so that the JSON made from this record is well
// defined even when decoding sets nothing.
struct Target {
  std::string str;
  int64_t num = 0;
  // An int8_t holds only -128 to 127, so a number such as 300 that fits `num` does not fit here.
  int8_t small = 0;
  double ratio = 0;
  bool flag = false;
  std::vector<std::string> list;
  std::optional<std::string> opt;
  std::optional<NestedBlock> nested;
};

// Names one attribute and hands what the schema does not name to `remain`.
struct TargetRemain {
  std::string name;
  hcl::Body remain;
};

struct TargetBlocks {
  std::vector<NestedBlock> items;
};

hcl::RecordSchema<NestedBlock> NestedSchema() {
  hcl::RecordSchema<NestedBlock> s;
  s.Label("name", &NestedBlock::name).OptionalAttr("value", &NestedBlock::value);
  return s;
}

// Field names here must match the keys of the expected JSON, since the two are compared as JSON.
json NestedJson(const NestedBlock& n) { return json{{"name", n.name}, {"value", n.value}}; }

// Picks the schema by the case's target name, decodes into a fresh record and returns the record
// as JSON. `diags` is overwritten, not added to. A name other than the two tested for falls
// through to the repeated-block record.
json DecodeCase(const std::string& target, const hcl::Body& body, hcl::Diagnostics& diags) {
  if (target == "target") {
    hcl::RecordSchema<Target> s;
    s.Attr("str", &Target::str)
        .OptionalAttr("num", &Target::num)
        .OptionalAttr("small", &Target::small)
        .OptionalAttr("ratio", &Target::ratio)
        .OptionalAttr("flag", &Target::flag)
        .OptionalAttr("list", &Target::list)
        .Attr("opt", &Target::opt)
        .Block("nested", &Target::nested, NestedSchema());
    Target t;
    diags = s.Decode(body, &t);
    // An empty list and an unset optional are both written as null, so this output does not tell
    // an empty list from an absent one.
    return json{{"str", t.str},
                {"num", t.num},
                {"small", t.small},
                {"ratio", t.ratio},
                {"flag", t.flag},
                {"list", t.list.empty() ? json(nullptr) : json(t.list)},
                {"opt", t.opt ? json(*t.opt) : json(nullptr)},
                {"nested", t.nested ? NestedJson(*t.nested) : json(nullptr)}};
  }
  if (target == "target_remain") {
    hcl::RecordSchema<TargetRemain> s;
    s.Attr("name", &TargetRemain::name).Remain(&TargetRemain::remain);
    TargetRemain t;
    diags = s.Decode(body, &t);
    // `remain` is not part of the result; for this target only `name` and the diagnostics are
    // compared.
    return json{{"name", t.name}};
  }
  hcl::RecordSchema<TargetBlocks> s;
  s.Block("item", &TargetBlocks::items, NestedSchema());
  TargetBlocks t;
  diags = s.Decode(body, &t);
  json items = json::array();
  for (const NestedBlock& n : t.items) items.push_back(NestedJson(n));
  return json{{"items", items}};
}

TEST(DecodeVectors, Cases) {
  json vec = LoadVectors("decode.json");
  ASSERT_TRUE(vec.is_object());
  int total = 0, passed = 0;
  for (const json& c : vec["cases"]) {
    ++total;
    std::string src = c["source"]["text"];
    hcl::Pos start = PosFromJson(c["start"]);
    bool is_json = c["syntax"] == "json";
    hcl::ParsedFile parsed = is_json ? hcl::ParseJSON(src, "rule.hcl.json", start)
                                     : hcl::ParseConfig(src, "rule.hcl", start);
    // Collects the differences of all three comparisons, so one failure message shows the parse,
    // the record and the decoding together.
    std::vector<std::string> diffs;
    DiffDiagnostics(c["parse_diagnostics"], DiagnosticsJson(parsed.diags), "parse_diagnostics",
                    diffs);
    hcl::Diagnostics diags;
    // Decoding runs even when the parse reported errors, so the body of a broken source is decoded
    // too.
    json decoded = DecodeCase(c["target"], parsed.file.Body, diags);
    Diff(c["decoded"], decoded, "decoded", diffs);
    DiffDiagnostics(c["diagnostics"], DiagnosticsJson(diags), "diagnostics", diffs);
    if (diffs.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << c["name"].get<std::string>() << "\n" << Join(diffs);
    }
  }
  std::printf("decode.json: %d/%d cases pass\n", passed, total);
  EXPECT_EQ(total, 38);  // every case of the file: one that fails to load or loses cases must not pass
}

}  // namespace
}  // namespace hcltest
