// Re-parsing of the host's source fragments with true file positions, and
// the way back out (cutting an expression's source, encoding a rule).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "cty/value.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/client/encode.h"

namespace {

using clienttest::At;
using clienttest::Bytes;
using clienttest::R;

// A failed evaluation is recorded as a non-fatal failure with the diagnostics' text, and the value
// is handed back regardless, so the caller's comparison still runs.
cty::Value Eval(const hcl::Expression& e) {
  hcl::Diagnostics diags;
  cty::Value v = e.Evaluate(diags);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  return v;
}

hcl::Diagnostic Diag(hcl::Severity severity, std::string summary, std::string detail) {
  hcl::Diagnostic d;
  d.severity = severity;
  d.Summary = std::move(summary);
  d.Detail = std::move(detail);
  return d;
}

TEST(ParseExpressionTest, FragmentKeepsItsFilePosition) {
  const hcl::Pos start{3, 9, 40};
  for (const std::string name : {"main.tf", "dir/main.tf.json"}) {
    SCOPED_TRACE(name);
    client::ParsedExpression p = client::parseExpression("1", name, start);
    ASSERT_TRUE(p.error.ok()) << p.error.Text();
    EXPECT_TRUE(p.diags.empty()) << p.diags.Error();
    EXPECT_EQ(p.expr.IsJSON(), name.ends_with(".json"));
    // The line feed appended for the native syntax lies in no range.
    EXPECT_EQ(p.expr.Range(), R(name, 3, 9, 40, 3, 10, 41));
    EXPECT_TRUE(cty::RawEquals(Eval(p.expr), cty::NumberIntVal(1)));
  }

  // Later lines count columns from 1; bytes and lines count on.
  client::ParsedExpression multi = client::parseExpression("[1,\n  2]", "main.tf", start);
  ASSERT_TRUE(multi.error.ok());
  EXPECT_TRUE(multi.diags.empty()) << multi.diags.Error();
  EXPECT_EQ(multi.expr.Range(), R("main.tf", 3, 9, 40, 4, 5, 48));
}

TEST(ParseExpressionTest, NativeFragmentEndingInAHeredocMarkerParses) {
  // The host cuts the fragment right after the closing marker; the appended
  // line feed completes it.
  client::ParsedExpression p = client::parseExpression("<<EOT\nhello\nEOT", "main.tf", {2, 10, 30});
  ASSERT_TRUE(p.error.ok());
  EXPECT_TRUE(p.diags.empty()) << p.diags.Error();
  EXPECT_TRUE(cty::RawEquals(Eval(p.expr), cty::StringVal("hello\n")));
  EXPECT_EQ(p.expr.Range().Start, (hcl::Pos{2, 10, 30}));
}

TEST(ParseTest, OnlyTheTwoSuffixesAreParsed) {
  // The match is case-sensitive and bound to the end of the name: `main.json` lacks the `.tf`
  // part, `main.tf ` ends in a space, and `tf` lacks the dot.
  for (const std::string name : {"main.TF", "main.TF.JSON", "main.tf.JSON", "main.Tf", "main.hcl", "main.json",
                                 "main.tf ", "main.tf.json.bak", "tf", ""}) {
    SCOPED_TRACE("name '" + name + "'");
    client::ParsedExpression e = client::parseExpression("1", name, {1, 1, 0});
    // An unsupported name is reported through `error`, apart from `diags`, which stays empty. A
    // caller that looks at `diags` alone would take this for success.
    EXPECT_EQ(e.error.Text(), "Unexpected file: " + name);
    EXPECT_TRUE(e.diags.empty());
    client::ParsedConfig c = client::parseConfig("a = 1", name, {1, 1, 0});
    EXPECT_EQ(c.error.Text(), "Unexpected file: " + name);
    EXPECT_TRUE(c.diags.empty());

    // Decoders report it as their failure.
    auto attr = client::decodeAttribute({"a", Bytes("1"), At(name, 1, 5, 4), At(name, 1, 1, 0, 5), At(name, 1, 1, 0)});
    EXPECT_TRUE(attr.failed());
    EXPECT_FALSE(attr.value.has_value());
    EXPECT_EQ(attr.Err().Text(), "Unexpected file: " + name);
    client::Block block;
    block.Body = Bytes("a = 1");
    block.BodyRange = At(name, 1, 1, 0);
    EXPECT_EQ(client::decodeBlock(block).Err().Text(), "Unexpected file: " + name);
  }
  // A bare ".tf" is still a name ending in ".tf".
  EXPECT_TRUE(client::parseConfig("a = 1", ".tf", {1, 1, 0}).error.ok());
}

// `parseConfig` parses native source as given and tries again with a line feed appended when the
// first result reports an unterminated template. The second result replaces the first only if that
// report is gone, whatever other problems it contains.
TEST(ParseConfigTest, UnterminatedTemplateRetry) {
  struct Case {
    const char* name;
    std::string src;
    bool retried;        // the second parse's result was taken
    int errors;          // error diagnostics in the result; -1: some
    bool unterminated;   // the result still reports the unterminated template
  };
  const Case cases[] = {
      // A heredoc closed at the very end of the fragment: the second parse
      // completes it.
      {"heredoc at end", "a = <<EOT\nhello\nEOT", true, 0, false},
      // The second result is taken with its other problems.
      {"heredoc after a redefinition", "a = 1\na = <<EOT\nhello\nEOT", true, 1, false},
      // Never closed: both parses report it; the first result stands.
      {"unclosed quote", "a = \"abc", false, 1, true},
      {"unclosed quote then more", "a = \"abc\nb = 2\n", false, -1, true},
      // Another syntax error only: parsed once.
      {"other error", "a = = 1\n", false, 1, false},
      {"clean", "a = 1\nb = \"x\"\n", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client::ParsedConfig p = client::parseConfig(c.src, "main.tf", {4, 3, 50});
    ASSERT_TRUE(p.error.ok());
    // The stored bytes show which parse was kept, since the second one worked on the source plus
    // one line feed.
    EXPECT_EQ(std::string(p.file.Bytes()), c.retried ? c.src + "\n" : c.src);
    int errors = 0;
    for (const auto& d : p.diags) errors += d.severity == hcl::Severity::kError;
    // A negative count marks a case where just the presence of errors is pinned, not their number.
    if (c.errors < 0) {
      EXPECT_GT(errors, 0);
    } else {
      EXPECT_EQ(errors, c.errors) << p.diags.Error();
    }
    EXPECT_EQ(client::hasUnterminatedTemplateString(p.diags), c.unterminated);
  }

  // The retried body reads back with true positions.
  client::ParsedConfig p = client::parseConfig("a = <<EOT\nhello\nEOT", "main.tf", {4, 3, 50});
  hcl::Diagnostics diags;
  auto attrs = p.file.Body.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_TRUE(cty::RawEquals(Eval(attrs[0].Expr), cty::StringVal("hello\n")));
  // The name stands on the first line, so it keeps the start position 4, 3, 50; the extra line
  // feed goes at the end and shifts nothing before it.
  EXPECT_EQ(attrs[0].NameRange, At("main.tf", 4, 3, 50));
}

TEST(ParseConfigTest, JsonBodiesAreParsedUnchanged) {
  client::ParsedConfig ok = client::parseConfig("{\"a\": 1}", "main.tf.json", {1, 1, 0});
  ASSERT_TRUE(ok.error.ok());
  EXPECT_TRUE(ok.diags.empty()) << ok.diags.Error();
  EXPECT_TRUE(ok.file.Body.IsJSON());

  // The string is left open as in the native cases, but the stored bytes must equal the input: the
  // line feed retry is confined to native syntax.
  client::ParsedConfig bad = client::parseConfig("{\"a\": \"abc", "main.tf.json", {1, 1, 0});
  EXPECT_TRUE(bad.diags.HasErrors());
  EXPECT_EQ(std::string(bad.file.Bytes()), "{\"a\": \"abc");
}

// One diagnostic must carry both texts exactly; severity and place in the list play no part.
TEST(HasUnterminatedTemplateStringTest, MatchesTheExactPair) {
  const std::string kSummary = "Unterminated template string";
  const std::string kDetail = "No closing marker was found for the string.";
  struct Case {
    const char* name;
    hcl::Diagnostics diags;
    bool want;
  };
  // The near misses differ by a single character: the detail without its full stop, the summary
  // with a capital S in `String`. The split case holds both texts, but in different diagnostics.
  const Case cases[] = {
      {"empty", {}, false},
      {"exact", {Diag(hcl::Severity::kError, kSummary, kDetail)}, true},
      {"any severity", {Diag(hcl::Severity::kWarning, kSummary, kDetail)}, true},
      {"not first", {Diag(hcl::Severity::kError, "Other", "x"), Diag(hcl::Severity::kError, kSummary, kDetail)}, true},
      {"summary only", {Diag(hcl::Severity::kError, kSummary, "No closing marker was found for the string")}, false},
      {"detail only", {Diag(hcl::Severity::kError, "Unterminated template String", kDetail)}, false},
      {"split over two", {Diag(hcl::Severity::kError, kSummary, ""), Diag(hcl::Severity::kError, "", kDetail)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(client::hasUnterminatedTemplateString(c.diags), c.want) << c.name;
}

TEST(DecodeAttributeTest, CopiesRangesAndParsesAtExprRange) {
  client::Attribute wire;
  wire.Name = "sku";
  wire.Expr = Bytes("\"Basic\"");
  // The wire ranges agree with `sku = "Basic"`: the name takes bytes 114 to 117, three more bytes
  // bring the value to 120, and its seven bytes end at 127, column 16.
  wire.ExprRange = At("main.tf", 7, 9, 120, 7);
  wire.Range = R("main.tf", 7, 3, 114, 7, 16, 127);
  wire.NameRange = At("main.tf", 7, 3, 114, 3);
  auto d = client::decodeAttribute(wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  EXPECT_TRUE(d.diags.empty());
  EXPECT_EQ(d.value->Name, "sku");
  EXPECT_EQ(d.value->Range, wire.Range);
  EXPECT_EQ(d.value->NameRange, wire.NameRange);
  EXPECT_EQ(d.value->Expr.Range(), wire.ExprRange);
  EXPECT_EQ(d.value->Expr.SourceText(), "\"Basic\"");

  // The expression's own range wins over a stale ExprRange end.
  wire.ExprRange.End = {9, 1, 500};
  d = client::decodeAttribute(wire);
  ASSERT_FALSE(d.failed());
  // Seven bytes parsed from byte 120 end at 127, so the wire's end of 500 leaves no trace.
  EXPECT_EQ(d.value->Expr.Range(), At("main.tf", 7, 9, 120, 7));

  wire.Expr = Bytes("\"Basic");
  d = client::decodeAttribute(wire);
  EXPECT_TRUE(d.failed());
  EXPECT_FALSE(d.value.has_value());
  ASSERT_TRUE(d.diags.HasErrors());
  ASSERT_TRUE(d.diags[0].Subject.has_value());
  EXPECT_EQ(d.diags[0].Subject->Filename, "main.tf");
  EXPECT_EQ(d.diags[0].Subject->Start.Line, 7);
  // The diagnostics can be taken back out of `Err()`, so a caller can get at the ranges and not
  // just the text.
  EXPECT_NE(d.Err().As<hcl::Diagnostics>(), nullptr);
}

TEST(DecodeBlockTest, CopiesHeaderAndParsesBody) {
  client::Block wire;
  wire.Type = "os_disk";
  wire.Labels = {"a", "b"};
  wire.Body = Bytes("\n    caching = \"ReadOnly\"\n  ");
  // A length of 1 falls short of the body, yet the attribute below is still placed correctly,
  // since positions count from the range's start.
  wire.BodyRange = At("vm.tf", 10, 12, 200, 1);
  wire.DefRange = At("vm.tf", 10, 3, 191, 7);
  wire.TypeRange = At("vm.tf", 10, 3, 191, 7);
  wire.LabelRanges = {At("vm.tf", 10, 5, 193, 1), At("vm.tf", 10, 7, 195, 1)};
  auto d = client::decodeBlock(wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  EXPECT_EQ(d.value->Type, "os_disk");
  EXPECT_EQ(d.value->Labels, wire.Labels);
  EXPECT_EQ(d.value->DefRange, wire.DefRange);
  EXPECT_EQ(d.value->TypeRange, wire.TypeRange);
  EXPECT_EQ(d.value->LabelRanges, wire.LabelRanges);
  hcl::Diagnostics diags;
  auto attrs = d.value->Body.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].NameRange, At("vm.tf", 11, 5, 205, 7));

  // A syntax error in the body fails the whole block: no value comes back, not even one with just
  // the header.
  wire.Body = Bytes("caching = = 1");
  d = client::decodeBlock(wire);
  EXPECT_TRUE(d.failed());
  EXPECT_FALSE(d.value.has_value());
  EXPECT_TRUE(d.diags.HasErrors());
}

TEST(EncodeExprTest, CutsClampedBytesAndKeepsTheRange) {
  const std::string file = "abcdef";
  struct Case {
    int64_t from, to;
    std::string want;
  };
  // Both ends are clamped to 0..6. `{4, 10}` becomes 4..6 and gives `ef`, `{8, 12}` collapses to
  // 6..6, `{-2, 2}` becomes 0..2, and an end before the start, as in `{4, 2}`, gives nothing.
  const Case cases[] = {
      {1, 3, "bc"},   {0, 6, "abcdef"}, {4, 10, "ef"}, {8, 12, ""},
      {-2, 2, "ab"},  {4, 2, ""},       {-5, -1, ""},  {6, 6, ""},
  };
  for (const Case& c : cases) {
    hcl::Range range{"main.tf", {1, c.from + 1, c.from}, {1, c.to + 1, c.to}};
    auto [bytes, got] = client::encodeExpr(file, hcl::Expression::Static(cty::NilVal(), range));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.want) << c.from << ".." << c.to;
    // The range goes out as it came in; clamping touches the cut, not the reported position.
    EXPECT_EQ(got, range);
  }
  // An empty file.
  auto [bytes, got] = client::encodeExpr("", hcl::Expression::Static(cty::NilVal(), At("x.tf", 1, 1, 0, 3)));
  EXPECT_TRUE(bytes.empty());
}

TEST(EncodeExprTest, ReproducesAParsedExpressionsSource) {
  const std::string file = "a = 1\nname = \"vidozud\"\n";
  // Starting at byte 0 makes the expression's offsets index straight into `file`, which is what
  // `encodeExpr` cuts by.
  client::ParsedConfig p = client::parseConfig(file, "main.tf", {1, 1, 0});
  ASSERT_TRUE(p.error.ok());
  hcl::Diagnostics diags;
  auto attrs = p.file.Body.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 2u);
  auto [bytes, range] = client::encodeExpr(file, attrs[1].Expr);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\"vidozud\"");
  EXPECT_EQ(range, attrs[1].Expr.Range());
}

TEST(EncodeRuleTest, AsksEveryTimeInOrder) {
  clienttest::RecordingRule rule;
  client::Rule wire = client::encodeRule(rule);
  EXPECT_EQ(rule.asked, (std::vector<std::string>{"Name", "Enabled", "Severity", "Link"}));
  EXPECT_EQ(wire.Name(), "test_rule");
  EXPECT_TRUE(wire.Enabled());
  EXPECT_EQ(wire.Severity(), "Error");
  EXPECT_EQ(wire.Link(), "https://example.org/rules/test_rule.md");
  client::encodeRule(rule);
  // Four questions from each of the two encodings make eight. Nothing is cached between calls, and
  // the four reads of `wire` above added none, so its getters answer without going back to the
  // rule.
  EXPECT_EQ(rule.asked.size(), 8u);
}

// Start positions are the host's numbers: whatever they hold, parsing
// stays defined (the sanitizer builds check it). Positions count on from the
// start, below zero too; a start too large to count on from is refused with
// one diagnostic at the start and no tree.
TEST(ParseTest, ExtremeStartPositions) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  for (const std::string name : {"main.tf", "main.tf.json"}) {
    SCOPED_TRACE(name);
    // At the largest value even one step forward would overflow. Line and column are each tried
    // alone too, with byte 0, so the refusal cannot hinge on the byte offset.
    for (hcl::Pos huge : {hcl::Pos{kMax, kMax, kMax}, hcl::Pos{kMax, 1, 0}, hcl::Pos{1, kMax, 0}}) {
      client::ParsedExpression e = client::parseExpression("[1,\n2]", name, huge);
      client::ParsedConfig c = client::parseConfig("a = 1\n", name, huge);
      for (const hcl::Diagnostics* diags : {&e.diags, &c.diags}) {
        ASSERT_EQ(diags->size(), 1u) << diags->Error();
        const hcl::Diagnostic& d = *diags->begin();
        EXPECT_EQ(d.Summary, "Source position out of range");
        // The subject is an empty range, its start and end both at the refused position, so no end
        // has to be computed from it.
        EXPECT_EQ(d.Subject, (hcl::Range{name, huge, huge}));
      }
    }
    for (hcl::Pos start : {hcl::Pos{-5, -5, -5}, hcl::Pos{0, 0, 0}}) {
      SCOPED_TRACE(start.Line);
      client::ParsedExpression e = client::parseExpression("[1,\n2]", name, start);
      ASSERT_FALSE(e.diags.HasErrors()) << e.diags.Error();
      // Six bytes, the last two on the second line. From -5, -5, -5 that gives line -4, column 3,
      // byte 1: the column restarts at 1 whatever the start column was.
      EXPECT_EQ(e.expr.Range(), (hcl::Range{name, start, hcl::Pos{start.Line + 1, 3, start.Byte + 6}}));
      EXPECT_EQ(Eval(e.expr).LengthInt(), 2u);
      // Not valid in either syntax: the first error is reported in the
      // start's coordinates.
      client::ParsedConfig c = client::parseConfig("a = 1\nb = \"x\n", name, start);
      ASSERT_TRUE(c.diags.HasErrors());
      const hcl::Diagnostic& d = *c.diags.begin();
      ASSERT_TRUE(d.Subject);
      // The two syntaxes fail at different spots, JSON not accepting `a` at all and native syntax
      // tripping on the open quote in the second line, so a window of lines is checked instead of
      // an exact position.
      EXPECT_GE(d.Subject->Start.Line, start.Line);
      EXPECT_LE(d.Subject->Start.Line, start.Line + 1);
      EXPECT_GE(d.Subject->Start.Byte, start.Byte);
    }
  }
}

}  // namespace
