/*
 * Checks how arguments and environment settings become options, and how paths become modules with
 * their files. The environment test hands the parser a lookup function, so it sets no variables of
 * the process. The discovery tests build a small tree of empty files under the temporary
 * directory, walk it from various paths and compare directories, files and errors. Order is part
 * of what they expect: modules follow the order of the paths given, and names within a walk. Each
 * tree is removed before it is built and again after the checks.
 */
#include "host/cli/discovery.h"
#include "host/cli/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

namespace {

TEST(OptionsTest, ParsesFlagsAndValues) {
  // The first equals sign splits a variable: a=b=c gives a and b=c. In --var=x=1 one sign ends the
  // option's name and the next splits x from 1. Both spellings of --only add to one list in the
  // order given, and after -- the word --weird-dir is a path in spite of its dashes.
  auto o = host::ParseOptions({"--recursive", "--format", "sarif", "--var", "a=b=c", "--var=x=1", "--only",
                               "r1", "--only=r2", "--disable-rule", "d", "dir1", "--", "--weird-dir"});
  ASSERT_TRUE(o.ok()) << o.error().Text();
  EXPECT_TRUE(o->recursive);
  EXPECT_EQ(o->format, host::Format::kSARIF);
  ASSERT_EQ(o->vars.size(), 2u);
  EXPECT_EQ(o->vars[0], (std::pair<std::string, std::string>{"a", "b=c"}));
  EXPECT_EQ(o->vars[1], (std::pair<std::string, std::string>{"x", "1"}));
  EXPECT_EQ(o->only_rules, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(o->disable_rules, std::vector<std::string>{"d"});
  EXPECT_EQ(o->paths, (std::vector<std::string>{"dir1", "--weird-dir"}));

  auto d = host::ParseOptions({});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->paths, std::vector<std::string>{"."});
}

// The environment's settings: read once, into the options; a value that
// does not fit leaves the default.
TEST(OptionsTest, ReadsEnvironmentSettings) {
  // A row that stops early expects .terraform and no wait. The start timeout takes 60000 but not
  // 0; the progress delay takes 0 but not 60001. Trailing letters, a minus sign or a number too
  // large for an int leave the defaults. A wait needs a step the parser knows and a whole count:
  // renamed:0 is kept, while renamed:, checked:1, written:-1 and written:1x are dropped.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> launcher;
    int start_timeout_ms;
    int progress_delay_ms;
    std::string data_dir = ".terraform";
    std::string fix_wait = "";  // step:count
  } cases[] = {
      {{}, {}, 10000, 1000},
      {{{"VIDOZUD_PLUGIN_LAUNCHER", "  wine  --quiet\tx "},
        {"VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS", "60000"},
        {"VIDOZUD_LINT_PROGRESS_DELAY_MS", "0"},
        {"TF_DATA_DIR", "state/tf"},
        {"VIDOZUD_LINT_FIX_WAIT", "written:12"}},
       {"wine", "--quiet", "x"},
       60000,
       0,
       "state/tf",
       "written:12"},
      {{{"VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS", "0"}, {"VIDOZUD_LINT_PROGRESS_DELAY_MS", "60001"},
        {"VIDOZUD_LINT_FIX_WAIT", "renamed:0"}},
       {}, 10000, 1000, ".terraform", "renamed:0"},
      {{{"VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS", "12x"}, {"VIDOZUD_LINT_PROGRESS_DELAY_MS", "-5"},
        {"VIDOZUD_LINT_FIX_WAIT", "renamed:"}},
       {}, 10000, 1000},
      {{{"VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS", "99999999999"}, {"VIDOZUD_PLUGIN_LAUNCHER", ""}, {"TF_DATA_DIR", ""},
        {"VIDOZUD_LINT_FIX_WAIT", "checked:1"}},
       {}, 10000, 1000},
      {{{"VIDOZUD_LINT_FIX_WAIT", "written:-1"}}, {}, 10000, 1000},
      {{{"VIDOZUD_LINT_FIX_WAIT", "written:1x"}}, {}, 10000, 1000},
  };
  for (const Case& c : cases) {
    // A variable that is missing gives nullopt and one set to nothing gives an empty string; the
    // rows expect the same defaults from both.
    auto o = host::ParseOptions({}, [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    ASSERT_TRUE(o.ok());
    // The launcher is split at spaces and tabs, and runs of them leave no empty words.
    EXPECT_EQ(o->plugin_launcher, c.launcher);
    EXPECT_EQ(o->plugin_start_timeout_ms, c.start_timeout_ms);
    EXPECT_EQ(o->progress_delay_ms, c.progress_delay_ms);
    EXPECT_EQ(o->data_dir, c.data_dir);
    // Step and count are joined again to compare them as one string. An empty step means no
    // setting; the count is left out then, or a colon and a number would remain.
    EXPECT_EQ(o->fix_wait_step.empty() ? "" : o->fix_wait_step + ":" + std::to_string(o->fix_wait_count), c.fix_wait);
  }
}

TEST(OptionsTest, RejectsBadArguments) {
  // Messages are compared whole, so a change of wording has to be made here too. A named "." is
  // refused with --langserver, although "." is also what an empty argument list becomes, so the
  // check cannot go by the final list of paths alone.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--format", "xml"}, "unknown format \"xml\" (default, json, sarif, compact, checkstyle, junit, html, github)"},
      {{"--var", "novalue"}, "--var needs NAME=VALUE, got \"novalue\""},
      {{"--plugin"}, "option --plugin needs a value"},
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"--recursive=yes"}, "option --recursive takes no value"},
      {{"--mtls"}, "--mtls needs --plugin: the built-in rules need no connection"},
      {{"--fix", "--plugin", "p"}, "--fix needs the built-in rules: a plug-in gives no suggestions to apply"},
      {{"--color", "pink"}, "--color takes auto, always or never"},
      {{"--langserver", "."}, "--langserver takes no paths: the editor names the files"},
      {{"--langserver", "--plugin", "p"}, "--langserver does not take --plugin"},
      {{"--langserver", "--baseline", "b.json"}, "--langserver does not take --baseline"},
  };
  for (const auto& c : cases) {
    auto o = host::ParseOptions(c.args);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().Text(), c.error);
  }
}

TEST(DiscoverTest, FindsConfigurationFiles) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("discover-" + std::to_string(::getpid()));
  // A failed ASSERT returns before the removal at the end, and process ids are used again, so an
  // old tree may be in the way.
  fs::remove_all(root);
  for (const char* f : {"a/main.tf", "a/b.tf.json", "a/notes.txt", "a/.hidden.tf", "a/sub/x.tf", "a/.terraform/m/y.tf",
                        "a/.git/z.tf", "a/empty/readme.md", "a/state/tf/modules/m/w.tf", "h/state/tf/modules/m/v.tf"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "";
  }
  std::string a = (root / "a").string();
  // Found files are named with the system's separator; named paths as given.
  auto found = [&](std::vector<std::string> names) {
    for (auto& n : names) n = fs::path(a + n).make_preferred().string();
    return names;
  };

  auto flat = host::DiscoverModules({a}, false);
  ASSERT_TRUE(flat.errors.empty());
  ASSERT_EQ(flat.modules.size(), 1u);
  // notes.txt has another ending and .hidden.tf a leading dot, so two of the four files in a
  // remain, in name order.
  EXPECT_EQ(flat.modules[0].files, found({"/b.tf.json", "/main.tf"}));

  auto deep = host::DiscoverModules({a}, true);
  ASSERT_TRUE(deep.errors.empty());
  // The three are a itself, the module under state, and sub, in name order. The walk passes over
  // .terraform and .git, and the directory named empty holds only a readme and makes no module.
  ASSERT_EQ(deep.modules.size(), 3u);
  EXPECT_EQ(deep.modules[1].files, found({"/state/tf/modules/m/w.tf"}));
  EXPECT_EQ(deep.modules[2].files, found({"/sub/x.tf"}));

  // The data directory that TF_DATA_DIR names is not walked, nor looked in
  // for the hint; named, it is read.
  for (const std::string& data : {std::string("state/tf"), std::string("./state/tf/"), (root / "a/state/tf").string()}) {
    // A relative data directory is taken from the walked path, not from the working directory of
    // the test: state/tf leaves out a/state/tf. The spelling with ./ and a closing slash and the
    // absolute path have to match that same directory.
    auto walked = host::DiscoverModules({a}, true, data);
    ASSERT_EQ(walked.modules.size(), 2u) << data;
    EXPECT_EQ(walked.modules[1].files, found({"/sub/x.tf"})) << data;
    EXPECT_EQ(host::DiscoverModules({a + "/state/tf/modules/m"}, true, data).modules.size(), 1u) << data;
  }
  const std::string h = (root / "h").string();
  // h has no configuration of its own, only a module further down. Without recursion such a path
  // goes into nested_only instead of yielding a module.
  EXPECT_EQ(host::DiscoverModules({h}, false).nested_only, std::vector<std::string>{h});
  EXPECT_TRUE(host::DiscoverModules({h}, false, "state/tf").nested_only.empty());

  auto file = host::DiscoverModules({a + "/sub/x.tf"}, false);
  ASSERT_EQ(file.modules.size(), 1u);
  EXPECT_EQ(file.modules[0].dir, a + "/sub");

  // A named file loads its whole directory (one module) but limits the report to it.
  auto named = host::DiscoverModules({a + "/main.tf"}, false);
  ASSERT_EQ(named.modules.size(), 1u);
  EXPECT_EQ(named.modules[0].files, found({"/b.tf.json", "/main.tf"}));
  EXPECT_EQ(named.modules[0].only, found({"/main.tf"}));
  auto whole = host::DiscoverModules({a}, false);
  ASSERT_EQ(whole.modules.size(), 1u);
  EXPECT_TRUE(whole.modules[0].only.empty());

  // Paths that cannot be used are errors; the others are still found.
  auto bad = host::DiscoverModules({a + "/missing", a + "/notes.txt", a}, false);
  EXPECT_EQ(bad.errors, (std::vector<std::string>{a + "/missing: no such file or directory",
                                                  a + "/notes.txt: not a configuration file (.tf or .tf.json)"}));
  EXPECT_EQ(bad.modules.size(), 1u);
  fs::remove_all(root);
}

// Every directory is read once, whichever paths lead to it; symbolic links
// to directories are not followed below a named path, so that no loop can
// repeat or hang the walk.
TEST(DiscoverTest, EachDirectoryOnce) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("discover-once-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* f : {"a/main.tf", "a/other.tf", "a/sub/x.tf"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "";
  }
  std::error_code ec;
  // The target is relative to the link's own directory, so .. in a/sub leads back to a. This first
  // link is also the probe: it takes an error code, where the later calls would throw.
  fs::create_directory_symlink("..", root / "a/sub/up", ec);  // a loop
  // Windows lets only privileged users make links.
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  fs::create_directory_symlink(".", root / "a/self");         // another
  fs::create_directory_symlink("/usr", root / "a/system");    // a big tree elsewhere
  // This link lies beside a, not in it, so a walk of a does not meet it; it matters only when
  // named.
  fs::create_directory_symlink(root / "a/sub", root / "link");  // a named link to a directory
  const std::string r = root.string();
  struct Want {
    std::string dir;
    std::vector<std::string> only;
  };
  // Modules come in the order in which the paths first lead to them, so sub precedes a when it is
  // named first. An empty only means the whole directory is reported: naming a after a/main.tf
  // clears the list, while two named files add up. The link named after a recursive walk adds
  // nothing, because its target a/sub was read already; named alone, it is read and keeps the
  // link's path.
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool recursive;
    std::vector<Want> modules;
  } cases[] = {
      {"the same directory twice", {r + "/a", r + "/a/", r + "/a/."}, false, {{r + "/a", {}}}},
      {"a directory, then a file in it", {r + "/a", r + "/a/main.tf"}, false, {{r + "/a", {}}}},
      {"a file, then its directory", {r + "/a/main.tf", r + "/a"}, false, {{r + "/a", {}}}},
      {"two files of one directory", {r + "/a/main.tf", r + "/a/other.tf"}, false,
       {{r + "/a", {r + "/a/main.tf", r + "/a/other.tf"}}}},
      {"links are not followed", {r + "/a"}, true, {{r + "/a", {}}, {r + "/a/sub", {}}}},
      {"a directory and one below it", {r + "/a", r + "/a/sub"}, true, {{r + "/a", {}}, {r + "/a/sub", {}}}},
      {"one below, then the directory", {r + "/a/sub", r + "/a"}, true, {{r + "/a/sub", {}}, {r + "/a", {}}}},
      {"a file, then its directory, recursive", {r + "/a/main.tf", r + "/a"}, true,
       {{r + "/a", {}}, {r + "/a/sub", {}}}},
      {"a named link to a directory already read", {r + "/a", r + "/link"}, true,
       {{r + "/a", {}}, {r + "/a/sub", {}}}},
      {"a named link is followed", {r + "/link"}, false, {{r + "/link", {}}}},
  };
  for (const auto& c : cases) {
    auto found = host::DiscoverModules(c.paths, c.recursive);
    EXPECT_TRUE(found.errors.empty()) << c.what;
    ASSERT_EQ(found.modules.size(), c.modules.size()) << c.what;
    for (size_t i = 0; i < c.modules.size(); ++i) {
      EXPECT_EQ(found.modules[i].dir, c.modules[i].dir) << c.what;
      EXPECT_EQ(found.modules[i].only, c.modules[i].only) << c.what;
    }
  }
  fs::remove_all(root);
}

}  // namespace
