// The operating-system layer's files, process groups and cancellable reads.
#include "base/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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
  ::mkfifo(Path("fifo").c_str(), 0644);
  fs::create_directory(Path("dir"));
  struct Case {
    const char* name;
    bool regularOnly;
    const char* error;  // nullptr: read
    bool missing;
  } cases[] = {
      {"plain", true, nullptr, false},
      {"gone", true, "no such file or directory", true},
      {"dir", false, "is a directory", false},
      {"fifo", true, "not a regular file", false},  // checked before reading: no wait for a writer
      {"sparse", true, "larger than 1000 bytes", false},
  };
  for (const auto& c : cases) {
    bool missing = !c.missing;
    auto got = base::os::ReadFile(Path(c.name), 1000, c.regularOnly, &missing);
    EXPECT_EQ(missing, c.missing) << c.name;
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, "some");
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
}

TEST_F(OsTest, IdentifyFileFollowsLinks) {
  fs::create_directories(Path("a/b"));
  fs::create_directory_symlink(Path("a"), Path("link"));
  auto a = base::os::IdentifyFile(Path("a"));
  auto again = base::os::IdentifyFile(Path("a/b/.."));
  auto link = base::os::IdentifyFile(Path("link"));
  auto b = base::os::IdentifyFile(Path("a/b"));
  ASSERT_TRUE(a.ok() && again.ok() && link.ok() && b.ok());
  EXPECT_EQ(*a, *again);
  EXPECT_EQ(*a, *link);
  EXPECT_FALSE(*a == *b);
  EXPECT_FALSE(base::os::IdentifyFile(Path("nowhere")).ok());
  EXPECT_EQ(base::os::WorkingDirectory(), fs::current_path().string());
}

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
    if (kill) ASSERT_TRUE((*child)->Kill().ok());
    auto status = (*child)->Wait(10000);
    ASSERT_TRUE(status.ok()) << status.error().Text();
    for (int i = 0; i < 250 && !Gone(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Gone(sleeper)) << (kill ? "killed" : "ended by itself");
  }
}

TEST_F(OsTest, StartReportsAProgramThatCannotRun) {
  base::os::ChildOptions o;
  o.path = Path("missing-program");
  o.die_with_parent = true;
  auto child = base::os::ChildProcess::Start(o);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().Text(), "start " + o.path + ": No such file or directory");
}

// A cancelled read gives what is waiting, then the end, even while a
// writer keeps the pipe open.
TEST_F(OsTest, ReadUnlessCancelled) {
  auto pipe = base::os::NewPipe();
  ASSERT_TRUE(pipe.ok());
  auto cancel = base::os::Canceller::New();
  ASSERT_TRUE(cancel.ok());
  ASSERT_TRUE(base::os::WriteAll(pipe->write, "left").ok());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*cancel)->Cancel();
    (*cancel)->Cancel();
  });
  char buf[16];
  auto first = base::os::ReadUnlessCancelled(pipe->read, **cancel, buf, sizeof buf);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::string(buf, *first), "left");
  auto end = base::os::ReadUnlessCancelled(pipe->read, **cancel, buf, sizeof buf);
  canceller.join();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);
  base::os::CloseHandle(pipe->read);
  base::os::CloseHandle(pipe->write);
}

}  // namespace
