// UTF-8 decoding and encoding, the character classes, the quoted forms
// (Go literals, JSON strings) whose bytes the peers compare or parse, the
// markup escapes of the reports, and ASCII case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/markup.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace {

using base::utf8::kReplacement;

TEST(Utf8Test, DecodesShortestFormsAndRejectsEveryOtherByte) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  } const cases[] = {
      {"", kReplacement, 0},
      {std::string("\0", 1), 0, 1},
      {"a", 'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},  // a valid U+FFFD is no error
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // One U+FFFD of width 1 for each byte that starts no valid sequence.
      {"\x80", kReplacement, 1},                  // stray continuation byte
      {"\xBF", kReplacement, 1},
      {"\xC2", kReplacement, 1},                  // truncated
      {"\xE2\x82", kReplacement, 1},
      {"\xF0\x9F\x98", kReplacement, 1},
      {"\xC2" "a", kReplacement, 1},              // continuation missing
      {"\xC0\xAF", kReplacement, 1},              // overlong '/'
      {"\xC1\xBF", kReplacement, 1},
      {"\xE0\x80\xAF", kReplacement, 1},
      {"\xE0\x9F\xBF", kReplacement, 1},
      {"\xF0\x80\x80\xAF", kReplacement, 1},
      {"\xF0\x8F\xBF\xBF", kReplacement, 1},
      {"\xED\xA0\x80", kReplacement, 1},          // surrogates
      {"\xED\xBF\xBF", kReplacement, 1},
      {"\xF4\x90\x80\x80", kReplacement, 1},      // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacement, 1},
      {"\xFF", kReplacement, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    base::utf8::Decoded d = base::utf8::DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.width, c.width);
    bool bad = c.rune == kReplacement && c.width == 1;
    EXPECT_EQ(d.invalid(), bad);
    if (c.width > 0) {
      EXPECT_EQ(base::utf8::Valid(c.in), !bad);
    }
  }
}

TEST(Utf8Test, EncodesRunesAndRepairsText) {
  for (char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string enc;
    base::utf8::AppendRune(enc, r);
    base::utf8::Decoded d = base::utf8::DecodeRune(enc);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.width, enc.size());
  }
  std::string mixed = "a\xC3\xA9\xE2\x82\xC0\xAF\xF0\x9F\x98\x80";
  EXPECT_EQ(base::utf8::Runes(mixed),
            (std::u32string{'a', 0xE9, kReplacement, kReplacement, kReplacement, kReplacement, 0x1F600}));
  EXPECT_EQ(base::utf8::ToValid(mixed),
            "a\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(base::utf8::FromRunes(base::utf8::Runes("caf\xC3\xA9 \xE2\x82\xAC")), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(Utf8Test, CharacterClasses) {
  struct Case {
    char32_t r;
    bool space;
    bool print;
  } const cases[] = {
      {' ', true, true},       {'\t', true, false},    {'\n', true, false},   {'\v', true, false},
      {0x1C, false, false},    {0x7F, false, false},   {'a', false, true},    {'~', false, true},
      {0x85, true, false},     {0xA0, true, false},    {0xAD, false, false},  {0xE9, false, true},
      {0x0301, false, true},   // combining mark
      {0x0378, false, false},  // unassigned
      {0x1680, true, false},   {0x2000, true, false},  {0x200A, true, false}, {0x200B, false, false},
      {0x2028, true, false},   {0x2029, true, false},  {0x202F, true, false}, {0x205F, true, false},
      {0x3000, true, false},   {0x4E2D, false, true},  {0xE000, false, false},  // private use
      {0xFEFF, false, false},  {0x1F600, false, true}, {0xE0001, false, false}, {0x10FFFF, false, false},
      {0x110000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(base::utf8::IsSpace(c.r), c.space);
    EXPECT_EQ(base::utf8::IsPrint(c.r), c.print);
  }
}

TEST(Utf8Test, DisplayControls) {
  // The edges of each range, and the characters beside them.
  const char32_t shown[] = {0x7F, 0xA0, 0x200E, 0x200F, 0x2029, 0x202F, 0x2065, 0x206A, 0xFEFF};
  const char32_t controls[] = {0x80, 0x85, 0x9B, 0x9F, 0x202A, 0x202E, 0x2066, 0x2069};
  for (char32_t r : shown) EXPECT_FALSE(base::utf8::IsDisplayControl(r)) << static_cast<unsigned>(r);
  for (char32_t r : controls) EXPECT_TRUE(base::utf8::IsDisplayControl(r)) << static_cast<unsigned>(r);
}

// Clusters as a reader sees characters, and the columns a terminal gives
// them; the first cluster of each text, then its width.
TEST(Utf8Test, ClustersAndTheirWidths) {
  const std::string marks = "a" + [] {
    std::string m;
    for (int i = 0; i < 100; ++i) m += "\xCC\x81";
    return m;
  }();
  struct Case {
    const char* what;
    std::string text;
    size_t end, width;
  } cases[] = {
      {"ASCII", "ab", 1, 1},
      {"Latin before Latin", "\xC3\xA9\xC3\xA9", 2, 1},
      {"a letter and its accent", "e\xCC\x81x", 3, 1},
      {"an accent alone", "\xCC\x81x", 2, 0},
      {"a wide character", "\xE4\xB8\xAD\xE4\xB8\xAD", 3, 2},
      {"a full-width form", "\xEF\xBC\x81", 3, 2},
      {"an emoji", "\xF0\x9F\x99\x82x", 4, 2},
      {"a flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xA9", 8, 2},
      {"a lone regional indicator", "\xF0\x9F\x87\xA9x", 4, 1},
      {"an emoji sequence", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xACx", 11, 2},
      {"emoji presentation", "\xE2\x9D\xA4\xEF\xB8\x8Fx", 6, 2},
      {"text presentation", "\xE2\x9D\xA4x", 3, 1},
      {"a Hangul syllable of jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8x", 9, 2},
      {"CR LF", "\r\nx", 2, 0},
      {"an invalid byte", "\xFF\xCC\x81", 1, 1},
      {"a zero-width space", "\xE2\x80\x8Bx", 3, 0},
      {"a variation selector alone", "\xEF\xB8\x8Fx", 3, 0},
      {"marks past a cluster's length", marks, 1 + 2 * (base::utf8::kMaxClusterRunes - 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t end = base::utf8::ClusterEnd(c.text, 0, base::utf8::kMaxClusterRunes);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(base::utf8::ClusterWidth(std::string_view(c.text).substr(0, end)), c.width);
  }
}

TEST(QuoteTest, GoLiterals) {
  struct Case {
    std::string in;
    char quote;
    const char* want;
  } const cases[] = {
      {"", '"', R"("")"},
      {" 4", '"', R"(" 4")"},
      {"a\"b\\c'", '"', R"("a\"b\\c'")"},
      {"a\"b\\c'", '\'', R"('a"b\\c\'')"},
      {"\a\b\f\n\r\t\v", '"', R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), '"', R"("\x00\x1b\x7f")"},
      // Bytes that are no UTF-8, each on its own.
      {"\xff\xfe", '"', R"("\xff\xfe")"},
      {"\xE2\x82z", '"', R"("\xe2\x82z")"},
      {"\xC0\xAF", '"', R"("\xc0\xaf")"},
      {"\xED\xA0\x80", '"', R"("\xed\xa0\x80")"},
      // Printing characters stay, others are escaped by their size.
      {"caf\xC3\xA9 e\xCC\x81 \xE4\xB8\xAD \xF0\x9F\x98\x80", '"',
       "\"caf\xC3\xA9 e\xCC\x81 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"\xC2\x85\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF", '"', R"("\u0085\u00a0\u200b\ufeff")"},
      {"\xE2\x80\xA8\xE3\x80\x80\xCD\xB8\xEE\x80\x80", '"', R"("\u2028\u3000\u0378\ue000")"},
      {"\xF3\xA0\x80\x81\xF4\x8F\xBF\xBF", '"', R"("\U000e0001\U0010ffff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::GoQuote(c.in, c.quote), c.want) << testing::PrintToString(c.in);
  }
}

TEST(QuoteTest, GoCharacterLiterals) {
  // The JSON reader's syntax errors quote the offending byte as a character.
  struct Case {
    char32_t r;
    const char* want;
  } const cases[] = {
      {'a', "'a'"},         {'\'', R"('\'')"},      {'"', "'\"'"},        {'\\', R"('\\')"},
      {'\n', R"('\n')"},    {0x01, R"('\x01')"},    {0x7F, R"('\x7f')"},  {0x80, R"('\u0080')"},
      {0xA0, R"('\u00a0')"}, {0xAD, R"('\u00ad')"}, {0xE9, "'\xC3\xA9'"}, {0xFF, "'\xC3\xBF'"},
      {0xD800, "'\xEF\xBF\xBD'"}, {0x110000, "'\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::GoQuoteRune(c.r), c.want) << static_cast<unsigned>(c.r);
}

TEST(QuoteTest, JsonStrings) {
  struct Case {
    std::string in;
    const char* want;
  } const cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash/", R"("back\\slash/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\x7f", 5), "\"\\u0008\\u000c\\u0001\\u001f\x7f\""},
      {std::string("nul\0!", 5), R"("nul\u0000!")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      // One U+FFFD for each byte that is no UTF-8: a stray continuation byte,
      // a truncated sequence, an overlong form and an encoded surrogate.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    base::AppendJsonString(out, c.in);
    EXPECT_EQ(out, std::string("x") + c.want) << testing::PrintToString(c.in);
    EXPECT_FALSE(nlohmann::json::parse(out.substr(1), nullptr, false).is_discarded()) << out;
  }
}

TEST(MarkupTest, XmlEscape) {
  struct Case {
    std::string in;
    std::string want;
  } const cases[] = {
      {"", ""},
      {"plain \xC3\xA9 \xE2\x82\xAC", "plain \xC3\xA9 \xE2\x82\xAC"},
      {R"(<a href="x" title='y'>&</a>)", "&lt;a href=&quot;x&quot; title=&apos;y&apos;&gt;&amp;&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},  // already escaped text is escaped again
      // Line breaks and tabs as references, so that attribute values keep them.
      {"a\nb\r\tc", "a&#10;b&#13;&#9;c"},
      // Other ASCII controls cannot stand in XML 1.0; DEL and C1 controls can.
      {std::string("\0\x01\x1b\x1f", 4), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x7f \xC2\x85 \xE2\x80\xAE", "\x7f \xC2\x85 \xE2\x80\xAE"},
      // One U+FFFD for each byte that is no UTF-8.
      {"a\x80z \xE2\x82 \xC0\xAF", "a\xEF\xBF\xBDz \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::XmlEscape(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(base::utf8::Valid(base::XmlEscape(c.in)));
  }
}

TEST(MarkupTest, HtmlEscape) {
  struct Case {
    std::string in;
    bool lines;
    std::string want;
  } const cases[] = {
      {"", false, ""},
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", false, "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {R"(<a href="x" title='y'>&</a>)", false,
       "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;"},
      // Tabs stay; line feeds only when asked for; other controls as escapes.
      {"a\tb\nc", false, "a\tb\\nc"},
      {"a\tb\nc", true, "a\tb\nc"},
      {std::string("\0\r\x1b[31m\x7f", 8), true, "\\x00\\x0d\\x1b[31m\\x7f"},
      // C1 controls and direction overrides; the characters beside them stay.
      {"\xC2\x85 \xC2\x9B \xE2\x80\xAE \xE2\x81\xA6 \xC2\xA0 \xE2\x80\x8F", false,
       "\\u0085 \\u009b \\u202e \\u2066 \xC2\xA0 \xE2\x80\x8F"},
      // One U+FFFD for each byte that is no UTF-8; a valid U+FFFD stays.
      {"a\x80z \xE2\x82 \xEF\xBF\xBD", false, "a\xEF\xBF\xBDz \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::HtmlEscape(c.in, c.lines), c.want) << testing::PrintToString(c.in);
  }
}

TEST(StringsTest, AsciiCase) {
  EXPECT_EQ(base::AsciiLower(""), "");
  EXPECT_EQ(base::AsciiLower("WARNING Error notice @[`{ AZaz09"), "warning error notice @[`{ azaz09");
  // Only ASCII capitals: non-ASCII letters and bytes stay as they are.
  EXPECT_EQ(base::AsciiLower("\xC3\x89T\xC3\x89 \xFF"), "\xC3\x89t\xC3\x89 \xFF");
  EXPECT_EQ(base::AsciiLower(std::string("A\0B", 3)), std::string("a\0b", 3));

  EXPECT_EQ(base::LowerFirst(""), "");
  EXPECT_EQ(base::LowerFirst("Permission denied"), "permission denied");
  EXPECT_EQ(base::LowerFirst("No Such File"), "no Such File");
  EXPECT_EQ(base::LowerFirst("already lower"), "already lower");
  EXPECT_EQ(base::LowerFirst("\xC3\x89tat"), "\xC3\x89tat");
  EXPECT_EQ(base::LowerFirst("[Z]"), "[Z]");
}

}  // namespace
