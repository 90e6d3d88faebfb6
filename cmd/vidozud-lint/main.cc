// vidozud-lint: lints Terraform configurations with the vidozud rule set.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/os.h"
#include "host/cli/lint.h"
#include "host/cli/options.h"
#include "host/langserver/server.h"

int main(int argc, char** argv) {
  // A closed standard output or error is a write error, not the end of the
  // process; an interrupt or termination request ends the plug-in first.
  base::os::IgnoreBrokenPipes();
  if (base::Error e = base::os::CatchTerminationSignals(); !e.ok()) {
    std::fprintf(stderr, "vidozud-lint: %s\n", e.Text().c_str());
    return 1;
  }
  try {
    base::CaptureLogOutput();
    std::vector<std::string> args = base::os::CommandLineArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    if (auto o = host::ParseOptions(args); o.ok() && o->langserver && !o->show_help) {
      return host::langserver::ServeStandardStreams(*o, stderr);
    }
    return host::RunLint(args, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vidozud-lint: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vidozud-lint: internal error\n");
  }
  return 1;
}
