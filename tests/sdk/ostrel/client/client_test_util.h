// Small helpers shared by the runner client's tests.
#ifndef OSTREL_TESTS_SDK_OSTREL_CLIENT_CLIENT_TEST_UTIL_H_
#define OSTREL_TESTS_SDK_OSTREL_CLIENT_CLIENT_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/pos.h"
#include "sdk/ostrel/ruleset.h"

namespace clienttest {

inline std::vector<uint8_t> Bytes(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size());
  for (char c : s) out.push_back(static_cast<uint8_t>(c));
  return out;
}

inline hcl::Range R(std::string file, int64_t line, int64_t col, int64_t byte, int64_t end_line, int64_t end_col,
                    int64_t end_byte) {
  return hcl::Range{std::move(file), {line, col, byte}, {end_line, end_col, end_byte}};
}

// A range of `len` bytes on one line.
inline hcl::Range At(std::string file, int64_t line, int64_t col, int64_t byte, int64_t len = 1) {
  return R(std::move(file), line, col, byte, line, col + len, byte + len);
}

// The position of the first occurrence of `needle` in `text`.
inline hcl::Pos PosOf(std::string_view text, std::string_view needle) {
  size_t at = text.find(needle);
  hcl::Pos p{1, 1, static_cast<int64_t>(at)};
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++p.Line;
      p.Column = 1;
    } else {
      ++p.Column;
    }
  }
  return p;
}

// A rule that records which of its questions were asked, in order.
class RecordingRule final : public ostrel::Rule {
 public:
  mutable std::vector<std::string> asked;

  base::Error Check(ostrel::Runner&) const override { return base::Error(); }
  bool Enabled() const override {
    asked.push_back("Enabled");
    return true;
  }
  std::string Link() const override {
    asked.push_back("Link");
    return "https://example.org/rules/test_rule.md";
  }
  std::string Name() const override {
    asked.push_back("Name");
    return "test_rule";
  }
  std::string Severity() const override {
    asked.push_back("Severity");
    return "Error";
  }
};

}  // namespace clienttest

#endif  // OSTREL_TESTS_SDK_OSTREL_CLIENT_CLIENT_TEST_UTIL_H_
