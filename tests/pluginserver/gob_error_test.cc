// What the record encoding refuses: malformed and hostile streams, values
// that do not fit the local types, and values that cannot be encoded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gob_test_util.h"
#include "pluginserver/gob.h"

namespace gobtest {
namespace {

using ::testing::HasSubstr;

// Byte builders for hand-made streams.
std::string U(uint64_t x) {
  // Values below 128 are a single byte. Larger ones are a byte holding 256 minus the byte count,
  // then the big-endian bytes without leading zeros: 300 is 0x012c, two bytes, so it becomes fe 01
  // 2c.
  if (x < 0x80) return std::string(1, static_cast<char>(x));
  std::string b;
  while (x != 0) {
    b.insert(b.begin(), static_cast<char>(x & 0xff));
    x >>= 8;
  }
  return std::string(1, static_cast<char>(256 - b.size())) + b;
}
// The sign sits in the lowest bit and negative numbers are complemented first. 65 becomes 130,
// bytes ff 82; -65 becomes 64 * 2 + 1 = 129, bytes ff 81. Shifting as unsigned avoids overflow on
// the extremes.
std::string I(int64_t i) { return U(i < 0 ? (~static_cast<uint64_t>(i) << 1) | 1 : static_cast<uint64_t>(i) << 1); }
std::string S(std::string_view s) { return U(s.size()) + std::string(s); }
// Frames a message: the prefix counts the bytes of the body, type id included.
std::string M(const std::string& body) { return U(body.size()) + body; }

// Definition messages as Go writes them.
const std::string kRequestDef =
    Unhex("2fff81030101075265717565737401ff82000102010d536572766963654d6574686f64010c0001035365710106000000");
// A negative id announces a definition, so -65 defines type 65, and later messages use the
// positive id for values.
const std::string kSliceOfStringDef = M(I(-65) + Unhex("020102ff8200010c0000"));  // []string as 65

template <class T>
base::Error DecodeAs(const std::string& bytes, T* out) {
  auto in = gob::NewStringReader(bytes);
  gob::Decoder dec(in.get());
  // Reads a single value together with the definitions ahead of it. Bytes after that value are not
  // looked at.
  return dec.Decode(out);
}

base::Error SkipAll(const std::string& bytes) {
  auto in = gob::NewStringReader(bytes);
  gob::Decoder dec(in.get());
  base::Error err;
  // The loop ends on an error alone, so the result is never ok: a well-formed stream gives "EOF"
  // and a broken one gives its first fault.
  while ((err = dec.Skip()).ok()) {
  }
  return err;
}

template <class T>
std::string Encode(const T& v) {
  base::Result<std::string> r = gob::Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  // A failed encoding is recorded without stopping the test, and the empty string then makes the
  // decoding that follows fail as well.
  return r.ok() ? *r : std::string();
}

TEST(GobMalformedTest, StreamsThatFail) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // Each stream is sound up to the one fault it is named for. In the nine-byte case, for example,
  // the prefix f7 is 256 - 9, one byte more than a 64-bit number can have. The cases with a value
  // of type 65 put a valid definition first, so that the fault lies in the value and not in an
  // unknown id.
  const Case cases[] = {
      {"message length beyond the limit", Unhex("f87fffffffffffffff"), "exceeds the limit"},
      {"length prefix of nine bytes", Unhex("f7") + std::string(9, '\x01'), "encoded unsigned integer out of range"},
      {"60 MiB announced, 3 bytes sent", U(60 << 20) + "abc", "unexpected EOF"},
      {"empty message", U(0), "empty message"},
      {"definition of a predefined id", M(I(-6) + Unhex("020102ff8200010c0000")), "duplicate type received"},
      {"definition sent twice", kRequestDef + kRequestDef, "duplicate type received"},
      {"definition followed by more bytes", M(I(-65) + Unhex("020102ff8200010c0000") + "x"), "extra data in buffer"},
      {"definition of no kind", M(I(-65) + U(0)), "definition of no kind"},
      {"definition of two kinds",
       M(I(-65) + Unhex("02") + Unhex("0102ff8200010c00") + Unhex("01") + Unhex("0102ff8200010c00") + U(0)),
       "more than one kind"},
      {"definition with a field beyond its record", M(I(-65) + U(8) + U(0)), "field numbers out of bounds"},
      {"value of an undefined type", M(I(70) + U(0)), "unknown type id or corrupted data"},
      {"value of a reserved id", M(I(16) + U(0)), "unknown type id or corrupted data"},
      {"record field beyond its definition", kRequestDef + M(I(65) + U(3) + U(0)), "field numbers out of bounds"},
      {"record without its terminator", kRequestDef + M(I(65) + U(1) + S("a")), "unexpected end of message"},
      {"text longer than its message", M(I(6) + U(0) + U(50) + "abc"), "length exceeds the message"},
      {"list count beyond the data", kSliceOfStringDef + M(I(65) + U(0) + U(1ULL << 40) + S("a")),
       "unexpected end of message"},
      {"singleton with a non-zero delta", M(I(6) + U(1) + S("x")), "non-zero delta for singleton"},
      {"open value name beyond the message", M(I(8) + U(0) + U(100) + "ab"), "invalid type name length 100"},
      {"open value whose type never comes", M(I(8) + U(0) + S("string")), "unexpected EOF"},
      {"unsigned integer cut short", M(I(3) + U(0) + Unhex("fe01")), "unexpected end of message"},
  };
  for (const Case& c : cases) {
    // Skipping needs no local type, so these errors come from reading the stream and not from a
    // mismatch with a C++ type.
    EXPECT_THAT(SkipAll(c.bytes).Text(), HasSubstr(c.error)) << c.what;
  }
  // Skipping does not look names up; decoding does.
  std::string unregistered = M(I(8) + U(0) + S("nope") + I(6) + U(2) + U(0) + U(0));
  // The value named "nope" is a string, id 6, of two bytes: delta 0 and length 0. Reaching "EOF"
  // shows that it was stepped over in full.
  EXPECT_TRUE(SkipAll(unregistered).Text() == "EOF");
  gob::Interface v;
  EXPECT_EQ(DecodeAs(unregistered, &v).Text(), "gob: name not registered for interface: \"nope\"");
}

struct Node {
  // The type contains itself directly, so one definition is enough for data of any depth. Chain
  // below reaches the same depth through an interface, which takes another path in the decoder.
  std::vector<Node> Kids;
};
GOB_RECORD(Node, Kids)

struct Chain {
  gob::Interface Next;
};
GOB_RECORD(Chain, Next)

Node Deep(int depth) {
  Node n;
  // Builds from the leaf outwards, so Deep(1) is a lone node and Deep(40) has 40 levels. Moving
  // the tree into its parent avoids copying it at every step.
  for (int i = 1; i < depth; ++i) {
    Node parent;
    parent.Kids.push_back(std::move(n));
    n = std::move(parent);
  }
  return n;
}

TEST(GobMalformedTest, NestingIsBounded) {
  ASSERT_TRUE(gob::Register<Chain>("main.Chain").ok());
  Node shallow;
  // 40 levels must pass and 150 must fail; the test leaves open where between them the bound lies.
  EXPECT_TRUE(DecodeAs(Encode(Deep(40)), &shallow).ok());

  // A recursive type lets the data nest as deep as the peer likes.
  std::string deep = Encode(Deep(150));
  Node n;
  EXPECT_EQ(DecodeAs(deep, &n).Text(), "gob: value nested too deeply");
  // Skipping descends through the same levels as decoding, so it needs the bound just as much.
  EXPECT_EQ(SkipAll(deep).Text(), "gob: value nested too deeply");

  Chain c;
  // Every round wraps the chain so far in a new interface, which gives 150 nested interface
  // values.
  for (int i = 0; i < 150; ++i) c = Chain{gob::Interface::Of(c)};
  std::string chain = Encode(c);
  Chain got;
  EXPECT_EQ(DecodeAs(chain, &got).Text(), "gob: value nested too deeply");
  EXPECT_EQ(SkipAll(chain).Text(), "gob: value nested too deeply");
}

TEST(GobMalformedTest, TypeTableIsBounded) {
  std::string stream;
  // Runs through kMaxTypes + 1 ids, one definition too many. Every id is new, as a repeated one
  // would fail earlier as a duplicate. The counter is signed because its negative is what gets
  // written.
  for (int64_t id = 65; id < 65 + static_cast<int64_t>(gob::kMaxTypes) + 1; ++id) {
    stream += M(I(-id) + Unhex("020102") + I(id) + Unhex("00010c0000"));
  }
  EXPECT_EQ(SkipAll(stream).Text(), "gob: too many types defined on one stream");
}

struct Big {
  // 512 words of 8 bytes make 4096 bytes in memory, while a record with all of them zero is a
  // single terminator byte on the wire.
  std::array<int64_t, 512> Words{};
};
GOB_RECORD(Big, Words)

TEST(GobMalformedTest, DecodedSizeIsBounded) {
  // 200000 one-byte list elements would take 800 MB as 4 KiB records.
  gob::Encoder enc;
  // Encoding an empty list is a way to get the real definitions; the empty value at the end is
  // then cut off and replaced by a hand-made one.
  ASSERT_TRUE(enc.Encode(std::vector<Big>{}).ok());  // Big 65, its array 66, the list 67
  const std::string value = M(I(67) + U(0) + U(0));
  // If the ids were numbered differently, the cut below would remove the wrong bytes, so the tail
  // is checked first.
  ASSERT_TRUE(enc.buffer().ends_with(value));
  std::string defs = enc.buffer().substr(0, enc.buffer().size() - value.size());
  // Each zero byte ends a record that sent no fields, so the count of 200000 is honest and the
  // data is all there. What must stop it is the decoded size, 200000 * 4096 = 819,200,000 bytes.
  std::string stream = defs + M(I(67) + U(0) + U(200000) + std::string(200000, '\0'));
  std::vector<Big> out;
  EXPECT_THAT(DecodeAs(stream, &out).Text(), HasSubstr("exceeds the decoding limit"));
  EXPECT_TRUE(out.empty());

  // Two lists of 40000 each pass alone, not together: 328 MB in one value.
  gob::Encoder enc2;
  ASSERT_TRUE(enc2.Encode(std::vector<std::vector<Big>>{}).ok());
  const std::string value2 = M(I(68) + U(0) + U(0));
  ASSERT_TRUE(enc2.buffer().ends_with(value2));
  // One such list decodes to 40000 * 4096 = 163,840,000 bytes of records.
  std::string list = U(40000) + std::string(40000, '\0');
  std::string stream2 = enc2.buffer().substr(0, enc2.buffer().size() - value2.size()) +
                        M(I(68) + U(0) + U(2) + list + list);
  std::vector<std::vector<Big>> out2;
  EXPECT_THAT(DecodeAs(stream2, &out2).Text(), HasSubstr("exceeds the decoding limit"));
  std::string one = enc2.buffer().substr(0, enc2.buffer().size() - value2.size()) + M(I(68) + U(0) + U(1) + list);
  // The single list must pass, which shows that the refusal above came from the sum of both lists
  // and not from either one.
  EXPECT_TRUE(DecodeAs(one, &out2).ok());
  EXPECT_EQ(out2.size(), 1u);
}

// ---------------------------------------------------------------------------
// Values that do not fit.

struct Wide {
  int64_t I = 0;
  uint64_t U = 0;
  double F = 0;
  std::vector<int64_t> Extra;
  std::map<int64_t, std::string> M;
};
GOB_RECORD(Wide, I, U, F, Extra, M)

struct Narrow {
  // Has the field names of Wide with smaller types, so every field finds its partner and just the
  // range can fail.
  int8_t I = 0;
  uint8_t U = 0;
  float F = 0;
  std::vector<int8_t> Extra;
  std::map<int8_t, std::string> M;
};
GOB_RECORD_NAMED(Narrow, "Wide", "Wide", I, U, F, Extra, M)

TEST(GobMismatchTest, IntegersOutOfRange) {
  struct Case {
    Wide w;
    const char* error;
  };
  // Each row has one value that does not fit: -129 is one below the smallest int8_t, 256 one above
  // the largest uint8_t, and 1e300 far beyond float. In {1, 200} the first element fits and the
  // second fails. The error says whether an element or a key was at fault.
  const Case cases[] = {
      {{-129, 0, 0, {}, {}}, "value for \"I\" out of range"},
      {{0, 256, 0, {}, {}}, "value for \"U\" out of range"},
      {{0, 0, 1e300, {}, {}}, "value for \"F\" out of range"},
      {{0, 0, 0, {1, 200}, {}}, "value for \"element of Extra\" out of range"},
      {{0, 0, 0, {}, {{1000, "x"}}}, "value for \"key of M\" out of range"},
  };
  for (const Case& c : cases) {
    Narrow n;
    EXPECT_EQ(DecodeAs(Encode(c.w), &n).Text(), c.error);
  }
  Narrow fits;
  // The other side of the same limits: -128, 255 and 127 are the last values that fit.
  ASSERT_TRUE(DecodeAs(Encode(Wide{-128, 255, 1.5, {127}, {{-1, "y"}}}), &fits).ok());
  EXPECT_EQ(fits.I, -128);
  EXPECT_EQ(fits.U, 255);
  EXPECT_EQ(fits.Extra, std::vector<int8_t>{127});

  uint8_t small = 0;
  // A value outside any record has no field name, so the error names the local type instead.
  EXPECT_EQ(DecodeAs(Encode(uint32_t{300}), &small).Text(), "value for \"uint8\" out of range");
  float f = 0;
  // Infinity has a float form and passes, although the finite 1e300 is refused. A range check that
  // just compares with the largest float would reject it.
  EXPECT_TRUE(DecodeAs(Encode(std::numeric_limits<double>::infinity()), &f).ok());
  EXPECT_TRUE(std::isinf(f));
}

struct MethodAsNumber {
  // The name matches the text field of Request while the type does not, which is what brings out
  // the wrong-type error.
  int64_t ServiceMethod = 0;
};
GOB_RECORD_NAMED(MethodAsNumber, "Request", "Request", ServiceMethod)

struct ErrHolder {
  base::Error Ret;
};
GOB_RECORD_NAMED(ErrHolder, "Holder", "Holder", Ret)

TEST(GobMismatchTest, WrongTypes) {
  RegisterTestTypes();
  const std::string text = Encode(std::string("x"));
  const std::string range = Encode(Range{"a.tf", {}, {}});
  const std::string request = Encode(Request{"Control.Ping", 3});
  // The interface inside holds a registered Pos, so looking up its name succeeds and the failure
  // comes later, on assigning it to an error.
  const std::string holder_pos = Encode(Holder{gob::Interface::Of(Pos{1, 2, 3})});
  {
    uint32_t v;
    EXPECT_EQ(DecodeAs(text, &v).Text(), "gob: decoding into local type uint32, received remote type string");
  }
  {
    RuleConfig v;
    // Not one field name is shared, which is an error. Sharing some of them is enough, as the test
    // with RangeV2 shows.
    EXPECT_EQ(DecodeAs(range, &v).Text(), "gob: type mismatch: no fields matched compiling decoder for RuleConfig");
  }
  {
    MethodAsNumber v;
    EXPECT_EQ(DecodeAs(request, &v).Text(), "gob: wrong type (int64) for received field Request.ServiceMethod");
  }
  {
    Range v;
    EXPECT_EQ(DecodeAs(text, &v).Text(), "gob: type mismatch in decoder: want struct type Range; got non-struct");
  }
  {
    gob::Interface v;
    // The text was sent as a plain string, not wrapped in an interface, and an interface at the
    // top level does not take a bare concrete value.
    EXPECT_EQ(DecodeAs(text, &v).Text(),
              "gob: local interface type interface {} can only be decoded from remote interface type; received "
              "concrete type string");
  }
  {
    ErrHolder v;
    EXPECT_EQ(DecodeAs(holder_pos, &v).Text(), "gob: Pos is not assignable to type error");
  }
  {
    std::vector<std::string> v;
    // The definition of a list carries no type name, so the message stops right after the space.
    EXPECT_EQ(DecodeAs(Encode(std::vector<int64_t>{1}), &v).Text(),
              "gob: decoding into local type []string, received remote type ");
  }
}

// A newer peer's record: extra fields of every shape, which an older
// receiver skips by their wire types, definitions included.
struct RangeV2 {
  // The additional fields stand between the known ones, so each skip must end exactly where the
  // next field starts. End is field 5 here, counting from 0, and is still found, because fields
  // are matched by name and not by number.
  std::string Filename;
  std::map<std::string, std::vector<Range>> Extra;
  Pos Start;
  gob::Interface Note;
  std::vector<gob::Interface> Notes;
  Pos End;
  std::array<Pos, 2> Pair;
};
GOB_RECORD_NAMED(RangeV2, "Range", "Range", Filename, Extra, Start, Note, Notes, End, Pair)

TEST(GobMismatchTest, UnknownFieldsAreSkippedAndMissingOnesKeepTheirValue) {
  RegisterTestTypes();
  RangeV2 v2;
  v2.Filename = "f.tf";
  v2.Extra = {{"k", {Range{"in.tf", {1, 2, 3}, {}}}}};
  v2.Start = {1, 1, 0};
  // Interface contents can bring type definitions into the middle of the value. A skip that
  // ignored them would lose its place or miss types needed later.
  v2.Note = gob::Interface::Of(std::vector<std::string>{"note"});
  v2.Notes = {gob::Interface::Of(Pos{9, 9, 9}), gob::Interface::Of(Range{"z", {}, {}})};
  v2.End = {2, 1, 10};
  std::string bytes = Encode(v2);
  Range r;
  base::Error err = DecodeAs(bytes, &r);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(r, (Range{"f.tf", {1, 1, 0}, {2, 1, 10}}));

  // The other way round: fields that did not travel keep what they held.
  RangeV2 keep;
  keep.Note = gob::Interface::Of(std::string("kept"));
  keep.Pair[1] = Pos{7, 7, 7};
  // Decodes into a record that already holds data. Start and End are zero in the sender's Range,
  // so Filename is what travels.
  ASSERT_TRUE(DecodeAs(Encode(Range{"g.tf", {}, {}}), &keep).ok());
  EXPECT_EQ(keep.Filename, "g.tf");
  EXPECT_EQ(*keep.Note.Get<std::string>(), "kept");
  EXPECT_EQ(keep.Pair[1], (Pos{7, 7, 7}));
}

// ---------------------------------------------------------------------------
// Binary forms of their own.

struct Stamp {
  std::string raw;
  static constexpr std::string_view kGobName = "Stamp";
  base::Result<std::string> GobEncode() const {
    // A chosen content that makes encoding fail, used below to see the error come through
    // unchanged.
    if (raw == "bad") return base::Error::New("stamp: cannot encode");
    return "S" + raw;
  }
  base::Error GobDecode(std::string_view data) {
    // The test for empty data must come first, as data[0] would otherwise read past the end. The
    // leading 'S' is the mark that GobEncode adds: "t1" travels as "St1".
    if (data.empty() || data[0] != 'S') return base::Error::New("stamp: bad bytes");
    raw.assign(data.substr(1));
    return base::Error();
  }
  // Judged by raw and not by the encoded form, which has at least the 'S' and is never empty.
  bool GobIsZero() const { return raw.empty(); }
};

struct Blob {
  std::string raw;
  // Takes the MarshalBinary pair of methods where Stamp has GobEncode and GobDecode; the two are
  // defined differently on the wire.
  base::Result<std::string> MarshalBinary() const { return raw; }
  base::Error UnmarshalBinary(std::string_view data) {
    raw.assign(data);
    return base::Error();
  }
};

struct Stamped {
  Stamp When;
  Blob Data;
  std::string Label;
};
GOB_RECORD(Stamped, When, Data, Label)

struct Unstamped {
  std::string When;
  std::string Label;
};
GOB_RECORD_NAMED(Unstamped, "Stamped", "Stamped", When, Label)

TEST(GobBinaryFormTest, OwnBytesTravelAsByteStrings) {
  Stamped s{{"t1"}, {"b"}, "x"};
  std::string bytes = Encode(s);
  // Definitions: Stamped, then Stamp (GobEncoderT, field 4) and Blob
  // (BinaryMarshalerT, field 5), both without contents of their own.
  EXPECT_THAT(Hex(bytes), HasSubstr(Hex(I(-66) + Unhex("050101") + S("Stamp"))));
  // Deltas count from -1, so field 4 starts with 05 and field 5 with 06. Blob declares no
  // kGobName, so its definition has no name and goes straight on to the id.
  EXPECT_THAT(Hex(bytes), HasSubstr(Hex(I(-67) + Unhex("060102") + I(67) + Unhex("000000"))));
  Stamped got;
  ASSERT_TRUE(DecodeAs(bytes, &got).ok());
  EXPECT_EQ(got.When.raw, "t1");
  EXPECT_EQ(got.Data.raw, "b");

  // A zero value is left out of the record; Blob has no zero test and travels.
  std::string zero = Encode(Stamped{});
  // ff82 is type 65, 02 steps over When to Data, the first 00 is Data's length and the last 00
  // ends the record. Label is empty and left out too.
  EXPECT_EQ(Hex(zero.substr(zero.size() - 5)), "ff82020000");

  // The decoder's failure and the encoder's failure come back as they are.
  std::string tampered = bytes;
  // Replaces the mark with another byte of the same length, so the framing stays valid and it is
  // Stamp's own decoder that refuses.
  tampered[tampered.find("St1")] = 'X';
  EXPECT_EQ(DecodeAs(tampered, &got).Text(), "stamp: bad bytes");
  EXPECT_EQ(gob::Marshal(Stamped{{"bad"}, {}, ""}).error().Text(), "stamp: cannot encode");

  // A byte string of a binary form does not fit a plain field, nor the reverse.
  Unstamped u;
  EXPECT_EQ(DecodeAs(bytes, &u).Text(), "gob: wrong type (string) for received field Stamped.When");
  EXPECT_EQ(DecodeAs(Encode(Unstamped{"t", "l"}), &got).Text(),
            "gob: wrong type (Stamp) for received field Stamped.When");
}

// ---------------------------------------------------------------------------
// Encoding failures leave the stream as it was.

struct Unregistered {
  // Must stay unregistered, as the failing cases below depend on it.
  int64_t X = 0;
};
GOB_RECORD(Unregistered, X)

TEST(GobEncodeErrorTest, FailuresAppendNothing) {
  RegisterTestTypes();
  struct Case {
    std::function<base::Error(gob::Encoder&)> encode;
    const char* error;
  };
  // A null error marks the case that must succeed. In the vector case the first element is fine
  // and the second is missing, so the failure comes after part of the value has been written.
  const Case cases[] = {
      {[](gob::Encoder& e) { return e.Encode(Holder{gob::Interface::Of(Unregistered{1})}); },
       "gob: type not registered for interface: Unregistered"},
      {[](gob::Encoder& e) { return e.Encode(IsNullExprResponse{false, base::Error::New("plain")}); },
       "gob: type not registered for interface:"},
      {[](gob::Encoder& e) { return e.Encode(std::optional<Pos>()); }, "gob: cannot encode nil pointer of type *Pos"},
      {[](gob::Encoder& e) { return e.Encode(std::vector<std::optional<Pos>>{Pos{}, std::nullopt}); },
       "gob: encodeArray: nil element"},
      {[](gob::Encoder& e) {
         return e.Encode(std::map<std::string, std::unique_ptr<Pos>>{});  // fine: empty
       },
       nullptr},
  };
  for (const Case& c : cases) {
    // A new encoder for each case, so that an empty buffer afterwards can be put down to that
    // case.
    gob::Encoder enc;
    base::Error err = c.encode(enc);
    if (c.error == nullptr) {
      EXPECT_TRUE(err.ok()) << err.Text();
      continue;
    }
    EXPECT_THAT(err.Text(), HasSubstr(c.error));
    EXPECT_TRUE(enc.buffer().empty());
    // Definitions that the failed value would have sent are sent again
    // (ids it took stay taken).
    ASSERT_TRUE(enc.Encode(Holder{gob::Interface::Of(Pos{1, 2, 3})}).ok());
    Holder h;
    // This decoder starts without any definitions, so it succeeds just when those of Holder and
    // Pos are both in the buffer.
    ASSERT_TRUE(DecodeAs(enc.buffer(), &h).ok());
    EXPECT_EQ(*h.Ret.Get<Pos>(), (Pos{1, 2, 3}));
  }

  // Rollback over two values: a header and a body that must go together.
  gob::Encoder enc;
  gob::Encoder::Checkpoint mark = enc.Mark();
  ASSERT_TRUE(enc.Encode(Request{"A.B", 1}).ok());
  // The failure takes back its own value but leaves the Request before it in place; removing both
  // takes the Rollback to the mark.
  ASSERT_FALSE(enc.Encode(Holder{gob::Interface::Of(Unregistered{})}).ok());
  enc.Rollback(mark);
  EXPECT_TRUE(enc.buffer().empty());
  ASSERT_TRUE(enc.Encode(Request{"A.B", 1}).ok());
  // The rollback also forgets that Request was defined, so its definition is sent again. Request
  // took the first id and keeps it, which is why the bytes equal those of a fresh encoder.
  EXPECT_EQ(Hex(enc.buffer()), Hex(Encode(Request{"A.B", 1})));
}

TEST(GobRegistryTest, NamesAndTypesPairOnce) {
  ASSERT_TRUE(gob::Register<Unstamped>("main.Unstamped").ok());
  // Repeating the same pair is accepted, which lets several tests register their types in one
  // process.
  EXPECT_TRUE(gob::Register<Unstamped>("main.Unstamped").ok());
  // Both directions are guarded: here a second type asks for a taken name, and in the next line a
  // registered type asks for a second name.
  EXPECT_THAT(gob::Register<Narrow>("main.Unstamped").Text(), HasSubstr("registering duplicate types"));
  EXPECT_THAT(gob::Register<Unstamped>("main.Other").Text(), HasSubstr("registering duplicate names"));
  for (const char* name : {"int", "int64", "uint", "uint8", "float64", "complex128", "bool", "string", "[]uint8",
                           "[]int", "[]string", "[]bool", "[]float32"}) {
    EXPECT_NE(gob::LookupName(name), nullptr) << name;
  }
  // In Go, byte is another spelling of uint8, so the type is known as "[]uint8" alone.
  EXPECT_EQ(gob::LookupName("[]byte"), nullptr);
  // "int" is registered as well, but int64_t must map back to "int64", since that is the name sent
  // with an interface value.
  EXPECT_EQ(*gob::LookupType(gob::TypeOf<int64_t>()), "int64");
}

TEST(GobTypeIdsTest, SharedTablesNumberLikeOneProcess) {
  auto ids = std::make_shared<gob::TypeIds>();
  // The encoders share the numbering, but each keeps its own record of what its stream has
  // defined.
  gob::Encoder a(ids);
  gob::Encoder b(ids);
  ASSERT_TRUE(a.Encode(Range{}).ok());            // Range 65, Pos 66
  ASSERT_TRUE(b.Encode(Request{"X.Y", 0}).ok());  // Request 67
  ASSERT_TRUE(b.Encode(Range{}).ok());            // defined on b's stream with 65 again
  // The length 0x2f takes one byte and the id -67 two, hence three. With a table of its own, b
  // would have started Request at 65.
  EXPECT_EQ(Hex(b.buffer().substr(0, 3)), Hex(U(0x2f) + I(-67)));
  EXPECT_THAT(Hex(b.buffer()), HasSubstr(Hex(I(-65) + Unhex("0301010552616e6765"))));
}

}  // namespace
}  // namespace gobtest
