// The encoding functions: base64, JSON and URL query encoding.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/eval/functions_internal.h"

namespace host::functions {
namespace {

constexpr int kMaxJsonDepth = 128;  // nesting in jsondecode() and jsonencode()

// Appends `v` as compact JSON, as the configuration language's JSON writer
// writes it: names in order, texts escaped by base::AppendJsonString,
// numbers as their shortest plain decimal (exact, however large). Stops at
// the first part that cannot be written, or once the text passes
// kMaxResultBytes.
base::Error AppendJson(std::string& out, const Value& v, const char* param, int depth = 0) {
  auto fail = [param](const char* why) { return param != nullptr ? ArgError(param, why) : CallError(why); };
  if (out.size() > kMaxResultBytes) return TooLarge();
  if (depth > kMaxJsonDepth) return fail("value is nested too deeply");
  if (!v.IsKnown()) return fail("value is not known");
  if (v.IsNull()) {
    out += "null";
    return base::Error();
  }
  const Type& t = v.type();
  if (t.kind() == cty::TypeKind::kString) {
    base::AppendJsonString(out, v.AsString());
  } else if (t.kind() == cty::TypeKind::kBool) {
    out += v.AsBool() ? "true" : "false";
  } else if (t.kind() == cty::TypeKind::kNumber) {
    if (v.AsBigFloat().IsInf()) return fail("infinity cannot be encoded as JSON");
    out += v.AsBigFloat().Text();
  } else if (IsSequence(v)) {
    out.push_back('[');
    const char* sep = "";
    for (const auto& e : v.Elements()) {
      out += sep;
      sep = ",";
      if (base::Error err = AppendJson(out, e, param, depth + 1); !err.ok()) return err;
    }
    out.push_back(']');
  } else if (IsMapping(v)) {
    out.push_back('{');
    const char* sep = "";
    for (const auto& [k, e] : v.Entries()) {
      out += sep;
      sep = ",";
      base::AppendJsonString(out, k);
      out.push_back(':');
      if (base::Error err = AppendJson(out, e, param, depth + 1); !err.ok()) return err;
    }
    out.push_back('}');
  } else {
    return fail("value cannot be encoded as JSON");
  }
  return base::Error();
}

// Builds the value of a JSON text while the text is read: arrays as tuples,
// objects as objects (the last of repeated names wins), numbers from their
// digits, so that a fraction or a long number is exact as in a literal.
class JsonReader {
 public:
  // The value of `text`, or why there is none.
  static base::Result<Value> Read(const std::string& text) {
    JsonReader r;
    // A NUL byte would end the parser's text early; no JSON text holds one.
    if (text.find('\0') != std::string::npos || !nlohmann::json::sax_parse(text, &r)) {
      return ArgError("str", "contains invalid JSON");
    }
    if (r.too_deep_ || !r.value_) {
      return ArgError("str", base::Sprintf("nested deeper than %d levels", kMaxJsonDepth));
    }
    return *r.value_;
  }

  // The parser's events.
  bool null() { return Add(cty::NullVal(Type::Dynamic())); }
  bool boolean(bool b) { return Add(cty::BoolVal(b)); }
  bool number_integer(nlohmann::json::number_integer_t i) { return Add(cty::NumberIntVal(i)); }
  bool number_unsigned(nlohmann::json::number_unsigned_t u) { return Add(cty::NumberUIntVal(u)); }
  bool number_float(nlohmann::json::number_float_t, const std::string& digits) {
    auto v = cty::ParseNumberVal(digits);
    return v.ok() && Add(*v);
  }
  bool string(std::string& s) { return Add(cty::StringVal(std::move(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(true); }
  bool key(std::string& k) {
    if (!too_deep_) frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    --depth_;
    if (too_deep_) return true;
    Frame f = Pop();
    return Add(f.attrs.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(std::move(f.attrs)));
  }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() {
    --depth_;
    if (too_deep_) return true;
    Frame f = Pop();
    return Add(f.elems.empty() ? cty::EmptyTupleVal() : cty::TupleVal(std::move(f.elems)));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool object = false;
    std::vector<Value> elems;
    std::map<std::string, Value> attrs;
    std::string key;  // the name the next value of an object goes under
  };

  // A value inside more than kMaxJsonDepth arrays and objects stops the
  // building; the text is still read to its end, so that a text that is
  // no JSON says so first.
  bool Deeper() {
    if (depth_ > kMaxJsonDepth) too_deep_ = true;
    return too_deep_;
  }
  bool Open(bool object) {
    const bool skip = Deeper();
    ++depth_;
    if (!skip) frames_.push_back(Frame{object, {}, {}, {}});
    return true;
  }
  Frame Pop() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return f;
  }
  bool Add(Value v) {
    if (Deeper()) return true;
    if (frames_.empty()) {
      value_ = std::move(v);
    } else if (Frame& f = frames_.back(); f.object) {
      f.attrs[f.key] = std::move(v);
    } else {
      f.elems.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
  int depth_ = 0;  // arrays and objects open
  bool too_deep_ = false;
  std::optional<Value> value_;
};

}  // namespace

base::Result<std::string> EncodeJson(const Value& v, const char* param) {
  std::string out;
  if (base::Error err = AppendJson(out, v, param); !err.ok()) return err;
  if (out.size() > kMaxResultBytes) return TooLarge();
  return out;
}

Table<> EncodingFunctions() {
  return {
      {"base64encode", Define({"str"}, [](const std::string& s) {
         return cty::StringVal(base::Base64Encode(s, base::Base64Padding::kPadded));
       })},
      {"base64decode", Define({"str"}, [](const std::string& s) -> Out {
         auto d = base::Base64Decode(s, base::Base64Padding::kPadded, /*strict=*/false);
         if (!d.ok()) return ArgError("str", "failed to decode base64 data");
         if (!base::utf8::Valid(*d)) return ArgError("str", "the result of decoding the provided string is not valid UTF-8");
         return cty::StringVal(*d);
       })},
      {"jsonencode", Define({"val"}, [](const Value& val) -> Out {
         auto j = EncodeJson(val, "val");
         if (!j.ok()) return j.error();
         return cty::StringVal(*j);
       })},
      {"jsondecode", Define({"str"}, [](const std::string& s) -> Out { return JsonReader::Read(s); })},
      {"urlencode", Define({"str"}, [](const std::string& s) {
         std::string out;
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
