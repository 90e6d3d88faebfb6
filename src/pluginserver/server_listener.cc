/*
 * Puts an operating-system TCP listener behind the Listener interface by forwarding calls to it,
 * so code that wraps a Listener, such as the TLS one, need not know the socket type.
 */
#include "pluginserver/server_listener.h"

namespace pluginserver {
namespace {

class TcpListenerAdapter final : public Listener {
 public:
  explicit TcpListenerAdapter(std::unique_ptr<base::os::TcpListener> tcp) : tcp_(std::move(tcp)) {}
  base::Result<std::unique_ptr<base::Stream>> Accept() override { return tcp_->Accept(); }
  void Close() override { tcp_->Close(); }
  std::string Network() const override { return "tcp"; }
  std::string Address() const override { return tcp_->Address(); }

 private:
  // Owned here, so it is destroyed with the adapter.
  std::unique_ptr<base::os::TcpListener> tcp_;
};

}  // namespace

std::unique_ptr<Listener> NewTcpListener(std::unique_ptr<base::os::TcpListener> tcp) {
  return std::make_unique<TcpListenerAdapter>(std::move(tcp));
}

}  // namespace pluginserver
