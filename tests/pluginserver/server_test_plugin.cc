// A plug-in for start-up tests: RunServer with a stub connection layer.
// Each connection takes line commands:
//   "ping"             -> "pong"
//   "stdout <text>"    -> writes <text> to the program's standard output,
//                         reads it back from the output pipe: "stdout:<text>"
//   "stderr <text>"    -> the same through standard error: "stderr:<text>"
//   "quit"             -> closes the DoneSignal, answers "bye"
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "base/os.h"
#include "pluginserver/handshake.h"
#include "pluginserver/server.h"

namespace {

using pluginserver::ServeContext;

bool ReadLine(base::Stream& s, std::string* line) {
  line->clear();
  char c;
  for (;;) {
    base::Result<size_t> n = s.Read(&c, 1);
    if (!n.ok() || *n == 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

std::string ReadPipeLine(base::os::Handle h) {
  std::string line;
  char c;
  for (;;) {
    base::Result<size_t> n = base::os::Read(h, &c, 1);
    if (!n.ok() || *n == 0 || c == '\n') return line;
    line.push_back(c);
  }
}

void ServeConnection(std::unique_ptr<base::Stream> conn, ServeContext ctx) {
  std::string line;
  while (ReadLine(*conn, &line)) {
    std::string reply;
    if (line == "ping") {
      reply = "pong";
    } else if (line.rfind("stdout ", 0) == 0) {
      std::printf("%s\n", line.c_str() + 7);
      std::fflush(stdout);
      reply = "stdout:" + ReadPipeLine(ctx.stdout_pipe);
    } else if (line.rfind("stderr ", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str() + 7);
      reply = "stderr:" + ReadPipeLine(ctx.stderr_pipe);
    } else if (line == "quit") {
      // Answered first: once the signal closes, the process may end at once.
      conn->Write("bye\n").Ignore();
      ctx.done->Close();
      continue;
    } else {
      reply = "unknown";
    }
    if (!conn->Write(reply + "\n").ok()) break;
  }
}

void Serve(pluginserver::Listener& listener, const ServeContext& ctx) {
  for (;;) {
    base::Result<std::unique_ptr<base::Stream>> conn = listener.Accept();
    if (!conn.ok()) return;
    std::thread(ServeConnection, std::move(*conn), ctx).detach();
  }
}

}  // namespace

int main() {
  static const pluginserver::ServerConfig config{pluginserver::DefaultHandshake(), {}};
  pluginserver::RunServer(config, Serve);
  return 0;
}
