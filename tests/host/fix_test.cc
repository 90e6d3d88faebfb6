// What ApplyFixes does with the fixes of a run: the cases a lint run cannot
// set up (ranges that overlap, a file changed between the read and the
// write).
#include "host/cli/fix.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/os.h"

namespace {

namespace fs = std::filesystem;

class FixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = fs::temp_directory_path() / ("fix-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A finding that wants bytes [start, end) of `name` (on line 1) changed.
  host::Issue Wants(const std::string& name, int64_t start, int64_t end, const std::string& old_text,
                    const std::string& new_text) const {
    host::Issue i;
    hcl::Range r{Path(name), hcl::Pos{1, start + 1, start}, hcl::Pos{1, end + 1, end}};
    i.Range = r;
    i.Fix = host::Issue::Edit{r, old_text, new_text};
    return i;
  }

  std::vector<host::ModuleDir> Dirs() const {
    host::ModuleDir d;
    d.dir = dir_.string();
    return {d};
  }

  fs::path dir_;
};

TEST_F(FixTest, RangesWantedChangedDifferentlyAreLeft) {
  const std::string text = "a = \"ab\"\nb = \"cd\"\n";
  Write("x.tf", text);
  std::vector<host::Issue> issues = {
      Wants("x.tf", 4, 8, "\"ab\"", "\"AB\""),
      Wants("x.tf", 4, 8, "\"ab\"", "\"AB\""),   // the same change again: once
      Wants("x.tf", 13, 17, "\"cd\"", "\"CD\""),
      Wants("x.tf", 14, 17, "cd\"", "CD\""),     // overlaps the one before
  };
  host::FixOutcome out = host::ApplyFixes(issues, {{Path("x.tf"), text}}, Dirs());
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.files_written, 1u);
  EXPECT_EQ(out.changes, std::vector<std::string>{Path("x.tf") + ":1: \"ab\" -> \"AB\""});
  EXPECT_EQ(out.left, std::vector<std::string>{Path("x.tf") + ":1: not fixed: the findings there want \"CD\" and CD\""});
  EXPECT_EQ(Read("x.tf"), "a = \"AB\"\nb = \"cd\"\n");
}

TEST_F(FixTest, AFileChangedSinceItWasReadStopsEveryWrite) {
  Write("a.tf", "a = \"ab\"\n");
  Write("b.tf", "b = \"ab\"  # edited meanwhile\n");
  std::vector<host::Issue> issues = {Wants("a.tf", 4, 8, "\"ab\"", "\"AB\""), Wants("b.tf", 4, 8, "\"ab\"", "\"AB\"")};
  host::FixOutcome out = host::ApplyFixes(issues, {{Path("a.tf"), "a = \"ab\"\n"}, {Path("b.tf"), "b = \"ab\"\n"}},
                                          Dirs());
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].Detail,
            "The file \"" + Path("b.tf") + "\" cannot be changed: it changed since it was read. No file was changed.");
  EXPECT_TRUE(out.changes.empty());
  EXPECT_EQ(out.files_written, 0u);
  EXPECT_EQ(Read("a.tf"), "a = \"ab\"\n");
  EXPECT_EQ(Read("b.tf"), "b = \"ab\"  # edited meanwhile\n");
}

// The files are compared with what was read once every new file is
// written, and again just before each rename: a file changed in that
// window stops the renames (none made when it comes before the first), and
// no new file stays behind.
TEST_F(FixTest, AFileChangedWhileTheNewFilesAreWrittenStopsTheRenames) {
  const std::string a = "a = \"ab\"\n", b = "b = \"ab\"\n";
  struct Case {
    const char* what;
    size_t at;                             // the pause that changes b.tf
    std::function<void()> change;
    std::string a_after;
    std::string error;
  } cases[] = {
      {"edited before the renames", 0, [this] { Write("b.tf", "b = \"ab\"  # edited\n"); },
       a, "it changed since it was read. No file was changed."},
      {"replaced by a file of the same bytes", 0,
       [&] {
         Write("copy", b);
         fs::rename(Path("copy"), Path("b.tf"));
       },
       a, "it changed since it was read. No file was changed."},
      {"edited after the first rename", 1, [this] { Write("b.tf", "b = \"ab\"  # edited\n"); },
       "a = \"AB\"\n",
       "it changed since it was read. Already changed: \"" + Path("a.tf") + "\"; no other file was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("a.tf", a);
    Write("b.tf", b);
    std::vector<host::Issue> issues = {Wants("a.tf", 4, 8, "\"ab\"", "\"AB\""),
                                       Wants("b.tf", 4, 8, "\"ab\"", "\"AB\"")};
    std::string b_changed;
    host::FixHooks hooks;
    hooks.pause = [&](size_t renamed) {
      if (renamed != c.at) return;
      c.change();
      b_changed = Read("b.tf");
    };
    host::FixOutcome out = host::ApplyFixes(issues, {{Path("a.tf"), a}, {Path("b.tf"), b}}, Dirs(), hooks);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].Detail, "The file \"" + Path("b.tf") + "\" cannot be changed: " + c.error);
    EXPECT_EQ(out.files_written, c.at);
    EXPECT_EQ(Read("a.tf"), c.a_after);
    EXPECT_EQ(Read("b.tf"), b_changed);  // the other writer's bytes stay
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.tf", "b.tf"}));  // no new file stays
  }
}

// Stopped between two files (an interrupt), the fixes remove every new
// file not yet renamed: before the first rename no file changes; after it
// the files renamed keep their changes, and only theirs are listed.
TEST_F(FixTest, StoppedFixesLeaveNoNewFile) {
  const std::vector<std::string> names = {"a.tf", "b.tf", "c.tf"};
  struct Case {
    const char* what;
    std::function<void(host::FixHooks& hooks, bool& stop)> arrange;
    size_t renamed;
  } cases[] = {
      {"while the files are checked", [](host::FixHooks&, bool& stop) { stop = true; }, 0},
      {"once a new file is written",
       [](host::FixHooks& hooks, bool& stop) { hooks.written = [&stop](size_t n) { stop = n == 1; }; }, 0},
      {"once every new file is written",
       [](host::FixHooks& hooks, bool& stop) { hooks.written = [&stop](size_t n) { stop = n == 3; }; }, 0},
      {"before the renames",
       [](host::FixHooks& hooks, bool& stop) { hooks.pause = [&stop](size_t n) { stop = n == 0; }; }, 0},
      {"after a rename",
       [](host::FixHooks& hooks, bool& stop) { hooks.pause = [&stop](size_t n) { stop = n == 1; }; }, 1},
      {"after two",
       [](host::FixHooks& hooks, bool& stop) { hooks.pause = [&stop](size_t n) { stop = n == 2; }; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<host::Issue> issues;
    std::map<std::string, std::string> sources;
    for (const std::string& n : names) {
      Write(n, "a = \"ab\"\n");
      issues.push_back(Wants(n, 4, 8, "\"ab\"", "\"AB\""));
      sources[Path(n)] = "a = \"ab\"\n";
    }
    bool stop = false;
    host::FixHooks hooks;
    hooks.stop = [&stop] { return stop; };
    c.arrange(hooks, stop);
    host::FixOutcome out = host::ApplyFixes(issues, sources, Dirs(), hooks);
    EXPECT_TRUE(out.stopped);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.files_written, c.renamed);
    std::vector<std::string> changes;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(Read(names[i]), i < c.renamed ? "a = \"AB\"\n" : "a = \"ab\"\n") << names[i];
      if (i < c.renamed) changes.push_back(Path(names[i]) + ":1: \"ab\" -> \"AB\"");
    }
    EXPECT_EQ(out.changes, changes);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, names);  // no new file stays
  }
}

// What a killed run left beside a file to fix goes first; what a running
// process wrote, and what was left beside a file without a fix, stays.
TEST_F(FixTest, RemovesWhatKilledRunsLeftBesideTheFilesFixed) {
  base::os::ChildOptions o;
  o.path = base::os::ExecutablePath();
  o.args = {"--gtest_filter=-*"};
  auto child = base::os::ChildProcess::Start(o);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  const std::string ended = std::to_string((*child)->id());
  ASSERT_TRUE((*child)->Wait(60000).ok());
  Write("a.tf", "a = \"ab\"\n");
  Write("b.tf", "b = \"ab\"\n");
  const std::string stale = ".a.tf." + ended + ".0.tmp", running = ".a.tf." + std::to_string(::getpid()) + ".9.tmp",
                    other = ".b.tf." + ended + ".0.tmp";
  for (const std::string& n : {stale, running, other}) Write(n, "left");
  host::FixOutcome out =
      host::ApplyFixes({Wants("a.tf", 4, 8, "\"ab\"", "\"AB\"")}, {{Path("a.tf"), "a = \"ab\"\n"}}, Dirs());
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.files_written, 1u);
  ASSERT_EQ(out.leftovers_removed.size(), 1u);
  EXPECT_EQ(fs::path(out.leftovers_removed[0]).filename(), stale);
  EXPECT_EQ(fs::canonical(fs::path(out.leftovers_removed[0]).parent_path()), fs::canonical(dir_));
  EXPECT_FALSE(fs::exists(Path(stale)));
  EXPECT_TRUE(fs::exists(Path(running)));
  EXPECT_TRUE(fs::exists(Path(other)));
}

}  // namespace
