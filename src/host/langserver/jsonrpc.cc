/*
 * Turns a message body into an Incoming or a Refusal, and builds the bodies sent back.
 * ParseIncoming checks nesting first, then syntax, then the members, so that later refusals can
 * carry the id already read. The member functions look up through Member; the pointers they return
 * lead into the caller's JSON and hold only while it lives unchanged. The body functions build an
 * object and pass it to Dump, and nothing is kept between calls.
 */
#include "host/langserver/jsonrpc.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace host::langserver {
namespace {

// Whether arrays and objects nest deeper than kMaxJsonDepth, outside strings.
bool TooDeep(std::string_view s) {
  // Brackets are only counted; whether they pair up is left to the parser.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : s) {
    if (in_string) {
      // The character after a backslash is skipped, so the quote in "a\"[" does not end the string
      // and the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 64th open bracket passes and the 65th is refused. Siblings do not add up: "[[],[]]"
      // reaches 2.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Invalid UTF-8 in a string is written as U+FFFD, where the library's default handler would throw.
// The -1 puts everything on one line.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* Member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

std::variant<Incoming, Refusal> ParseIncoming(std::string_view body) {
  if (TooDeep(body)) return Refusal{kParseError, "the message is nested too deeply", nullptr};
  // A NUL byte would end the parser's text early; no JSON text holds one.
  Json j = body.find('\0') != std::string_view::npos ? Json(Json::value_t::discarded)
                                                     : Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Refusal{kParseError, "the message is not valid JSON", nullptr};
  if (!j.is_object()) return Refusal{kInvalidRequest, "the message is not a JSON object", nullptr};
  Incoming m;
  auto id = j.find("id");
  const bool has_id = id != j.end();
  // Judged by which members are present, whatever their types, so that the refusals below can say
  // that no answer is due.
  const bool notification = !has_id && j.contains("method");
  if (has_id) {
    // A null id passes here because a response may carry one; a request with it is refused further
    // down. A float such as 1.5 is refused.
    if (!id->is_number_integer() && !id->is_string() && !id->is_null()) {
      return Refusal{kInvalidRequest, "the message's id is not a number or a string", nullptr};
    }
    m.id = *id;
  }
  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") {
    return Refusal{kInvalidRequest, "the message is not JSON-RPC 2.0", m.id, notification};
  }
  auto method = j.find("method");
  if (method == j.end()) {
    auto error = j.find("error");
    // Without a method, only an id together with a result or an error makes a message. The result
    // itself is not kept.
    if (!has_id || (!j.contains("result") && error == j.end())) {
      return Refusal{kInvalidRequest, "the message has no method", m.id};
    }
    m.kind = Incoming::Kind::kResponse;
    if (error != j.end()) m.error = std::move(*error);
    return m;
  }
  if (!method->is_string()) return Refusal{kInvalidRequest, "the message's method is not a string", m.id, notification};
  // A null id cannot tie an answer to its request.
  if (has_id && m.id.is_null()) return Refusal{kInvalidRequest, "the request's id is null", nullptr};
  m.method = method->get<std::string>();
  m.kind = has_id ? Incoming::Kind::kRequest : Incoming::Kind::kNotification;
  auto params = j.find("params");
  // "params": null is read as no params (clients send it with "exit").
  if (params != j.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) {
      return Refusal{kInvalidRequest, "the message's params are not an object or an array", m.id, notification};
    }
    m.params = std::move(*params);
  }
  return m;
}

const Json* ObjectMember(const Json& j, std::string_view key) {
  const Json* v = Member(j, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

const Json* ArrayMember(const Json& j, std::string_view key) {
  const Json* v = Member(j, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

const std::string* StringMember(const Json& j, std::string_view key) {
  const Json* v = Member(j, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<int64_t> IntegerMember(const Json& j, std::string_view key) {
  const Json* v = Member(j, key);
  if (v == nullptr) return std::nullopt;
  // is_number_integer also holds for unsigned values, so these are taken first: 2^63 gives nullopt
  // here instead of wrapping to a negative number.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    // Only a float that is an integer of int64_t's range converts: any
    // other (1e300, 0.5, NaN) would be undefined behaviour to cast.
    const double d = v->get<double>();
    // The upper bound is exclusive because 2^63 is one past the largest int64_t, while -2^63 is
    // the smallest. Comparisons with NaN are false, so the negated form refuses it too. 3.0 gives
    // 3.
    if (!(d >= -0x1p63 && d < 0x1p63) || std::trunc(d) != d) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<bool> BoolMember(const Json& j, std::string_view key) {
  const Json* v = Member(j, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::string ResultBody(const Json& id, const Json& result) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string ErrorBody(const Json& id, int code, std::string_view message) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // "error" holds an object with code and message.
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}});
}

std::string NotificationBody(std::string_view method, const Json& params) {
  // A null `params` is written as "params":null, not left out.
  return Dump(Json{{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}});
}

std::string RequestBody(const Json& id, std::string_view method, const Json& params) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params}});
}

}  // namespace host::langserver
