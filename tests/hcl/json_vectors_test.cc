// The JSON-syntax parser and body content against the reference vectors.
#include <gtest/gtest.h>

#include "hcl/hcl.h"
#include "native_dump.h"
#include "vector_util.h"

namespace hcltest {
namespace {

using hcl::json::NodeKind;

// Recurses through the node tree, so nested arrays and objects come out whole. Passing false for
// children keeps just the node's own fields, and ContentJson does that for attribute values. The
// flag is not handed down, because the recursive calls below run only when it is true.
json NodeJson(const hcl::SourceFile& f, const hcl::json::Node& n, bool children = true) {
  json j;
  static const char* kinds[] = {"object", "array", "string", "number", "bool", "null", "invalid"};
  // The table is indexed by the enumerator's numeric value, so its order must match the
  // declaration of NodeKind. A new enumerator needs an entry at the same position, or later kinds
  // get wrong names or read past the end.
  j["kind"] = kinds[static_cast<int>(n.kind)];
  j["range"] = SpanJson(f.positions, n.range);
  j["start_range"] = SpanJson(f.positions, hcl::json::StartRange(n));
  j["text"] = TextJson(f.bytes, f.start.Byte, f.ToPos(n.range.Start), f.ToPos(n.range.End));
  switch (n.kind) {
    case NodeKind::kString:
      j["value"] = Nfc(hcl::json::As<hcl::json::StringNode>(n).value);
      break;
    case NodeKind::kNumber:
      // The copy gives strtod a terminated string. Numbers are compared as doubles, so texts such
      // as 1.0 and 1e0 both give 1.
      j["value"] =
          std::strtod(std::string(hcl::json::As<hcl::json::NumberNode>(n).text).c_str(), nullptr);
      break;
    case NodeKind::kBool:
      j["value"] = hcl::json::As<hcl::json::BoolNode>(n).value;
      break;
    default:
      break;
  }
  if (!children) return j;
  json ch = json::array();
  if (n.kind == NodeKind::kArray) {
    const auto& a = hcl::json::As<hcl::json::ArrayNode>(n);
    for (size_t i = 0; i < a.values.size(); ++i) {
      json c = NodeJson(f, *a.values[i]);
      c["role"] = "[" + std::to_string(i) + "]";
      ch.push_back(c);
    }
  } else if (n.kind == NodeKind::kObject) {
    const auto& o = hcl::json::As<hcl::json::ObjectNode>(n);
    for (size_t i = 0; i < o.attrs.size(); ++i) {
      json c = NodeJson(f, *o.attrs[i].value);
      // Properties are numbered by position, so the third one is "{2}". Two properties with the
      // same name therefore stay separate entries.
      c["role"] = "{" + std::to_string(i) + "}";
      c["prop_name"] = Nfc(o.attrs[i].name);
      c["prop_name_range"] = SpanJson(f.positions, o.attrs[i].name_range);
      ch.push_back(c);
    }
  }
  if (!ch.empty()) j["children"] = ch;
  return j;
}

// The is_array checks let a null list in the vectors mean that nothing is declared. The keys
// themselves must be present, since operator[] on a const json cannot insert a missing one.
hcl::BodySchema SchemaFromJson(const json& s) {
  hcl::BodySchema schema;
  if (s["attrs"].is_array()) {
    for (const json& a : s["attrs"]) schema.Attributes.push_back({a.get<std::string>(), false});
  }
  if (s["blocks"].is_array()) {
    for (const json& b : s["blocks"]) {
      hcl::BlockHeaderSchema bs;
      bs.Type = b["type"];
      if (b["labels"].is_array()) {
        for (const json& l : b["labels"]) bs.LabelNames.push_back(l);
      }
      schema.Blocks.push_back(bs);
    }
  }
  return schema;
}

// The first entry with a matching type wins. The result points into s, so it is usable only while
// s lives unchanged, and it is null when the type is not listed.
const json* NestedSchema(const json& s, const std::string& type) {
  for (const json& b : s["blocks"]) {
    if (b["type"] == type) return &b["body"];
  }
  return nullptr;
}

// Decodes one body against its schema and recurses into nested blocks. Each level has its own
// diags, so a problem found inside a block is listed in that block's "content" and not in its
// parent's.
json ContentJson(const hcl::Body& body, const json& schema_json) {
  hcl::Diagnostics diags;
  hcl::BodyContent content = body.Content(SchemaFromJson(schema_json), diags);
  json j;
  j["missing_item_range"] = RangeJson(content.MissingItemRange);
  json attrs = json::array();
  for (const hcl::Attribute& a : content.Attributes) {
    json aj;
    aj["name"] = a.Name;
    aj["range"] = RangeJson(a.Range);
    aj["name_range"] = RangeJson(a.NameRange);
    aj["expr"] = NodeJson(*a.Expr.file(), *a.Expr.json(), false);
    attrs.push_back(aj);
  }
  j["attributes"] = attrs;
  json blocks = json::array();
  for (const hcl::Block& b : content.Blocks) {
    json bj;
    bj["type"] = b.Type;
    bj["labels"] = b.Labels;
    bj["def_range"] = RangeJson(b.DefRange);
    bj["type_range"] = RangeJson(b.TypeRange);
    json lr = json::array();
    for (const hcl::Range& r : b.LabelRanges) lr.push_back(RangeJson(r));
    bj["label_ranges"] = lr;
    const json* nested = NestedSchema(schema_json, b.Type);
    if (nested) bj["content"] = ContentJson(b.Body, *nested);
    blocks.push_back(bj);
  }
  j["blocks"] = blocks;
  j["diagnostics"] = DiagnosticsJson(diags);
  return j;
}

// Parses the same bytes twice, once as a lone expression and once as a body, and gathers the
// differences so that a case reports at most one failure and the loop goes on to the next.
TEST(JSONVectors, ExpressionsAndBodies) {
  json vec = LoadVectors("json.json");
  ASSERT_TRUE(vec.is_object());
  int total = 0, passed = 0;
  for (const json& c : vec["cases"]) {
    ++total;
    std::string src =
        c["source"].contains("hex") ? std::string() : c["source"]["text"].get<std::string>();
    if (c["source"].contains("hex")) {
      std::string hex = c["source"]["hex"];
      // Each pair of digits becomes one byte: "ff0a" gives 255 at i = 0 and 10 at i = 2. Hex can
      // carry bytes that are not valid UTF-8, which JSON text cannot.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        src.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    }
    hcl::Pos start = PosFromJson(c["start"]);
    std::string filename = c["filename"];
    std::vector<std::string> diffs;

    auto [expr, ediags] = hcl::ParseJSONExpression(src, filename, start);
    // The node is dereferenced whether or not ediags holds errors, so a failed parse must still
    // yield a file and a node.
    Diff(c["expression"]["node"], NodeJson(*expr.file(), *expr.json()), "expression.node", diffs);
    DiffDiagnostics(c["expression"]["diagnostics"], DiagnosticsJson(ediags),
                    "expression.diagnostics", diffs);

    auto [file, bdiags] = hcl::ParseJSON(src, filename, start);
    const json& body = c["body"];
    DiffDiagnostics(body["diagnostics"], DiagnosticsJson(bdiags), "body.diagnostics", diffs);
    if (body.contains("content")) {
      Diff(body["content"], ContentJson(file.Body, body["schema"]), "body.content", diffs);
    }
    if (diffs.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << c["name"].get<std::string>() << "\n" << Join(diffs);
    }
  }
  std::printf("json.json: %d/%d cases pass\n", passed, total);
  EXPECT_EQ(total, 47);  // every case of the file: one that fails to load or loses cases must not pass
}

}  // namespace
}  // namespace hcltest
