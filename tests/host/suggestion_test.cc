// Which allowed value a finding suggests: only one the author clearly meant.
#include "host/engine/suggestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hcl/suggest.h"

namespace {

TEST(SuggestionTest, OnlyAClearlyMeantValue) {
  const std::vector<std::string> protocols = {"Tcp", "Udp", "All"};
  const std::vector<std::string> skus = {"Basic", "Standard", "Premium", "standard_v2", "Standard_v2"};
  const std::vector<std::string> accents = {"caf\xC3\xA8", "tea"};
  struct Case {
    const char* value;
    const std::vector<std::string>* allowed;
    std::optional<std::string> want;
  } cases[] = {
      {"tcp", &protocols, "Tcp"},             // case alone
      {"TCP", &protocols, "Tcp"},
      {"Tpc", &protocols, "Tcp"},             // two edits
      {"Premuim", &skus, "Premium"},
      {"Standrd", &skus, "Standard"},         // one edit
      {"Tdp", &protocols, std::nullopt},      // one edit from two
      {"STANDARD_V2", &skus, std::nullopt},   // equal but for case to two
      {"Ud", &protocols, "Udp"},
      {"Xyz", &protocols, std::nullopt},      // three edits from all
      {"", &protocols, std::nullopt},         // three from each: too far
      {"Ultra", &skus, std::nullopt},
      {"caf\xC3\xA9", &accents, "caf\xC3\xA8"},  // one code point apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(host::NearestAllowed(c.value, *c.allowed), c.want);
  }
  // Very long values get none (the distance costs the product of lengths).
  EXPECT_EQ(host::NearestAllowed(std::string(300, 'a'), {std::string(300, 'a') + "b"}), std::nullopt);
}

// The same choice as the plain definition, worked out with the full edit
// distance, over many random near and far values.
TEST(SuggestionTest, AgreesWithThePlainDefinition) {
  std::mt19937 rng(11);
  auto word = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; ++i) w.push_back("abAB_1"[rng() % 6]);
    return w;
  };
  auto plain = [](const std::string& value, const std::vector<std::string>& allowed) -> std::optional<std::string> {
    std::vector<std::string> same;
    for (const std::string& a : allowed) {
      std::string x = a, y = value;
      for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (x == y) same.push_back(a);
    }
    if (same.size() == 1) return same[0];
    if (same.size() > 1) return std::nullopt;
    size_t best = 3, count = 0;
    std::string pick;
    for (const std::string& a : allowed) {
      const size_t d = hcl::Levenshtein(value, a);
      if (d < best) best = d, count = 1, pick = a;
      else if (d == best) ++count;
    }
    if (best > 2 || count != 1) return std::nullopt;
    return pick;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> allowed;
    for (int k = 0; k < 4; ++k) allowed.push_back(word(1 + rng() % 7));
    std::string value = allowed[rng() % allowed.size()];
    // A few random edits of an allowed value, or a word of its own.
    if (rng() % 4 == 0) {
      value = word(rng() % 8);
    } else {
      for (int e = static_cast<int>(rng() % 4); e > 0; --e) {
        const size_t at = value.empty() ? 0 : rng() % value.size();
        switch (rng() % 3) {
          case 0: value.insert(value.begin() + static_cast<std::ptrdiff_t>(at), 'b'); break;
          case 1: if (!value.empty()) value.erase(at, 1); break;
          default: if (!value.empty()) value[at] = '1'; break;
        }
      }
    }
    if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) continue;
    ASSERT_EQ(host::NearestAllowed(value, allowed), plain(value, allowed)) << value;
  }
}

TEST(SuggestionTest, PlainStringLiterals) {
  EXPECT_EQ(host::PlainStringLiteral("Tcp"), "\"Tcp\"");
  EXPECT_EQ(host::PlainStringLiteral(""), "\"\"");
  EXPECT_EQ(host::PlainStringLiteral("a $b %c"), "\"a $b %c\"");
  for (const char* bad : {"a\"b", "a\\b", "${x}", "%{ if }", "a\nb", "\x7f"}) {
    EXPECT_EQ(host::PlainStringLiteral(bad), std::nullopt) << bad;
  }
}

}  // namespace
