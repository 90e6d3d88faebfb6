/*
 * Fixes the cookie value at compile time and hands out settings that hold their own copies of both
 * cookie strings.
 */
#include "pluginserver/handshake.h"

#ifndef OSTREL_PLUGIN_COOKIE
#error "OSTREL_PLUGIN_COOKIE must be defined by the build"
#endif

namespace pluginserver {

const std::string_view kCookieValue = OSTREL_PLUGIN_COOKIE;

HandshakeSettings DefaultHandshake() {
  return HandshakeSettings{kAppProtocolVersion, std::string(kCookieKey), std::string(kCookieValue)};
}

}  // namespace pluginserver
