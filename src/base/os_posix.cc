#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os.h"
#include "base/strings.h"

namespace base::os {

Handle StandardInput() { return STDIN_FILENO; }
Handle StandardOutput() { return STDOUT_FILENO; }
Handle StandardError() { return STDERR_FILENO; }

Handle DuplicateHandle(Handle h) {
  int fd = ::fcntl(static_cast<int>(h), F_DUPFD_CLOEXEC, 3);
  return fd < 0 ? kInvalidHandle : fd;
}

Error WriteAll(Handle h, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(h), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(Sprintf("write: %s", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace base::os
