// Loading of the shared reference vectors for the cty tests.
#ifndef OSTREL_TESTS_CTY_VECTORS_H_
#define OSTREL_TESTS_CTY_VECTORS_H_

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include "testing/test_paths.h"

namespace cty_test {

// A missing or malformed file gives an empty array and no exception, so callers must check how
// many vectors they saw.
inline nlohmann::json LoadVectors(const std::string& file) {
  std::ifstream in(std::string(OSTREL_REFERENCE_DIR) + "/vectors/" + file);
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j["vectors"] : nlohmann::json::array();
}

// Reads two digits at a time and ignores an odd last digit. A pair such as "zz" makes std::stoi
// throw.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps both table indexes within 0 to 15; a negative char would index before
  // the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace cty_test

#endif  // OSTREL_TESTS_CTY_VECTORS_H_
