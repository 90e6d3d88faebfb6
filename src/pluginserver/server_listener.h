// The listener that RunServer hands to the connection layer: plain TCP, or
// TCP whose connections run a server-side TLS handshake first (tls.h).
//
// Thread safety: Accept runs on one task; Close may be called from any task
// and makes a blocked Accept fail.
#ifndef OSTREL_PLUGINSERVER_SERVER_LISTENER_H_
#define OSTREL_PLUGINSERVER_SERVER_LISTENER_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "base/os.h"
#include "base/stream.h"

namespace pluginserver {

class Listener {
 public:
  virtual ~Listener() = default;
  // The next connection. Fails after Close.
  virtual base::Result<std::unique_ptr<base::Stream>> Accept() = 0;
  // Stops listening. Idempotent.
  virtual void Close() = 0;
  // "tcp".
  virtual std::string Network() const = 0;
  // "127.0.0.1:<port>".
  virtual std::string Address() const = 0;
};

// Takes ownership of `tcp`.
std::unique_ptr<Listener> NewTcpListener(std::unique_ptr<base::os::TcpListener> tcp);

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_SERVER_LISTENER_H_
