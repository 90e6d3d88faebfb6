// The operating-system layer on Windows. Text crossing into the system
// (paths, arguments, environment) is converted between UTF-8 and UTF-16
// here; every other layer sees UTF-8 only.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define PSAPI_VERSION 2
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/mutex.h"
#include "base/os.h"
#include "base/strings.h"

namespace base::os {
namespace {

HANDLE H(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromHandle(HANDLE h) {
  return h == nullptr || h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<Handle>(h);
}

std::wstring Widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The reason for a system error code. Codes with a POSIX counterpart get
// the text the POSIX build reports, so that messages read the same on
// every system; others get the system's own text.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:
      return "Permission denied";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "Broken pipe";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return "Exec format error";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case WSAENOBUFS:
      return "Cannot allocate memory";
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return "Too many open files";
    case ERROR_OPERATION_ABORTED:
    case WSAEINTR:
      return "Interrupted system call";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENOTCONN:
      return "Transport endpoint is not connected";
    case WSAESHUTDOWN:
      return "Cannot send after transport endpoint shutdown";
    case WSAEINVAL:
      return "Invalid argument";
    case WSAHOST_NOT_FOUND:
      return "Name or service not known";
    default:
      break;
  }
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s;
  if (n > 0 && text != nullptr) {
    s = Narrow(std::wstring_view(text, n));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  if (s.empty()) s = Sprintf("system error %lu", static_cast<unsigned long>(code));
  return s;
}

// A connection the peer reset or aborted, or a pipe whose reader is gone,
// is of the kind callers end a session by, as on POSIX.
ErrorKind KindOf(DWORD code) {
  switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_NETNAME_DELETED:
      return ErrorKind::kReset;
    default:
      return ErrorKind::kOther;
  }
}

Error SystemError(const char* what, DWORD code) {
  return Error::New(KindOf(code), Sprintf("%s: %s", what, ErrorText(code).c_str()));
}
Error LastError(const char* what) { return SystemError(what, ::GetLastError()); }

// Whether `h` is a console (screen buffer or input).
bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

// Standard output and error carry the bytes written ("\n" stays "\n"), as
// on every other system and as the peers write them.
const bool g_binary_standard_streams = [] {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  return true;
}();

Handle StandardInput() { return FromHandle(::GetStdHandle(STD_INPUT_HANDLE)); }
Handle StandardOutput() { return FromHandle(::GetStdHandle(STD_OUTPUT_HANDLE)); }
Handle StandardError() { return FromHandle(::GetStdHandle(STD_ERROR_HANDLE)); }

Handle DuplicateHandle(Handle h) {
  HANDLE out = nullptr;
  if (h == kInvalidHandle ||
      !::DuplicateHandle(::GetCurrentProcess(), H(h), ::GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kInvalidHandle;
  }
  return FromHandle(out);
}

Error WriteAll(Handle h, std::string_view data) {
  if (h == kInvalidHandle) return Error::New("write: invalid handle");
  if (IsConsole(H(h))) {
    // A console shows UTF-16; bytes would be read in its code page.
    std::wstring w = Widen(data);
    std::wstring_view rest(w);
    while (!rest.empty()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 16 * 1024));
      if (!::WriteConsoleW(H(h), rest.data(), chunk, &n, nullptr)) return LastError("write");
      rest.remove_prefix(n);
    }
    return Error();
  }
  while (!data.empty()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    if (!::WriteFile(H(h), data.data(), chunk, &n, nullptr)) return LastError("write");
    data.remove_prefix(n);
  }
  return Error();
}

Result<size_t> Read(Handle h, char* buf, size_t max) {
  DWORD n = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(max, 1 << 30));
  if (!::ReadFile(H(h), buf, chunk, &n, nullptr)) {
    DWORD err = ::GetLastError();
    // The writer has gone: the end of the pipe.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
    return SystemError("read", err);
  }
  return static_cast<size_t>(n);
}

void CloseHandle(Handle h) {
  if (h != kInvalidHandle) ::CloseHandle(H(h));
}

std::optional<std::string> LookupEnv(std::string_view name) {
  std::wstring key = Widen(name);
  if (key.find(L'=') != std::wstring::npos || key.find(L'\0') != std::wstring::npos) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

Result<Pipe> NewPipe() {
  HANDLE r = nullptr, w = nullptr;
  // 64 KiB, as a pipe holds on Linux.
  if (!::CreatePipe(&r, &w, nullptr, 64 * 1024)) return LastError("pipe");
  return Pipe{FromHandle(r), FromHandle(w)};
}

namespace {

// Points the C runtime's descriptor `fd` and the process's standard handle
// `which` at a duplicate of `to`. The handle the descriptor held before is
// closed, as dup2 closes the descriptor it replaces.
Error Divert(int fd, DWORD which, Handle to) {
  std::fflush(fd == 1 ? stdout : stderr);
  Handle dup = DuplicateHandle(to);
  if (dup == kInvalidHandle) return LastError("dup2");
  int tmp = ::_open_osfhandle(static_cast<intptr_t>(dup), _O_BINARY);
  if (tmp < 0) {
    CloseHandle(dup);
    return Error::New("dup2: no descriptor for the handle");
  }
  if (::_dup2(tmp, fd) != 0) {
    ::_close(tmp);
    return Error::New("dup2: cannot replace the descriptor");
  }
  ::_close(tmp);
  ::_setmode(fd, _O_BINARY);
  if (!::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)))) return LastError("dup2");
  return Error();
}

}  // namespace

Error DivertStandardOutput(Handle to) { return Divert(1, STD_OUTPUT_HANDLE, to); }
Error DivertStandardError(Handle to) { return Divert(2, STD_ERROR_HANDLE, to); }

// Writes to a closed pipe or socket fail with an error on Windows anyway.
void IgnoreBrokenPipes() {}

// --- Interrupts -------------------------------------------------------------

namespace {

// The queue of capacity 1: a flag and an event the handler sets when the
// queue was empty.
HANDLE g_interrupt_event = nullptr;
std::atomic<bool> g_interrupt_queued{false};

// Runs on a task the system starts for each console control event.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // closing, log-off: default
  if (!g_interrupt_queued.exchange(true)) ::SetEvent(g_interrupt_event);
  return TRUE;
}

}  // namespace

Error CatchInterrupts() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    g_interrupt_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_interrupt_event == nullptr) {
      result = LastError("CreateEvent");
      return;
    }
    // A process started in a group of its own ignores Ctrl+C until it asks
    // for it.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) result = LastError("SetConsoleCtrlHandler");
  });
  return result;
}

void WaitForInterrupt() {
  while (g_interrupt_event == nullptr || ::WaitForSingleObject(g_interrupt_event, INFINITE) != WAIT_OBJECT_0) {
    // Without the event (CatchInterrupts failed) no interrupt ever comes.
    ::Sleep(INFINITE);
  }
  g_interrupt_queued.store(false);
}

// --- Termination requests ---------------------------------------------------

namespace {

// Children started with die_with_parent: the job (or process) handles the
// termination handler ends.
Mutex g_children_mu;
std::vector<HANDLE> g_children GUARDED_BY(g_children_mu);

// What a console program ended by Ctrl+C reports.
constexpr UINT kControlCExit = 0xC000013A;

// Whether requests are held (HoldTerminationRequests), and the first that
// came meanwhile: its console event, plus one (Ctrl+C is 0).
std::atomic<bool> g_holding{false};
std::atomic<DWORD> g_held{0};

// Ends the children, then this process.
[[noreturn]] void EndForTermination() {
  MutexLock lock(g_children_mu);
  for (HANDLE h : g_children) {
    if (!::TerminateJobObject(h, kControlCExit)) ::TerminateProcess(h, kControlCExit);
  }
  // The lock stays taken: nothing starts or forgets a child any more.
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
  for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI OnTerminationRequest(DWORD type) {
  if (g_holding.load()) {
    DWORD none = 0;
    g_held.compare_exchange_strong(none, type + 1);
    // Released meanwhile, the holder may have looked already: this one
    // ends the process then.
    if (g_holding.load()) {
      if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
      // The console closing, the session ending: the process ends as soon
      // as this returns, so this waits for the holder to end it (the
      // system ends it after a few seconds anyway).
      for (;;) ::Sleep(INFINITE);
    }
  }
  EndForTermination();
}

void RegisterChild(HANDLE h) {
  MutexLock lock(g_children_mu);
  g_children.push_back(h);
}

void UnregisterChild(HANDLE h) {
  MutexLock lock(g_children_mu);
  for (auto it = g_children.begin(); it != g_children.end(); ++it) {
    if (*it == h) {
      g_children.erase(it);
      return;
    }
  }
}

}  // namespace

Error CatchTerminationSignals() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    // A process that ignores Ctrl+C (started so) is not called for it, and
    // keeps ignoring it.
    if (!::SetConsoleCtrlHandler(OnTerminationRequest, TRUE)) result = LastError("SetConsoleCtrlHandler");
  });
  return result;
}

void HoldTerminationRequests() { g_holding.store(true); }

const char* HeldTerminationRequest() {
  const DWORD held = g_held.load();
  if (held == 0) return nullptr;
  return held - 1 == CTRL_C_EVENT || held - 1 == CTRL_BREAK_EVENT ? "an interrupt" : "the console's closing";
}

void ReleaseTerminationRequests() {
  g_holding.store(false);
  if (g_held.exchange(0) != 0) EndForTermination();
}

// --- Files --------------------------------------------------------------------

namespace {

// The reason for `code`, starting lower-case ("permission denied").
std::string Reason(DWORD code) { return LowerFirst(ErrorText(code)); }

// Opens `path` for reading; directories too (to tell them apart).
HANDLE OpenForReading(const std::string& path) {
  std::wstring w = Widen(path);
  if (w.empty() || w.find(L'\0') != std::wstring::npos) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_INVALID_DRIVE;
}

}  // namespace

namespace {

// The path of the file `h` is open on, as the system keeps it: links
// resolved, without the "\\?\" prefix ("\\?\UNC\" becomes "\\").
Result<std::string> FinalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return Error::New(Reason(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  std::wstring_view w = buf;
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Narrow(w.substr(8));
  if (w.rfind(L"\\\\?\\", 0) == 0) w.remove_prefix(4);
  return Narrow(w);
}

Result<std::string> ReadWhole(const std::string& path, std::size_t max_bytes, bool regular_only, const PathCheck* approve,
                              bool* missing, FileIdentity* identity) {
  if (missing != nullptr) *missing = false;
  HANDLE h = OpenForReading(path);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (missing != nullptr && Missing(err)) *missing = true;
    return Error::New(Reason(err));
  }
  auto fail = [h](std::string why) {
    ::CloseHandle(h);
    return Error::New(std::move(why));
  };
  const DWORD type = ::GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = type == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info);
  // Named pipes and devices (NUL, CON) are not regular files.
  if (regular_only && !disk) return fail("not a regular file");
  if (approve != nullptr) {
    // Where the file opened lies, asked of its handle: a link changed
    // meanwhile cannot send the read elsewhere.
    Result<std::string> real = FinalPath(h);
    if (!real.ok()) return fail(real.error().Text());
    if (Error e = (*approve)(*real); !e.ok()) {
      ::CloseHandle(h);
      return e;
    }
  }
  if (disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("is a directory");
  if (identity != nullptr && disk) {
    *identity = FileIdentity{info.dwVolumeSerialNumber,
                             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
  const std::string too_large = Sprintf("larger than %zu bytes", max_bytes);
  const std::uint64_t size = disk ? (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
  if (disk && size > max_bytes) return fail(too_large);
  std::string out;
  if (disk) out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
      return fail(Reason(err));
    }
    if (n == 0) break;
    if (out.size() + n > max_bytes) return fail(too_large);
    out.append(buf, n);
  }
  ::CloseHandle(h);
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
  HANDLE h = OpenForReading(path);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (missing != nullptr && Missing(err)) *missing = true;
    return Error::New(Reason(err));
  }
  Result<std::string> real = FinalPath(h);
  ::CloseHandle(h);
  return real;
}

Result<std::unique_ptr<StagedFile>> StagedFile::Write(const std::string& path, std::string_view bytes) {
  std::wstring w = Widen(path);
  if (w.empty() || w.find(L'\0') != std::wstring::npos) return Error::New(Reason(ERROR_FILE_NOT_FOUND));
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (!Missing(err)) return Error::New(Reason(err));
  } else {
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Error::New("is a symbolic link");
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error::New("is a directory");
    if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return Error::New(Reason(ERROR_ACCESS_DENIED));
  }
  const size_t slash = path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  std::string temp;
  std::wstring wtemp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temp = dir + TemporaryName(base, Sprintf("%lu.%u", ::GetCurrentProcessId(), counter++));
    wtemp = Widen(temp);
    h = ::CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return Error::New(Reason(::GetLastError()));
  }
  if (h == INVALID_HANDLE_VALUE) return Error::New(Reason(ERROR_FILE_EXISTS));
  auto fail = [&](DWORD err) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::DeleteFileW(wtemp.c_str());
    return Error::New(Reason(err));
  };
  for (size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) return fail(::GetLastError());
    done += n;
  }
  if (!::FlushFileBuffers(h)) return fail(::GetLastError());
  ::CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  return std::unique_ptr<StagedFile>(new StagedFile(path, std::move(temp)));
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::DeleteFileW(Widen(temp_).c_str());
}

Error StagedFile::Replace() {
  if (temp_.empty()) return Error::New(Reason(ERROR_FILE_NOT_FOUND));
  const std::wstring temp = Widen(temp_);
  temp_.clear();
  if (!::MoveFileExW(temp.c_str(), Widen(path_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Error::New(Reason(err));
  }
  return Error();
}

namespace {

// Whether the process `id` may still run: false when the system has no
// process of that id, or has one that has ended (an id is not given again
// while a handle keeps its process).
bool MayRun(std::int64_t id) {
  if (id <= 0 || id > 0xFFFFFFFFll) return true;
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (h == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return !ended;
}

// The owners a file of the user's has: the user, and the owner that the
// user's new files get (the token's default owner: the user, or the
// administrators' group for an elevated user); none when the system does
// not tell.
std::vector<std::vector<BYTE>> UsersOwners() {
  std::vector<std::vector<BYTE>> sids;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
  for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER) || size < sizeof(TOKEN_OWNER)) continue;
    std::vector<BYTE> info(size);
    if (!::GetTokenInformation(token, which, info.data(), size, &size)) continue;
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (!::IsValidSid(sid)) continue;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    sids.emplace_back(bytes, bytes + ::GetLengthSid(sid));
  }
  ::CloseHandle(token);
  return sids;
}

// Whether the file `path` has one of the owners `sids`.
bool OwnedBy(const std::wstring& path, std::vector<std::vector<BYTE>>& sids) {
  DWORD size = 0;
  ::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> sd(size);
  if (!::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, sd.data(), size, &size)) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted) || owner == nullptr) return false;
  if (!::IsValidSid(owner)) return false;
  for (std::vector<BYTE>& sid : sids) {
    if (::EqualSid(owner, sid.data())) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> RemoveStaleStagedFiles(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> removed;
  if (names.empty()) return removed;
  std::set<std::string_view> stems;
  for (const std::string& n : names) stems.insert(TemporaryStem(n));
  std::string prefix = dir.empty() ? std::string(".") : dir;
  if (prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  const std::wstring pattern = Widen(prefix + "*");
  if (pattern.find(L'\0') != std::wstring::npos) return removed;
  std::vector<std::pair<std::string, std::int64_t>> found;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return removed;
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    if ((data.dwFileAttributes & kNotAFile) != 0) continue;
    const std::string name = Narrow(data.cFileName);
    const std::optional<StagedName> staged = ParseStagedName(name);
    if (staged && stems.count(staged->stem)) found.emplace_back(name, staged->process);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  if (found.empty()) return removed;
  std::vector<std::vector<BYTE>> owners = UsersOwners();
  if (owners.empty()) return removed;
  for (const auto& [name, process] : found) {
    const std::wstring path = Widen(prefix + name);
    // Looked at again by name: a link or a directory put there since it
    // was listed is left.
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & kNotAFile) != 0) continue;
    if (!OwnedBy(path, owners) || MayRun(process)) continue;
    if (::DeleteFileW(path.c_str())) removed.push_back(name);
  }
  return removed;
}

Error CheckReplaceable(const std::string& path) {
  std::wstring w = Widen(path);
  if (w.empty() || w.find(L'\0') != std::wstring::npos) return Error::New(Reason(ERROR_FILE_NOT_FOUND));
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Error::New(Reason(::GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Error::New("is a symbolic link");
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error::New("not a regular file");
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return Error::New("the file is read-only");
  // The read-only attribute of a directory says nothing about its files;
  // whether one can be made there shows only when it is tried.
  return Error();
}

Result<FileIdentity> IdentifyFile(const std::string& path) {
  HANDLE h = OpenForReading(path);
  if (h == INVALID_HANDLE_VALUE) return LastError(("stat " + path).c_str());
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return SystemError(("stat " + path).c_str(), err);
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string WorkingDirectory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  if (n == 0 || n >= buf.size()) return std::string();
  buf.resize(n);
  return Narrow(buf);
}

// A canceller is a manual-reset event. Reads wait in the system's ReadFile
// (anonymous pipes have no other way to wait); Cancel aborts the reads in
// progress, found in this list.
namespace {

Mutex g_reads_mu;
std::vector<std::pair<const Canceller*, HANDLE>> g_reads GUARDED_BY(g_reads_mu);

// What is already waiting in the pipe `h` (at most `max` bytes), without
// blocking; 0 when nothing is, or at the end.
Result<size_t> ReadWaiting(HANDLE h, char* buf, size_t max) {
  DWORD avail = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return size_t{0};
  return Read(FromHandle(h), buf, std::min<size_t>(max, avail));
}

}  // namespace

Result<std::unique_ptr<Canceller>> Canceller::New() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return LastError("CreateEvent");
  return std::unique_ptr<Canceller>(new Canceller(FromHandle(event), kInvalidHandle));
}

Canceller::~Canceller() { CloseHandle(read_); }

void Canceller::Cancel() {
  if (cancelled_.exchange(true)) return;
  ::SetEvent(H(read_));
  // A read may be about to start (it saw no cancel yet): abort again until
  // every read of this canceller has returned.
  for (int round = 0;; ++round) {
    std::vector<HANDLE> reading;
    {
      MutexLock lock(g_reads_mu);
      for (const auto& [c, h] : g_reads) {
        if (c == this) reading.push_back(h);
      }
    }
    if (reading.empty()) return;
    for (HANDLE h : reading) ::CancelIoEx(h, nullptr);
    ::Sleep(round < 10 ? 0 : 1);
  }
}

bool Canceller::WaitFor(int timeout_ms) const {
  if (cancelled_.load()) return true;
  ::WaitForSingleObject(H(read_), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  return cancelled_.load();
}

Result<std::size_t> ReadUnlessCancelled(Handle h, const Canceller& c, char* buf, std::size_t max) {
  if (c.cancelled_.load()) return ReadWaiting(H(h), buf, max);
  {
    MutexLock lock(g_reads_mu);
    g_reads.emplace_back(&c, H(h));
  }
  auto forget = [&] {
    MutexLock lock(g_reads_mu);
    for (auto it = g_reads.begin(); it != g_reads.end(); ++it) {
      if (it->first == &c && it->second == H(h)) {
        g_reads.erase(it);
        return;
      }
    }
  };
  if (c.cancelled_.load()) {
    forget();
    return ReadWaiting(H(h), buf, max);
  }
  DWORD n = 0;
  BOOL ok = ::ReadFile(H(h), buf, static_cast<DWORD>(std::min<size_t>(max, 1 << 30)), &n, nullptr);
  DWORD err = ok ? 0 : ::GetLastError();
  forget();
  if (ok) return static_cast<size_t>(n);
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
  if (err == ERROR_OPERATION_ABORTED && c.cancelled_.load()) return ReadWaiting(H(h), buf, max);
  return SystemError("read", err);
}

bool IsTerminal(Handle h) { return h != kInvalidHandle && IsConsole(H(h)); }

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string Emulator() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::string();
  using VersionFn = const char* (*)();
  auto version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  if (version == nullptr) return std::string();
  const char* v = version();
  return std::string("Wine ") + (v != nullptr ? v : "");
}

[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
  // Like _exit: other tasks stop where they are and no library shutdown
  // code runs (it could wait for a lock a stopped task holds).
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::ExitProcess(static_cast<UINT>(status));
}

LocalTime Now() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  SYSTEMTIME utc, local;
  ::FileTimeToSystemTime(&ft, &utc);
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME local_ft;
  ::SystemTimeToFileTime(&local, &local_ft);
  auto ticks = [](const FILETIME& f) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  std::int64_t utc_ticks = ticks(ft);
  // Both in 100 ns units; the local one has lost the sub-millisecond part.
  std::int64_t offset_ms = (ticks(local_ft) - (utc_ticks - utc_ticks % 10000)) / 10000;
  LocalTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.microsecond = static_cast<int>((utc_ticks / 10) % 1000000);
  t.utc_offset_seconds = static_cast<int>((offset_ms + (offset_ms < 0 ? -500 : 500)) / 1000);
  return t;
}

// --- TCP --------------------------------------------------------------------

namespace {

Error StartWinsock() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    WSADATA data;
    int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) result = SystemError("WSAStartup", static_cast<DWORD>(rc));
  });
  return result;
}

SOCKET NewSocket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// A connected socket, blocking. Close shuts the socket down and cancels
// the reads and writes in progress (a read or write that starts after the
// shutdown fails at once); the socket itself is closed only by the
// destructor, so it cannot be reused while another task still uses it.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(SOCKET s) : s_(s) {}
  ~SocketStream() override { ::closesocket(s_); }

  Result<size_t> Read(char* buf, size_t max) override {
    if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
    int n = ::recv(s_, buf, static_cast<int>(std::min<size_t>(max, INT_MAX)), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
    if (n == 0) return size_t{0};
    return SystemError("read", static_cast<DWORD>(::WSAGetLastError()));
  }

  Error Write(std::string_view data) override {
    while (!data.empty()) {
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      int n = ::send(s_, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)), 0);
      if (n == SOCKET_ERROR) {
        DWORD err = static_cast<DWORD>(::WSAGetLastError());
        if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
        return SystemError("write", err);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  bool CanTryWrite() const override { return true; }

  // Writes only when the socket has room to take the bytes at once: the
  // system buffers a whole send once its buffer is not full.
  Result<size_t> TryWrite(std::string_view head, std::string_view tail) override {
    if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
    WSAPOLLFD p{};
    p.fd = s_;
    p.events = POLLWRNORM;
    int ready = ::WSAPoll(&p, 1, 0);
    if (ready == SOCKET_ERROR) return SystemError("write", static_cast<DWORD>(::WSAGetLastError()));
    if (ready == 0 || (p.revents & (POLLWRNORM | POLLERR | POLLHUP | POLLNVAL)) == 0) return size_t{0};
    WSABUF bufs[2] = {{static_cast<ULONG>(head.size()), const_cast<char*>(head.data())},
                      {static_cast<ULONG>(tail.size()), const_cast<char*>(tail.data())}};
    DWORD sent = 0;
    if (::WSASend(s_, bufs, tail.empty() ? 1 : 2, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
      DWORD err = static_cast<DWORD>(::WSAGetLastError());
      if (err == WSAEWOULDBLOCK) return size_t{0};
      if (closed_.load()) return Error::New(ErrorKind::kClosed, "use of closed network connection");
      return SystemError("write", err);
    }
    return static_cast<size_t>(sent);
  }

  Error Close() override {
    if (!closed_.exchange(true)) {
      ::shutdown(s_, SD_BOTH);
      ::CancelIoEx(reinterpret_cast<HANDLE>(s_), nullptr);
    }
    return Error();
  }

 private:
  SOCKET s_;
  std::atomic<bool> closed_{false};
};

void SetNoDelay(SOCKET s) {
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void SetKeepAlive(SOCKET s, int period_seconds) {
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
  tcp_keepalive ka{};
  ka.onoff = 1;
  ka.keepalivetime = static_cast<ULONG>(period_seconds) * 1000;
  ka.keepaliveinterval = static_cast<ULONG>(period_seconds) * 1000;
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view ip, int port) {
  std::string address = Sprintf("%.*s:%d", static_cast<int>(ip.size()), ip.data(), port);
  if (port < 0 || port > 65535) {
    return Error::New(Sprintf("listen tcp %s: invalid port", address.c_str()));
  }
  if (Error e = StartWinsock(); !e.ok()) return e;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  std::string ip_text(ip);
  if (::inet_pton(AF_INET, ip_text.c_str(), &sa.sin_addr) != 1) {
    return Error::New(Sprintf("listen tcp %s: invalid address", address.c_str()));
  }
  SOCKET s = NewSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return SystemError("socket", static_cast<DWORD>(::WSAGetLastError()));
  // No other socket may take the port over while this one listens.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  auto fail = [&](const char* step) {
    DWORD err = static_cast<DWORD>(::WSAGetLastError());
    ::closesocket(s);
    return Error::New(Sprintf("listen tcp %s: %s: %s", address.c_str(), step, ErrorText(err).c_str()));
  };
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  if (::listen(s, SOMAXCONN) != 0) return fail("listen");
  // Accept waits for this event, which connections and Close set.
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return fail("listen");
  if (::WSAEventSelect(s, event, FD_ACCEPT) != 0) {
    ::CloseHandle(event);
    return fail("listen");
  }
  int len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  int bound = ntohs(sa.sin_port);
  std::string bound_address = Sprintf("%s:%d", ip_text.c_str(), bound);
  std::unique_ptr<TcpListener> listener(new TcpListener(static_cast<Handle>(s), bound_address, bound));
  listener->wake_ = FromHandle(event);
  return listener;
}

TcpListener::~TcpListener() {
  Close();
  ::closesocket(static_cast<SOCKET>(handle_));
  CloseHandle(wake_);
}

Result<std::unique_ptr<Stream>> TcpListener::Accept() {
  SOCKET ls = static_cast<SOCKET>(handle_);
  for (;;) {
    if (closed_.load()) break;
    SOCKET s = ::accept(ls, nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // The connection inherits the listener's event selection and
      // non-blocking mode: back to a plain blocking socket.
      ::WSAEventSelect(s, nullptr, 0);
      u_long blocking = 0;
      ::ioctlsocket(s, FIONBIO, &blocking);
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      SetNoDelay(s);
      SetKeepAlive(s, 15);
      return std::unique_ptr<Stream>(new SocketStream(s));
    }
    int err = ::WSAGetLastError();
    if (closed_.load()) break;
    if (err == WSAEWOULDBLOCK) {
      ::WaitForSingleObject(H(wake_), INFINITE);
      continue;
    }
    if (err == WSAEINTR || err == WSAECONNRESET || err == WSAECONNABORTED) continue;
    return Error::New(Sprintf("accept tcp %s: %s", address_.c_str(), ErrorText(static_cast<DWORD>(err)).c_str()));
  }
  return Error::New(ErrorKind::kClosed, Sprintf("accept tcp %s: use of closed network connection", address_.c_str()));
}

void TcpListener::Close() {
  if (!closed_.exchange(true)) ::SetEvent(H(wake_));
}

Result<std::unique_ptr<Stream>> ConnectTcp(std::string_view host, int port) {
  if (Error e = StartWinsock(); !e.ok()) return e;
  std::string h(host);
  std::string p = Sprintf("%d", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &res);
  if (rc != 0) {
    return Error::New(Sprintf("dial tcp %s:%d: %s", h.c_str(), port, ErrorText(static_cast<DWORD>(rc)).c_str()));
  }
  Error last = Error::New(Sprintf("dial tcp %s:%d: no address", h.c_str(), port));
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    SOCKET s = NewSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = SystemError("socket", static_cast<DWORD>(::WSAGetLastError()));
      continue;
    }
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
      ::freeaddrinfo(res);
      SetNoDelay(s);
      return std::unique_ptr<Stream>(new SocketStream(s));
    }
    DWORD err = static_cast<DWORD>(::WSAGetLastError());
    last = Error::New(Sprintf("dial tcp %s:%d: connect: %s", h.c_str(), port, ErrorText(err).c_str()));
    ::closesocket(s);
  }
  ::freeaddrinfo(res);
  return last;
}

// --- Child processes ----------------------------------------------------------

namespace {

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The child's environment block: ours, less the removed and overridden
// names (compared without regard to case, as Windows does), plus the new
// values.
std::wstring EnvironmentBlock(const ChildOptions& options) {
  std::vector<std::wstring> drop;
  for (const auto& n : options.unset_env) drop.push_back(Widen(n));
  for (const auto& kv : options.set_env) drop.push_back(Widen(kv.first));
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  if (env != nullptr) {
    for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      // Names such as "=C:" start with '='.
      size_t eq = entry.find(L'=', 1);
      std::wstring_view name = entry.substr(0, eq);
      bool dropped = false;
      for (const auto& d : drop) dropped = dropped || SameName(name, d);
      if (!dropped) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& kv : options.set_env) {
    block.append(Widen(kv.first)).append(L"=").append(Widen(kv.second)).push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable duplicate of `h` for a child's standard handle.
HANDLE Inheritable(HANDLE h) {
  HANDLE out = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return out;
}

// Inheritable handles exist only while a child starts; one start at a time
// keeps each child to its own.
Mutex g_start_mu;

// Exit code of a child this process terminated.
constexpr UINT kKilledExitCode = 1;
constexpr int kKillSignal = 9;

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ChildOptions& options) {
  std::wstring app = Widen(options.path);
  std::wstring line;
  // The program name: quoted as a whole, without escapes.
  if (app.find_first_of(L" \t") != std::wstring::npos || app.empty()) {
    line += L'"' + app + L'"';
  } else {
    line += app;
  }
  for (const auto& a : options.args) {
    line += L' ';
    AppendQuoted(line, Widen(a));
  }
  std::wstring env = EnvironmentBlock(options);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  Pipe out, err;
  auto close_pipes = [&] {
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
      close_pipes();
      return p.error();
    }
    err = *p;
  }

  MutexLock lock(g_start_mu);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE std_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr);
  HANDLE std_out = Inheritable(options.capture_stdout ? H(out.write) : ::GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE std_err = Inheritable(options.capture_stderr ? H(err.write) : ::GetStdHandle(STD_ERROR_HANDLE));
  CloseHandle(out.write);
  CloseHandle(err.write);
  out.write = err.write = kInvalidHandle;

  // Only the three standard handles reach the child.
  HANDLE list[3];
  DWORD count = 0;
  for (HANDLE h : {std_in, std_out, std_err}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) list[count++] = h;
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) != 0;
  if (have_attrs && count > 0) {
    have_attrs = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                             count * sizeof(HANDLE), nullptr, nullptr) != 0;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_in == INVALID_HANDLE_VALUE ? nullptr : std_in;
  si.StartupInfo.hStdOutput = std_out;
  si.StartupInfo.hStdError = std_err;
  si.lpAttributeList = have_attrs ? attrs : nullptr;
  PROCESS_INFORMATION pi{};
  // A process group of its own, so that Interrupt can reach the child alone.
  // A job holds the child and what it starts, when they must end together
  // (the process group) or with this process (killed when the job's last
  // handle, this process's, closes). The child starts suspended until it
  // is in the job.
  HANDLE job = nullptr;
  if (options.new_process_group || options.die_with_parent) {
    job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
      DWORD e = ::GetLastError();
      if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
      for (HANDLE h : {std_in, std_out, std_err}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
      }
      close_pipes();
      return Error::New(Sprintf("start %s: job: %s", options.path.c_str(), ErrorText(e).c_str()));
    }
    if (options.die_with_parent) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (job != nullptr ? CREATE_SUSPENDED : 0) |
                (have_attrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
  std::wstring dir = Widen(options.dir);
  // An internal error is the system's own failure, not the program's:
  // Wine gives it now and then for a start on a busy machine, and a second
  // try starts the program.
  BOOL ok = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) ::Sleep(25u << attempt);
    ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                          dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    start_error = ok ? 0 : ::GetLastError();
    if (ok || start_error != ERROR_INTERNAL_ERROR) break;
  }
  if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
  for (HANDLE h : {std_in, std_out, std_err}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!ok) {
    if (job != nullptr) ::CloseHandle(job);
    close_pipes();
    return Error::New(Sprintf("start %s: %s", options.path.c_str(), ErrorText(start_error).c_str()));
  }
  if (job != nullptr) {
    if (!::AssignProcessToJobObject(job, pi.hProcess)) {
      DWORD e = ::GetLastError();
      ::TerminateProcess(pi.hProcess, kKilledExitCode);
      ::WaitForSingleObject(pi.hProcess, INFINITE);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      ::CloseHandle(job);
      close_pipes();
      return Error::New(Sprintf("start %s: job: %s", options.path.c_str(), ErrorText(e).c_str()));
    }
    ::ResumeThread(pi.hThread);
  }
  ::CloseHandle(pi.hThread);
  child->pid_ = pi.dwProcessId;
  child->process_ = FromHandle(pi.hProcess);
  child->job_ = FromHandle(job);
  child->group_ = options.new_process_group;
  if (options.die_with_parent) {
    RegisterChild(job != nullptr ? job : pi.hProcess);
    child->registered_ = true;
  }
  child->stdout_read_ = out.read;
  child->stderr_read_ = err.read;
  return child;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && process_ != kInvalidHandle) {
    Kill().Ignore();
    Wait(-1).error().Ignore();
  }
  if (registered_) UnregisterChild(H(job_ != kInvalidHandle ? job_ : process_));
  // Closing the last handle of a die_with_parent job ends what is left in it.
  CloseHandle(job_);
  CloseHandle(process_);
  CloseHandle(stdout_read_);
  CloseHandle(stderr_read_);
}

Error ChildProcess::Reap() {
  DWORD code = 0;
  if (!::GetExitCodeProcess(H(process_), &code)) return LastError("wait");
  // The child has ended: end what it left behind in its group.
  if (group_) ::TerminateJobObject(H(job_), kKilledExitCode);
  reaped_ = true;
  if (killed_ && code == kKilledExitCode) {
    // Reported as the POSIX build reports a killed child.
    status_.signal = kKillSignal;
  } else {
    status_.exited = true;
    status_.code = static_cast<int>(code);
  }
  return Error();
}

Result<ExitStatus> ChildProcess::Wait(int timeout_ms) {
  if (reaped_) return status_;
  DWORD r = ::WaitForSingleObject(H(process_), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  if (r == WAIT_TIMEOUT) return Error::New("timeout");
  if (r != WAIT_OBJECT_0) return LastError("wait");
  if (Error e = Reap(); !e.ok()) return e;
  return status_;
}

Error ChildProcess::Interrupt() {
  if (reaped_) return Error::New("process already finished");
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_))) return LastError("kill");
  return Error();
}

Error ChildProcess::Kill() {
  if (reaped_) return Error::New("process already finished");
  if (group_) {
    killed_ = killed_ || ::WaitForSingleObject(H(process_), 0) != WAIT_OBJECT_0;
    if (::TerminateJobObject(H(job_), kKilledExitCode)) return Error();
  }
  if (::WaitForSingleObject(H(process_), 0) == WAIT_OBJECT_0) return Error();  // ended by itself
  killed_ = true;
  if (!::TerminateProcess(H(process_), kKilledExitCode)) {
    DWORD err = ::GetLastError();
    // Access is denied to a process that is already ending.
    if (::WaitForSingleObject(H(process_), 0) == WAIT_OBJECT_0) return Error();
    return SystemError("kill", err);
  }
  return Error();
}

Result<std::uint64_t> ChildProcess::ResidentBytes() const {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!::GetProcessMemoryInfo(H(process_), &pmc, sizeof pmc)) return Error::New("resident memory not available");
  return static_cast<std::uint64_t>(pmc.WorkingSetSize);
}

// --- Program start ----------------------------------------------------------

const char kExecutableSuffix[] = ".exe";

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wargv[i]));
  ::LocalFree(wargv);
  return args;
}

}  // namespace base::os
