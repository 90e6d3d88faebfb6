// The plug-in measured by startup_bench: RunServer with a connection layer
// that accepts connections and does nothing with them.
#include <memory>
#include <vector>

#include "pluginserver/handshake.h"
#include "pluginserver/server.h"

int main() {
  static const pluginserver::ServerConfig config{pluginserver::DefaultHandshake(), {}};
  pluginserver::RunServer(config, [](pluginserver::Listener& listener, const pluginserver::ServeContext&) {
    std::vector<std::unique_ptr<base::Stream>> held;
    for (;;) {
      auto conn = listener.Accept();
      if (!conn.ok()) return;
      held.push_back(std::move(*conn));
    }
  });
  return 0;
}
