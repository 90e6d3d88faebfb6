/*
 * Checks the gob encoder and decoder against reference byte streams, and by round trips of shapes
 * those streams do not cover. The fixture loads the vectors before each of its tests; `Check`
 * encodes C++ values, compares the bytes with a vector, then decodes the vector and encodes the
 * result again. Other tests decode into records to look at the fields, or only skip values to see
 * how many a stream holds and how it ends. The names of open values are registered before the
 * first encode or decode, in the suite setup or at the start of the test.
 */
#include "pluginserver/gob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gob_test_util.h"

namespace gobtest {
namespace {

using ::testing::HasSubstr;

// Gob sends a record's field names and numbers the fields by position, so renaming or reordering a
// field in GOB_RECORD changes the bytes that gob_scalars is compared with. The test leaves I8 at
// zero, so it appears in the type definition but not in the value.
struct Scalars {
  int64_t I = 0;
  uint64_t U = 0;
  double F = 0;
  bool B = false;
  std::string S;
  std::vector<uint8_t> Bs;
  std::complex<double> C;
  int8_t I8 = 0;
};
GOB_RECORD(Scalars, I, U, F, B, S, Bs, C, I8)

struct RuleConfigV2 {
  std::string Name;
  // RuleConfig has no such field. It stands between the two shared fields, so a decoder filling a
  // RuleConfig has to step over it to reach Enabled.
  std::vector<int64_t> Extra;
  bool Enabled = false;
};
GOB_RECORD(RuleConfigV2, Name, Extra, Enabled)

class GobVectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTestTypes(); }
  void SetUp() override {
    vectors_ = LoadVectors("gob.json");
    // Every vector of the file, so that a file that fails to load or loses
    // vectors fails here rather than passing with fewer cases.
    ASSERT_TRUE(vectors_.is_array());
    // Adding a vector to gob.json means raising this count. A fatal failure in SetUp also keeps
    // the test body from running.
    ASSERT_EQ(vectors_.size(), 36u);
  }
  std::string Bytes(const std::string& name) {
    const nlohmann::json* v = FindVector(vectors_, name);
    EXPECT_NE(v, nullptr) << name;
    // An unknown name has already been recorded as a failure; the empty string lets the caller go
    // on without touching the null pointer.
    return v == nullptr ? std::string() : Unhex((*v)["hex"].get<std::string>());
  }

  // Encodes `values` with one fresh encoder and compares with the vector;
  // then decodes the vector into fresh values of the same types and
  // encodes those again, which must give the vector's bytes once more.
  template <class... T>
  void Check(const std::string& name, const T&... values) {
    std::string want = Bytes(name);
    // One encoder serves the whole pack, and the comma fold encodes the values in argument order.
    // A type is defined once per encoder, so with two Ranges the second goes out without a
    // definition.
    gob::Encoder enc;
    (EncodeOne(enc, values, name), ...);
    EXPECT_EQ(Hex(enc.buffer()), Hex(want)) << name;

    // The decoder gets a raw pointer to the reader, so `in` has to stay in scope as long as `dec`.
    auto in = gob::NewStringReader(want);
    gob::Decoder dec(in.get());
    // This needs a new encoder, because `enc` has already sent its type definitions and would
    // leave them out here.
    gob::Encoder again;
    (DecodeOne<T>(dec, again, name), ...);
    // Once each value of the pack is decoded the stream must be used up; a leftover value or
    // partial message would give another result than EOF.
    EXPECT_EQ(dec.Skip().Text(), "EOF") << name;
    EXPECT_EQ(Hex(again.buffer()), Hex(want)) << name << " (decoded and encoded again)";
  }
  template <class T>
  static void EncodeOne(gob::Encoder& enc, const T& v, const std::string& name) {
    base::Error err = enc.Encode(v);
    EXPECT_TRUE(err.ok()) << name << ": " << err.Text();
  }
  template <class T>
  static void DecodeOne(gob::Decoder& dec, gob::Encoder& again, const std::string& name) {
    // Gob leaves zero fields out of the stream and the decoder does not touch them, so the target
    // has to start out zeroed.
    T fresh{};
    base::Error err = dec.Decode(&fresh);
    EXPECT_TRUE(err.ok()) << name << ": " << err.Text();
    EXPECT_TRUE(again.Encode(fresh).ok());
  }

  nlohmann::json vectors_;
};

Error MakeError(std::string code, std::string level, std::string message, base::Error cause = {}) {
  Error e;
  e.Code = std::move(code);
  e.Level = std::move(level);
  e.Message = std::move(message);
  e.Cause = std::move(cause);
  return e;
}

TEST_F(GobVectorTest, Scalars) {
  Check("gob_bool_true", true);
  Check("gob_string", std::string("vidozud"));
  Check("gob_string_empty", std::string());
  Check("gob_uint32_1", uint32_t{1});
  // 300 is above 127 and does not fit gob's one-byte form: it goes as a count byte FE, then 01 2C.
  // The 1 above is the single byte 01.
  Check("gob_uint32_300", uint32_t{300});
  // Gob keeps the sign of an int in bit 0: -3 is complemented to 2, shifted and marked, 2 << 1 | 1
  // = 5.
  Check("gob_int_minus_3", int64_t{-3});
  Scalars s;
  // Complemented this is 128, and 128 << 1 | 1 = 257, so the number needs two bytes after its
  // count byte.
  s.I = -129;
  s.U = UINT64_MAX;
  // Floats go with their bytes reversed, so that trailing zeros drop out: 3F F8 00 ... becomes
  // F83F, sent as FE F8 3F.
  s.F = 1.5;
  s.B = true;
  // Two bytes that form one UTF-8 character, so a length counted in characters would show up as a
  // difference.
  s.S = "\xc3\xa9";
  s.Bs = {0, 1};
  s.C = {2, 0.5};
  Check("gob_scalars", s);
}

TEST_F(GobVectorTest, ListsMapsAndRecords) {
  Check("gob_slice_string", std::vector<std::string>{"a", "bc"});
  Check("gob_slice_string_empty", std::vector<std::string>{});
  // A std::map is walked in key order, which gives the two entries the fixed order that a
  // comparison of bytes needs.
  std::map<std::string, std::shared_ptr<RuleConfig>> rules;
  rules["rule_a"] = std::make_shared<RuleConfig>(RuleConfig{"rule_a", true});
  rules["rule_b"] = std::make_shared<RuleConfig>(RuleConfig{"rule_b", false});
  Check("gob_map_ruleconfig", rules);
  Check("gob_range", Range{"main.tf", {1, 1, 0}, {2, 3, 15}});
  Check("gob_range_zero", Range{});
  Check("gob_two_ranges_same_encoder", Range{"a.tf", {}, {}}, Range{"b.tf", {}, {0, 0, 1}});
  Check("gob_empty_struct", gob::EmptyStruct{});

  MarshalledConfig mc;
  mc.Rules.emplace();
  (*mc.Rules)["rule_a"] = std::make_shared<RuleConfig>(RuleConfig{"rule_a", false});
  mc.DisabledByDefault = true;
  std::string body = "rule \"rule_a\" {\n  enabled = false\n}\n";
  mc.BodyBytes.assign(body.begin(), body.end());
  mc.BodyRange = Range{".ostrel.hcl", {1, 1, 0}, {4, 1, 36}};
  Check("gob_marshalled_config", mc);
  MarshalledConfig empty;
  empty.Rules.emplace();
  Check("gob_map_empty_field", empty);
}

TEST_F(GobVectorTest, CallHeaders) {
  // A Seq of zero is left out of the value like other zero fields, so this header and the next one
  // differ in more than a number.
  Check("gob_request_seq0", Request{"Plugin.RuleNames", 0});
  Check("gob_request_seq5", Request{"Plugin.RuleNames", 5});
  Check("gob_response_ok", Response{"Plugin.RuleNames", 5, ""});
  Check("gob_response_error", Response{"Dispenser.Dispense", 0, "unknown plugin type: x"});
}

TEST_F(GobVectorTest, OpenValues) {
  Check("gob_iface_nil_toplevel", gob::Interface());
  Check("gob_iface_string_toplevel", gob::Interface::Of(std::string("x")));
  Check("gob_holder_nil", Holder{});
  // An open value that holds an empty string is not nil: it has to keep its type name through
  // decoding and encoding, unlike the Holder above. The int64 zero below is the same case.
  Check("gob_holder_string_empty", Holder{gob::Interface::Of(std::string())});
  Check("gob_holder_string", Holder{gob::Interface::Of(std::string("abc"))});
  // The same C++ value as on the line before, so this passes only when both vectors hold the same
  // bytes.
  Check("gob_holder_string_ptr", Holder{gob::Interface::Of(std::string("abc"))});
  Check("gob_holder_int64_0", Holder{gob::Interface::Of(int64_t{0})});
  Check("gob_holder_int64_42", Holder{gob::Interface::Of(int64_t{42})});
  // `Of` has only the C++ type to go by, and int64_t stands for int64 there; Go's int needs its
  // name given.
  Check("gob_holder_int", Holder{gob::Interface::Named("int", int64_t{7})});
  // New types inside open values: defined mid-value, cutting the message at
  // the top and written inline (with a byte count) one level down.
  Check("gob_holder_slice_string", Holder{gob::Interface::Of(std::vector<std::string>{"a"})});
  Check("gob_holder_nested_iface", Holder{gob::Interface::Of(Wrapper{"w", gob::Interface::Of(Pos{1, 2, 3})})});
}

TEST_F(GobVectorTest, ErrorFields) {
  IsNullExprResponse nocause{false, base::Error::From(MakeError("E:Warn", "Warning", "cannot evaluate"))};
  Check("gob_error_response_nocause", nocause);
  IsNullExprResponse cause{
      true, base::Error::From(MakeError("E:Warn", "Warning", "cannot evaluate",
                                        base::Error::From(MakeError("E:Inner", "Error", "inner"))))};
  Check("gob_error_response_cause", cause);
  IsNullExprResponse second{true, base::Error::From(MakeError("E:Inner", "Error", "inner"))};
  // Error is first defined inside the open value of `nocause`; `second` has to reuse that
  // definition along with the outer record's.
  Check("gob_two_values_same_encoder", nocause, second);

  // The record comes back as itself, with its level and its cause.
  std::string bytes = Bytes("gob_error_response_cause");
    auto in = gob::NewStringReader(bytes);
  gob::Decoder dec(in.get());
  IsNullExprResponse got;
  ASSERT_TRUE(dec.Decode(&got).ok());
  EXPECT_TRUE(got.Ret);
  const Error* e = got.Err.As<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Level, "Warning");
  // `Error::Text` returns Message alone, so neither the code nor the cause appears in it.
  EXPECT_EQ(got.Err.Text(), "cannot evaluate");
  ASSERT_NE(e->Cause.As<Error>(), nullptr);
  EXPECT_EQ(e->Cause.As<Error>()->Code, "E:Inner");
  EXPECT_TRUE(e->Cause.As<Error>()->Cause.ok());
}

// Compares decoded fields with literals, where `Check` compares bytes. Each block makes its own
// decoder, since a decoder keeps its place in the stream and the type definitions it has read.
TEST_F(GobVectorTest, DecodeOnlyVectors) {
  // Fields match by name; Extra is skipped by its wire type.
  {
    std::string bytes = Bytes("gob_field_matching");
    auto in = gob::NewStringReader(bytes);
    gob::Decoder dec(in.get());
    RuleConfig rc;
    ASSERT_TRUE(dec.Decode(&rc).ok());
    // Enabled comes after the skipped field, so its value being right shows that the skip used up
    // exactly the bytes of Extra.
    EXPECT_EQ(rc, (RuleConfig{"r", true}));
  }
  // The same stream into the sender's own shape.
  {
    std::string bytes = Bytes("gob_field_matching");
    auto in = gob::NewStringReader(bytes);
    gob::Decoder dec(in.get());
    RuleConfigV2 v2;
    ASSERT_TRUE(dec.Decode(&v2).ok());
    EXPECT_EQ(v2.Extra, (std::vector<int64_t>{1, 2}));
  }
  // All definitions first, the open value inline: also accepted.
  {
    std::string bytes = Bytes("gob_defs_first_alternative");
    auto in = gob::NewStringReader(bytes);
    gob::Decoder dec(in.get());
    IsNullExprResponse r;
    ASSERT_TRUE(dec.Decode(&r).ok());
    ASSERT_NE(r.Err.As<Error>(), nullptr);
    EXPECT_EQ(r.Err.As<Error>()->Code, "E:Warn");
  }
  // Open values come back under their names, with their types.
  {
    std::string bytes = Bytes("gob_holder_nested_iface");
    auto in = gob::NewStringReader(bytes);
    gob::Decoder dec(in.get());
    Holder h;
    ASSERT_TRUE(dec.Decode(&h).ok());
    EXPECT_EQ(h.Ret.name(), "main.Wrapper");
    const Wrapper* w = h.Ret.Get<Wrapper>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Label, "w");
    ASSERT_NE(w->Inner.Get<Pos>(), nullptr);
    EXPECT_EQ(*w->Inner.Get<Pos>(), (Pos{1, 2, 3}));
  }
  {
    std::string bytes = Bytes("gob_holder_int");
    auto in = gob::NewStringReader(bytes);
    gob::Decoder dec(in.get());
    Holder h;
    ASSERT_TRUE(dec.Decode(&h).ok());
    EXPECT_EQ(h.Ret.name(), "int");
    ASSERT_NE(h.Ret.Get<int64_t>(), nullptr);
    EXPECT_EQ(*h.Ret.Get<int64_t>(), 7);
  }
}

// Skipping needs no C++ type, only the definitions in the stream, so one loop can run over the
// whole file.
TEST_F(GobVectorTest, EveryVectorCanBeSkipped) {
  for (const auto& v : vectors_) {
    std::string bytes = Unhex(v["hex"].get<std::string>());
    auto in = gob::NewStringReader(bytes);
    gob::Decoder dec(in.get());
    int values = 0;
    base::Error err;
    while ((err = dec.Skip()).ok()) ++values;
    EXPECT_EQ(err.Text(), "EOF") << v["name"];
    // A stream that is empty or has no value would also end in EOF at once; this bound rules that
    // out.
    EXPECT_GE(values, 1) << v["name"];
  }
}

// Every proper prefix of a stream fails, with "unexpected EOF" when it ends
// inside a message and "EOF" when it ends between values.
TEST_F(GobVectorTest, TruncatedStreamsFail) {
  for (const auto& v : vectors_) {
    std::string bytes = Unhex(v["hex"].get<std::string>());
    // The uncut stream gives the count to compare with. Its decoder lives in a scope of its own,
    // apart from those of the prefixes.
    int total = 0;
    {
      auto in = gob::NewStringReader(bytes);
      gob::Decoder dec(in.get());
      while (dec.Skip().ok()) ++total;
    }
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::string prefix = bytes.substr(0, n);
      auto in = gob::NewStringReader(prefix);
      gob::Decoder dec(in.get());
      int values = 0;
      base::Error err;
      while ((err = dec.Skip()).ok()) ++values;
      // A value is complete only with its last byte, so any cut loses at least one: of two Ranges,
      // a cut inside the second leaves 1 < 2.
      EXPECT_LT(values, total) << v["name"] << " cut at " << n;
      EXPECT_THAT(err.Text(), ::testing::AnyOf("EOF", "unexpected EOF")) << v["name"] << " cut at " << n;
    }
  }
}

// ---------------------------------------------------------------------------
// Round trips of shapes the vectors do not cover.

enum class Mode : int32_t { kManaged = 77, kData = 68 };
// kB sets the top bit of uint16_t and would turn negative if it passed through a signed 16-bit
// type.
enum class Flags : uint16_t { kA = 1, kB = 0x8000 };

// OwnedRange makes this record move-only and it has no operator==, so the test compares it field
// by field.
struct Everything {
  std::array<int32_t, 3> Arr{};
  std::map<std::string, std::vector<int64_t>> Lists;
  // The order of its entries is not fixed, which suits a round trip but not a comparison of bytes.
  std::unordered_map<int64_t, std::string> ByNumber;
  std::optional<Pos> MaybePos;
  std::unique_ptr<Range> OwnedRange;
  std::deque<bool> Bools;
  std::complex<float> C64;
  float F32 = 0;
  Mode M = Mode::kManaged;
  Flags Fl = Flags::kA;
  std::vector<std::vector<std::string>> Nested;
  std::map<std::string, gob::EmptyStruct> Set;
  std::vector<gob::Interface> Items;
  std::vector<std::optional<Pos>> Positions;
};
GOB_RECORD(Everything, Arr, Lists, ByNumber, MaybePos, OwnedRange, Bools, C64, F32, M, Fl, Nested, Set, Items,
           Positions)

TEST(GobRoundTripTest, EveryKindOfField) {
  // This test does not use the fixture, so it registers the names itself. After the vector tests
  // in the same process this is a repeated registration, whose results are ignored.
  RegisterTestTypes();
  Everything e;
  e.Arr = {1, -2, 3};
  e.Lists = {{"a", {1, 2}}, {"b", {}}};
  e.ByNumber = {{-5, "minus five"}, {1LL << 40, "big"}};
  e.MaybePos = Pos{0, 0, 9};
  e.OwnedRange = std::make_unique<Range>(Range{"x.tf", {}, {1, 1, 1}});
  e.Bools = {true, false, true};
  // These numbers and F32 are exact in binary, so widening them to double for the wire and
  // narrowing them again allows EXPECT_EQ.
  e.C64 = {1.5f, -2.0f};
  e.F32 = 3.25f;
  e.M = Mode::kData;
  e.Fl = Flags::kB;
  e.Nested = {{"p", "q"}, {}, {"r"}};
  e.Set = {{"x", {}}, {"y", {}}};
  // Open values of new types inside a list at the top: the list's count is
  // in the first message and its elements arrive in later ones.
  e.Items = {gob::Interface::Of(std::vector<std::string>{"s"}), gob::Interface(),
             gob::Interface::Of(Pos{4, 5, 6}), gob::Interface::Of(Range{"r.tf", {}, {}}),
             gob::Interface::Of(Wrapper{"in", gob::Interface::Of(std::vector<int64_t>{7, 8})})};
  // The second element is set but all zero; it has to come back as a set Pos, which operator==
  // tells from an empty optional.
  e.Positions = {Pos{1, 1, 1}, Pos{}};

  base::Result<std::string> bytes = gob::Marshal(e);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
  Everything got;
  base::Error err = gob::Unmarshal(*bytes, &got);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(got.Arr, e.Arr);
  EXPECT_EQ(got.Lists, e.Lists);
  EXPECT_EQ(got.ByNumber, e.ByNumber);
  EXPECT_EQ(got.MaybePos, e.MaybePos);
  ASSERT_NE(got.OwnedRange, nullptr);
  EXPECT_EQ(*got.OwnedRange, *e.OwnedRange);
  EXPECT_EQ(got.Bools, e.Bools);
  EXPECT_EQ(got.C64, e.C64);
  EXPECT_EQ(got.F32, e.F32);
  EXPECT_EQ(got.M, Mode::kData);
  EXPECT_EQ(got.Fl, Flags::kB);
  EXPECT_EQ(got.Nested, e.Nested);
  EXPECT_EQ(got.Set.size(), 2u);
  ASSERT_EQ(got.Items.size(), 5u);
  EXPECT_EQ(*got.Items[0].Get<std::vector<std::string>>(), std::vector<std::string>{"s"});
  // The nil sits between items that hold values and must keep its place, or the indexes after it
  // would shift.
  EXPECT_TRUE(got.Items[1].IsNil());
  EXPECT_EQ(*got.Items[2].Get<Pos>(), (Pos{4, 5, 6}));
  EXPECT_EQ(*got.Items[3].Get<Range>(), (Range{"r.tf", {}, {}}));
  const Wrapper* w = got.Items[4].Get<Wrapper>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(*w->Inner.Get<std::vector<int64_t>>(), (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(got.Positions, e.Positions);
}

}  // namespace
}  // namespace gobtest
