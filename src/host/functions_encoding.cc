// The encoding functions: base64, JSON and URL query encoding.
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/functions_internal.h"

namespace host::functions {
namespace {

// Both walks count from 0 at the outermost value, so a part at depth 128 is still handled and one
// at depth 129 is refused. This also bounds the recursion.
constexpr int kMaxJsonDepth = 128;  // nesting in jsondecode() and jsonencode()

// `v` as JSON; `err` is set when some part of it cannot be written (the
// walk goes on, and the last such part names the error).
nlohmann::json ToJson(const Value& v, base::Error& err, int depth = 0) {
  if (depth > kMaxJsonDepth) {
    err = base::Error::New("value is nested too deeply");
    return nullptr;
  }
  if (!v.IsKnown()) {
    err = base::Error::New("value is not known");
    return nullptr;
  }
  // Null is tested after unknown and before the type, so a null of any type becomes JSON null and
  // the readers below get only known, non-null values.
  if (v.IsNull()) return nullptr;
  const Type& t = v.type();
  if (t.kind() == cty::TypeKind::kString) return v.AsString();
  if (t.kind() == cty::TypeKind::kBool) return v.AsBool();
  if (t.kind() == cty::TypeKind::kNumber) {
    const auto& f = v.AsBigFloat();
    if (f.IsInf()) {
      err = base::Error::New("infinity cannot be encoded as JSON");
      return nullptr;
    }
    // Whole numbers within int64 keep their exact digits. Both tests must hold: 1.5 has a fraction
    // and 2^63 does not fit, so both go through their text below.
    if (auto i = f.ToInt64(); i && f.IsInt()) return *i;
    // A number beyond the range of a double has no JSON form here.
    nlohmann::json n = nlohmann::json::parse(f.Text(), nullptr, false);
    // The parse above does not throw: text that is no JSON number yields a discarded value, which
    // fails is_number() and ends in the same error.
    if (!n.is_number() || !std::isfinite(n.get<double>())) {
      err = base::Error::New("number is too large to be encoded as JSON");
      return nullptr;
    }
    return n;
  }
  if (IsSequence(v)) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v.Elements()) a.push_back(ToJson(e, err, depth + 1));
    return a;
  }
  if (IsMapping(v)) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v.Entries()) o[k] = ToJson(e, err, depth + 1);
    return o;
  }
  err = base::Error::New("value cannot be encoded as JSON");
  return nullptr;
}

// The result's type follows the JSON itself: [1, "a"] becomes a tuple of a number and a string, as
// elements need not share a type. Unlike ToJson, the walk stops at the first error, which every
// level passes up unchanged.
base::Result<Value> FromJson(const nlohmann::json& j, int depth = 0) {
  if (depth > kMaxJsonDepth) return base::Error::New(base::Sprintf("nested deeper than %d levels", kMaxJsonDepth));
  switch (j.type()) {
    case nlohmann::json::value_t::null: return cty::NullVal(Type::Dynamic());
    case nlohmann::json::value_t::boolean: return cty::BoolVal(j.get<bool>());
    case nlohmann::json::value_t::string: return cty::StringVal(j.get<std::string>());
    // The parser stores -5 as a signed integer, 5 as an unsigned one, and an integer beyond 64
    // bits as a double. Separate signed and unsigned cases keep values such as
    // 18446744073709551615 exact.
    case nlohmann::json::value_t::number_integer: return cty::NumberIntVal(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return cty::NumberUIntVal(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return cty::NumberFloatVal(j.get<double>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> elems;
      for (const auto& e : j) {
        auto v = FromJson(e, depth + 1);
        if (!v.ok()) return v.error();
        elems.push_back(std::move(*v));
      }
      return elems.empty() ? cty::EmptyTupleVal() : cty::TupleVal(elems);
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, Value> attrs;
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = FromJson(it.value(), depth + 1);
        if (!v.ok()) return v.error();
        attrs[it.key()] = std::move(*v);
      }
      return attrs.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(attrs);
    }
    default: return cty::NullVal(Type::Dynamic());
  }
}

}  // namespace

// Failed parts are null in the tree, so `err` must be checked before the tree is written out;
// otherwise an unknown value would pass for a null.
base::Result<std::string> EncodeJson(const Value& v) {
  base::Error err;
  nlohmann::json j = ToJson(v, err);
  if (!err.ok()) return err;
  // -1 gives compact output on one line, and false leaves non-ASCII characters unescaped. The
  // replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Table<> EncodingFunctions() {
  return {
      {"base64encode", Define({"str"}, [](const std::string& s) {
         return cty::StringVal(base::Base64Encode(s, base::Base64Padding::kPadded));
       })},
      {"base64decode", Define({"str"}, [](const std::string& s) -> Out {
         auto d = base::Base64Decode(s, base::Base64Padding::kPadded, /*strict=*/false);
         if (!d.ok()) return ArgError("str", "failed to decode base64 data");
         // Decoding can succeed and still give no text: "/w==" decodes to the single byte 0xFF,
         // which is refused here.
         if (!base::utf8::Valid(*d)) return ArgError("str", "the result of decoding the provided string is not valid UTF-8");
         return cty::StringVal(*d);
       })},
      {"jsonencode", Define({"val"}, [](const Value& val) -> Out {
         auto j = EncodeJson(val);
         if (!j.ok()) return ArgError("val", j.error().Text());
         return cty::StringVal(*j);
       })},
      {"jsondecode", Define({"str"}, [](const std::string& s) -> Out {
         // With exceptions turned off, a syntax error comes back as a discarded value, tested on
         // the next line.
         nlohmann::json j = nlohmann::json::parse(s, nullptr, false);
         if (j.is_discarded()) return ArgError("str", "contains invalid JSON");
         auto v = FromJson(j);
         if (!v.ok()) return ArgError("str", v.error().Text());
         return v;
       })},
      {"urlencode", Define({"str"}, [](const std::string& s) {
         std::string out;
         // Bytes are read as unsigned so that those above 0x7F format as two hex digits rather
         // than as negative numbers. "a b/é" in UTF-8 becomes "a+b%2F%C3%A9", and a literal plus
         // becomes %2B, so it stays distinct from a space.
         for (unsigned char c : s) {
           if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '~') {
             out.push_back(static_cast<char>(c));
           } else if (c == ' ') {
             out.push_back('+');
           } else {
             out += base::Sprintf("%%%02X", c);
           }
         }
         return cty::StringVal(out);
       })},
  };
}

}  // namespace host::functions
