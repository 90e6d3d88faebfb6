// --fix: the literals it changes (and only those bytes), what it leaves and
// says it leaves, and the refusals that leave every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

using lint_test::Dir;
using lint_test::LintOnce;
using lint_test::Outcome;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The findings left in a JSON report, as "RULE@LINE".
std::vector<std::string> Left(const Outcome& r) {
  std::vector<std::string> out;
  Json j = Json::parse(r.out, nullptr, false);
  if (!j.is_object()) return {"not a report: " + r.out};
  for (const Json& i : j["issues"]) {
    out.push_back(i["rule"]["name"].get<std::string>() + "@" + std::to_string(i["range"]["start"]["line"].get<int>()));
  }
  return out;
}

const char kEventhub[] = "vidozud_eventhub_namespace_invalid_sku";

// One run of --fix -f json: the files before, the files changed after
// (every other file must be as it was), standard error whole, the findings
// left and the exit status.
struct FixCase {
  const char* what;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::map<std::string, std::string> changed;
  std::string err;
  std::vector<std::string> left;
  int status;
  const char* run_in = "";  // a subdirectory to run in
  std::vector<std::pair<std::string, std::string>> env = {};
};

// Standard error as the front end writes it: each line's file name with the
// system's separator.
std::string NativeNames(const std::string& err) {
  std::string out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    out += lint_test::Native(line.substr(0, colon)) + (colon == std::string::npos ? "" : line.substr(colon)) + "\n";
  }
  return out;
}

void RunCase(const FixCase& c) {
  SCOPED_TRACE(c.what);
  Dir d;
  for (const auto& [name, text] : c.files) d.Write(name, text);
  std::vector<std::string> args = {"--fix", "-f", "json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Never compared between engines: the run changes its directory.
  Outcome r = LintOnce(d.path() / c.run_in, args, c.env);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, NativeNames(c.err));
  EXPECT_EQ(Left(r), c.left) << r.out;
  for (const auto& [name, text] : c.files) {
    auto it = c.changed.find(name);
    EXPECT_EQ(Read(d.path() / name), it == c.changed.end() ? text : it->second) << name;
  }
  // Nothing beside them: no temporary file stays.
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(d.path()); it != fs::recursive_directory_iterator(); ++it) {
    count += it->is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(count, c.files.size());
}

TEST(LintFixTest, ChangesTheLiteralsMeant) {
  const std::string vars = "variable \"tier\" {\n  type    = string\n  default = \"basic\" # lower case\n}\n";
  const std::string vars_fixed = "variable \"tier\" {\n  type    = string\n  default = \"Basic\" # lower case\n}\n";
  const FixCase cases[] = {
      {"a literal and a variable's default, in another file; a byte-order mark, CRLF and comments kept; a default "
       "that two findings want changed alike is changed once",
       {{"variables.tf", vars},
        {"main.tf", "\xEF\xBB\xBF# top\r\nresource \"vidozud_eventhub_namespace\" \"a\" {\r\n  sku = \"standard\" /* keep */\r\n}\r\n"
                    "resource \"vidozud_eventhub_namespace\" \"b\" {\r\n  sku = var.tier\r\n}\r\n"
                    "resource \"vidozud_eventhub_namespace\" \"c\" {\r\n  sku = var.tier\r\n}\r\n"
                    "resource \"vidozud_eventhub_namespace\" \"d\" {\r\n  sku = \"Ultra\"\r\n}\r\n"}},
       {},
       {{"variables.tf", vars_fixed},
        {"main.tf", "\xEF\xBB\xBF# top\r\nresource \"vidozud_eventhub_namespace\" \"a\" {\r\n  sku = \"Standard\" /* keep */\r\n}\r\n"
                    "resource \"vidozud_eventhub_namespace\" \"b\" {\r\n  sku = var.tier\r\n}\r\n"
                    "resource \"vidozud_eventhub_namespace\" \"c\" {\r\n  sku = var.tier\r\n}\r\n"
                    "resource \"vidozud_eventhub_namespace\" \"d\" {\r\n  sku = \"Ultra\"\r\n}\r\n"}},
       "main.tf:3: \"standard\" -> \"Standard\"\nvariables.tf:3: \"basic\" -> \"Basic\"\n",
       {std::string(kEventhub) + "@12"},
       2},
      {"the JSON syntax: a string, and a template that is exactly the variable",
       {{"main.tf.json",
         R"({"variable": {"tier": {"default": "basic"}},
 "resource": {"vidozud_eventhub_namespace": {"a": {"sku": "standard"}, "b": {"sku": "${var.tier}"}}}})"}},
       {},
       {{"main.tf.json",
         R"({"variable": {"tier": {"default": "Basic"}},
 "resource": {"vidozud_eventhub_namespace": {"a": {"sku": "Standard"}, "b": {"sku": "${var.tier}"}}}})"}},
       "main.tf.json:1: \"basic\" -> \"Basic\"\nmain.tf.json:2: \"standard\" -> \"Standard\"\n",
       {},
       0},
      {"a template that is only the variable's interpolation, with blanks inside it or none, in both syntaxes, "
       "is the variable; one with text beside the interpolation, or a local inside it, is not",
       {{"main.tf",
         "variable \"a\" { default = \"basic\" }\n"
         "variable \"b\" { default = \"basic\" }\n"
         "variable \"c\" { default = \"basic\" }\n"
         "variable \"d\" { default = \"basic\" }\n"
         "locals {\n  s = \"standard\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" { sku = \"${var.a}\" }\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" { sku = \"${ \tvar.b  }\" }\n"
         "resource \"vidozud_eventhub_namespace\" \"c\" {\n  sku = \"${\n    var.c\n  }\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"d\" { sku = \"${ var.d } \" }\n"
         "resource \"vidozud_eventhub_namespace\" \"e\" { sku = \"${ local.s }\" }\n"},
        {"x.tf.json",
         R"({"variable": {"w2": {"default": "hot"}, "u": {"default": "hot"}},
 "resource": {"vidozud_storage_account": {"a": {"access_tier": "${ var.w2 }"}, "b": {"access_tier": "${var.u}"}}}})"}},
       {},
       {{"main.tf",
         "variable \"a\" { default = \"Basic\" }\n"
         "variable \"b\" { default = \"Basic\" }\n"
         "variable \"c\" { default = \"Basic\" }\n"
         "variable \"d\" { default = \"basic\" }\n"
         "locals {\n  s = \"standard\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" { sku = \"${var.a}\" }\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" { sku = \"${ \tvar.b  }\" }\n"
         "resource \"vidozud_eventhub_namespace\" \"c\" {\n  sku = \"${\n    var.c\n  }\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"d\" { sku = \"${ var.d } \" }\n"
         "resource \"vidozud_eventhub_namespace\" \"e\" { sku = \"${ local.s }\" }\n"},
        {"x.tf.json",
         R"({"variable": {"w2": {"default": "Hot"}, "u": {"default": "Hot"}},
 "resource": {"vidozud_storage_account": {"a": {"access_tier": "${ var.w2 }"}, "b": {"access_tier": "${var.u}"}}}})"}},
       "main.tf:1: \"basic\" -> \"Basic\"\nmain.tf:2: \"basic\" -> \"Basic\"\nmain.tf:3: \"basic\" -> \"Basic\"\n"
       "x.tf.json:1: \"hot\" -> \"Hot\"\nx.tf.json:1: \"hot\" -> \"Hot\"\n"
       "main.tf:15: not fixed: the value comes from an expression\n"
       "main.tf:16: not fixed: the value comes from a local value\n",
       {std::string(kEventhub) + "@15", std::string(kEventhub) + "@16"},
       2},
      {"the same with blanks, where another reference uses the variable: left",
       {{"main.tf",
         "variable \"t\" { default = \"basic\" }\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" { sku = \"${  var.t }\" }\n"
         "output \"o\" { value = var.t }\n"},
        {"x.tf.json",
         R"({"variable": {"w": {"default": "hot"}},
 "resource": {"vidozud_storage_account": {"a": {"access_tier": "${ var.w }", "name": "${var.w}"}}}})"}},
       {},
       {},
       "main.tf:2: not fixed: the variable \"t\" is also used at main.tf:3\n"
       "x.tf.json:2: not fixed: the variable \"w\" is also used at x.tf.json:2\n",
       {std::string(kEventhub) + "@2", "vidozud_storage_account_invalid_access_tier@2"},
       2},
      {"a default that an input replaces is not the value: left",
       {{"variables.tf", vars},
        {"terraform.tfvars", "tier = \"basic\"\n"},
        {"main.tf", "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = var.tier\n}\n"}},
       {},
       {},
       "main.tf:2: not fixed: the variable \"tier\" is set by an input (a variables file, --var or TF_VAR_tier)\n",
       {std::string(kEventhub) + "@2"},
       2},
      {"the same through --var",
       {{"variables.tf", vars}, {"main.tf", "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = var.tier\n}\n"}},
       {"--var", "tier=basic"},
       {},
       "main.tf:2: not fixed: the variable \"tier\" is set by an input (a variables file, --var or TF_VAR_tier)\n",
       {std::string(kEventhub) + "@2"},
       2},
      {"values not written as the literal: a local, a template, a variable inside an expression; and an ignored finding",
       {{"main.tf",
         "locals {\n  s = \"standard\"\n}\nvariable \"t\" {\n  default = \"basic\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = local.s\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"${\"stand\"}ard\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"c\" {\n  sku = (var.t)\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"d\" {\n  sku = \"standard\" # ostrel-ignore: vidozud_eventhub_namespace_invalid_sku\n}\n"}},
       {},
       {},
       "main.tf:8: not fixed: the value comes from a local value\n"
       "main.tf:11: not fixed: the value comes from an expression\n"
       "main.tf:14: not fixed: the value comes from an expression\n",
       {std::string(kEventhub) + "@8", std::string(kEventhub) + "@11", std::string(kEventhub) + "@14"},
       2},
      {"a value with an escape, a default that is not a plain string",
       {{"main.tf",
         "variable \"t\" {\n  default = \"${\"basic\"}\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.t\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"standar\\u0064\"\n}\n"}},
       {},
       {},
       "main.tf:5: not fixed: the default of the variable \"t\" is not written as a plain string\n"
       "main.tf:8: not fixed: the value is not written as a plain string\n",
       {std::string(kEventhub) + "@5", std::string(kEventhub) + "@8"},
       2},
      {"a default that a use needs as it is (valid there, so without a finding) is left: changing it "
       "would make a finding there",
       {{"main.tf",
         "variable \"sku\" {\n  default = \"Standard\"\n}\n"
         "resource \"vidozud_lb\" \"a\" {\n  sku = var.sku\n}\n"
         "resource \"vidozud_key_vault\" \"kv\" {\n  sku_name = var.sku\n}\n"}},
       {},
       {},
       "main.tf:8: not fixed: the variable \"sku\" is also used at main.tf:5\n",
       {"vidozud_key_vault_invalid_sku_name@8"},
       2},
      {"the same for a use in a local value, an output, a module argument, another attribute's template, a "
       "validation",
       {{"main.tf",
         "variable \"a\" { default = \"basic\" }\n"
         "variable \"b\" { default = \"basic\" }\n"
         "variable \"c\" { default = \"basic\" }\n"
         "variable \"d\" { default = \"basic\" }\n"
         "variable \"e\" {\n  default = \"basic\"\n  validation {\n    condition     = var.e != \"\"\n"
         "    error_message = \"empty\"\n  }\n}\n"
         "locals {\n  l = var.a\n}\n"
         "output \"o\" {\n  value = var.b\n}\n"
         "module \"m\" {\n  source = \"./m\"\n  x      = var.c\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" { sku = var.a }\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" { sku = var.b }\n"
         "resource \"vidozud_eventhub_namespace\" \"c\" { sku = var.c }\n"
         "resource \"vidozud_eventhub_namespace\" \"d\" {\n  sku  = var.d\n  tags = { t = \"${var.d}-x\" }\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"e\" { sku = var.e }\n"},
        {"m/main.tf", "variable \"x\" {}\n"}},
       {},
       {},
       "main.tf:22: not fixed: the variable \"a\" is also used at main.tf:13\n"
       "main.tf:23: not fixed: the variable \"b\" is also used at main.tf:16\n"
       "main.tf:24: not fixed: the variable \"c\" is also used at main.tf:20\n"
       "main.tf:26: not fixed: the variable \"d\" is also used at main.tf:27\n"
       "main.tf:29: not fixed: the variable \"e\" is also used at main.tf:8\n",
       {std::string(kEventhub) + "@22", std::string(kEventhub) + "@23", std::string(kEventhub) + "@24",
        std::string(kEventhub) + "@26", std::string(kEventhub) + "@29"},
       2},
      {"the same for a use whose finding, wanting the same change, is silenced: its value is left",
       {{"main.tf",
         "variable \"t\" {\n  default = \"basic\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.t\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" {\n"
         "  sku = var.t # ostrel-ignore: vidozud_eventhub_namespace_invalid_sku\n}\n"}},
       {},
       {},
       "main.tf:5: not fixed: the variable \"t\" is also used at main.tf:8, whose finding is silenced\n",
       {std::string(kEventhub) + "@5"},
       2},
      {"the same in JSON: a use inside a longer template",
       {{"main.tf.json",
         "{\"variable\": {\"t\": {\"default\": \"basic\"}},\n"
         " \"resource\": {\"vidozud_eventhub_namespace\": {\"a\": {\"sku\": \"${var.t}\",\n"
         " \"tags\": {\"x\": \"n-${var.t}\"}}}}}\n"}},
       {},
       {},
       "main.tf.json:2: not fixed: the variable \"t\" is also used at main.tf.json:3\n",
       {std::string(kEventhub) + "@2"},
       2},
      {"a default that every use wants changed alike, in two files and both syntaxes, is changed",
       {{"variables.tf", vars},
        {"a.tf", "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.tier\n}\n"},
        {"b.tf.json", R"({"resource": {"vidozud_eventhub_namespace": {"b": {"sku": "${var.tier}"}}}})"}},
       {},
       {{"variables.tf", vars_fixed}},
       "variables.tf:3: \"basic\" -> \"Basic\"\n",
       {},
       0},
      {"through module calls: a default passed on to a module is also used there; a value that comes from a "
       "module argument is left",
       {{"main.tf",
         "variable \"tier\" {\n  default = \"basic\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.tier\n}\n"
         "module \"m\" {\n  source = \"./m\"\n  tier   = var.tier\n}\n"
         "module \"n\" {\n  source = \"./m\"\n  tier   = \"standard\"\n}\n"},
        {"m/main.tf", "variable \"tier\" {}\nresource \"vidozud_eventhub_namespace\" \"k\" {\n  sku = var.tier\n}\n"}},
       {},
       {},
       "main.tf:5: not fixed: the variable \"tier\" is also used at main.tf:9\n"
       "main.tf:9: not fixed: the value comes from a module argument\n"
       "main.tf:13: not fixed: the value comes from a module argument\n",
       {std::string(kEventhub) + "@5", std::string(kEventhub) + "@9", std::string(kEventhub) + "@13"},
       2},
      {"two findings want one default changed differently: neither is applied",
       {{"main.tf",
         "variable \"sku\" {\n  default = \"STANDARD\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.sku\n}\n"
         "resource \"vidozud_key_vault\" \"k\" {\n  sku_name = var.sku\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"basic\"\n}\n"}},
       {},
       {{"main.tf",
         "variable \"sku\" {\n  default = \"STANDARD\"\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.sku\n}\n"
         "resource \"vidozud_key_vault\" \"k\" {\n  sku_name = var.sku\n}\n"
         "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"Basic\"\n}\n"}},
       "main.tf:11: \"basic\" -> \"Basic\"\nmain.tf:2: not fixed: the findings there want \"Standard\" and \"standard\"\n",
       {std::string(kEventhub) + "@5", "vidozud_key_vault_invalid_sku_name@8"},
       2},
      {"called modules: one inside the linted directories is fixed (once, though linted on its own too), one "
       "outside and one in .terraform are left",
       {{"root/main.tf", "module \"in\" {\n  source = \"./modules/in\"\n}\n"
                         "module \"out\" {\n  source = \"../shared\"\n}\n"
                         "module \"got\" {\n  source = \"./.terraform/modules/got\"\n}\n"},
        {"root/modules/in/main.tf", "variable \"tier\" {\n  default = \"basic\"\n}\n"
                                    "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.tier\n}\n"},
        {"shared/main.tf", "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n"},
        {"root/.terraform/modules/got/main.tf", "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n"}},
       {"--recursive"},
       {{"root/modules/in/main.tf", "variable \"tier\" {\n  default = \"Basic\"\n}\n"
                                    "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = var.tier\n}\n"}},
       "modules/in/main.tf:2: \"basic\" -> \"Basic\"\n"
       "../shared/main.tf:2: not fixed: it lies outside the linted directories\n"
       ".terraform/modules/got/main.tf:2: not fixed: it lies in .terraform\n",
       {std::string(kEventhub) + "@2", std::string(kEventhub) + "@2"},
       2,
       "root"},
      {"files of the data directory that TF_DATA_DIR names are left as those of .terraform",
       {{"root/main.tf", "module \"got\" {\n  source = \"./tfdata/modules/got\"\n}\n"},
        {"root/tfdata/modules/got/main.tf", "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n"}},
       {},
       {},
       "tfdata/modules/got/main.tf:2: not fixed: it lies in the data directory TF_DATA_DIR names\n",
       {std::string(kEventhub) + "@2"},
       2,
       "root",
       {{"TF_DATA_DIR", "tfdata"}}},
  };
  for (const FixCase& c : cases) RunCase(c);
}

#ifndef _WIN32
// A file or directory that may not be changed, a link out of the module,
// the plug-in engine: an error, exit 1, and no file changed, not even the
// one whose fix was fine.
TEST(LintFixTest, RefusesWithNothingWritten) {
  const std::string fine = "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n";
  const std::string called = "module \"m\" {\n  source = \"./m\"\n}\n";
  const std::string bad = "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"basic\"\n}\n";
  struct Case {
    const char* what;
    std::function<void(const Dir&)> make;  // beside root/a.tf, which has a fix that would do
    std::vector<std::string> args;
    std::string error;  // on standard error
  } cases[] = {
      {"a read-only file",
       [&](const Dir& d) {
         d.Write("root/b.tf", bad);
         fs::permissions(d.path() / "root/b.tf", fs::perms::owner_read | fs::perms::group_read);
       },
       {},
       "The file \"b.tf\" cannot be changed: the file is read-only. No file was changed."},
      {"a read-only directory",
       [&](const Dir& d) {
         d.Write("root/b.tf", called);
         d.Write("root/m/main.tf", bad);
         fs::permissions(d.path() / "root/m", fs::perms::owner_read | fs::perms::owner_exec);
       },
       {},
       "The file \"m/main.tf\" cannot be changed: its directory is read-only. No file was changed."},
      {"a file that is a link out of the module",
       [&](const Dir& d) {
         d.Write("elsewhere/b.tf", bad);
         fs::create_symlink("../elsewhere/b.tf", d.path() / "root/b.tf");
       },
       {},
       "The file \"b.tf\" cannot be changed: it is a symbolic link leading out of the linted directories, or lies "
       "under one. No file was changed."},
      {"a file under a directory that is a link out of the module",
       [&](const Dir& d) {
         d.Write("root/b.tf", called);
         d.Write("elsewhere/main.tf", bad);
         fs::create_directory_symlink("../elsewhere", d.path() / "root/m");
       },
       {},
       "The file \"m/main.tf\" cannot be changed: it is a symbolic link leading out of the linted directories, or "
       "lies under one. No file was changed."},
      {"the plug-in engine", [&](const Dir& d) { d.Write("root/b.tf", bad); }, {"--plugin", PLUGIN_PATH},
       "vidozud-lint: --fix needs the built-in rules: a plug-in gives no suggestions to apply"},
  };
  // In every format the failure is a line on standard error, beside the
  // changes; a document holds it too.
  for (const Case& c : cases) {
    for (const char* format : {"default", "json"}) {
      SCOPED_TRACE(std::string(c.what) + ", -f " + format);
      Dir d;
      d.Write("root/a.tf", fine);
      c.make(d);
      std::map<fs::path, std::string> before;
      for (const auto& e : fs::recursive_directory_iterator(d.path())) {
        if (e.is_regular_file()) before[e.path()] = Read(e.path());
      }
      std::vector<std::string> args = {"--fix", "--no-color", "-f", format};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Outcome r = LintOnce(d.path() / "root", args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("vidozud-lint: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      if (std::string(format) == "json") {
        Json j = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        std::string text = c.error;
        if (text.rfind("vidozud-lint: ", 0) == 0) text.erase(0, 14);
        EXPECT_NE(j["errors"].dump().find(Json(text).dump().substr(1, 40)), std::string::npos) << r.out;
      }
      EXPECT_EQ(r.err.find(" -> "), std::string::npos) << r.err;
      std::map<fs::path, std::string> after;
      for (const auto& e : fs::recursive_directory_iterator(d.path())) {
        if (e.is_regular_file()) after[e.path()] = Read(e.path());
      }
      EXPECT_EQ(after, before);
      fs::permissions(d.path() / "root", fs::perms::owner_all, fs::perm_options::add);
      if (fs::exists(d.path() / "root/m")) {
        fs::permissions(d.path() / "root/m", fs::perms::owner_all, fs::perm_options::add);
      }
    }
  }
}

// Every new file is written before any takes its file's place: one that
// cannot be written (larger than the process may write) changes no file,
// not even those written before it; a name as long as names may be still
// has room for its temporary file's.
TEST(LintFixTest, WritesEveryNewFileBeforeAnyIsRenamed) {
  const std::string fix = "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n";
  const std::string fixed = "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"Standard\"\n}\n";
  const std::string big = fix + "# " + std::string(200 << 10, 'x') + "\n";
  const std::string longest = std::string(252, 'n') + ".tf";  // 255 bytes
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string script;  // before the run
    std::map<std::string, std::string> changed;
    std::string err;
    int status;
  } cases[] = {
      {"a later file that cannot be written",
       {{"a.tf", fix}, {"b.tf", big}},
       "ulimit -f 64; ",  // 32 KiB (dash) or 64 KiB (bash)
       {},
       "vidozud-lint: failed to fix findings: The file \"b.tf\" could not be written: file too large. No file was "
       "changed.\n",
       1},
      {"a name of 255 bytes",
       {{"a.tf", fix}, {longest, fix}},
       "",
       {{"a.tf", fixed}, {longest, fixed}},
       "a.tf:2: \"standard\" -> \"Standard\"\n" + longest + ":2: \"standard\" -> \"Standard\"\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    for (const auto& [name, text] : c.files) d.Write(name, text);
    // An ignored SIGXFSZ makes a write past the limit fail instead.
    Outcome r = lint_test::Shell(d.path(), "trap '' XFSZ; " + c.script + "exec \"$LINT\" --fix -f compact");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(d.path())) {
      ++count;
      auto it = c.changed.find(e.path().filename().string());
      EXPECT_EQ(Read(e.path()), it == c.changed.end() ? c.files.at(e.path().filename().string()) : it->second);
    }
    EXPECT_EQ(count, c.files.size());  // no temporary file stays
  }
}

// A file that is a link inside the module is changed where it leads; the
// link stays.
TEST(LintFixTest, WritesThroughALinkInsideTheModule) {
  Dir d;
  d.Write("real/b.txt", "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"basic\"\n}\n");
  fs::create_symlink("real/b.txt", d.path() / "b.tf");
  Outcome r = LintOnce(d.path(), {"--fix", "-f", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "b.tf:2: \"basic\" -> \"Basic\"\n");
  EXPECT_TRUE(fs::is_symlink(d.path() / "b.tf"));
  EXPECT_EQ(Read(d.path() / "real/b.txt"), "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"Basic\"\n}\n");
}
#endif

}  // namespace
