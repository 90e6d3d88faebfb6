#include "host/langserver/jsonrpc.h"

#include <utility>

namespace host::langserver {
namespace {

// Whether arrays and objects nest deeper than kMaxJsonDepth, outside strings.
bool TooDeep(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : s) {
    if (in_string) {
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
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::variant<Incoming, Refusal> ParseIncoming(std::string_view body) {
  if (TooDeep(body)) return Refusal{kParseError, "the message is nested too deeply", nullptr};
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Refusal{kParseError, "the message is not valid JSON", nullptr};
  if (!j.is_object()) return Refusal{kInvalidRequest, "the message is not a JSON object", nullptr};
  Incoming m;
  auto id = j.find("id");
  const bool has_id = id != j.end();
  if (has_id) {
    if (!id->is_number_integer() && !id->is_string() && !id->is_null()) {
      return Refusal{kInvalidRequest, "the message's id is not a number or a string", nullptr};
    }
    m.id = *id;
  }
  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") return Refusal{kInvalidRequest, "the message is not JSON-RPC 2.0", m.id};
  auto method = j.find("method");
  if (method == j.end()) {
    if (!has_id || (!j.contains("result") && !j.contains("error"))) {
      return Refusal{kInvalidRequest, "the message has no method", m.id};
    }
    m.kind = Incoming::Kind::kResponse;
    return m;
  }
  if (!method->is_string()) return Refusal{kInvalidRequest, "the message's method is not a string", m.id};
  if (has_id && m.id.is_null()) return Refusal{kInvalidRequest, "the request's id is null", nullptr};
  m.method = method->get<std::string>();
  m.kind = has_id ? Incoming::Kind::kRequest : Incoming::Kind::kNotification;
  auto params = j.find("params");
  // "params": null is read as no params (clients send it with "exit").
  if (params != j.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) {
      return Refusal{kInvalidRequest, "the message's params are not an object or an array", m.id};
    }
    m.params = std::move(*params);
  }
  return m;
}

std::string ResultBody(const Json& id, const Json& result) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string ErrorBody(const Json& id, int code, std::string_view message) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}});
}

std::string NotificationBody(std::string_view method, const Json& params) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}});
}

std::string RequestBody(const Json& id, std::string_view method, const Json& params) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params}});
}

}  // namespace host::langserver
