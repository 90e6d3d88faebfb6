// The native-syntax parser against the reference vectors: whole syntax trees
// with every range, and the diagnostics, for expressions and bodies.
#include <gtest/gtest.h>

#include "hcl/arena.h"
#include "hcl/hcl.h"
#include "hcl/native_parser.h"
#include "native_dump.h"
#include "vector_util.h"

namespace hcltest {
namespace {

// Gives the bytes to parse for one case. A JSON string can't hold arbitrary bytes, so a source may
// come as pairs of hex digits instead, and that form wins when both are present: "61ff" becomes
// the two bytes 0x61 and 0xff. A lone last digit is dropped.
std::string SourceBytes(const json& src) {
  if (src.contains("hex")) {
    std::string hex = src["hex"], out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
  return src["text"];
}

// Matches the full wording of both texts, so rewording this diagnostic in the parser makes the
// result false and, in the bodies test, skips the second parse.
bool HasUnterminated(const hcl::Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.Summary == "Unterminated template string" &&
        d.Detail == "No closing marker was found for the string.") {
      return true;
    }
  }
  return false;
}

TEST(NativeVectors, Expressions) {
  json vec = LoadVectors("expressions.json");
  ASSERT_TRUE(vec.is_object());
  // How many cases each section holds: a section that fails to load or
  // loses cases must not pass with fewer.
  EXPECT_EQ(vec["valid"].size(), 110u);
  EXPECT_EQ(vec["invalid"].size(), 65u);
  int total = 0, passed = 0;
  for (const char* section : {"valid", "invalid"}) {
    for (const json& c : vec[section]) {
      ++total;
      // The newline is part of the parsed buffer, so the dump below must get this same string and
      // not the bare source.
      std::string src = SourceBytes(c["source"]) + "\n";
      hcl::Pos start = PosFromJson(c["start"]);
      std::string filename = c["filename"];
      auto [expr, diags] = hcl::ParseExpression(src, filename, start);
      std::vector<std::string> diffs;
      // A case may start past byte 0 of its file. The base lets file offsets be turned into
      // indexes of `src`: with a start byte of 100, offset 103 is src[3].
      Diff(c["expr"], ExprJson(DumpContext{src, start.Byte, &expr.file()->positions}, *expr.native()), "expr", diffs);
      DiffDiagnostics(c["diagnostics"], DiagnosticsJson(diags), "diagnostics", diffs);
      if (c.contains("eval")) {
        hcl::Diagnostics eval_diags;
        cty::Value v = expr.Evaluate(eval_diags);
        json got{{"value", ValueJson(v)},
                 {"type", v.type().FriendlyName()},
                 {"diagnostics", DiagnosticsJson(eval_diags)}};
        // Diagnostics have their own comparison, which allows for an unfixed order. They are then
        // erased from both sides, or the plain comparison of the rest would hold them to their
        // order again.
        json want = c["eval"];
        DiffDiagnostics(want["diagnostics"], got["diagnostics"], "eval.diagnostics", diffs);
        want.erase("diagnostics");
        got.erase("diagnostics");
        Diff(want, got, "eval", diffs);
      }
      if (diffs.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << c["name"].get<std::string>() << "\n" << Join(diffs);
      }
    }
  }
  std::printf("expressions.json: %d/%d cases pass\n", passed, total);
  // The sum of the two sections, 110 + 65; it changes together with the counts above.
  EXPECT_EQ(total, 175);
}

TEST(NativeVectors, Bodies) {
  json vec = LoadVectors("bodies.json");
  ASSERT_TRUE(vec.is_object());
  EXPECT_EQ(vec["valid"].size(), 33u);
  EXPECT_EQ(vec["invalid"].size(), 32u);
  int total = 0, passed = 0;
  for (const char* section : {"valid", "invalid"}) {
    for (const json& c : vec[section]) {
      ++total;
      std::string src = SourceBytes(c["source"]);
      hcl::Pos start = PosFromJson(c["start"]);
      std::string filename = c["filename"];
      hcl::Arena arena;
      hcl::Positions positions(src, start);
      hcl::Diagnostics diags;
      const hcl::syntax::Body* b = hcl::syntax::ParseConfig(arena, positions, src, filename, start, diags);
      std::vector<std::string> diffs;
      Diff(c["body"], BodyJson(DumpContext{src, start.Byte, &positions}, *b), "body", diffs);
      DiffDiagnostics(c["diagnostics"], DiagnosticsJson(diags), "diagnostics", diffs);
      // Decides, from the first parse alone, whether the second one below runs.
      bool unterminated = HasUnterminated(diags);
      if (unterminated != c["has_unterminated_template"].get<bool>()) {
        diffs.push_back("has_unterminated_template differs");
      }
      const json& pc = c["parse_config"];
      // A template left open at the end of the buffer leads to a second parse with a newline
      // added. It gets its own buffer, arena, positions and diagnostics, so nothing from the first
      // parse mixes into its results.
      if (unterminated) {
        std::string src2 = src + "\n";
        hcl::Arena arena2;
        hcl::Positions positions2(src2, start);
        hcl::Diagnostics diags2;
        const hcl::syntax::Body* b2 =
            hcl::syntax::ParseConfig(arena2, positions2, src2, filename, start, diags2);
        bool still = HasUnterminated(diags2);
        if (still != pc["second_has_unterminated_template"].get<bool>()) {
          diffs.push_back("second_has_unterminated_template differs");
        }
        DiffDiagnostics(pc["second_diagnostics"], DiagnosticsJson(diags2), "second_diagnostics",
                        diffs);
        if (pc.contains("second_body")) {
          Diff(pc["second_body"], BodyJson(DumpContext{src2, start.Byte, &positions2}, *b2), "second_body",
               diffs);
        }
        // The second parse is chosen once the newline has cured the unterminated template; if the
        // diagnostic is still there, the first parse stands.
        if ((still ? "first" : "second") != pc["chosen"].get<std::string>()) {
          diffs.push_back("chosen parse differs");
        }
      } else if (pc["reparsed"].get<bool>()) {
        diffs.push_back("expected a second parse");
      }
      if (diffs.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << c["name"].get<std::string>() << "\n" << Join(diffs);
      }
    }
  }
  std::printf("bodies.json: %d/%d cases pass\n", passed, total);
  EXPECT_EQ(total, 65);
}

}  // namespace
}  // namespace hcltest
