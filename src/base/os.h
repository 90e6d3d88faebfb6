// The operating-system layer: every call that differs between POSIX and
// Windows goes through here, and only os_posix.cc (later os_windows.cc)
// includes system headers. Handles are plain integers (file descriptors on
// POSIX, HANDLE/SOCKET values on Windows).
#ifndef OSTREL_BASE_OS_H_
#define OSTREL_BASE_OS_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace base::os {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

Handle StandardInput();
Handle StandardOutput();
Handle StandardError();

// A new handle to the same open file; kInvalidHandle on failure.
Handle DuplicateHandle(Handle h);

// Writes all of `data`, retrying short writes and interruptions.
Error WriteAll(Handle h, std::string_view data);

}  // namespace base::os

#endif  // OSTREL_BASE_OS_H_
