#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/os.h"
#include "base/strings.h"

#if defined(OSTREL_LEAK_CHECK_AT_EXIT)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace base::os {
namespace {

Error ErrnoError(const char* what, int err) {
  const ErrorKind kind = err == ECONNRESET || err == EPIPE ? ErrorKind::kReset : ErrorKind::kOther;
  return Error::New(kind, Sprintf("%s: %s", what, std::strerror(err)));
}

int Fd(Handle h) { return static_cast<int>(h); }

}  // namespace

Handle StandardInput() { return STDIN_FILENO; }
Handle StandardOutput() { return STDOUT_FILENO; }
Handle StandardError() { return STDERR_FILENO; }

Handle DuplicateHandle(Handle h) {
  int fd = ::fcntl(Fd(h), F_DUPFD_CLOEXEC, 3);
  return fd < 0 ? kInvalidHandle : fd;
}

Error WriteAll(Handle h, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(Fd(h), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(Sprintf("write: %s", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<size_t> Read(Handle h, char* buf, size_t max) {
  for (;;) {
    ssize_t n = ::read(Fd(h), buf, max);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return ErrnoError("read", errno);
  }
}

void CloseHandle(Handle h) {
  if (h != kInvalidHandle) ::close(Fd(h));
}

std::optional<std::string> LookupEnv(std::string_view name) {
  std::string key(name);
  const char* v = ::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<Pipe> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
  return Pipe{fds[0], fds[1]};
}

namespace {

#if defined(OSTREL_LEAK_CHECK_AT_EXIT)
// The standard error the process started with, kept when it is first
// diverted: Exit's leak check reports there, not into the diversion.
std::atomic<int> g_first_stderr{-1};
#endif

Error Divert(int target, Handle to) {
  std::fflush(target == STDOUT_FILENO ? stdout : stderr);
#if defined(OSTREL_LEAK_CHECK_AT_EXIT)
  if (target == STDERR_FILENO && g_first_stderr.load() < 0) {
    int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int none = -1;
    if (kept >= 0 && !g_first_stderr.compare_exchange_strong(none, kept)) ::close(kept);
  }
#endif
  while (::dup2(Fd(to), target) < 0) {
    if (errno != EINTR) return ErrnoError("dup2", errno);
  }
  return Error();
}

}  // namespace

Error DivertStandardOutput(Handle to) { return Divert(STDOUT_FILENO, to); }
Error DivertStandardError(Handle to) { return Divert(STDERR_FILENO, to); }

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

// --- Interrupts -------------------------------------------------------------

namespace {

// Self-pipe: the signal handler writes one byte when the queue is empty.
int g_interrupt_pipe[2] = {-1, -1};
std::atomic<bool> g_interrupt_queued{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  int saved = errno;
  if (!g_interrupt_queued.exchange(true)) {
    char c = 1;
    ssize_t ignored = ::write(g_interrupt_pipe[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

Error CatchInterrupts() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    if (::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) {
      result = ErrnoError("pipe", errno);
      return;
    }
    ::fcntl(g_interrupt_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    // No SA_RESTART: the waiting read returns with EINTR and retries, which
    // also lets runtimes that defer handlers to the end of a system call
    // run this one.
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGINT, &sa, nullptr) != 0) result = ErrnoError("sigaction", errno);
  });
  // Tasks that this one starts from now on inherit the blocked interrupt,
  // so that interrupts go to the waiting task and never break into the
  // system calls of others.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return result;
}

void WaitForInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  char c;
  for (;;) {
    ssize_t n = ::read(g_interrupt_pipe[0], &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    // The pipe cannot end while the process lives; block for good if it does.
    for (;;) ::pause();
  }
  g_interrupt_queued.store(false);
}

// --- Termination requests ---------------------------------------------------

namespace {

// Children started with die_with_parent, killed by the handler. A slot holds
// a process id, negated for a process group; 0 is free.
constexpr int kChildSlots = 64;
std::atomic<pid_t> g_children[kChildSlots];
// Set by the handler before it reads the slots: a child removed from its
// slot after that may already have been signalled by id, so it must not be
// reaped (its id must not be reused) while the process ends.
std::atomic<bool> g_terminating{false};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Whether requests are held (HoldTerminationRequests), and the signal of
// the first that came meanwhile.
std::atomic<bool> g_holding{false};
std::atomic<int> g_held{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Kills the children, then sends `sig` to this task with its default
// action, which ends the process once the signal is not blocked (at the
// latest as the handler that calls this returns). Async-signal-safe.
void EndBy(int sig) {
  g_terminating.store(true);
  for (auto& slot : g_children) {
    pid_t id = slot.load();
    if (id != 0) ::kill(id, SIGKILL);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void OnTerminationSignal(int sig) {
  if (g_holding.load()) {
    int none = 0;
    g_held.compare_exchange_strong(none, sig);
    // Released meanwhile, the holder may have looked already: this one
    // ends the process then.
    if (g_holding.load()) return;
  }
  EndBy(sig);
}

bool RegisterChild(pid_t id) {
  for (auto& slot : g_children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, id)) return true;
  }
  return false;
}

void UnregisterChild(pid_t id) {
  for (auto& slot : g_children) {
    pid_t mine = id;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace

Error CatchTerminationSignals() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    // A request held lets the process go on: what it interrupted carries on.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal ignored from the start (a background job, nohup) stays
      // ignored.
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      if (::sigaction(sig, &sa, nullptr) != 0) result = ErrnoError("sigaction", errno);
    }
  });
  return result;
}

void HoldTerminationRequests() { g_holding.store(true); }

const char* HeldTerminationRequest() {
  switch (g_held.load()) {
    case 0:
      return nullptr;
    case SIGINT:
      return "an interrupt";
    case SIGHUP:
      return "a hang-up";
    default:
      return "a termination request";
  }
}

void ReleaseTerminationRequests() {
  g_holding.store(false);
  const int sig = g_held.exchange(0);
  if (sig == 0) return;
  std::fflush(nullptr);
  EndBy(sig);
  // The signal is taken at once unless this task blocks it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);
}

// --- Files --------------------------------------------------------------------

namespace {

// The system's text for `err`, starting lower-case ("permission denied").
std::string Reason(int err) { return LowerFirst(std::strerror(err)); }

// The absolute path of `path` with its links resolved; `err` the reason
// when there is none.
std::optional<std::string> Resolve(const std::string& path, int& err) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    err = ENOENT;
    return std::nullopt;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    err = errno;
    return std::nullopt;
  }
  std::string out(real);
  std::free(real);
  return out;
}

// The path of the file open on `fd`, links resolved, as the system keeps
// it (Linux: /proc/self/fd); none where it does not tell.
std::optional<std::string> OpenedPath(int fd) {
#if defined(__linux__)
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
#else
  (void)fd;
  return std::nullopt;
#endif
}

Result<std::string> ReadWhole(const std::string& path, std::size_t max_bytes, bool regular_only, const PathCheck* approve,
                              bool* missing, FileIdentity* identity) {
  if (missing != nullptr) *missing = false;
  if (path.find('\0') != std::string::npos) return Error::New(Reason(ENOENT));
  // A file that must lie somewhere is found first, and only the path
  // approved is opened (a device elsewhere is not even opened); that it is
  // still the file there is checked once it is open.
  std::string open_path = path;
  if (approve != nullptr) {
    int err = 0;
    std::optional<std::string> real = Resolve(path, err);
    if (!real) {
      if (err == ENOENT && missing != nullptr) *missing = true;
      return Error::New(Reason(err));
    }
    if (Error e = (*approve)(*real); !e.ok()) return e;
    open_path = std::move(*real);
  }
  // Non-blocking open: a named pipe without a writer must not block here
  // when only regular files are wanted.
  int fd;
  do {
    fd = ::open(open_path.c_str(),
                O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0) | (approve != nullptr ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT && missing != nullptr) *missing = true;
    if (errno == ELOOP && approve != nullptr) return Error::New("it changed while it was opened");
    return Error::New(Reason(errno));
  }
  auto fail = [fd](std::string why) {
    ::close(fd);
    return Error::New(std::move(why));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Reason(errno));
  if (approve != nullptr) {
    // A directory on the way replaced by a link since the path was found
    // would have led the open elsewhere: the file opened must be the one
    // approved. Asked of the open descriptor where the system tells it;
    // else the path must still be where it was, and name the file opened.
    std::optional<std::string> opened = OpenedPath(fd);
    if (opened) {
      if (*opened != open_path) return fail("it changed while it was opened");
    } else {
      int err = 0;
      std::optional<std::string> again = Resolve(open_path, err);
      struct stat there {};
      if (!again || *again != open_path || ::stat(open_path.c_str(), &there) != 0 || there.st_dev != st.st_dev ||
          there.st_ino != st.st_ino) {
        return fail("it changed while it was opened");
      }
    }
  }
  if (S_ISDIR(st.st_mode)) return fail(Reason(EISDIR));
  if (regular_only && !S_ISREG(st.st_mode)) return fail("not a regular file");
  if (identity != nullptr) {
    *identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  const std::string too_large = Sprintf("larger than %zu bytes", max_bytes);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large);
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Reason(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) return fail(too_large);
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes, bool regular_only, bool* missing,
                             FileIdentity* identity) {
  return ReadWhole(path, max_bytes, regular_only, nullptr, missing, identity);
}

Result<std::string> ReadFileChecked(const std::string& path, std::size_t max_bytes, bool regular_only,
                                    const PathCheck& approve, bool* missing) {
  return ReadWhole(path, max_bytes, regular_only, &approve, missing, nullptr);
}

Result<std::string> RealPath(const std::string& path, bool* missing) {
  if (missing != nullptr) *missing = false;
  int err = 0;
  std::optional<std::string> real = Resolve(path, err);
  if (!real) {
    if (missing != nullptr) *missing = err == ENOENT;
    return Error::New(Reason(err));
  }
  return *real;
}

namespace {

// The directory part of `path` and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether the file or directory `path` (opened with `how`) is marked
// immutable or append-only: then nobody, not even the superuser, may rename
// over it or remove a name from it. Asked of its attributes, which need no
// permission to read (a directory of mode 0733 is marked as any other);
// where the system does not tell them, of the file opened. Systems that
// keep no such marks, and files that cannot be opened then (which shows
// when they are written), say no.
bool Unchangeable(const std::string& path, int how) {
#if defined(__linux__)
  struct statx sx {};
  const int at = (how & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
  constexpr auto kMarks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (::statx(AT_FDCWD, path.c_str(), at, 0, &sx) == 0 && (sx.stx_attributes_mask & kMarks) == kMarks) {
    return (sx.stx_attributes & kMarks) != 0;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int flags = 0;
  const bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  ::close(fd);
  return marked;
#else
  (void)path;
  (void)how;
  return false;
#endif
}

}  // namespace

Result<std::unique_ptr<StagedFile>> StagedFile::Write(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return Error::New(Reason(ENOENT));
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Error::New(Reason(errno));
  if (exists) {
    if (S_ISLNK(st.st_mode)) return Error::New("is a symbolic link");
    if (S_ISDIR(st.st_mode)) return Error::New(Reason(EISDIR));
    if (!S_ISREG(st.st_mode)) return Error::New("not a regular file");
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return Error::New(Reason(EACCES));
  }
  auto [dir, base] = SplitPath(path);
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = (dir == "/" ? "" : dir) + "/" +
           TemporaryName(base, Sprintf("%ld.%u", static_cast<long>(::getpid()), counter++));
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return Error::New(Reason(errno));
  }
  if (fd < 0) return Error::New(Reason(EEXIST));
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Error::New(Reason(err));
  };
  if (exists) {
    // Owner and group as before where the system allows it (it does for
    // the owner's own group); the permission bits after them, as chown may
    // clear set-id bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not the owner: the new file is the writer's, as any editor's is,
      // in the file's group where the writer belongs to it.
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  }
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return fail(errno);
  return std::unique_ptr<StagedFile>(new StagedFile(path, std::move(temp)));
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Error StagedFile::Replace() {
  if (temp_.empty()) return Error::New(Reason(ENOENT));
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    return Error::New(Reason(err));
  }
  temp_.clear();
  // The new name lasts once the directory is on disk too.
  int dfd = ::open(SplitPath(path_).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Error();
}

namespace {

// Whether the process `id` may still run: false only when the system has
// no process of that id (one of another user's answers EPERM).
bool MayRun(std::int64_t id) {
  if (id <= 0 || id > INT_MAX) return true;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::vector<std::string> RemoveStaleStagedFiles(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> removed;
  if (names.empty() || dir.find('\0') != std::string::npos) return removed;
  std::set<std::string_view> stems;
  for (const std::string& n : names) stems.insert(TemporaryStem(n));
  // Entries looked at through the directory opened once, so that a
  // directory on the way replaced meanwhile does not lead elsewhere; all
  // read before any is removed.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return removed;
  std::vector<std::pair<std::string, std::int64_t>> found;
  const int listed = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr) {
    while (const dirent* e = ::readdir(d)) {
      const std::optional<StagedName> staged = ParseStagedName(e->d_name);
      if (staged && stems.count(staged->stem)) found.emplace_back(e->d_name, staged->process);
    }
    ::closedir(d);
  } else if (listed >= 0) {
    ::close(listed);
  }
  const uid_t user = ::geteuid();
  for (const auto& [name, process] : found) {
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) {
      continue;
    }
    if (MayRun(process)) continue;
    if (::unlinkat(dfd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  ::close(dfd);
  return removed;
}

Error CheckReplaceable(const std::string& path) {
  struct stat st {};
  if (path.empty() || path.find('\0') != std::string::npos) return Error::New(Reason(ENOENT));
  if (::lstat(path.c_str(), &st) != 0) return Error::New(Reason(errno));
  if (S_ISLNK(st.st_mode)) return Error::New("is a symbolic link");
  if (!S_ISREG(st.st_mode)) return Error::New("not a regular file");
  if (Unchangeable(path, O_NOFOLLOW)) return Error::New("the file is immutable or append-only");
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return Error::New("the file is read-only");
  const std::string dir = SplitPath(path).first;
  struct stat ds {};
  if (::stat(dir.c_str(), &ds) != 0) return Error::New(Reason(errno));
  if (Unchangeable(dir, O_DIRECTORY)) return Error::New("its directory is immutable or append-only");
  if ((ds.st_mode & 0222) == 0 || ::access(dir.c_str(), W_OK | X_OK) != 0) {
    return Error::New("its directory is read-only");
  }
  static_assert(S_ISVTX == kStickyBit);
  if (!StickyDirectoryAllows(Ownership{static_cast<std::uint32_t>(ds.st_mode), static_cast<std::uint64_t>(ds.st_uid)},
                             Ownership{static_cast<std::uint32_t>(st.st_mode), static_cast<std::uint64_t>(st.st_uid)},
                             static_cast<std::uint64_t>(::geteuid()))) {
    return Error::New("its directory is sticky and the file belongs to another user");
  }
  return Error();
}

Result<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoError(("stat " + path).c_str(), errno);
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string WorkingDirectory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.c_str());
    if (errno != ERANGE || buf.size() >= (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

Result<std::unique_ptr<Canceller>> Canceller::New() {
  Result<Pipe> p = NewPipe();
  if (!p.ok()) return p.error();
  return std::unique_ptr<Canceller>(new Canceller(p->read, p->write));
}

Canceller::~Canceller() {
  CloseHandle(read_);
  CloseHandle(write_);
}

void Canceller::Cancel() {
  if (cancelled_.exchange(true)) return;
  char c = 1;
  ssize_t ignored = ::write(Fd(write_), &c, 1);
  (void)ignored;
}

bool Canceller::WaitFor(int timeout_ms) const {
  if (cancelled_.load()) return true;
  struct pollfd fd = {Fd(read_), POLLIN, 0};
  while (::poll(&fd, 1, timeout_ms) < 0 && errno == EINTR) {
  }
  return cancelled_.load();
}

Result<std::size_t> ReadUnlessCancelled(Handle h, const Canceller& c, char* buf, std::size_t max) {
  for (;;) {
    struct pollfd fds[2] = {{Fd(h), POLLIN, 0}, {Fd(c.read_), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", errno);
    }
    if (fds[0].revents != 0) return Read(h, buf, max);
    if (fds[1].revents != 0) return size_t{0};
  }
}

bool IsTerminal(Handle h) { return ::isatty(static_cast<int>(h)) == 1; }

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

const char kExecutableSuffix[] = "";

std::string Emulator() { return std::string(); }

[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
#if defined(OSTREL_LEAK_CHECK_AT_EXIT)
  // _exit skips the sanitizer's leak check at the end of the process: it
  // runs here, on the standard error the process started with (or where
  // the sanitizer's log_path says), and leaks turn a success into
  // kLeakExitStatus.
  if (int first = g_first_stderr.load(); first >= 0) ::dup2(first, STDERR_FILENO);
  if (__lsan_do_recoverable_leak_check() != 0 && status == 0) status = kLeakExitStatus;
#endif
  ::_exit(status);
}

LocalTime Now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.microsecond = static_cast<int>(ts.tv_nsec / 1000);
  t.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
  return t;
}

// --- TCP --------------------------------------------------------------------

namespace {

// A connected socket. Close shuts the socket down, which wakes blocked
// reads and writes; the descriptor itself is closed only by the destructor,
// so it cannot be reused while another task still uses it.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }

  Result<size_t> Read(char* buf, size_t max) override {
    for (;;) {
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      ssize_t n = ::recv(fd_, buf, max, 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
        return size_t{0};
      }
      if (errno == EINTR) continue;
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      return ErrnoError("read", errno);
    }
  }

  Error Write(std::string_view data) override {
    while (!data.empty()) {
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
        return ErrnoError("write", errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  bool CanTryWrite() const override { return true; }

  Result<size_t> TryWrite(std::string_view head, std::string_view tail) override {
    iovec iov[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(tail.data()), tail.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = tail.empty() ? 1 : 2;
    for (;;) {
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      return ErrnoError("write", errno);
    }
  }

  Error Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
    return Error();
  }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetKeepAlive(int fd, int period_seconds) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period_seconds, sizeof period_seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period_seconds, sizeof period_seconds);
}

}  // namespace

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view ip, int port) {
  std::string address = Sprintf("%.*s:%d", static_cast<int>(ip.size()), ip.data(), port);
  if (port < 0 || port > 65535) {
    return Error::New(Sprintf("listen tcp %s: invalid port", address.c_str()));
  }
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::string ip_text(ip);
  if (::inet_pton(AF_INET, ip_text.c_str(), &sa.sin_addr) != 1) {
    return Error::New(Sprintf("listen tcp %s: invalid address", address.c_str()));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    ::close(fd);
    return Error::New(Sprintf("listen tcp %s: bind: %s", address.c_str(), std::strerror(err)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return Error::New(Sprintf("listen tcp %s: listen: %s", address.c_str(), std::strerror(err)));
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int bound = ntohs(sa.sin_port);
  std::string bound_address = Sprintf("%s:%d", ip_text.c_str(), bound);
  return std::unique_ptr<TcpListener>(new TcpListener(fd, bound_address, bound));
}

TcpListener::~TcpListener() {
  Close();
  ::close(Fd(handle_));
}

Result<std::unique_ptr<Stream>> TcpListener::Accept() {
  for (;;) {
    if (closed_.load()) break;
    int fd = ::accept4(Fd(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SetNoDelay(fd);
      SetKeepAlive(fd, 15);
      return std::unique_ptr<Stream>(new SocketStream(fd));
    }
    int err = errno;
    if (closed_.load()) break;
    if (err == EINTR || err == ECONNABORTED) continue;
    return Error::New(Sprintf("accept tcp %s: %s", address_.c_str(), std::strerror(err)));
  }
  return Error::New(ErrorKind::kClosed, Sprintf("accept tcp %s: use of closed network connection", address_.c_str()));
}

void TcpListener::Close() {
  // Shutting a listening socket down stops it listening and wakes accept.
  if (!closed_.exchange(true)) ::shutdown(Fd(handle_), SHUT_RDWR);
}

Result<std::unique_ptr<Stream>> ConnectTcp(std::string_view host, int port) {
  std::string h(host);
  std::string p = Sprintf("%d", port);
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* res = nullptr;
  int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &res);
  if (rc != 0) return Error::New(Sprintf("dial tcp %s:%d: %s", h.c_str(), port, ::gai_strerror(rc)));
  Error last = Error::New(Sprintf("dial tcp %s:%d: no address", h.c_str(), port));
  for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = ErrnoError("socket", errno);
      continue;
    }
    int r;
    do {
      r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      ::freeaddrinfo(res);
      SetNoDelay(fd);
      return std::unique_ptr<Stream>(new SocketStream(fd));
    }
    last = Error::New(Sprintf("dial tcp %s:%d: connect: %s", h.c_str(), port, std::strerror(errno)));
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return last;
}

// --- Child processes ----------------------------------------------------------

namespace {

template <typename F>
[[noreturn]] void Die(F& report, int err) {
  report(err);
  ::_exit(127);
}

// What the child does between fork and exec: only async-signal-safe calls.
// Failures are written to `report` as an errno value and end the child.
[[noreturn]] void ExecChild(const ChildOptions& options, const char* path, char* const* argv, char* const* envp, int out_fd,
                            int err_fd, int report, pid_t parent, int max_fd) {
  auto fail = [report](int err) {
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
  };
  if (options.new_process_group && ::setpgid(0, 0) != 0) Die(fail, errno);
  if (options.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Die(fail, errno);
    // The parent may have ended before the call above: then nobody would
    // send the signal.
    if (::getppid() != parent) ::_exit(127);
  }
  // Signals back to their defaults and none blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int in = ::open("/dev/null", O_RDONLY);
  if (in < 0) Die(fail, errno);
  if (::dup2(in, STDIN_FILENO) < 0) Die(fail, errno);
  if (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0) Die(fail, errno);
  if (err_fd >= 0 && ::dup2(err_fd, STDERR_FILENO) < 0) Die(fail, errno);
  // Only the standard handles reach the child, even descriptors that this
  // process inherited without close-on-exec; `report` closes on exec.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) {
      if (fd != report) ::close(fd);
    }
  }
  if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) Die(fail, errno);
  ::execve(path, argv, envp);
  fail(errno);
  ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ChildOptions& options) {
  // The child's environment: ours, less the removed and overridden names.
  std::vector<std::string> env;
  auto dropped = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& n : options.unset_env) {
      if (n == name) return true;
    }
    for (const auto& kv : options.set_env) {
      if (kv.first == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  for (const auto& kv : options.set_env) env.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  // A relative path names a program from here, wherever the child starts.
  std::string path = options.path;
  if (!path.empty() && path.find('/') == std::string::npos) {
    // A bare name is a program found through PATH, as a shell finds it.
    std::string dirs = LookupEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (size_t from = 0; from <= dirs.size();) {
      size_t end = dirs.find(':', from);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = end > from ? dirs.substr(from, end - from) : ".";
      std::string candidate = dir + "/" + options.path;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      from = end + 1;
    }
  }
  if (!options.dir.empty() && !path.empty() && path[0] != '/') path = WorkingDirectory() + "/" + path;
  std::vector<std::string> args;
  args.push_back(options.path);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  Pipe out, err, report;
  auto close_all = [&] {
    for (Pipe* p : {&out, &err, &report}) {
      CloseHandle(p->read);
      CloseHandle(p->write);
      p->read = p->write = kInvalidHandle;
    }
  };
  if (options.capture_stdout) {
    Result<Pipe> p = NewPipe();
    if (!p.ok()) return p.error();
    out = *p;
  }
  if (options.capture_stderr) {
    Result<Pipe> p = NewPipe();
    if (!p.ok()) {
      close_all();
      return p.error();
    }
    err = *p;
  }
  {
    Result<Pipe> p = NewPipe();
    if (!p.ok()) {
      close_all();
      return p.error();
    }
    report = *p;
  }
  int max_fd = static_cast<int>(::sysconf(_SC_OPEN_MAX));
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ExecChild(options, path.c_str(), argv.data(), envp.data(), out.write == kInvalidHandle ? -1 : Fd(out.write),
              err.write == kInvalidHandle ? -1 : Fd(err.write), Fd(report.write), parent, max_fd);
  }
  int fork_errno = errno;
  CloseHandle(out.write);
  CloseHandle(err.write);
  CloseHandle(report.write);
  out.write = err.write = report.write = kInvalidHandle;
  if (pid < 0) {
    close_all();
    return Error::New(Sprintf("start %s: fork: %s", options.path.c_str(), std::strerror(fork_errno)));
  }
  child->pid_ = pid;
  child->group_ = options.new_process_group;
  // Set the group from this side too, so that it exists before anyone
  // signals it (whichever of the two calls comes first wins; the other
  // may fail harmlessly).
  if (child->group_) ::setpgid(pid, pid);
  if (options.die_with_parent) child->registered_ = RegisterChild(child->group_ ? -pid : pid);
  // The exec report: end of file means the exec went through.
  int exec_errno = 0;
  size_t got = 0;
  while (got < sizeof exec_errno) {
    ssize_t n = ::read(Fd(report.read), reinterpret_cast<char*>(&exec_errno) + got, sizeof exec_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  CloseHandle(report.read);
  report.read = kInvalidHandle;
  child->stdout_read_ = out.read;
  child->stderr_read_ = err.read;
  if (got == sizeof exec_errno) {
    child->Wait(-1).error().Ignore();
    return Error::New(Sprintf("start %s: %s", options.path.c_str(), std::strerror(exec_errno)));
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    Kill().Ignore();
    Wait(-1).error().Ignore();
  }
  CloseHandle(stdout_read_);
  CloseHandle(stderr_read_);
}

Error ChildProcess::Reap() {
  int st = 0;
  const pid_t pid = static_cast<pid_t>(pid_);
  // The child has ended but is not reaped yet, so its id still names it
  // and its group: end what it left behind there.
  if (group_) ::kill(-pid, SIGKILL);
  if (registered_) {
    UnregisterChild(group_ ? -pid : pid);
    registered_ = false;
    // A termination request under way may have read the id already; the
    // process is about to end, so keep the id from being reused until then.
    if (g_terminating.load()) {
      for (;;) ::pause();
    }
  }
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return ErrnoError("wait", errno);
  }
  reaped_ = true;
  if (WIFEXITED(st)) {
    status_.exited = true;
    status_.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    status_.signal = WTERMSIG(st);
  }
  return Error();
}

Result<ExitStatus> ChildProcess::Wait(int timeout_ms) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    // Look without reaping: the id must stay reserved until the group is
    // dealt with.
    siginfo_t info {};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (timeout_ms < 0 ? 0 : WNOHANG));
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("wait", errno);
    }
    if (info.si_pid == static_cast<pid_t>(pid_)) {
      if (Error e = Reap(); !e.ok()) return e;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Error::New("timeout");
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

Error ChildProcess::Interrupt() {
  if (reaped_) return Error::New("process already finished");
  if (::kill(static_cast<pid_t>(pid_), SIGINT) != 0) return ErrnoError("kill", errno);
  return Error();
}

Error ChildProcess::Kill() {
  if (reaped_) return Error::New("process already finished");
  const pid_t pid = static_cast<pid_t>(pid_);
  if (group_ && ::kill(-pid, SIGKILL) == 0) return Error();
  if (::kill(pid, SIGKILL) != 0) return ErrnoError("kill", errno);
  return Error();
}

Result<std::uint64_t> ChildProcess::ResidentBytes() const {
  std::ifstream in(Sprintf("/proc/%lld/status", static_cast<long long>(pid_)));
  std::string line;
  while (std::getline(in, line)) {
    if (HasPrefix(line, "VmRSS:")) {
      unsigned long long kb = std::strtoull(line.c_str() + 6, nullptr, 10);
      return static_cast<std::uint64_t>(kb) * 1024;
    }
  }
  return Error::New("resident memory not available");
}

}  // namespace base::os
