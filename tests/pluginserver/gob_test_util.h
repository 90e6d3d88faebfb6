// Test helpers for the record encoding: the reference vectors, hex, and
// C++ twins of the Go records that the vectors were made from.
#ifndef OSTREL_TESTS_PLUGINSERVER_GOB_TEST_UTIL_H_
#define OSTREL_TESTS_PLUGINSERVER_GOB_TEST_UTIL_H_

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "pluginserver/gob.h"
#include "testing/test_paths.h"

namespace gobtest {

namespace gob = pluginserver::gob;

// A missing file reads as empty text, which does not parse; with exceptions off the parser returns
// a discarded value and the caller gets a null json. An object without a "vectors" key gives null
// too, because operator[] on a mutable object adds the key. The fixture's is_array check catches
// both cases.
inline nlohmann::json LoadVectors(const std::string& file) {
  std::ifstream in(std::string(OSTREL_REFERENCE_DIR) + "/vectors/" + file);
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
  return j.is_discarded() ? nlohmann::json() : j["vectors"];
}

// The result points into `vectors`, so that must outlive it and stay unchanged. With duplicate
// names the first one wins.
inline const nlohmann::json* FindVector(const nlohmann::json& vectors, const std::string& name) {
  for (const auto& v : vectors) {
    if (v["name"] == name) return &v;
  }
  return nullptr;
}

// Takes lower-case digits, two per byte: "c3" gives 12 << 4 | 3 = 0xC3. The loop condition leaves
// out an odd last digit.
inline std::string Unhex(const std::string& hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return out;
}

inline std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the index within 0 to 15; as a signed char, 0xC3 would be negative and
  // c >> 4 would point before the table.
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Pos{Line, Column, Byte int}, Range{Filename string; Start, End Pos}.
struct Pos {
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t Byte = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};
GOB_RECORD(Pos, Line, Column, Byte)

struct Range {
  std::string Filename;
  Pos Start;
  Pos End;
  friend bool operator==(const Range&, const Range&) = default;
};
GOB_RECORD(Range, Filename, Start, End)

struct RuleConfig {
  std::string Name;
  bool Enabled = false;
  friend bool operator==(const RuleConfig&, const RuleConfig&) = default;
};
GOB_RECORD_NAMED(RuleConfig, "RuleConfig", "main.RuleConfig", Name, Enabled)

struct MarshalledConfig {
  // Held through a reference so that a present empty map travels (Go's
  // non-nil empty map).
  std::optional<std::map<std::string, std::shared_ptr<RuleConfig>>> Rules;
  bool DisabledByDefault = false;
  std::vector<uint8_t> BodyBytes;
  Range BodyRange;
};
GOB_RECORD(MarshalledConfig, Rules, DisabledByDefault, BodyBytes, BodyRange)

// The structured error record, registered under the vectors' name.
struct Error final : base::ErrorInfo {
  std::string Code;
  std::string Level;
  std::string Message;
  // A cause can hold another Error with its own cause, so records nest; a base::Error that is ok
  // ends the chain.
  base::Error Cause;
  std::string Text() const override { return Message; }
};
GOB_RECORD(Error, Code, Level, Message, Cause)
inline constexpr const char* kErrorName = "github.com/vidozud/ostrel-ruleset-vidozud/sdk/ostrel.Error";

struct IsNullExprResponse {
  bool Ret = false;
  // An error here travels as an open value under its registered name, so Error must be registered
  // before such a record is encoded or decoded.
  base::Error Err;
};
GOB_RECORD(IsNullExprResponse, Ret, Err)

struct Holder {
  gob::Interface Ret;
};
GOB_RECORD(Holder, Ret)

struct Wrapper {
  std::string Label;
  gob::Interface Inner;
};
GOB_RECORD(Wrapper, Label, Inner)

struct Request {
  std::string ServiceMethod;
  uint64_t Seq = 0;
};
GOB_RECORD(Request, ServiceMethod, Seq)

struct Response {
  std::string ServiceMethod;
  uint64_t Seq = 0;
  // Inside this struct the member hides the type gobtest::Error.
  std::string Error;
};
GOB_RECORD(Response, ServiceMethod, Seq, Error)

// Registers the vectors' names once.
inline void RegisterTestTypes() {
  // These names travel with open values and must match the ones in the vectors. Results are
  // dropped, so calling this again from another test does no harm here.
  gob::Register<Error>(kErrorName).Ignore();
  gob::Register<Wrapper>("main.Wrapper").Ignore();
  gob::Register<Pos>("main.Pos").Ignore();
  gob::Register<Range>("main.Range").Ignore();
}

}  // namespace gobtest

#endif  // OSTREL_TESTS_PLUGINSERVER_GOB_TEST_UTIL_H_
