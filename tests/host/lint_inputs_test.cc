// The front end's evaluation inputs: TF_VAR_name variables in their place
// among the others, typed --var values, undeclared --var names, functions
// the linter does not offer, lazy try() and can(), and the functions that
// read files from the module's directory (and nowhere else).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;

// Both tests here build a small configuration in a new directory for each case, run the linter on
// it and compare the exit status and a piece of the output. The cases expect status 2 for a
// finding, 1 for an error and 0 when there is neither. An invalid sku is quoted in its finding, so
// the text shows which input or branch won. This configuration passes three typed variables to one
// resource; its line layout counts, as a case below expects an error at 5:1, where "capacity" is
// declared.
constexpr char kVars[] =
    "variable \"sku\" {\n  type    = string\n  default = \"from-default\"\n}\n"
    "variable \"capacity\" {\n  type    = number\n  default = 1\n}\n"
    "variable \"enabled\" {\n  type    = bool\n  default = true\n}\n"
    "resource \"vidozud_eventhub_namespace\" \"e\" {\n  count    = var.enabled ? 1 : 0\n  sku      = var.sku\n"
    "  capacity = var.capacity\n}\n";

// With enabled=false the count is 0, so capacity=99 gives no finding; that holds only if the text
// "false" was turned into a bool. The undeclared "skuu" case shows that a warning leaves the
// status at 0.
TEST(LintInputsTest, EnvironmentAndCommandLineVariables) {
  struct Case {
    const char* what;
    // Extra files beside main.tf. The terraform.tfvars case passes no option that names the file,
    // so the linter has to pick it up by itself.
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string part;  // of the compact output
  } cases[] = {
      {"TF_VAR_ over the default", {}, {}, {{"TF_VAR_sku", "from-env"}}, 2, "\"from-env\" is an invalid value as sku"},
      {"terraform.tfvars over TF_VAR_", {{"terraform.tfvars", "sku = \"from-tfvars\"\n"}}, {},
       {{"TF_VAR_sku", "from-env"}}, 2, "\"from-tfvars\" is an invalid value"},
      {"--var over TF_VAR_", {}, {"--var", "sku=from-var"}, {{"TF_VAR_sku", "from-env"}}, 2, "\"from-var\" is an"},
      {"a number from TF_VAR_", {}, {}, {{"TF_VAR_capacity", "30"}}, 2, "capacity must be 20 or less"},
      {"a bool from --var", {}, {"--var", "enabled=false", "--var", "capacity=99"}, {}, 0, ""},
      {"a --var that is not a number",
       {},
       {"--var", "capacity=lots"},
       {},
       1,
       "main.tf:5:1: Error - Invalid value for input variable: The value given with --var for variable \"capacity\" is "
       "not a number.\n"},
      {"a TF_VAR_ that is not a bool",
       {},
       {},
       {{"TF_VAR_enabled", "maybe"}},
       1,
       "The value given with the environment variable TF_VAR_enabled for variable \"enabled\" is not a bool."},
      {"a --var that no module declares", {}, {"--var", "skuu=x", "--var", "sku=Basic"}, {}, 0,
       "Warning - Value for undeclared variable: A variable named \"skuu\" was given with --var, but no module being "
       "linted declares it.\n"},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", kVars);
    for (const auto& [name, text] : c.files) d.Write(name, text);
    std::vector<std::string> args = {"-f", "compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args, c.env);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // An empty part is found in any output, so the case that has one checks the status only.
    EXPECT_NE(r.out.find(c.part), std::string::npos) << c.what << "\n" << r.out;
  }
}

// Where a choice is tested, the wrong branch changes the result. can(local.obj.missing) has to be
// false to report "CanBad"; if it were true, "Basic" would pass with status 0. An unknown value
// gives no finding, so "Bad" must not show up after try() meets an unknown argument.
TEST(LintInputsTest, FunctionsInConfigurations) {
  struct Case {
    const char* what;
    // Pasted unquoted after "sku = ", so a literal string needs its own quotes inside it.
    std::string sku;  // the sku expression in modules/m, called from the root
    int status;
    std::string part;  // of the compact output; "" for none
  } cases[] = {
      {"try: the first argument that works", "try(local.obj.missing, local.obj.a, \"Basic\")", 2,
       "\"TryBad\" is an invalid value as sku"},
      {"try: an unknown argument leaves it unknown", "try(vidozud_thing.x.sku, \"Bad\")", 0, ""},
      {"can", "can(local.obj.missing) ? \"Basic\" : \"CanBad\"", 2, "\"CanBad\" is an invalid value"},
      {"file, beside the module", "trimspace(file(\"${path.module}/sku.txt\"))", 2, "\"FromFile\" is an invalid value"},
      {"file, relative to the module", "trimspace(file(\"sku.txt\"))", 2, "\"FromFile\" is an invalid value"},
      {"fileexists", "fileexists(\"sku.txt\") && !fileexists(\"none.txt\") ? \"Exists\" : \"Basic\"", 2,
       "\"Exists\" is an invalid value"},
      {"templatefile", "templatefile(\"${path.module}/t.tpl\", { n = \"Tpl\" })", 2,
       "\"Tpl-ok\" is an invalid value"},
      {"regex and cidrhost", "\"${regex(\"[A-Z][a-z]+\", \"xxPremiumzz\")}${cidrhost(\"10.0.0.0/24\", 5)}\"", 2,
       "\"Premiumzz10.0.0.5\" is an invalid value"},
      {"a file above the module is refused", "file(\"../../secret.txt\")", 1,
       "the file is outside the module's directory: ../../secret.txt."},
      {"a link to a file outside is refused", "file(\"link.txt\")", 1,
       "the file is outside the module's directory: link.txt."},
      {"an absolute path outside is refused", "file(\"/etc/hostname\")", 1, "outside the module's directory"},
      {"a function the linter does not offer is unknown", "nosuchfunction(\"Bad\")", 0, ""},
  };
  std::string no_links;  // why the case of a link was not tried
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", "module \"m\" {\n  source = \"./modules/m\"\n}\n");
    // The capital S matters: a refusal names the path "secret.txt", while the search for "Secret"
    // below is case-sensitive and matches only the contents.
    d.Write("secret.txt", "Secret\n");
    // The newline at the end is why the cases that read this file wrap it in trimspace().
    d.Write("modules/m/sku.txt", "FromFile\n");
    // With n = "Tpl" this renders as "Tpl-ok".
    d.Write("modules/m/t.tpl", "${n}-%{ if true }ok%{ endif }");
    std::error_code ec;
    // The target is relative to the link's own directory, so it leads to secret.txt at the root.
    // Passing ec keeps a failure from throwing, as only one case needs the link.
    fs::create_symlink("../../secret.txt", d.path() / "modules/m/link.txt", ec);
    // Windows lets only privileged users make links.
    if (ec && c.sku.find("link.txt") != std::string::npos) {
      no_links = ec.message();
      continue;
    }
    d.Write("modules/m/main.tf", "locals {\n  obj = { a = \"TryBad\" }\n}\n"
                                 "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = " + c.sku + "\n}\n");
    Outcome r = Lint(d.path(), {"-f", "compact", "--log-level", "debug"});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    if (c.part.empty()) {
      // Stricter than in the test above: an empty part here means that nothing at all is printed.
      // The debug log does not disturb this, as it goes to the error output.
      EXPECT_EQ(r.out, "") << c.what;
    } else {
      EXPECT_NE(r.out.find(c.part), std::string::npos) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("Secret"), std::string::npos) << c.what;
  }
  // The debug log names a function the linter does not offer.
  Dir d;
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = nosuchfunction(\"Bad\")\n}\n");
  Outcome r = Lint(d.path(), {"--log-level", "debug"});
  EXPECT_NE(r.err.find("[DEBUG] .: function \"nosuchfunction\" is not offered by the linter"), std::string::npos) << r.err;
  if (!no_links.empty()) {
    // GTEST_SKIP returns from the test, so it comes last, after the other cases and the log check
    // have run.
    GTEST_SKIP() << "the case of a link was not tried: this system does not make symbolic links here: " << no_links;
  }
}

}  // namespace
