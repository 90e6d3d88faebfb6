// The operating-system layer's files, process groups and cancellable reads.
#include "base/os.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class OsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("os-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(OsTest, ReadFileGivesTheReason) {
  std::ofstream(Path("plain")) << "some\0text";
  std::ofstream(Path("sparse"));
  fs::resize_file(Path("sparse"), 1 << 20);
#ifdef _WIN32
  const std::string device = "NUL";  // a device, not a file: reading it would give nothing
#else
  ::mkfifo(Path("fifo").c_str(), 0644);
  const std::string device = Path("fifo");  // without a writer, reading it would wait
#endif
  fs::create_directory(Path("dir"));
  struct Case {
    std::string path;
    bool regular_only;
    const char* error;  // nullptr: read
    bool missing;
  } cases[] = {
      {Path("plain"), true, nullptr, false},
      {Path("gone"), true, "no such file or directory", true},
      {Path("dir"), false, "is a directory", false},
      {device, true, "not a regular file", false},  // checked before reading
      {Path("sparse"), true, "larger than 1000 bytes", false},
  };
  for (const auto& c : cases) {
    bool missing = !c.missing;
    base::os::FileIdentity identity;
    auto got = base::os::ReadFile(c.path, 1000, c.regular_only, &missing, &identity);
    if (got.ok()) {
      EXPECT_EQ(identity, *base::os::IdentifyFile(c.path)) << c.path;
    }
    EXPECT_EQ(missing, c.missing) << c.path;
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().Text();
      EXPECT_EQ(*got, "some");
    } else {
      ASSERT_FALSE(got.ok()) << c.path;
      EXPECT_EQ(got.error().Text(), c.error) << c.path;
    }
  }
}

// A read where the caller approves the real path first: what it is told,
// its refusal as the read's error, and files that are not there.
TEST_F(OsTest, ReadFileCheckedAsksWhereTheFileLies) {
  std::ofstream(Path("plain")) << "inside";
  fs::create_directory(Path("sub"));
  std::ofstream(Path("sub/f")) << "deeper";
  auto real_dir = base::os::RealPath(dir_.string());
  ASSERT_TRUE(real_dir.ok()) << real_dir.error().Text();
  const fs::path real = *real_dir;
  EXPECT_EQ(*base::os::RealPath((dir_ / "sub" / ".." / "plain").string()), (real / "plain").string());
  bool missing = false;
  EXPECT_FALSE(base::os::RealPath(Path("gone"), &missing).ok());
  EXPECT_TRUE(missing);

  std::vector<std::string> asked;
  const base::os::PathCheck accept = [&](const std::string& p) {
    asked.push_back(p);
    return base::Error();
  };
  const base::os::PathCheck refuse = [&](const std::string& p) {
    asked.push_back(p);
    return base::Error::New("refused");
  };
  EXPECT_EQ(*base::os::ReadFileChecked(Path("plain"), 100, true, accept), "inside");
  auto refused = base::os::ReadFileChecked(Path("plain"), 100, true, refuse, &missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "refused");
  EXPECT_FALSE(missing);
  EXPECT_EQ(asked, std::vector<std::string>(2, (real / "plain").string()));
  asked.clear();
  auto gone = base::os::ReadFileChecked(Path("gone"), 100, true, accept, &missing);
  EXPECT_EQ(gone.error().Text(), "no such file or directory");
  EXPECT_TRUE(missing);
  EXPECT_TRUE(asked.empty());
  auto large = base::os::ReadFileChecked(Path("plain"), 3, true, accept);
  EXPECT_EQ(large.error().Text(), "larger than 3 bytes");

  // Through links: the real path is the target's; a dangling link is missing.
  std::error_code ec;
  fs::create_symlink(fs::path("sub") / "f", Path("link"), ec);
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  fs::create_symlink("nowhere", Path("dangling"), ec);
  ASSERT_FALSE(ec);
  asked.clear();
  EXPECT_EQ(*base::os::ReadFileChecked(Path("link"), 100, true, accept), "deeper");
  EXPECT_EQ(asked, std::vector<std::string>{(real / "sub" / "f").string()});
  EXPECT_EQ(*base::os::RealPath(Path("link")), (real / "sub" / "f").string());
  EXPECT_FALSE(base::os::ReadFileChecked(Path("dangling"), 100, true, accept, &missing).ok());
  EXPECT_TRUE(missing);
#ifndef _WIN32
  // A named pipe refused is not even opened: the read returns at once.
  ::mkfifo(Path("fifo").c_str(), 0644);
  fs::create_symlink(Path("fifo"), Path("to-fifo"));
  EXPECT_EQ(base::os::ReadFileChecked(Path("to-fifo"), 100, false, refuse).error().Text(), "refused");
#endif
}

// Replacing a file: the bytes and permission bits after, nothing left
// beside it, and the refusals that leave the old file as it was.
TEST_F(OsTest, WriteFileAtomicallyReplacesOrRefuses) {
  std::ofstream(Path("kept")) << "old";
  fs::permissions(Path("kept"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(base::os::WriteFileAtomically(Path("kept"), "new\nbytes").ok());
  ASSERT_TRUE(base::os::WriteFileAtomically(Path("made"), "").ok());
  EXPECT_EQ(*base::os::ReadFile(Path("kept"), 100, true), "new\nbytes");
  EXPECT_EQ(*base::os::ReadFile(Path("made"), 100, true), "");
#ifndef _WIN32
  EXPECT_EQ(fs::status(Path("kept")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

  std::ofstream(Path("readonly")) << "old";
  fs::permissions(Path("readonly"), fs::perms::owner_read);
  fs::create_directory(Path("dir"));
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {Path("readonly"), "permission denied"},  // even for a user the system lets write anything
      {Path("dir"), "is a directory"},
      {Path("no/such/dir/file"), "no such file or directory"},
      {"", "no such file or directory"},
  };
  for (const auto& c : cases) {
    base::Error err = base::os::WriteFileAtomically(c.path, "new");
    EXPECT_EQ(err.Text(), c.error) << c.path;
  }
  EXPECT_EQ(*base::os::ReadFile(Path("readonly"), 100, true), "old");
  std::error_code ec;
  fs::create_symlink(Path("kept"), Path("link"), ec);
  if (!ec) {
    EXPECT_EQ(base::os::WriteFileAtomically(Path("link"), "new").Text(), "is a symbolic link");
    EXPECT_EQ(*base::os::ReadFile(Path("kept"), 100, true), "new\nbytes");
  }
#ifndef _WIN32
  // The longest name a file may have still leaves room for the new file's.
  const std::string longest = Path("") + std::string(255, 'n');
  ASSERT_TRUE(base::os::WriteFileAtomically(longest, "old").ok());
  ASSERT_TRUE(base::os::WriteFileAtomically(longest, "new").ok());
  EXPECT_EQ(*base::os::ReadFile(longest, 100, true), "new");
  fs::remove(longest);
#endif
  fs::permissions(Path("readonly"), fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {"dir", "kept", "made", "readonly"};
  if (!ec) want.insert(want.begin() + 2, "link");
  EXPECT_EQ(names, want);  // no temporary file stays behind
}

#ifndef _WIN32
// What a writer that checks every file before it writes any is told: the
// refusals of WriteFileAtomically, and a directory nobody may write even
// for a user the system lets write it.
TEST_F(OsTest, CheckReplaceableTellsWhy) {
  for (const char* name : {"fine", "readonly", "ro/file"}) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << "x";
  }
  fs::permissions(Path("readonly"), fs::perms::owner_read);
  fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink(Path("fine"), Path("link"));
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"fine", ""},
      {"readonly", "the file is read-only"},
      {"ro/file", "its directory is read-only"},
      {"link", "is a symbolic link"},
      {"ro", "not a regular file"},
      {"missing", "no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::os::CheckReplaceable(Path(c.name)).Text(), c.error) << c.name;
  fs::permissions(Path("ro"), fs::perms::owner_all);
}

#if defined(__linux__)
// Marks that even the superuser's rename cannot pass: told before anything
// is written.
TEST_F(OsTest, CheckReplaceableTellsImmutableFiles) {
  auto mark = [](const std::string& path, int flag, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  fs::create_directories(Path("d"));
  for (const char* name : {"file", "d/file"}) std::ofstream(Path(name)) << "x";
  struct Case {
    const char* marked;
    int flag;
    const char* name;
    const char* error;
  } cases[] = {
      {"file", FS_IMMUTABLE_FL, "file", "the file is immutable or append-only"},
      {"file", FS_APPEND_FL, "file", "the file is immutable or append-only"},
      {"d", FS_APPEND_FL, "d/file", "its directory is immutable or append-only"},
  };
  for (const Case& c : cases) {
    if (!mark(Path(c.marked), c.flag, true)) GTEST_SKIP() << "this user or file system cannot mark files";
    EXPECT_EQ(base::os::CheckReplaceable(Path(c.name)).Text(), c.error) << c.marked;
    EXPECT_TRUE(mark(Path(c.marked), c.flag, false));
    EXPECT_EQ(base::os::CheckReplaceable(Path(c.name)).Text(), "") << c.marked;
  }
}
#endif
#endif

// The two steps apart: a staged file is a new file beside the old one
// until it takes the name; one that never does is removed with it.
TEST_F(OsTest, StagedFilesTakeTheNameOrGo) {
  std::ofstream(Path("a")) << "old a";
  std::ofstream(Path("b")) << "old b";
  auto a = base::os::StagedFile::Write(Path("a"), "new a");
  auto b = base::os::StagedFile::Write(Path("b"), "new b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(fs::path((*a)->temporary_path()).parent_path(), dir_);
  EXPECT_EQ(*base::os::ReadFile((*a)->temporary_path(), 100, true), "new a");
  EXPECT_EQ(*base::os::ReadFile(Path("a"), 100, true), "old a");  // not yet
  ASSERT_TRUE((*a)->Replace().ok());
  EXPECT_TRUE((*a)->temporary_path().empty());
  EXPECT_FALSE((*a)->Replace().ok());  // once
  b->reset();
  EXPECT_EQ(*base::os::ReadFile(Path("a"), 100, true), "new a");
  EXPECT_EQ(*base::os::ReadFile(Path("b"), 100, true), "old b");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// A temporary file's name fits where its file's does: a long name is cut,
// never inside a character.
TEST(TemporaryName, StaysWithinTheLongestName) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"main.tf", ".main.tf.7.1.tmp"},
      {std::string(128, 'n'), "." + std::string(128, 'n') + ".7.1.tmp"},
      {std::string(255, 'n'), "." + std::string(128, 'n') + ".7.1.tmp"},
      {std::string(127, 'n') + e_acute + "x", "." + std::string(127, 'n') + ".7.1.tmp"},  // not half of it
      {std::string(126, 'n') + e_acute + "x", "." + std::string(126, 'n') + e_acute + ".7.1.tmp"},
      {std::string(200, '\x80'), "." + std::string(128, '\x80') + ".7.1.tmp"},  // no character starts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::os::TemporaryName(c.name, "7.1"), c.want) << c.name;
    EXPECT_LE(base::os::TemporaryName(c.name, "4294967295.4294967295").size(), 255u);
  }
}

// The names of staged files read back: only those Write gives.
TEST(ParseStagedName, ReadsOnlyWhatWriteGives) {
  struct Case {
    std::string name;
    bool staged;
    std::string stem = "";
    std::int64_t process = 0;
  } cases[] = {
      {base::os::TemporaryName("main.tf", "4242.7"), true, "main.tf", 4242},
      {".main.tf.1.0.tmp", true, "main.tf", 1},
      {".a.b.c.4294967295.4294967295.tmp", true, "a.b.c", 4294967295},
      {base::os::TemporaryName(std::string(200, 'n'), "9.0"), true, std::string(128, 'n'), 9},
      {base::os::TemporaryName(".hidden.tf", "9.0"), true, ".hidden.tf", 9},
      {".main.tf.0.1.tmp", false},            // no process 0
      {".main.tf.042.1.tmp", false},          // a leading zero
      {".main.tf.42.01.tmp", false},
      {".main.tf.4294967296.1.tmp", false},   // past 32 bits
      {".main.tf.42.4294967296.tmp", false},
      {".main.tf.99999999999.1.tmp", false},
      {".main.tf.-4.1.tmp", false},
      {".main.tf.+4.1.tmp", false},
      {".main.tf.4.1.TMP", false},
      {".main.tf.4.1.tmp~", false},
      {".main.tf.4.tmp", false},              // one number
      {".main.tf..1.tmp", false},
      {"main.tf.4.1.tmp", false},             // no leading dot
      {"..4.1.tmp", false},                   // no stem
      {".4.1.tmp", false},
      {".tmp", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::optional<base::os::StagedName> got = base::os::ParseStagedName(c.name);
    ASSERT_EQ(got.has_value(), c.staged) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->stem, c.stem) << c.name;
    EXPECT_EQ(got->process, c.process) << c.name;
  }
}

// The id of a process that has ended.
std::int64_t EndedProcess() {
  base::os::ChildOptions o;
  o.path = base::os::ExecutablePath();
  o.args = {"--gtest_filter=-*"};
  auto child = base::os::ChildProcess::Start(o);
  EXPECT_TRUE(child.ok()) << child.error().Text();
  if (!child.ok()) return -1;
  const std::int64_t id = (*child)->id();
  EXPECT_TRUE((*child)->Wait(60000).ok());
  return id;
}

// What a killed writer left beside a file is removed for that file, and
// nothing else: not a running process's (this one's), nor another file's,
// nor a directory or a link of that name.
TEST_F(OsTest, RemoveStaleStagedFilesRemovesOnlyWhatEndedWritersLeft) {
  const std::int64_t ended = EndedProcess();
  ASSERT_GT(ended, 0);
  const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());
  const std::string long_name = std::string(150, 'n') + ".tf";
  for (const std::string name : {"a.tf", "b.tf", "c.tf", long_name.c_str()}) std::ofstream(Path(name.c_str())) << "x";
  const std::vector<std::string> gone = {
      ".a.tf." + dead + ".0.tmp",
      ".a.tf." + dead + ".17.tmp",
      base::os::TemporaryName(long_name, dead + ".3"),
  };
  const std::vector<std::string> kept = {
      ".a.tf." + alive + ".0.tmp",      // its process runs
      ".c.tf." + dead + ".0.tmp",       // c.tf is not named
      ".a.tf." + dead + ".1.tmp.keep",  // not the name Write gives
      ".a.tf." + dead + ".01.tmp",
      ".a.tfx." + dead + ".0.tmp",
  };
  for (const std::string& n : gone) std::ofstream(Path(n.c_str())) << "left";
  for (const std::string& n : kept) std::ofstream(Path(n.c_str())) << "mine";
  const std::string dir_named = ".b.tf." + dead + ".0.tmp";
  fs::create_directory(Path(dir_named.c_str()));
  std::string link_named;
#ifndef _WIN32
  link_named = ".b.tf." + dead + ".1.tmp";
  fs::create_symlink(Path("c.tf"), Path(link_named.c_str()));
#endif
  std::vector<std::string> removed =
      base::os::RemoveStaleStagedFiles(dir_.string(), {"a.tf", "b.tf", "missing.tf", long_name});
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> want = gone;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const std::string& n : gone) EXPECT_FALSE(fs::exists(Path(n.c_str()))) << n;
  for (const std::string& n : kept) EXPECT_TRUE(fs::exists(Path(n.c_str()))) << n;
  EXPECT_TRUE(fs::is_directory(Path(dir_named.c_str())));
  if (!link_named.empty()) {
    EXPECT_TRUE(fs::is_symlink(Path(link_named.c_str())));
  }
  EXPECT_TRUE(base::os::RemoveStaleStagedFiles(Path("missing-dir"), {"a.tf"}).empty());
  EXPECT_TRUE(base::os::RemoveStaleStagedFiles(dir_.string(), {}).empty());
}

#ifndef _WIN32
// Another user's file of that name is left, even to the superuser.
TEST_F(OsTest, RemoveStaleStagedFilesLeavesOtherUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give a file to another user";
  const std::int64_t ended = EndedProcess();
  ASSERT_GT(ended, 0);
  std::ofstream(Path("a.tf")) << "x";
  const std::string theirs = ".a.tf." + std::to_string(ended) + ".0.tmp";
  std::ofstream(Path(theirs.c_str())) << "theirs";
  ASSERT_EQ(::chown(Path(theirs.c_str()).c_str(), 65534, 65534), 0);
  EXPECT_TRUE(base::os::RemoveStaleStagedFiles(dir_.string(), {"a.tf"}).empty());
  EXPECT_TRUE(fs::exists(Path(theirs.c_str())));
}

// A termination request while requests are held ends nothing: it is told,
// and ends the process (by its signal) only once they are released; a
// release without one returns.
TEST(TerminationRequests, HeldUntilReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int sig;
    const char* told;
  } cases[] = {{SIGINT, "an interrupt"}, {SIGTERM, "a termination request"}, {SIGHUP, "a hang-up"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (!base::os::CatchTerminationSignals().ok()) ::_exit(3);
          base::os::HoldTerminationRequests();
          if (base::os::HeldTerminationRequest() != nullptr) ::_exit(4);
          ::kill(::getpid(), c.sig);
          ::kill(::getpid(), SIGTERM);  // a second one changes nothing
          for (int i = 0; i < 1000 && !base::os::HeldTerminationRequest(); ++i) ::usleep(1000);
          const char* told = base::os::HeldTerminationRequest();
          std::fprintf(stderr, "held: %s\n", told ? told : "nothing");
          base::os::ReleaseTerminationRequests();
          ::_exit(5);
        },
        ::testing::KilledBySignal(c.sig), std::string("held: ") + c.told);
  }
  EXPECT_EXIT(
      {
        if (!base::os::CatchTerminationSignals().ok()) ::_exit(3);
        base::os::HoldTerminationRequests();
        base::os::ReleaseTerminationRequests();
        ::kill(::getpid(), SIGTERM);  // not held any more
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
}
#endif

// In a sticky directory only the superuser and the owners of the directory
// and of the file may put another file in the file's place.
TEST(StickyDirectoryAllows, OnlyTheOwnersAndTheSuperuser) {
  const base::os::Ownership sticky{040000 | base::os::kStickyBit | 0777, 10};
  const base::os::Ownership open{040000 | 0777, 10};
  const base::os::Ownership file{0100644, 20};
  struct Case {
    base::os::Ownership dir;
    std::uint64_t user;
    bool allowed;
  } cases[] = {
      {sticky, 30, false},  // neither the directory nor the file is theirs
      {sticky, 20, true},   // the file's owner
      {sticky, 10, true},   // the directory's owner
      {sticky, 0, true},    // the superuser
      {open, 30, true},     // not sticky: the directory's write permission decides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::os::StickyDirectoryAllows(c.dir, file, c.user), c.allowed) << c.user << " " << c.dir.mode;
  }
}

TEST_F(OsTest, IdentifyFileFollowsLinks) {
  fs::create_directories(Path("a/b"));
  auto a = base::os::IdentifyFile(Path("a"));
  auto again = base::os::IdentifyFile(Path("a/b/.."));
  auto b = base::os::IdentifyFile(Path("a/b"));
  ASSERT_TRUE(a.ok() && again.ok() && b.ok());
  EXPECT_EQ(*a, *again);
  EXPECT_FALSE(*a == *b);
  EXPECT_FALSE(base::os::IdentifyFile(Path("nowhere")).ok());
  EXPECT_EQ(base::os::WorkingDirectory(), fs::current_path().string());
  std::error_code ec;
  fs::create_directory_symlink(Path("a"), Path("link"), ec);
  // Windows lets only privileged users make links.
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  auto link = base::os::IdentifyFile(Path("link"));
  ASSERT_TRUE(link.ok()) << link.error().Text();
  EXPECT_EQ(*a, *link);
}

#ifndef _WIN32

// Whether `pid` has ended (gone, or a zombie).
bool Gone(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat[paren + 2] == 'Z';
}

// A child in a group of its own takes what it started with it: when it is
// killed, and when it ends by itself.
TEST_F(OsTest, AProcessGroupEndsWithItsLeader) {
  for (bool kill : {true, false}) {
    base::os::ChildOptions o;
    o.path = "/bin/sh";
    o.args = {"-c", kill ? "sleep 100 & echo $!; wait" : "sleep 100 & echo $!"};
    o.new_process_group = true;
    auto child = base::os::ChildProcess::Start(o);
    ASSERT_TRUE(child.ok()) << child.error().Text();
    char buf[32] = {};
    auto n = base::os::Read((*child)->stdout_read(), buf, sizeof buf - 1);
    ASSERT_TRUE(n.ok() && *n > 0);
    long sleeper = std::atol(buf);
    ASSERT_GT(sleeper, 0);
    if (kill) {
      ASSERT_TRUE((*child)->Kill().ok());
    }
    auto status = (*child)->Wait(10000);
    ASSERT_TRUE(status.ok()) << status.error().Text();
    for (int i = 0; i < 3000 && !Gone(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Gone(sleeper)) << (kill ? "killed" : "ended by itself");
  }
}

#endif  // !_WIN32

TEST_F(OsTest, StartReportsAProgramThatCannotRun) {
  base::os::ChildOptions o;
  o.path = Path("missing-program");
  o.die_with_parent = true;
  auto child = base::os::ChildProcess::Start(o);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().Text(), "start " + o.path + ": No such file or directory");
}

#ifdef __linux__
// Whether thread `tid` of this process is asleep, as a thread blocked in a
// read is.
bool Asleep(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}
#endif

// A cancelled read gives what is waiting, then the end, even while a
// writer keeps the pipe open: whether the cancel came first or while the
// read waited.
TEST_F(OsTest, ReadUnlessCancelled) {
  for (bool while_waiting : {false, true}) {
    SCOPED_TRACE(while_waiting ? "cancelled while the read waits" : "cancelled first");
    auto pipe = base::os::NewPipe();
    ASSERT_TRUE(pipe.ok());
    auto cancel = base::os::Canceller::New();
    ASSERT_TRUE(cancel.ok());
    char buf[16];
    if (while_waiting) {
      std::promise<void> started;
#ifdef __linux__
      std::atomic<pid_t> tid{0};
#endif
      base::Result<size_t> waited = base::Error::New("not run");
      std::thread reader([&] {
#ifdef __linux__
        tid = ::gettid();
#endif
        started.set_value();
        waited = base::os::ReadUnlessCancelled(pipe->read, **cancel, buf, sizeof buf);
      });
      started.get_future().wait();
#ifdef __linux__
      // Until the reader blocks (a guard of a minute against a hang).
      for (int i = 0; i < 60000 && !Asleep(tid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
      (*cancel)->Cancel();
      reader.join();
      ASSERT_TRUE(waited.ok()) << waited.error().Text();
      EXPECT_EQ(*waited, 0u);
    }
    ASSERT_TRUE(base::os::WriteAll(pipe->write, "left").ok());
    (*cancel)->Cancel();
    (*cancel)->Cancel();
    auto first = base::os::ReadUnlessCancelled(pipe->read, **cancel, buf, sizeof buf);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::string(buf, *first), "left");
    auto end = base::os::ReadUnlessCancelled(pipe->read, **cancel, buf, sizeof buf);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, 0u);
    base::os::CloseHandle(pipe->read);
    base::os::CloseHandle(pipe->write);
  }
}

#ifdef _WIN32
// A console interrupt (Ctrl+C, Ctrl+Break), generated in a console of the
// test's own, is queued for WaitForInterrupt and does not end the process.
TEST_F(OsTest, ConsoleInterruptsAreQueuedNotFatal) {
  ::FreeConsole();
  if (!::AllocConsole()) GTEST_SKIP() << "no console for this process: error " << ::GetLastError();
  ASSERT_TRUE(base::os::CatchInterrupts().ok());
  for (DWORD event : {CTRL_C_EVENT, CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    if (!::GenerateConsoleCtrlEvent(event, 0)) {
      DWORD err = ::GetLastError();
      if (event == CTRL_BREAK_EVENT && !base::os::Emulator().empty()) {
        GTEST_SKIP() << "Ctrl+C was caught; " << base::os::Emulator() << " generates no Ctrl+Break (error " << err
                     << ")";
      }
      FAIL() << "cannot generate console event " << event << ": error " << err;
    }
    base::os::WaitForInterrupt();
  }
}
#endif

}  // namespace
