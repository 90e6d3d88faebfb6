// vidozud-lint: lints Terraform configurations with the vidozud rule set.
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/lint.h"

int main(int argc, char** argv) {
  base::CaptureLogOutput();
  std::vector<std::string> args(argv + 1, argv + argc);
  return host::RunLint(args, argc > 0 ? argv[0] : "vidozud-lint", stdout, stderr);
}
