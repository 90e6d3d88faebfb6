/*
 * Checks that cty values and types survive the trip through their gob form, both alone and as
 * fields of records. Each stream is decoded, its content compared as printed text, and then
 * encoded again and compared by bytes, or by length where the bytes may differ. The encoders of
 * GobValue and GobType draw type numbers from shared state set through SetGobTypeIds, so what was
 * encoded earlier can affect later bytes unless that state is replaced first. The last test uses
 * values built here and covers refusals, altered bytes and cut input.
 */
#include "ctygob/gob_form.h"

#include <gtest/gtest.h>

#include <map>

#include "pluginserver/gob.h"
#include "cty/vectors.h"

namespace cty {
namespace {

namespace gob = pluginserver::gob;

// The vectors' Go constructors, where they are not already the canonical
// printed form.
const std::map<std::string, std::string>& Canonical() {
  // Built on the first call and never freed, so references into it stay valid until the program
  // ends.
  static const auto* m = new std::map<std::string, std::string>{
      {"ctyval_number_2p53p1", "cty.NumberIntVal(9.007199254740993e+15)"},
      {"ctyval_number_maxint64", "cty.NumberIntVal(9.223372036854775807e+18)"},
      {"ctyval_number_1e300", "cty.NumberIntVal(1e+300)"},
      {"ctyval_number_1e400", "cty.NumberIntVal(1e+400)"},
      {"ctyval_number_minus_2_5_parsed", "cty.NumberFloatVal(-2.5)"},
      {"ctyval_number_posinf", "cty.NumberFloatVal(+Inf)"},
      {"ctyval_number_neginf", "cty.NumberFloatVal(-Inf)"},
      {"ctyval_set_string", "cty.SetVal([]cty.Value{cty.StringVal(\"a\"), cty.StringVal(\"b\"), cty.StringVal(\"c\")})"},
      {"ctytype_niltype", "cty.NilType"},
  };
  return *m;
}

std::string Canon(const nlohmann::json& v) {
  std::string name = v["name"];
  if (auto it = Canonical().find(name); it != Canonical().end()) return it->second;
  std::string go = v["go_value"];
  // Go source writes map entries as `"k": v`; the printed form has no blank.
  for (size_t p; (p = go.find("\": ")) != std::string::npos;) go.erase(p + 2, 1);
  return go;
}

// Names the vectors whose map entries may be written in another order than the reference has. The
// order changes the bytes but not their number, so the caller compares lengths for these.
bool MapOrderVaries(const std::string& name) {
  return name == "ctyval_map_two" || name == "ctyval_object" || name == "ctytype_object";
}

// Every value and type vector reads to the value it was made from and is
// written back to the same bytes (numbering types as a fresh host process
// does); the values the host cannot write fail with its texts.
TEST(GobFormTest, ReferenceVectors) {
  int values = 0, types = 0, refused = 0;
  for (const auto& v : cty_test::LoadVectors("cty_gob.json")) {
    std::string name = v["name"];
    std::string method = v["method"];
    SCOPED_TRACE(name);
    bool is_value = method.rfind("cty.Value", 0) == 0;
    bool is_type = method.rfind("cty.Type", 0) == 0;
    // The same file also holds the record vectors that InRecords looks up by name.
    if (!is_value && !is_type) continue;
    if (v.contains("encode_error")) {
      // Rebuild the value the host failed to write.
      Value val = name == "ctyval_unknown_string"    ? UnknownVal(Type::String())
                  : name == "ctyval_unknown_dynamic" ? DynamicVal()
                                                     : NullVal(Type::Dynamic());
      // A new refused vector needs its own branch above, because a name not listed there falls
      // back to a null of dynamic type. A refused type is always tried as the dynamic type.
      auto out = is_value ? GobValue{val}.GobEncode() : GobType{Type::Dynamic()}.GobEncode();
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().Text(), v["encode_error"].get<std::string>());
      ++refused;
      continue;
    }
    std::string bytes = cty_test::FromHex(v["hex"].get<std::string>());
    // Without a new set, type numbers handed out for earlier vectors would carry over and change
    // the bytes written for this one.
    SetGobTypeIds(std::make_shared<gob::TypeIds>());
    base::Result<std::string> again = std::string();
    if (is_value) {
      GobValue g;
      // The text after the check is evaluated only on failure, so the second decode does not run
      // when the first succeeds.
      ASSERT_TRUE(g.GobDecode(bytes).ok()) << g.GobDecode(bytes).Text();
      EXPECT_EQ(g.value.GoString(), Canon(v));
      again = g.GobEncode();
      ++values;
    } else {
      GobType g;
      ASSERT_TRUE(g.GobDecode(bytes).ok()) << g.GobDecode(bytes).Text();
      EXPECT_EQ(g.type.GoString(), Canon(v));
      again = g.GobEncode();
      ++types;
    }
    ASSERT_TRUE(again.ok()) << again.error().Text();
    // Compares the full bytes wherever the order is fixed, as hex so that a difference can be
    // read.
    if (MapOrderVaries(name)) {
      EXPECT_EQ(again->size(), bytes.size());
    } else {
      EXPECT_EQ(cty_test::ToHex(*again), cty_test::ToHex(bytes));
    }
  }
  // Separate totals show that each of the three paths ran; an unreadable file would leave them all
  // at 0.
  EXPECT_EQ(values, 35);
  EXPECT_EQ(types, 12);
  EXPECT_EQ(refused, 4);
}

// Gob matches record fields by name, so the members of the records here must keep the spelling
// used in the streams.
struct EvalExprResponse {
  GobValue Val;
  base::Error Err;
};
GOB_RECORD(EvalExprResponse, Val, Err)

struct Pos {
  int64_t Line = 0, Column = 0, Byte = 0;
};
GOB_RECORD(Pos, Line, Column, Byte)
struct Range {
  std::string Filename;
  Pos Start, End;
};
GOB_RECORD(Range, Filename, Start, End)
struct EvalExprRequest {
  std::vector<uint8_t> Expr;
  Range ExprRange;
  GobType Type;
  gob::Interface Ret;
};
GOB_RECORD(EvalExprRequest, Expr, ExprRange, Type, Ret)

// In records the nil value and the nil type are left out; a present type or
// value travels as its nested stream.
TEST(GobFormTest, InRecords) {
  auto vectors = cty_test::LoadVectors("cty_gob.json");
  // Searches the vectors by name. A name that is not found gives empty bytes and does not stop the
  // test at this point.
  auto find = [&](const std::string& name) -> std::string {
    for (const auto& v : vectors) {
      if (v["name"] == name) return cty_test::FromHex(v["hex"].get<std::string>());
    }
    return "";
  };
  for (const char* name : {"ctyrec_evalexprresponse_string", "ctyrec_evalexprresponse_number"}) {
    SCOPED_TRACE(name);
    EvalExprResponse resp;
    std::string bytes = find(name);
    ASSERT_TRUE(gob::Unmarshal(bytes, &resp).ok());
    EXPECT_TRUE(resp.Err.ok());
    EXPECT_EQ(resp.Val.value.GoString(), std::string(name) == "ctyrec_evalexprresponse_string"
                                             ? "cty.StringVal(\"hello\")"
                                             : "cty.NumberIntVal(42)");
    // Two numberings are in play: the nested value stream takes its type numbers from the shared
    // set, the record around it from the encoder's own. Both start fresh here.
    SetGobTypeIds(std::make_shared<gob::TypeIds>());
    gob::Encoder enc(std::make_shared<gob::TypeIds>());
    ASSERT_TRUE(enc.Encode(resp).ok());
    EXPECT_EQ(enc.buffer().size(), bytes.size());
  }
  for (const char* name : {"ctyrec_evalexprrequest_niltype_retstring", "ctyrec_evalexprrequest_string_retstring",
                           "ctyrec_evalexprrequest_niltype_retint64", "ctyrec_evalexprrequest_string_retint64"}) {
    SCOPED_TRACE(name);
    EvalExprRequest req;
    std::string bytes = find(name);
    ASSERT_TRUE(gob::Unmarshal(bytes, &req).ok());
    // The vector's name tells which type to expect: with "niltype" in it the field was left out of
    // the stream, and Type must still be nil after decoding.
    bool nil = std::string(name).find("niltype") != std::string::npos;
    EXPECT_EQ(req.Type.type.GoString(), nil ? "cty.NilType" : "cty.String");
    gob::Encoder enc(std::make_shared<gob::TypeIds>());
    ASSERT_TRUE(enc.Encode(req).ok());
    EXPECT_EQ(enc.buffer().size(), bytes.size());
  }
}

TEST(GobFormTest, RoundTripsAndRefusals) {
  // The cases cover nulls and empty sets inside containers, the nil value, and one third, which
  // has no finite binary form and so uses every bit of its precision.
  const Value values[] = {
      SetVal({NumberIntVal(3), ParseNumberVal("0.1").value()}),
      ObjectVal({{"a", NullVal(Type::List(Type::String()))}, {"b", TupleVal({True(), StringVal("x")})}}),
      MapVal({{"k", SetValEmpty(Type::Bool())}}),
      NumberVal(BigFloat::Quo(BigFloat::FromInt64(1), BigFloat::FromInt64(3)).value()),
      NilVal(),
  };
  for (const auto& v : values) {
    auto bytes = GobValue{v}.GobEncode();
    ASSERT_TRUE(bytes.ok()) << v.GoString() << ": " << bytes.error().Text();
    GobValue back;
    ASSERT_TRUE(back.GobDecode(*bytes).ok()) << v.GoString();
    EXPECT_TRUE(RawEquals(back.value, v)) << v.GoString() << " came back as " << back.value.GoString();
    // Numbers can be equal and still differ in precision, so equality alone would not show that
    // the precision was lost on the way.
    EXPECT_EQ(back.value.AsBigFloat().prec(), v.AsBigFloat().prec());
  }
  // One unknown element is enough to make the encoding of the whole list fail.
  EXPECT_EQ(GobValue{ListVal({StringVal("a"), UnknownVal(Type::String())})}.GobEncode().error().Text(),
            "error encoding cty.Value: gob: type not registered for interface: cty.unknownType");
  // The prefix appears twice because the element type is encoded inside the list type, and each
  // level adds its own.
  EXPECT_EQ(GobType{Type::List(Type::Dynamic())}.GobEncode().error().Text(),
            "error encoding cty.Type: error encoding cty.Type: gob: type not registered for interface: "
            "cty.pseudoTypeDynamic");
  // A value whose contents do not fit its type is refused: a string value
  // whose type is turned into number (the kind byte 'S' becomes 'N').
  std::string forged = GobValue{StringVal("x")}.GobEncode().value();
  // The length is given because the pattern contains zero bytes, at which a plain literal would
  // end.
  size_t at = forged.find(std::string("\x01\x53\x00\x00", 4));
  ASSERT_NE(at, std::string::npos);
  // Replacing one byte by another leaves all lengths in the stream right, so decoding gets as far
  // as comparing the value with its type.
  forged[at + 1] = 'N';
  GobValue g;
  EXPECT_EQ(g.GobDecode(forged).Text(), "cty value does not match its type number");
  // Cut short anywhere, it fails cleanly.
  std::string whole = GobValue{values[1]}.GobEncode().value();
  // Tries each proper prefix, from no bytes to all but the last. The object holds a null and a
  // tuple, so the cuts also fall inside nested parts.
  for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(g.GobDecode(std::string_view(whole).substr(0, n)).ok()) << n;
}

}  // namespace
}  // namespace cty
