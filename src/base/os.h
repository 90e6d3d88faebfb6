// The operating-system layer: every call that differs between POSIX and
// Windows goes through here, and only os_posix.cc and os_windows.cc include
// system headers. Handles are plain integers (file descriptors on POSIX,
// HANDLE/SOCKET values on Windows). Text is UTF-8 on every system.
//
// Every handle made here is not inherited by child processes, except where a
// child's standard handles are set up on purpose (ChildProcess). Writes to a
// socket or a pipe whose reader is gone fail with an error; they never end
// the process.
#ifndef OSTREL_BASE_OS_H_
#define OSTREL_BASE_OS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/stream.h"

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

// Reads at most `max` bytes; blocks until some arrive. 0 means end of file.
Result<size_t> Read(Handle h, char* buf, size_t max);

// Closes a handle made by this layer. Closing kInvalidHandle does nothing.
void CloseHandle(Handle h);

// The value of environment variable `name`; nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);

// An anonymous pipe; the caller owns both handles.
struct Pipe {
  Handle read = kInvalidHandle;
  Handle write = kInvalidHandle;
};
Result<Pipe> NewPipe();

// Makes the process's standard output (error) refer to the same file as
// `to`, so that everything the program writes there afterwards goes to `to`.
// Handles duplicated earlier keep referring to the original file. The
// caller keeps ownership of `to`.
Error DivertStandardOutput(Handle to);
Error DivertStandardError(Handle to);

// From now on writes to a broken pipe or socket fail instead of ending the
// process. Idempotent.
void IgnoreBrokenPipes();

// Console interrupts (SIGINT; Ctrl+C and Ctrl+Break on Windows). After
// CatchInterrupts, an interrupt no longer ends the process: it is put into a
// queue of capacity 1 (an interrupt arriving while one is queued is
// dropped). WaitForInterrupt blocks until an interrupt is queued and takes
// it. Tasks started afterwards by the task that called CatchInterrupts do
// not take interrupts themselves (POSIX: SIGINT is blocked for them); the
// task in WaitForInterrupt does. Thread safety: any thread; meant for one
// waiting task.
Error CatchInterrupts();
void WaitForInterrupt();

// Termination requests (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C,
// Ctrl+Break and closing the console). After CatchTerminationSignals, such a
// request first kills every running child started with `die_with_parent`
// (with its process group when it has one), then ends this process by the
// same signal, so that a shell sees 128+N (130 for SIGINT, 143 for SIGTERM).
// A signal that was ignored when the process started stays ignored.
// Idempotent. Thread safety: any thread.
Error CatchTerminationSignals();

// Termination requests held back, for work that must not stop half-way
// (files being replaced). From HoldTerminationRequests until
// ReleaseTerminationRequests, a request that CatchTerminationSignals catches
// ends nothing: it is kept (the first, when several come) and
// HeldTerminationRequest tells what it was ("an interrupt", "a termination
// request", "a hang-up", "the console's closing"; null while none came), so
// that the work can look between its steps, undo what it must and stop. On
// Windows the console's closing gives the process only a few seconds after
// that. ReleaseTerminationRequests then ends the process as the request
// would have ended it, once standard output and error are flushed, or
// returns when none came. One holder at a time. Thread safety: any thread.
void HoldTerminationRequests();
const char* HeldTerminationRequest();
void ReleaseTerminationRequests();

// The program's arguments, argv[0] first, as UTF-8 (on Windows read again
// from the command line the process got, rather than in the code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// What executable file names end with: "" on POSIX, ".exe" on Windows.
extern const char kExecutableSuffix[];

// The emulator this program runs under, with its version ("Wine 8.0"); empty
// on the system the program was built for. Tests skip what an emulator does
// not do as the real system does.
std::string Emulator();

// Ends the process at once with `status`; no destructors run. In the
// address-sanitizer build (OSTREL_LEAK_CHECK_AT_EXIT) the leak check runs
// first, reporting on the standard error the process started with (or the
// sanitizer's log_path), and a process that would end with 0 but leaks
// ends with kLeakExitStatus instead.
[[noreturn]] void Exit(int status);
inline constexpr int kLeakExitStatus = 23;

// Whether `h` is a terminal.
bool IsTerminal(Handle h);

// The path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();

// What identifies a file on its device; two paths name the same file (or
// directory) exactly when their identities are equal. Links are followed.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) = default;
};
Result<FileIdentity> IdentifyFile(const std::string& path);

// Reads a whole file. Fails with the reason, without the path: the
// system's ("permission denied", "is a directory", "no such file or
// directory"), "larger than N bytes" past `max_bytes`, and with
// `regular_only` "not a regular file" (checked before anything is read, so
// that a named pipe never blocks). `*missing`, when given, tells whether the
// file does not exist; `*identity`, when given, receives the identity of
// the file that was read.
Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes, bool regular_only,
                             bool* missing = nullptr, FileIdentity* identity = nullptr);

// The absolute path of an existing file or directory, with every symbolic
// link resolved (on Windows, in the form the system gives for the file
// opened, without the "\\?\" prefix). Fails with the system's reason;
// `*missing`, when given, tells whether nothing is there (a dangling link
// included).
Result<std::string> RealPath(const std::string& path, bool* missing = nullptr);

// ReadFile, for a file that must lie where `approve` allows: before
// anything is read (POSIX: before the file is even opened), `approve` is
// given its real path (as RealPath gives it); the file is read only when it
// gives success, and its error is the read's. The path approved is the
// file opened's (POSIX: the approved path is opened, and checked to still
// name it once open; Windows: asked of the open handle): a link changed in
// between is refused ("it changed while it was opened"), never followed
// elsewhere.
using PathCheck = std::function<Error(const std::string& real_path)>;
Result<std::string> ReadFileChecked(const std::string& path, std::size_t max_bytes, bool regular_only,
                                    const PathCheck& approve, bool* missing = nullptr);


// A file's new bytes written beside it, not yet in its place: the two steps
// of WriteFileAtomically apart, for a writer that replaces several files
// and makes every new file before it puts any in place. Write refuses what
// WriteFileAtomically refuses, leaving nothing behind; Replace renames the
// new file onto the old one's name (once). A staged file that never took
// the name is removed when the object goes.
class StagedFile {
 public:
  static Result<std::unique_ptr<StagedFile>> Write(const std::string& path, std::string_view bytes);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Fails with the reason, without the path; the new file is then removed.
  Error Replace();
  // The new file's path; empty once it took the name or was removed.
  const std::string& temporary_path() const { return temp_; }

 private:
  StagedFile(std::string path, std::string temp) : path_(std::move(path)), temp_(std::move(temp)) {}
  std::string path_;
  std::string temp_;
};

// Replaces the whole contents of the regular file `path` (or makes it) so
// that a reader sees the old bytes or the new ones, never a part: the bytes
// go to a new file in the same directory, which then takes the name. An
// existing file keeps its permission bits. Refused, with nothing written: a
// symbolic link at `path` ("is a symbolic link"), a directory or other
// non-regular file, a file without write permission (even to a user whom the
// system would let write it: "permission denied"), a directory that cannot
// take a new file. Fails with the reason, without the path; the temporary
// file never stays behind. StagedFile, above, is the same in two steps.
inline Error WriteFileAtomically(const std::string& path, std::string_view bytes) {
  Result<std::unique_ptr<StagedFile>> staged = StagedFile::Write(path, bytes);
  if (!staged.ok()) return staged.error();
  return (*staged)->Replace();
}

// The part of the name `name` that the names of its new files keep: all of
// it, or where it is long its start, cut at a character boundary.
inline std::string_view TemporaryStem(std::string_view name) {
  constexpr std::size_t kMaxKept = 128;
  if (name.size() > kMaxKept) {
    std::size_t cut = kMaxKept;
    // Not inside a UTF-8 sequence: back to the byte that starts it.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    // Not UTF-8 at all: cut where it is long.
    name = name.substr(0, cut == 0 ? kMaxKept : cut);
  }
  return name;
}

// The name of the new file that replaces the file named `name` (a name,
// not a path): ".STEM.TAG.tmp" (TemporaryStem), so that the whole stays
// well within 255 bytes, the longest name systems take (for a short
// `tag`). StagedFile::Write's tag is "PID.N": its process id, and a count
// of the process's new files, both in decimal.
inline std::string TemporaryName(std::string_view name, std::string_view tag) {
  std::string out = ".";
  out.append(TemporaryStem(name)).append(".").append(tag).append(".tmp");
  return out;
}

// A name as StagedFile::Write gives its new files, read back: the stem of
// the file's name and the process id; nullopt for any other name (the
// numbers must be as Write writes them: decimal without leading zeros, a
// process id from 1 and a count that fits in 32 bits).
struct StagedName {
  std::string_view stem;
  std::int64_t process = 0;
};
inline std::optional<StagedName> ParseStagedName(std::string_view name) {
  // The decimal number that ends `s` after a dot, taken off it with the dot.
  auto number = [](std::string_view& s, std::uint64_t max) -> std::optional<std::uint64_t> {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = s.substr(dot + 1);
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > max) return std::nullopt;
    s = s.substr(0, dot);
    return n;
  };
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  if (!number(rest, 0xFFFFFFFFu)) return std::nullopt;
  const std::optional<std::uint64_t> process = number(rest, 0xFFFFFFFFu);
  if (!process || *process == 0 || rest.size() < 2 || rest[0] != '.') return std::nullopt;
  return StagedName{rest.substr(1), static_cast<std::int64_t>(*process)};
}

// Removes what StagedFile::Write left in the directory `dir` for the files
// named `names` (names in it, not paths) in a process that could not remove
// it (one that was killed): each entry of `dir` that ParseStagedName reads
// with the stem of one of `names`, whose process no longer runs (POSIX: the
// system has no process of that id; Windows: none, or one that has
// ended), and that is a regular file (not a link) of the user's (POSIX: of
// the effective user; Windows: owned by the user or by the owner the
// user's new files get). Nothing else is touched; what cannot be removed
// stays, silently. Gives the names removed.
std::vector<std::string> RemoveStaleStagedFiles(const std::string& dir, const std::vector<std::string>& names);

// Whether WriteFileAtomically would now replace the existing regular file
// `path`, for writers that check every file before they write any. Also
// refuses a directory that nobody may write (even to a user whom the
// system would let write it), and what the system would refuse only at the
// rename: a file in a sticky directory that the user may not replace
// (StickyDirectoryAllows), a file or directory marked immutable or
// append-only. Fails with the reason, without the path: "is a symbolic
// link", "not a regular file", "the file is read-only", "its directory is
// read-only", "its directory is sticky and the file belongs to another
// user", "the file is immutable or append-only" (or its directory), or
// the system's.
Error CheckReplaceable(const std::string& path);

// What decides whether a file may be renamed over in its directory: the
// mode bits and owner of the directory and of the file, as stat tells them.
struct Ownership {
  std::uint32_t mode = 0;
  std::uint64_t owner = 0;
};
// The sticky bit of a directory's mode (S_ISVTX on every POSIX system).
inline constexpr std::uint32_t kStickyBit = 01000;
// Whether `user` (an effective user id) may replace `file` in `dir`: in a
// directory with the sticky bit, only the superuser, the directory's owner
// and the file's may.
inline bool StickyDirectoryAllows(const Ownership& dir, const Ownership& file, std::uint64_t user) {
  return (dir.mode & kStickyBit) == 0 || user == 0 || user == dir.owner || user == file.owner;
}

// The working directory; empty when the system cannot tell.
std::string WorkingDirectory();

// A one-shot signal for tasks blocked in ReadUnlessCancelled.
// Thread safety: Cancel may be called from any task, several times.
class Canceller {
 public:
  static Result<std::unique_ptr<Canceller>> New();
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;
  void Cancel();
  // Waits up to `timeout_ms` for Cancel; true once cancelled.
  bool WaitFor(int timeout_ms) const;

 private:
  friend Result<std::size_t> ReadUnlessCancelled(Handle h, const Canceller& c, char* buf, std::size_t max);
  Canceller(Handle r, Handle w) : read_(r), write_(w) {}
  Handle read_;
  Handle write_;
  std::atomic<bool> cancelled_{false};
};

// Like Read; once `c` is cancelled, gives what is already waiting in `h` and
// then 0 (as at the end of the file) instead of blocking.
Result<std::size_t> ReadUnlessCancelled(Handle h, const Canceller& c, char* buf, std::size_t max);

// The current local time, with microseconds and the zone's offset.
struct LocalTime {
  int year = 0, month = 0, day = 0;           // month and day from 1
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int utc_offset_seconds = 0;                 // east of UTC positive
};
LocalTime Now();

// A loopback-capable TCP listener.
// Thread safety: Accept runs on one task; Close may be called from any task
// and makes a blocked Accept return.
class TcpListener {
 public:
  // Listens on `ip` (a numeric IPv4 address) and `port`; port 0 lets the
  // system choose. Ports outside 0..65535 fail.
  static Result<std::unique_ptr<TcpListener>> Listen(std::string_view ip, int port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // "ip:port" of the bound address.
  std::string Address() const { return address_; }
  int Port() const { return port_; }

  // Waits for the next connection and gives it as a stream with no-delay
  // on and keep-alive every 15 seconds. Fails after Close.
  Result<std::unique_ptr<Stream>> Accept();
  // Stops listening. Idempotent.
  void Close();

 private:
  TcpListener(Handle h, std::string address, int port)
      : handle_(h), address_(std::move(address)), port_(port) {}
  Handle handle_;
#ifdef _WIN32
  Handle wake_ = kInvalidHandle;  // the event Accept waits for
#endif
  std::string address_;
  int port_;
  std::atomic<bool> closed_{false};
};

// Connects to `host` (a numeric address or "localhost") and `port`; the
// connection has no-delay on.
Result<std::unique_ptr<Stream>> ConnectTcp(std::string_view host, int port);

// A child process. Its standard input reads an empty file; its standard
// output and error go to pipes whose read ends this object owns, or are
// inherited when not captured. No other handle is inherited.
struct ChildOptions {
  std::string path;                // the executable (POSIX: a bare name is found through PATH)
  std::vector<std::string> args;   // arguments after the program name
  // Variables set for the child on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  // Variables removed from the child's environment.
  std::vector<std::string> unset_env;
  bool capture_stdout = true;
  bool capture_stderr = true;
  // The child's working directory; empty: this process's. A relative
  // `path` is found from this process's working directory.
  std::string dir;
  // The child leads a process group of its own; Kill and the end of Wait
  // then reach the whole group, so that what the child started itself
  // cannot outlive it or keep its output pipes open.
  bool new_process_group = false;
  // The child is killed when this process ends, however it ends (also when
  // it is killed itself), and on a termination request caught by
  // CatchTerminationSignals. On Linux the kill comes when the task that
  // started the child ends: start such children from a task that outlives
  // them (the main task).
  bool die_with_parent = false;
};

struct ExitStatus {
  bool exited = false;  // ended by itself, with `code`
  int code = 0;
  int signal = 0;       // POSIX: the signal that ended it, when !exited
};

// Thread safety: one task uses a ChildProcess; the read ends may be read on
// other tasks.
class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> Start(const ChildOptions& options);
  // Kills the child if it still runs, reaps it and closes the read ends.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  Handle stdout_read() const { return stdout_read_; }
  Handle stderr_read() const { return stderr_read_; }
  std::int64_t id() const { return pid_; }

  // Waits for the child to end, at most `timeout_ms` milliseconds when not
  // negative; "timeout" when it is still running then. With
  // `new_process_group`, the rest of the group is killed once the child
  // has ended.
  Result<ExitStatus> Wait(int timeout_ms);
  // Sends the child a console interrupt.
  Error Interrupt();
  // Ends the child (with its process group, when it has one) at once.
  Error Kill();
  // The child's resident memory in bytes.
  Result<std::uint64_t> ResidentBytes() const;

 private:
  ChildProcess() = default;
  Error Reap();
  std::int64_t pid_ = -1;
  bool group_ = false;
  bool registered_ = false;  // in the list of children killed on termination requests
#ifdef _WIN32
  Handle process_ = kInvalidHandle;  // the process handle
  Handle job_ = kInvalidHandle;      // the job object that holds the child's group
  bool killed_ = false;              // ended by Kill
#endif
  bool reaped_ = false;
  ExitStatus status_;
  Handle stdout_read_ = kInvalidHandle;
  Handle stderr_read_ = kInvalidHandle;
};

}  // namespace base::os

#endif  // OSTREL_BASE_OS_H_
