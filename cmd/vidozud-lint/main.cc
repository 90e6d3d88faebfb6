// vidozud-lint: lints Terraform configurations with the vidozud rule set.
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/os.h"
#include "host/lint.h"

int main(int argc, char** argv) {
  base::CaptureLogOutput();
  std::vector<std::string> args = base::os::CommandLineArguments(argc, argv);
  std::string self = args.empty() ? "vidozud-lint" : args.front();
  if (!args.empty()) args.erase(args.begin());
  return host::RunLint(args, self, stdout, stderr);
}
