// The common interface over both syntaxes, beyond what the reference vectors
// cover: source text and references of expressions, decoding into records,
// and the bounds that keep hostile input harmless.
#include "hcl/hcl.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hcl/decode.h"
#include "hcl/native_scanner.h"
#include "hcl/span.h"

namespace {

// Joins n copies of s; a count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Looks for an exact summary among all diagnostics, whatever their severity or position, so a test
// can ask for one problem without fixing how many others come with it.
bool HasSummary(const hcl::Diagnostics& diags, const std::string& summary) {
  for (const hcl::Diagnostic& d : diags) {
    if (d.Summary == summary) return true;
  }
  return false;
}

// "root.attr" names of each reference, in order.
std::vector<std::string> Names(const std::vector<hcl::Traversal>& vars) {
  // An index step adds "[]" without its key, and any other step adds its name, with a dot before
  // it unless it comes first. So `var.a.b[0]` becomes "var.a.b[]", and two references that differ
  // in the key alone look the same here.
  std::vector<std::string> out;
  for (const hcl::Traversal& t : vars) {
    std::string s;
    for (const hcl::Traverser& step : t) {
      if (step.kind == hcl::Traverser::Kind::kIndex) {
        s += "[]";
      } else {
        s += (s.empty() ? "" : ".") + step.Name;
      }
    }
    out.push_back(s);
  }
  return out;
}

TEST(Expression, SourceTextIsCutFromTheFileByItsRange) {
  const std::string file = "# head\nresource \"t\" \"n\" {\n  size = \"Standard_${var.tier}\"\n}\n";
  auto [f, diags] = hcl::ParseConfig(file, "main.tf", hcl::Pos{1, 1, 0});
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  // Two labels are declared because the block header carries two, "t" and "n". Both Content calls
  // below append to the same diags, so the one check after them covers the outer and the inner
  // read.
  hcl::BodySchema schema{{}, {{"resource", {"type", "name"}}}};
  hcl::BodyContent top = f.Body.Content(schema, diags);
  ASSERT_EQ(top.Blocks.size(), 1u);
  hcl::BodyContent inner = top.Blocks[0].Body.Content({{{"size", true}}, {}}, diags);
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  const hcl::Expression& e = inner.Attr("size")->Expr;
  EXPECT_EQ(e.SourceText(), "\"Standard_${var.tier}\"");
  hcl::Range r = e.Range();
  EXPECT_EQ(file.substr(r.Start.Byte, r.End.Byte - r.Start.Byte), e.SourceText());
  EXPECT_EQ(r.Start.Line, 3);
  EXPECT_EQ(r.Start.Column, 10);
}

TEST(Expression, FragmentPositionsAreTruePositionsInTheFile) {
  // The body of a block as the host cuts it: it starts after the brace.
  auto [f, diags] = hcl::ParseConfig("\n  ami = \"x\"\n", "main.tf", hcl::Pos{7, 21, 133});
  ASSERT_FALSE(diags.HasErrors());
  auto attrs = f.Body.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].Expr.Range().String(), "main.tf:8,9-12");
  EXPECT_EQ(attrs[0].Expr.Range().Start.Byte, 142);
  EXPECT_EQ(attrs[0].Expr.SourceText(), "\"x\"");
}

// Every position a tree can hold reads back exactly: the scanner's token
// positions of sources with multi-byte characters, combining marks, tabs,
// CR LF, a byte-order mark, from several starts, and positions that follow
// from nothing.
TEST(Positions, EveryPositionReadsBackExactly) {
  const std::string sources[] = {
      "a = 1\nb = \"x\"\n",
      "\xEF\xBB\xBFname = \"caf\xC3\xA9\" # \xE2\x82\xAC\n\tsize\t= 2\r\n",
      "k = \"e\xCC\x81\xCC\x81x\" /* \xF0\x9F\x98\x80\n\xF0\x9F\x98\x80 */ z = 1\n",
      "x = <<-EOT\n    \xC3\xA9t\xC3\xA9\n  EOT\n\n\n",
      "",
      "\n\n",
  };
  const hcl::Pos starts[] = {{1, 1, 0}, {7, 21, 133}, {0, 0, 0}, {-3, -9, 5}};
  for (const std::string& src : sources) {
    for (const hcl::Pos& start : starts) {
      SCOPED_TRACE(src + " from " + std::to_string(start.Line) + "," + std::to_string(start.Column));
      // One table serves all codes of this source and start. Decoding waits until the last Encode
      // is done, so a later entry that disturbed an earlier code would show up.
      hcl::Positions positions(src, start);
      std::vector<std::pair<hcl::Pos, hcl::PosCode>> seen;
      for (const hcl::syntax::Token& t : hcl::syntax::Scan(src, start, hcl::syntax::ScanMode::kNormal)) {
        // Both ends of a token are recorded. Each becomes a plain hcl::Pos first, so that what is
        // encoded can be compared directly with what Decode returns.
        for (hcl::Pos p : {hcl::Pos(t.start), hcl::Pos(t.finish)}) seen.emplace_back(p, positions.Encode(p));
      }
      // Neighbours that do not follow from their byte offset, and none at all.
      for (size_t i = 0, n = seen.size(); i < n; ++i) {
        // This must be a copy: emplace_back below may reallocate the vector, and a reference into
        // it would then dangle.
        hcl::Pos p = seen[i].first;
        // The first three are one off in column, line or byte, so they contradict what the text
        // says about that offset. The others are a zero position, a negative byte, and extreme
        // values whose byte offset does not fit in 32 bits.
        for (hcl::Pos q : {hcl::Pos{p.Line, p.Column + 1, p.Byte}, hcl::Pos{p.Line + 1, p.Column, p.Byte},
                           hcl::Pos{p.Line, p.Column, p.Byte + 1}, hcl::Pos{}, hcl::Pos{1, 1, -1},
                           hcl::Pos{INT32_MAX, INT32_MIN, int64_t{1} << 40}}) {
          seen.emplace_back(q, positions.Encode(q));
        }
      }
      for (const auto& [pos, code] : seen) EXPECT_EQ(positions.Decode(code), pos);
    }
  }
  // Plain text on its lines needs nothing besides the line table.
  const std::string plain = "resource \"t\" \"n\" {\n  size = \"Standard\"\n}\n";
  hcl::Positions positions(plain, hcl::Pos{1, 1, 0});
  // BytesHeld is read after construction, so the line table is already counted. The loop then
  // makes the range of each token, and an equal figure afterwards means that none of them needed
  // storage of its own.
  const size_t before = positions.BytesHeld();
  for (const hcl::syntax::Token& t : hcl::syntax::Scan(plain, hcl::Pos{1, 1, 0}, hcl::syntax::ScanMode::kNormal)) {
    positions.Make(t.start, t.finish);
  }
  EXPECT_EQ(positions.BytesHeld(), before);
}

// Reading positions in any order gives the same answers: the reader's
// guess from the position read before (near, far, behind, in another
// table) is never taken for the answer.
TEST(Positions, ReadsInAnyOrderAgree) {
  std::string src;
  // Line lengths run 0, 7, 14, 21, 5, 12 and so on, always below 23. Uneven lines, some of them
  // empty, keep a guess based on an average line length from being right by luck.
  for (int i = 0; i < 300; ++i) src += std::string(static_cast<size_t>(i * 7 % 23), 'x') + "\n";
  hcl::Positions a(src, hcl::Pos{1, 1, 0});
  hcl::Positions b(src, hcl::Pos{4, 1, 10});
  // Each byte's line and column, counted plainly.
  std::vector<std::pair<int64_t, int64_t>> line_column;
  // The bound is inclusive because the position just past the last byte is a valid one, and the
  // reads below ask for it too.
  for (int64_t i = 0, line = 0, from = 0; i <= static_cast<int64_t>(src.size()); ++i) {
    line_column.emplace_back(line, 1 + i - from);
    if (i < static_cast<int64_t>(src.size()) && src[static_cast<size_t>(i)] == '\n') ++line, from = i + 1;
  }
  auto want = [&](int64_t byte, int64_t first_line, int64_t base) {
    auto [line, column] = line_column[static_cast<size_t>(byte)];
    return hcl::Pos{first_line + line, column, base + byte};
  };
  std::vector<int64_t> order;
  // Stride 1 visits neighbouring bytes, and 1000 jumps over many lines at once. Each stride is
  // walked forwards and then backwards, so the position read before lies now behind and now ahead.
  for (int64_t stride : {1, 2, 5, 37, 1000}) {
    for (int64_t i = 0; i <= static_cast<int64_t>(src.size()); i += stride) order.push_back(i);
    for (int64_t i = static_cast<int64_t>(src.size()); i >= 0; i -= stride) order.push_back(i);
  }
  // A fixed seed gives the same sequence on each run, so a failure can be repeated. The modulus is
  // the size plus one to include the end position.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) order.push_back(static_cast<int64_t>(rng() % (src.size() + 1)));
  for (size_t k = 0; k < order.size(); ++k) {
    int64_t byte = order[k];
    // Reads go to the tables in the pattern a, a, b. Thus some reads follow one of the same table
    // and others follow one of the other table, where the earlier position says nothing useful.
    hcl::Positions& t = k % 3 == 2 ? b : a;
    hcl::Pos p = t.Decode(t.Encode(want(byte, &t == &a ? 1 : 4, &t == &a ? 0 : 10)));
    ASSERT_EQ(p, want(byte, &t == &a ? 1 : 4, &t == &a ? 0 : 10)) << "byte " << byte << " read " << k;
  }
}

// The tokens a parse reads, with their positions coded as they are
// scanned (offsets on plain lines, kept positions elsewhere), are the
// scanner's tokens with its positions, in both modes: across line breaks
// after text that is not plain, heredocs, template sequences, comments and
// the end of the input.
TEST(Positions, CodedTokensAreTheScannersTokens) {
  const std::string sources[] = {
      "\xEF\xBB\xBFname = \"caf\xC3\xA9\" # \xE2\x82\xAC\n\tsize\t= 2\r\nx = y\n",
      "k = \"e\xCC\x81x\" /* \xF0\x9F\x98\x80\n\xF0\x9F\x98\x80 */ z = 1\n  w = [a, b.c[0]]\n",
      "x = <<-EOT\n    \xC3\xA9t\xC3\xA9 ${v} %{ if c ~}\n  y\n  %{ endif }\n  EOT\ny = \"a\\n$${b}%%{c}\"\n",
      "\xC3\xA9 = 1 \r\r\n'q' `r` ; & | ^ ~ \x80 \"unterminated\n\"a\rb\" <<EOT\n\xE2\x80\x83" "EOT\n",
      "a ${b} %{ for x in y }\xC3\xA9${x}\n%{ endfor } $${z} %",
      "",
  };
  const hcl::Pos starts[] = {{1, 1, 0}, {7, 21, 133}};
  for (const std::string& src : sources) {
    for (const hcl::Pos& start : starts) {
      for (auto mode : {hcl::syntax::ScanMode::kNormal, hcl::syntax::ScanMode::kTemplate}) {
        SCOPED_TRACE(src + " from " + std::to_string(start.Line) + (mode == hcl::syntax::ScanMode::kNormal ? " normal" : " template"));
        std::vector<hcl::syntax::Token> want = hcl::syntax::Scan(src, start, mode);
        // The scanner below stores positions in this table while it scans, and its tokens carry
        // codes that mean something in this table alone. It therefore has to outlive the tokens
        // that are decoded from it.
        hcl::Positions positions(src, start);
        hcl::syntax::Scanner scanner(src, start, mode, positions);
        std::vector<hcl::syntax::CodedToken> got;
        // The smallest room the scanner accepts makes it stop and resume as often as possible, so
        // its state between calls is exercised as well. Fill returns the number of tokens written,
        // and zero ends the loop.
        hcl::syntax::CodedToken batch[hcl::syntax::Scanner::kMinRoom];
        while (size_t n = scanner.Fill(batch, hcl::syntax::Scanner::kMinRoom)) got.insert(got.end(), batch, batch + n);
        // A fatal check, since the loop below indexes want with positions of got.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].type, want[i].type) << i;
          EXPECT_EQ(got[i].begin, want[i].begin) << i;
          EXPECT_EQ(got[i].end, want[i].end) << i;
          EXPECT_EQ(positions.Decode(got[i].start), hcl::Pos(want[i].start)) << i;
          EXPECT_EQ(positions.Decode(got[i].finish), hcl::Pos(want[i].finish)) << i;
        }
      }
    }
  }
}

// Ranges reach the public interface exactly as the parse found them, for
// both syntaxes, also where columns are not bytes.
TEST(Positions, RangesOfBothSyntaxes) {
  auto [f, diags] = hcl::ParseConfig("\xC3\xA9 = 1\n\tb\t= \"\xE2\x82\xAC\"\n", "main.tf", hcl::Pos{3, 5, 40});
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  auto attrs = f.Body.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 2u);
  // The letter é is two bytes but one column, so the name runs from column 5 to 6 while its bytes
  // run from 40 to 42.
  EXPECT_EQ(attrs[0].NameRange, (hcl::Range{"main.tf", {3, 5, 40}, {3, 6, 42}}));
  EXPECT_EQ(attrs[0].Expr.Range(), (hcl::Range{"main.tf", {3, 9, 45}, {3, 10, 46}}));
  EXPECT_EQ(attrs[1].NameRange, (hcl::Range{"main.tf", {4, 2, 48}, {4, 3, 49}}));
  // In native syntax the tab before `=` counts as one column. The euro sign takes three bytes and
  // one column, so the quoted value is 5 bytes long (52 to 57) but 3 columns wide (6 to 9).
  EXPECT_EQ(attrs[1].Expr.Range(), (hcl::Range{"main.tf", {4, 6, 52}, {4, 9, 57}}));
  EXPECT_EQ(attrs[1].Expr.SourceText(), "\"\xE2\x82\xAC\"");

  // JSON counts a tab as two columns.
  auto [j, jdiags] = hcl::ParseJSON("{\n\t\"a\": \"\xC3\xA9\", \"b\": 1}", "main.tf.json", hcl::Pos{1, 1, 0});
  ASSERT_FALSE(jdiags.HasErrors()) << jdiags.Error();
  auto jattrs = j.Body.JustAttributes(jdiags);
  ASSERT_EQ(jattrs.size(), 2u);
  // The tab is a single byte but fills columns 1 and 2, so the name starts at column 3 and byte 3.
  // Later on the line é takes one byte more than its columns, which leaves the value of "b" at
  // column 18 and byte 19.
  EXPECT_EQ(jattrs[0].NameRange, (hcl::Range{"main.tf.json", {2, 3, 3}, {2, 6, 6}}));
  EXPECT_EQ(jattrs[1].Expr.Range(), (hcl::Range{"main.tf.json", {2, 18, 19}, {2, 19, 20}}));
}

TEST(Expression, VariablesOfNativeExpressions) {
  // Names bound by a for expression, such as x, k and v, are not references, and neither is a
  // function name. A bare object key is plain text while `(b)` is an expression. A splat ends the
  // reference, so `foo[*].bar` counts as "foo".
  struct Case {
    const char* src;
    std::vector<std::string> want;
  } cases[] = {
      {"var.a.b[0] + local.c", {"var.a.b[]", "local.c"}},
      {"[for x in var.list : x + local.y if x != z]", {"var.list", "local.y", "z"}},
      {"{for k, v in var.m : k => v}", {"var.m"}},
      {"{a = 1, (b) = c, \"${d}\" = 2}", {"b", "c", "d"}},
      {"foo[*].bar + f(baz, qux...)", {"foo", "baz", "qux"}},
      {"\"%{for s in xs}${s}%{endfor}\"", {"xs"}},
      {"true ? null : 1", {}},
  };
  for (const Case& c : cases) {
    auto [e, diags] = hcl::ParseExpression(c.src, "main.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(diags.HasErrors()) << c.src << ": " << diags.Error();
    EXPECT_EQ(Names(e.Variables()), c.want) << c.src;
  }
}

TEST(Expression, VariablesOfJSONStringsAreTemplatesInsideTheQuotes) {
  auto [e, diags] =
      hcl::ParseJSONExpression(R"({"${var.k}": ["a-${var.x}", "plain", {"n": "${local.y}"}]})",
                               "main.tf.json", hcl::Pos{2, 5, 30});
  ASSERT_FALSE(diags.HasErrors());
  std::vector<hcl::Traversal> vars = e.Variables();
  EXPECT_EQ(Names(vars), (std::vector<std::string>{"var.k", "var.x", "local.y"}));
  // "var.x" starts after `"a-${` inside the first array element.
  ASSERT_EQ(vars.size(), 3u);
  // The first step of the reference covers just the word `var`. The text starts at column 5 and
  // `var` is 19 columns further on, at 24, so its three letters end at 27.
  EXPECT_EQ(vars[1][0].SrcRange.String(), "main.tf.json:2,24-27");
}

// Every expression of a body, nested blocks and heredocs included, in
// source order; in JSON every string, wherever it stands.
TEST(Body, VariablesOfEveryExpression) {
  auto [n, ndiags] = hcl::ParseConfig(
      "a = var.x\n"
      "resource \"t\" \"n\" {\n"
      "  b = \"${var.y}-${local.z}\"\n"
      "  dynamic \"d\" {\n"
      "    for_each = var.list\n"
      "    content {\n      c = d.value\n    }\n"
      "  }\n"
      "  h = <<EOT\n${var.h}\nEOT\n"
      "}\n"
      "locals {\n  l = [for v in var.m : v]\n}\n"
      "e = module.m.out\n",
      "main.tf", hcl::Pos{1, 1, 0});
  ASSERT_FALSE(ndiags.HasErrors()) << ndiags.Error();
  // `d.value` is listed although the dynamic block introduces d: a body's references are not
  // filtered by block iterators. The v bound by the for expression in locals is left out, because
  // that scope belongs to the expression itself.
  EXPECT_EQ(Names(n.Body.Variables()), (std::vector<std::string>{"var.x", "var.y", "local.z", "var.list", "d.value",
                                                                 "var.h", "var.m", "module.m.out"}));
  std::vector<hcl::Traversal> vars = n.Body.Variables();
  ASSERT_EQ(vars.size(), 8u);
  EXPECT_EQ(vars[1][0].SrcRange.String(), "main.tf:3,10-13");

  auto [j, jdiags] = hcl::ParseJSON(R"({"variable": {"v": {"default": "x"}},
 "resource": {"t": {"n": {"b": "${var.y}", "c": ["${var.z}"], "${var.k}": 1}}}})",
                                    "main.tf.json", hcl::Pos{1, 1, 0});
  ASSERT_FALSE(jdiags.HasErrors()) << jdiags.Error();
  // The property name "${var.k}" counts like any value, and it comes last because it stands last
  // in the text.
  EXPECT_EQ(Names(j.Body.Variables()), (std::vector<std::string>{"var.y", "var.z", "var.k"}));
  EXPECT_TRUE(hcl::Body().Variables().empty());
}

TEST(Expression, StaticAndEmptyExpressions) {
  hcl::Diagnostics diags;
  hcl::Range at{"x.tf", {1, 1, 0}, {1, 1, 0}};
  hcl::Expression s = hcl::Expression::Static(cty::StringVal("v"), at);
  EXPECT_EQ(s.Evaluate(diags).AsString(), "v");
  EXPECT_EQ(s.Range(), at);
  EXPECT_TRUE(s.Variables().empty());
  hcl::Expression none;
  EXPECT_TRUE(none.empty());
  // An expression that was never filled in may be evaluated: it gives null and adds no diagnostic,
  // as the check of the shared list at the end confirms.
  EXPECT_TRUE(none.Evaluate(diags).IsNull());
  EXPECT_TRUE(diags.empty());
}

// A parse that takes its bytes keeps that very buffer and gives what the
// parse of a view of the same bytes gives, in both syntaxes.
TEST(Parse, OwnedBytesAreKeptAsTheyAre) {
  struct Case {
    std::string src;
    bool json;
  };
  // Both sources are broken on purpose, with an operator lacking its right side and an array left
  // open. The comparison therefore covers diagnostics and what is recovered from a faulty file,
  // not just a good parse.
  const Case cases[] = {
      {"name = \"vm-${var.prefix}\" # a comment long enough to live outside the string object\nsize = 2 +\n", false},
      {"{\"name\": \"vm-${var.prefix}\", \"size\": 2, \"tags\": {\"owner\": \"team\"}, \"x\": [1,", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    const hcl::Pos start{4, 3, 50};
    std::string owned = c.src;
    // The address is taken before the move. Moving a long std::string hands over its heap buffer,
    // whereas a short one kept inside the object would change address and make the pointer check
    // meaningless.
    const char* buffer = owned.data();
    hcl::ParsedFile moved = c.json ? hcl::ParseJSON(std::move(owned), "m.tf", start)
                                   : hcl::ParseConfig(std::move(owned), "m.tf", start);
    hcl::ParsedFile viewed = c.json ? hcl::ParseJSON(std::string_view(c.src), "m.tf", start)
                                    : hcl::ParseConfig(std::string_view(c.src), "m.tf", start);
    EXPECT_EQ(moved.file.Bytes().data(), buffer);
    EXPECT_EQ(moved.file.Bytes(), viewed.file.Bytes());
    ASSERT_TRUE(moved.diags.HasErrors());
    EXPECT_EQ(moved.diags.Error(), viewed.diags.Error());
    hcl::Diagnostics d1, d2;
    std::vector<hcl::Attribute> a1 = moved.file.Body.JustAttributes(d1), a2 = viewed.file.Body.JustAttributes(d2);
    EXPECT_EQ(d1.Error(), d2.Error());
    ASSERT_EQ(a1.size(), a2.size());
    for (size_t i = 0; i < a1.size(); ++i) {
      EXPECT_EQ(a1[i].Name, a2[i].Name);
      EXPECT_EQ(a1[i].Range, a2[i].Range);
      EXPECT_EQ(a1[i].Expr.Range(), a2[i].Expr.Range());
      EXPECT_EQ(a1[i].Expr.SourceText(), a2[i].Expr.SourceText());
    }
  }
}

TEST(Body, EmptyBodyReportsMissingArguments) {
  hcl::Body body;
  hcl::Diagnostics diags;
  // In the schema the flag after each name says whether it is required. Of the two absent
  // arguments "opt" may be missing, so exactly one diagnostic is expected, for "name".
  hcl::BodyContent c = body.Content({{{"name", true}, {"opt", false}}, {}}, diags);
  EXPECT_TRUE(c.Attributes.empty());
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].Summary, "Missing required argument");
}

TEST(Body, PartialContentLeavesTheRestToTheRemainingBody) {
  for (bool json : {false, true}) {
    hcl::ParsedFile p =
        json ? hcl::ParseJSON(R"({"a": 1, "b": 2, "c": {"x": 1}})", "m.tf.json", hcl::Pos{1, 1, 0})
             : hcl::ParseConfig("a = 1\nb = 2\nc {\n  x = 1\n}\n", "m.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(p.diags.HasErrors());
    hcl::Diagnostics diags;
    hcl::Body rest;
    hcl::BodyContent first = p.file.Body.PartialContent({{{"a", true}}, {}}, &rest, diags);
    EXPECT_EQ(first.Attributes.size(), 1u);
    // "a" is asked for again as optional: had it been required, its absence from the remaining
    // body would be an error. In the JSON form it is this schema that makes "c" a block and not an
    // attribute.
    hcl::BodyContent second = rest.Content({{{"a", false}, {"b", true}}, {{"c", {}}}}, diags);
    EXPECT_FALSE(diags.HasErrors()) << diags.Error();
    EXPECT_EQ(second.Attr("a"), nullptr) << "a was taken by the first read";
    EXPECT_NE(second.Attr("b"), nullptr);
    EXPECT_EQ(second.Blocks.size(), 1u);
  }
}

struct Item {
  std::string name;
  int64_t weight = 0;
};

// Each member type stands for one way of decoding: a converted value, an expression kept
// unevaluated, a value of whatever type was written, a list, a single block, a repeated block, and
// the attributes that no other field claimed.
struct Config {
  std::string mode;
  hcl::Expression when;
  cty::Value anything;
  std::vector<int64_t> ports;
  Item main;
  std::vector<Item> items;
  std::vector<hcl::Attribute> rest;
};

// The member type selects the block rule: main is one Item and must be present, while items is a
// vector and takes each "item" block in order. Both use the same inner schema, where the name
// comes from the block label.
hcl::RecordSchema<Config> ConfigSchema() {
  hcl::RecordSchema<Item> item;
  item.Label("name", &Item::name).OptionalAttr("weight", &Item::weight);
  hcl::RecordSchema<Config> s;
  s.Attr("mode", &Config::mode)
      .Attr("when", &Config::when)
      .OptionalAttr("anything", &Config::anything)
      .OptionalAttr("ports", &Config::ports)
      .Block("main", &Config::main, item)
      .Block("item", &Config::items, item)
      .Remain(&Config::rest);
  return s;
}

TEST(Decode, FieldKindsAndRemain) {
  auto [f, pdiags] = hcl::ParseConfig(
      "mode = \"fast\"\nanything = {a = [1]}\nports = [80, \"443\"]\nextra = 1\n"
      "main \"m\" {\n  weight = 3\n}\nitem \"a\" {}\nitem \"b\" {\n  weight = 2\n}\n",
      "r.hcl", hcl::Pos{1, 1, 0});
  ASSERT_FALSE(pdiags.HasErrors());
  Config c;
  hcl::Diagnostics diags = ConfigSchema().Decode(f.Body, &c);
  for (const auto& d : diags) ADD_FAILURE() << d.Error();
  EXPECT_EQ(c.mode, "fast");
  EXPECT_TRUE(c.anything.type().IsObject());
  // The second port is written as the string "443" and arrives as a number, so elements are
  // converted to the element type of the field.
  EXPECT_EQ(c.ports, (std::vector<int64_t>{80, 443}));
  EXPECT_EQ(c.main.name, "m");
  EXPECT_EQ(c.main.weight, 3);
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items[1].name, "b");
  EXPECT_EQ(c.items[1].weight, 2);
  ASSERT_EQ(c.rest.size(), 1u);
  EXPECT_EQ(c.rest[0].Name, "extra");
  // An absent expression field holds a null expression at the body's start.
  hcl::Diagnostics ediags;
  // `when` is declared with Attr and not OptionalAttr, yet leaving it out gave no diagnostic
  // above. For an expression field, absence is seen by evaluating it.
  EXPECT_TRUE(c.when.Evaluate(ediags).IsNull());
  EXPECT_EQ(c.when.Range().Start.Line, 1);
}

TEST(Decode, MissingRequiredBlock) {
  auto [f, pdiags] = hcl::ParseConfig("mode = \"x\"\n", "r.hcl", hcl::Pos{1, 1, 0});
  Config c;
  hcl::Diagnostics diags = ConfigSchema().Decode(f.Body, &c);
  // The source lacks both `when` and the main block, but the block alone is reported.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].Summary, "Missing main block");
  EXPECT_EQ(diags[0].Detail, "A main block is required.");
}

// Runs `f` on a thread with a small stack, as plug-in tasks may have.
void WithStack(size_t bytes, const std::function<void()>& f) {
#if defined(__SANITIZE_ADDRESS__)
  bytes *= 8;  // instrumented frames are much larger
#endif
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  // pthread_create takes a plain function and one untyped pointer, so the lambda captures nothing
  // and receives f through that pointer.
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  // Waiting here keeps f, and whatever it captured by reference from the caller, alive for as long
  // as the thread uses it.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Limits, DeepNestingGivesADiagnosticWithinASmallStack) {
  const int n = 5000;
  // Each source nests in its own way: brackets, prefix operators, templates, directives,
  // conditionals, operator chains and postfix steps. A limit kept in one parsing routine would not
  // cover the others.
  const std::string native[] = {
      Repeat("(", n) + "1" + Repeat(")", n),
      Repeat("[", n) + Repeat("]", n),
      Repeat("{a=", n) + "1" + Repeat("}", n),
      Repeat("-", n) + "1",
      Repeat("\"${", n) + "1" + Repeat("}\"", n),
      "\"" + Repeat("%{if true}", n) + Repeat("%{endif}", n) + "\"",
      Repeat("a ? b : ", n) + "c",
      Repeat("1 + ", n) + "1",
      "x" + Repeat("[*]", n),
      "a" + Repeat("[b]", n),
      Repeat("a[b", n) + Repeat("]", n),
  };
  // 512 KiB over 5000 levels leaves about 104 bytes a level, less than recursion to full depth
  // could live on. The parsed trees are also destroyed inside this function, so their destructors
  // run on the small stack too.
  WithStack(512 * 1024, [&] {
    for (const std::string& src : native) {
      auto [e, diags] = hcl::ParseExpression(src, "main.tf", hcl::Pos{1, 1, 0});
      EXPECT_TRUE(HasSummary(diags, "Nesting too deep") ||
                  HasSummary(diags, "Expression too complex"))
          << src.substr(0, 20) << ": " << diags.Error();
      // Whatever tree the failed parse returned must still bear being walked. The results do not
      // matter; getting through both calls does.
      hcl::Diagnostics eval;
      (void)e.Evaluate(eval);
      (void)e.Variables();
    }
    auto [f, bdiags] =
        hcl::ParseConfig(Repeat("b {\n", n) + Repeat("}\n", n), "main.tf", hcl::Pos{1, 1, 0});
    EXPECT_TRUE(HasSummary(bdiags, "Nesting too deep"));
    auto [j, jdiags] = hcl::ParseJSON("{\"a\":" + Repeat("[", n) + Repeat("]", n) + "}",
                                      "main.tf.json", hcl::Pos{1, 1, 0});
    EXPECT_TRUE(HasSummary(jdiags, "Nesting too deep"));
  });
}

TEST(Limits, StartPositionsBeyondTheCompactRangeAreRefused) {
  hcl::Pos far{int64_t{1} << 40, 1, 0};
  auto [f, diags] = hcl::ParseConfig("a = 1\n", "main.tf", far);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].Summary, "Source position out of range");
  EXPECT_TRUE(f.Body.empty());
  // The column has a bound as well as the line. Here it is already at the largest 32-bit value, so
  // there is no room for the text that follows.
  auto [e, ediags] = hcl::ParseJSONExpression("1", "main.tf.json", hcl::Pos{1, INT32_MAX, 0});
  EXPECT_TRUE(ediags.HasErrors());
  EXPECT_TRUE(e.empty());
  // A start at zero, as an empty range on the wire has, is fine.
  auto [z, zdiags] = hcl::ParseExpression("1", "main.tf", hcl::Pos{});
  EXPECT_FALSE(zdiags.HasErrors());
  // Counting goes on from the given start even when that is column 0, so a value one character
  // wide ends at column 1.
  EXPECT_EQ(z.Range().End.Column, 1);
}

TEST(Limits, NestingWithinTheLimitsParses) {
  // The counterpart of the deep nesting test: 100 brackets, 50 blocks and a sum of 401 terms have
  // to pass. Lowering a limit below these breaks this test.
  const int n = 100;
  auto [e, diags] =
      hcl::ParseExpression(Repeat("[", n) + Repeat("]", n), "main.tf", hcl::Pos{1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  auto [f, bdiags] =
      hcl::ParseConfig(Repeat("b {\n", 50) + Repeat("}\n", 50), "main.tf", hcl::Pos{1, 1, 0});
  EXPECT_FALSE(bdiags.HasErrors()) << bdiags.Error();
  auto [c, cdiags] = hcl::ParseExpression(Repeat("1 + ", 400) + "1", "main.tf", hcl::Pos{1, 1, 0});
  ASSERT_FALSE(cdiags.HasErrors()) << cdiags.Error();
  hcl::Diagnostics eval;
  EXPECT_EQ(c.Evaluate(eval).AsBigFloat().ToInt64(), 401);
}

TEST(Limits, EvaluationWorkIsBounded) {
  // Nested for-expressions multiply: 100^4 steps would be far too many.
  std::string coll = "[" + Repeat("1,", 100) + "]";
  std::string src = "[for a in " + coll + " : [for b in " + coll + " : [for c in " + coll +
                    " : [for d in " + coll + " : \"x\"]]]]";
  auto [e, diags] = hcl::ParseExpression(src, "main.tf", hcl::Pos{1, 1, 0});
  // Four levels are well within the nesting limit, so the parse succeeds and the cost is met
  // during evaluation.
  ASSERT_FALSE(diags.HasErrors());
  hcl::Diagnostics eval;
  cty::Value v = e.Evaluate(eval);
  EXPECT_TRUE(HasSummary(eval, "Expression too costly"));
  // Running out of budget must end the evaluation as a whole. If each remaining element reported
  // it again, the list would grow with the size of the collections.
  EXPECT_LE(eval.size(), 2u);
  (void)v;
}

}  // namespace

// Text is paid for once, by the literal that holds it: a quoted string or a
// heredoc of 12 MiB (within the 16 MiB a value may have) evaluates; one
// that is made by repeating an interpolation of as much is too costly.
TEST(Limits, LongLiteralsAreWithinTheBudget) {
  const std::string text(12u << 20, 'z');
  struct Case {
    std::string what, src;
    bool costly;
  } cases[] = {
      {"quoted string", "\"" + text + "\"", false},
      {"heredoc", "<<EOT\n" + text + "\nEOT\n", false},
      {"interpolated twice", "\"${\"" + text + "\"}${\"" + text + "\"}\"", true},
  };
  // The third source holds the text twice, so its result would be 24 MiB, above the 16 MiB bound,
  // although each literal alone is within it.
  for (const Case& c : cases) {
    auto [e, diags] = hcl::ParseExpression(c.src, "main.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(diags.HasErrors()) << c.what << ": " << diags.Error();
    hcl::Diagnostics eval;
    cty::Value v = e.Evaluate(eval);
    EXPECT_EQ(HasSummary(eval, "Expression too costly"), c.costly) << c.what;
    if (!c.costly) {
      ASSERT_TRUE(v.IsKnown()) << c.what;
      // A heredoc keeps the line break before its closing marker, so its value is one byte longer
      // than the text: 12582913 against 12582912.
      EXPECT_EQ(v.AsString().size(), text.size() + (c.what == "heredoc" ? 1 : 0)) << c.what;
    }
  }
}
