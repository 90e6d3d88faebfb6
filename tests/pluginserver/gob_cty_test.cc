// The typed value system's gob form, through mirror records that copy the
// Go structures field for field (no value semantics): each vector is decoded
// (binary forms parse their nested streams again) and encoded once more with
// one id table shared by all nested encoders, as a Go process numbers its
// types, which must give the vector's bytes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gob_test_util.h"
#include "pluginserver/gob.h"

namespace gobtest {
namespace {

// The id table of the "process" that is encoding; reset for every vector.
std::shared_ptr<gob::TypeIds> g_ids;

// The wrapper types below hold these records by shared_ptr, which may point to a type not yet
// complete. That breaks the circle: a GobType's Impl can hold a TypeList, whose element type is a
// CtyType that points to a GobType again.
struct GobType;
struct GobValue;
struct GobSet;

// A binary form that holds a whole nested stream of one record R.
template <class R>
base::Result<std::string> EncodeNested(const std::shared_ptr<R>& r) {
  // GobEncode takes no encoder, so the id table reaches the nested stream through g_ids. With a
  // table of its own, each nested stream would number its types from the start and the bytes would
  // differ from the vector. r is dereferenced and must not be null.
  return gob::Marshal(*r, g_ids);
}
template <class R>
base::Error DecodeNested(std::string_view data, std::shared_ptr<R>* r) {
  *r = std::make_shared<R>();
  // Decoding goes into a fresh record because fields that did not travel keep what they held. As
  // the record is allocated first, *r is non-null even when this fails.
  return gob::Unmarshal(data, r->get());
}

struct CtyType {
  std::shared_ptr<GobType> t;  // absent: the empty type
  static constexpr std::string_view kGobName = "Type";
  static constexpr std::string_view kGoSpelling = "cty.Type";
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
  // A null pointer counts as the zero value, which a record leaves out. That also keeps GobEncode
  // from being asked to dereference it there.
  bool GobIsZero() const { return t == nullptr; }
};

struct GobType {
  int64_t Version = 0;
  // Holds one of the type records below, sent under its registered name, so each of them must be
  // registered before a stream is decoded.
  gob::Interface Impl;
};
GOB_RECORD_NAMED(GobType, "gobType", "cty.gobType", Version, Impl)

base::Result<std::string> CtyType::GobEncode() const { return EncodeNested(t); }
// Defined here and not in the class because EncodeNested and DecodeNested need GobType complete
// and described by its GOB_RECORD_NAMED line.
base::Error CtyType::GobDecode(std::string_view data) { return DecodeNested(data, &t); }

struct PrimitiveType {
  // A letter code held as a byte: the number type in the list vector below decodes to 'N'.
  uint8_t Kind = 0;
};
GOB_RECORD_NAMED(PrimitiveType, "primitiveType", "cty.primitiveType", Kind)
struct TypeList {
  CtyType ElementTypeT;
};
GOB_RECORD_NAMED(TypeList, "typeList", "cty.typeList", ElementTypeT)
struct TypeSet {
  CtyType ElementTypeT;
};
GOB_RECORD_NAMED(TypeSet, "typeSet", "cty.typeSet", ElementTypeT)
struct TypeMap {
  CtyType ElementTypeT;
};
GOB_RECORD_NAMED(TypeMap, "typeMap", "cty.typeMap", ElementTypeT)
struct TypeTuple {
  std::vector<CtyType> ElemTypes;
};
GOB_RECORD_NAMED(TypeTuple, "typeTuple", "cty.typeTuple", ElemTypes)
struct TypeObject {
  // The optional tells a map that was not sent from one that was sent empty. A plain map could not
  // hold that difference, and the empty object would not encode to the same bytes.
  std::optional<std::map<std::string, CtyType>> AttrTypes;  // the empty object sends an empty map
  std::map<std::string, gob::EmptyStruct> AttrOptional;
};
GOB_RECORD_NAMED(TypeObject, "typeObject", "cty.typeObject", AttrTypes, AttrOptional)

struct CtyValue {
  std::shared_ptr<GobValue> v;
  static constexpr std::string_view kGobName = "Value";
  static constexpr std::string_view kGoSpelling = "cty.Value";
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
  bool GobIsZero() const { return v == nullptr; }
};
struct GobValue {
  int64_t Version = 0;
  CtyType Ty;
  gob::Interface V;
};
GOB_RECORD_NAMED(GobValue, "gobValue", "cty.gobValue", Version, Ty, V)
base::Result<std::string> CtyValue::GobEncode() const { return EncodeNested(v); }
base::Error CtyValue::GobDecode(std::string_view data) { return DecodeNested(data, &v); }

// *big.Float: its bytes kept as they are.
struct BigFloat {
  std::string bytes;
  // Go defines these gob methods on *big.Float, not on the value type.
  static constexpr bool kGobPointerReceiver = true;
  base::Result<std::string> GobEncode() const { return bytes; }
  base::Error GobDecode(std::string_view data) {
    bytes.assign(data);
    return base::Error();
  }
};

struct CtySet {
  // Unlike CtyType and CtyValue there is no zero test here, so s must point to a record before
  // encoding. GobDecode sees to that, since DecodeNested allocates one.
  std::shared_ptr<GobSet> s;
  static constexpr std::string_view kGobName = "Set";
  base::Result<std::string> GobEncode() const;
  base::Error GobDecode(std::string_view data);
};
struct GobSet {
  int64_t Version = 0;
  gob::Interface Rules;
  // Each element is an interface and so carries its own concrete type name; the element type
  // itself is found in the SetRules held by Rules.
  std::vector<gob::Interface> Values;
};
GOB_RECORD_NAMED(GobSet, "gobSet", "set.gobSet", Version, Rules, Values)
base::Result<std::string> CtySet::GobEncode() const { return EncodeNested(s); }
base::Error CtySet::GobDecode(std::string_view data) { return DecodeNested(data, &s); }

struct SetRules {
  CtyType Type;
};
GOB_RECORD_NAMED(SetRules, "setRules", "cty.setRules", Type)

struct EvalExprResponse {
  CtyValue Val;
  base::Error Err;
};
GOB_RECORD(EvalExprResponse, Val, Err)

struct EvalExprRequest {
  std::vector<uint8_t> Expr;
  Range ExprRange;
  CtyType Type;
  gob::Interface Ret;
};
GOB_RECORD(EvalExprRequest, Expr, ExprRange, Type, Ret)

void RegisterCty() {
  // Both tests come through here. Registering the same name and type again succeeds, so the repeat
  // does no harm. A failing ASSERT leaves just this function, and the calling test goes on.
  RegisterTestTypes();
  const std::string cty = "github.com/zclconf/go-cty/cty";
  ASSERT_TRUE(gob::Register<PrimitiveType>(cty + ".primitiveType").ok());
  ASSERT_TRUE(gob::Register<TypeList>(cty + ".typeList").ok());
  ASSERT_TRUE(gob::Register<TypeSet>(cty + ".typeSet").ok());
  ASSERT_TRUE(gob::Register<TypeMap>(cty + ".typeMap").ok());
  ASSERT_TRUE(gob::Register<TypeTuple>(cty + ".typeTuple").ok());
  ASSERT_TRUE(gob::Register<TypeObject>(cty + ".typeObject").ok());
  ASSERT_TRUE(gob::Register<SetRules>(cty + ".setRules").ok());
  // The set type lives in a package below cty, hence the slash in its name where the others have a
  // dot.
  ASSERT_TRUE(gob::Register<CtySet>(cty + "/set.Set").ok());
  ASSERT_TRUE(gob::Register<BigFloat>("math/big.Float").ok());
  ASSERT_TRUE(gob::Register<std::vector<gob::Interface>>("[]interface {}").ok());
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  ASSERT_TRUE((gob::Register<std::map<std::string, gob::Interface>>("map[string]interface {}").ok()));
}

// Vectors whose Go maps hold two or more entries show one of several orders.
bool MapOrderVaries(const std::string& name) {
  return name == "ctyval_map_two" || name == "ctyval_object" || name == "ctytype_object";
}

template <class T>
void RoundTrip(const nlohmann::json& v) {
  std::string name = v["name"];
  std::string want = Unhex(v["hex"].get<std::string>());
  auto in = gob::NewStringReader(want);
  gob::Decoder dec(in.get());
  // One new table goes both to this encoder and to g_ids, where the nested encoders find it. A
  // table left from the previous vector would start this one at higher ids.
  gob::Encoder again(g_ids = std::make_shared<gob::TypeIds>());
  for (;;) {
    // Declared inside the loop so that each value starts empty; a reused one would keep fields
    // that the next message leaves out.
    T value;
    base::Error err = dec.Decode(&value);
    // The end of the stream arrives as an error too, so it has to be told apart before the check
    // for success.
    if (err.Text() == "EOF") break;
    ASSERT_TRUE(err.ok()) << name << ": " << err.Text();
    ASSERT_TRUE(again.Encode(value).ok()) << name;
  }
  if (MapOrderVaries(name)) {
    // Another entry order moves bytes about but does not change how many there are, so the length
    // is what can still be compared.
    EXPECT_EQ(again.buffer().size(), want.size()) << name;
  } else {
    EXPECT_EQ(Hex(again.buffer()), Hex(want)) << name;
  }
}

TEST(GobCtyTest, EveryVectorDecodesAndEncodesAgain) {
  RegisterCty();
  nlohmann::json vectors = LoadVectors("cty_gob.json");
  ASSERT_TRUE(vectors.is_array());
  int checked = 0;
  for (const auto& v : vectors) {
    if (!v.contains("hex")) continue;  // values that cannot be encoded at all
    std::string method = v["method"];
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    if (method.rfind("cty.Value", 0) == 0) {
      RoundTrip<GobValue>(v);
    } else if (method.rfind("cty.Type", 0) == 0) {
      RoundTrip<GobType>(v);
    } else if (std::string(v["name"]).rfind("ctyrec_evalexprresponse", 0) == 0) {
      // What is left is told apart by vector name, not by method. Anything unmatched falls through
      // to EvalExprRequest, so a new kind of vector needs its own branch.
      RoundTrip<EvalExprResponse>(v);
    } else {
      RoundTrip<EvalExprRequest>(v);
    }
    ++checked;
  }
  // Guards against vectors that drop out unnoticed, for instance by losing their hex; the number
  // has to follow the vector file.
  EXPECT_EQ(checked, 54);
}

TEST(GobCtyTest, NestedStreamsCarryTheirParts) {
  RegisterCty();
  nlohmann::json vectors = LoadVectors("cty_gob.json");
  const nlohmann::json* v = FindVector(vectors, "ctyval_list_number");
  ASSERT_NE(v, nullptr);
  std::string bytes = Unhex((*v)["hex"].get<std::string>());
  GobValue val;
  ASSERT_TRUE(gob::Unmarshal(bytes, &val).ok());
  // From here the test goes down through two nested streams: the value's type is a list, and the
  // list's element type has a stream of its own.
  ASSERT_NE(val.Ty.t, nullptr);
  const TypeList* list = val.Ty.t->Impl.Get<TypeList>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->ElementTypeT.t, nullptr);
  EXPECT_EQ(list->ElementTypeT.t->Impl.Get<PrimitiveType>()->Kind, 'N');
  const auto* elems = val.V.Get<std::vector<gob::Interface>>();
  ASSERT_NE(elems, nullptr);
  ASSERT_EQ(elems->size(), 2u);
  // name() gives the registered name that travelled with the element, which is how the decoder
  // chose BigFloat.
  EXPECT_EQ((*elems)[1].name(), "math/big.Float");
  EXPECT_EQ(Hex((*elems)[1].Get<BigFloat>()->bytes), "010a00000040000000028000000000000000");

  const nlohmann::json* r = FindVector(vectors, "ctyrec_evalexprresponse_error");
  ASSERT_NE(r, nullptr);
  std::string rbytes = Unhex((*r)["hex"].get<std::string>());
  EvalExprResponse resp;
  ASSERT_TRUE(gob::Unmarshal(rbytes, &resp).ok());
  // The response carried an error and no value, so Val was never decoded and its pointer is still
  // null.
  EXPECT_TRUE(resp.Val.GobIsZero());
  // As looks for the concrete type behind the general error, so this shows that the peer's error
  // arrived as a structure and not just as text.
  ASSERT_NE(resp.Err.As<Error>(), nullptr);
  EXPECT_EQ(resp.Err.As<Error>()->Level, "Warning");
}

}  // namespace
}  // namespace gobtest
