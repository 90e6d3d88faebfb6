// The record decoder on a stream a peer controls: every value of the input
// is decoded in turn into one of several local shapes (records of every
// field kind, open values with registered names, a recursive record) or
// skipped, until the stream fails or ends. A value that decodes is encoded
// again and must decode once more.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pluginserver/gob.h"

namespace {

namespace gob = pluginserver::gob;

struct Pos {
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t Byte = 0;
};
GOB_RECORD(Pos, Line, Column, Byte)

struct Range {
  std::string Filename;
  Pos Start;
  Pos End;
};
GOB_RECORD(Range, Filename, Start, End)

struct Error final : base::ErrorInfo {
  std::string Code, Level, Message;
  base::Error Cause;
  std::string Text() const override { return Message; }
};
GOB_RECORD(Error, Code, Level, Message, Cause)

struct Node {
  std::string Name;
  std::vector<Node> Kids;
  gob::Interface Extra;
};
GOB_RECORD(Node, Name, Kids, Extra)

struct Kinds {
  bool B = false;
  int8_t I8 = 0;
  int64_t I = 0;
  uint16_t U16 = 0;
  uint64_t U = 0;
  float F32 = 0;
  double F = 0;
  std::complex<double> C;
  std::string S;
  std::vector<uint8_t> Bytes;
  std::vector<std::string> List;
  std::array<int32_t, 2> Pair{};
  std::map<std::string, std::optional<Range>> Ranges;
  std::map<int64_t, std::deque<bool>> Flags;
  std::unique_ptr<Node> Tree;
  gob::Interface Ret;
  base::Error Err;
  std::vector<gob::Interface> Values;
};
GOB_RECORD(Kinds, B, I8, I, U16, U, F32, F, C, S, Bytes, List, Pair, Ranges, Flags, Tree, Ret, Err, Values)

// A type with a binary form of its own whose bytes are a nested stream.
struct Nested {
  std::shared_ptr<Kinds> inner;
  static constexpr std::string_view kGobName = "Nested";
  base::Result<std::string> GobEncode() const {
    if (!inner) return std::string();
    return gob::Marshal(*inner);
  }
  base::Error GobDecode(std::string_view data) {
    inner = std::make_shared<Kinds>();
    return gob::Unmarshal(data, inner.get());
  }
};

void RegisterOnce() {
  static bool done = [] {
    gob::Register<Pos>("main.Pos").Ignore();
    gob::Register<Range>("main.Range").Ignore();
    gob::Register<Error>("github.com/vidozud/ostrel-ruleset-vidozud/sdk/ostrel.Error").Ignore();
    gob::Register<Node>("main.Node").Ignore();
    gob::Register<Kinds>("main.Kinds").Ignore();
    gob::Register<Nested>("main.Nested").Ignore();
    gob::Register<std::vector<gob::Interface>>("[]interface {}").Ignore();
    gob::Register<std::map<std::string, gob::Interface>>("map[string]interface {}").Ignore();
    return true;
  }();
  (void)done;
}

template <class T>
void CheckAgain(const T& v) {
  base::Result<std::string> bytes = gob::Marshal(v);
  if (!bytes.ok()) return;  // e.g. a decoded error record cannot travel again in another shape
  T again{};
  if (!gob::Unmarshal(*bytes, &again).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterOnce();
  if (size == 0) return 0;
  // The first byte picks the shape of each value in turn.
  const uint8_t shapes = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto in = gob::NewStringReader(input);
  gob::Decoder dec(in.get());
  for (int i = 0; i < 64; ++i) {
    base::Error err;
    switch ((shapes >> (i % 4 * 2)) & 3) {
      case 0: {
        Kinds k;
        err = dec.Decode(&k);
        if (err.ok()) CheckAgain(k);
        break;
      }
      case 1: {
        gob::Interface v;
        err = dec.Decode(&v);
        if (err.ok()) CheckAgain(v);
        break;
      }
      case 2: {
        Nested n;
        err = dec.Decode(&n);
        break;
      }
      default:
        err = dec.Skip();
        break;
    }
    if (!err.ok()) break;
  }
  return 0;
}
