#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/os.h"
#include "base/strings.h"

extern char** environ;

namespace base::os {
namespace {

Error ErrnoError(const char* what, int err) {
  return Error::New(Sprintf("%s: %s", what, std::strerror(err)));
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

Error Divert(int target, Handle to) {
  std::fflush(target == STDOUT_FILENO ? stdout : stderr);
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

[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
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
      if (closed_.load()) return Error::New("use of closed network connection");
      ssize_t n = ::recv(fd_, buf, max, 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        if (closed_.load()) return Error::New("use of closed network connection");
        return size_t{0};
      }
      if (errno == EINTR) continue;
      if (closed_.load()) return Error::New("use of closed network connection");
      return ErrnoError("read", errno);
    }
  }

  Error Write(std::string_view data) override {
    while (!data.empty()) {
      if (closed_.load()) return Error::New("use of closed network connection");
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (closed_.load()) return Error::New("use of closed network connection");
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
      if (closed_.load()) return Error::New("use of closed network connection");
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
      if (closed_.load()) return Error::New("use of closed network connection");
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
  return Error::New(Sprintf("accept tcp %s: use of closed network connection", address_.c_str()));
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

  std::vector<std::string> args;
  args.push_back(options.path);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  Pipe out, err;
  auto close_all = [&] {
    CloseHandle(out.read);
    CloseHandle(out.write);
    CloseHandle(err.read);
    CloseHandle(err.write);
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.capture_stdout) posix_spawn_file_actions_adddup2(&actions, Fd(out.write), STDOUT_FILENO);
  if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, Fd(err.write), STDERR_FILENO);
  // Only the standard handles reach the child, even descriptors that this
  // process inherited without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, options.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  CloseHandle(out.write);
  CloseHandle(err.write);
  out.write = err.write = kInvalidHandle;
  if (rc != 0) {
    close_all();
    return Error::New(Sprintf("start %s: %s", options.path.c_str(), std::strerror(rc)));
  }
  child->pid_ = pid;
  child->stdout_read_ = out.read;
  child->stderr_read_ = err.read;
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

Result<ExitStatus> ChildProcess::Wait(int timeout_ms) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &st, timeout_ms < 0 ? 0 : WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("wait", errno);
    }
    if (r == static_cast<pid_t>(pid_)) {
      reaped_ = true;
      if (WIFEXITED(st)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(st);
      } else if (WIFSIGNALED(st)) {
        status_.signal = WTERMSIG(st);
      }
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
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return ErrnoError("kill", errno);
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
