// JSON-RPC 2.0 as the language server speaks it: the messages read from a
// body, and the ones written back.
#ifndef OSTREL_HOST_LANGSERVER_JSONRPC_H_
#define OSTREL_HOST_LANGSERVER_JSONRPC_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace host::langserver {

using Json = nlohmann::json;

// The error codes of JSON-RPC and of the protocol above it.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;
inline constexpr int kRequestCancelled = -32800;

// Bodies nested deeper than this are refused before they are parsed.
inline constexpr int kMaxJsonDepth = 64;

struct Incoming {
  enum class Kind { kRequest, kNotification, kResponse };
  Kind kind = Kind::kNotification;
  Json id;  // a number or a string; null for notifications
  std::string method;
  Json params;  // null when absent
  Json error;   // a response's error; null when it has none
};

// A body that is not a message: what to answer (with `id` when one could
// be read, else null). A notification (a method and no id) is never
// answered, however malformed.
struct Refusal {
  int code = kInvalidRequest;
  std::string message;
  Json id;
  bool notification = false;
};

std::variant<Incoming, Refusal> ParseIncoming(std::string_view body);

// Members of the client's JSON, read without throwing: null or nullopt
// when `j` is not an object, or the member is absent or of another type.
// An integer is a JSON integer within int64_t, or a float that is one
// exactly; any other number is not an integer.
const Json* ObjectMember(const Json& j, std::string_view key);
const Json* ArrayMember(const Json& j, std::string_view key);
const std::string* StringMember(const Json& j, std::string_view key);
std::optional<int64_t> IntegerMember(const Json& j, std::string_view key);
std::optional<bool> BoolMember(const Json& j, std::string_view key);

// The bodies written back.
std::string ResultBody(const Json& id, const Json& result);
std::string ErrorBody(const Json& id, int code, std::string_view message);
std::string NotificationBody(std::string_view method, const Json& params);
std::string RequestBody(const Json& id, std::string_view method, const Json& params);

}  // namespace host::langserver

#endif  // OSTREL_HOST_LANGSERVER_JSONRPC_H_
