// The handshake settings shared with the host: the core protocol version of
// the handshake line and connection services, the application protocol
// version, and the cookie through which the host proves itself. The cookie
// value is a build setting (CMake cache variable OSTREL_PLUGIN_COOKIE).
#ifndef OSTREL_PLUGINSERVER_HANDSHAKE_H_
#define OSTREL_PLUGINSERVER_HANDSHAKE_H_

#include <string>
#include <string_view>

namespace pluginserver {

inline constexpr int kCoreProtocolVersion = 1;
inline constexpr unsigned kAppProtocolVersion = 8;
inline constexpr std::string_view kCookieKey = "OSTREL_RULESET_PLUGIN";
// The 64-character cookie value the host puts into kCookieKey.
extern const std::string_view kCookieValue;

struct HandshakeSettings {
  unsigned AppProtocolVersion = 0;
  std::string CookieKey;
  std::string CookieValue;
};

// The settings this plug-in and its host share.
HandshakeSettings DefaultHandshake();

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_HANDSHAKE_H_
