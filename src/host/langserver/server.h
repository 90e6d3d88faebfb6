// `vidozud-lint --langserver`: the Language Server Protocol over a pair of
// byte streams (standard input and output). Open buffers are checked with
// the module they belong to (the module's other files from disk or from
// their own buffers), and each file's findings are published as
// diagnostics, with quick fixes for the findings that suggest a value.
//
// Messages are read by a task of their own and handled in order on the
// serving thread. Checks wait until no message is pending (so a burst of
// changes costs one check); a check's findings are published only if no
// change to its module came in while it ran (else it is checked again). A
// changed file checks its module again, and every module whose last check
// read its directory (the modules that call it).
#ifndef OSTREL_HOST_LANGSERVER_SERVER_H_
#define OSTREL_HOST_LANGSERVER_SERVER_H_

#include <cstdio>
#include <functional>
#include <string_view>

#include "host/cli/options.h"
#include "host/langserver/framing.h"

namespace host::langserver {

// Writes one framed message whole; false when the output is gone.
using WriteFn = std::function<bool(std::string_view bytes)>;

// Serves until the client's "exit" (status 0 after "shutdown", else 1) or
// the end of the input (1). `in` is used by the reading task only, which
// may outlive the call when the input never ends; `log` gets the server's
// own messages.
int Serve(const Options& options, ReadFn in, WriteFn out, std::FILE* log);

// Serves over the process's standard input and output.
int ServeStandardStreams(const Options& options, std::FILE* log);

}  // namespace host::langserver

#endif  // OSTREL_HOST_LANGSERVER_SERVER_H_
