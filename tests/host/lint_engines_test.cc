// The two engines side by side: vidozud-lint with its built-in rules and
// with the same rules in the plug-in (--plugin) must write the same JSON
// and SARIF reports, byte for byte, and end with the same status, over the
// bundled examples and over configurations that reach every part a rule can
// see: instances, module calls, override files, ignores, variables,
// functions, rule configuration, failing rules, syntax errors, the JSON
// syntax and several modules checked at once.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

using Json = nlohmann::json;
using lint_test::CompareEngines;
using lint_test::Dir;
using lint_test::Outcome;

// One row of the table below: a small tree of files, the command line and environment to lint it
// with, and the outcome it must have. Rows are filled by position, so a new field belongs at the
// end, or every row has to change with it. The last two fields are both plain numbers, and
// swapping them would still compile.
struct Case {
  // Printed with a failed check of the row; the loop adds no index, so the text has to be distinct
  // enough to find the row by.
  const char* what;
  // Path below the fixture directory, then the text of the file. The map hands the files out
  // sorted by path, not as listed, so no row can depend on the order of writing. A path given
  // twice would keep just the first text, without an error.
  std::map<std::string, std::string> files;
  // One element for each word of the command line: an option and its value are two elements, as in
  // "--var", "capacity=30". File names given here, such as extra.tfvars or rules.hcl, have to
  // match a key of files.
  std::vector<std::string> args;
  // Name and value pairs for the environment. The rows use it for TF_VAR_ names, either beside
  // other sources of the same variable (TF_VAR_tier is "Env" while b.auto.tfvars says "Auto") or
  // with a value that does not fit the type (TF_VAR_on is "maybe" for a bool).
  std::vector<std::pair<std::string, std::string>> env;
  // In this table 2 goes with issues and no failure, 1 with a run in which something failed, and 0
  // with a run that has neither. A failure outweighs issues: the row on syntax errors expects 1
  // although one issue is still reported.
  int status;     // of the runs: the fixture does what it is meant to
  // Counts what is left after ignores and disabled rules. In the row with .ostrel.hcl five values
  // are bad: "a<b", "gold", "Huge", 21 and "Frozen". The file turns off the name rule and
  // --disable-rule the access tier rule, which leaves 3. Lowering a severity removes nothing from
  // the count: "Huge" as a notice and 21 as a warning are still in it, and "gold", whose rule the
  // file leaves alone, accounts for the status of 2.
  size_t issues;  // in the JSON report
};

// A called module: a namespace whose sku and capacity come from the call.
constexpr char kNamespaceModule[] = R"(variable "sku" {
  default = "Standard"
}
variable "capacity" {
  type    = number
  default = 1
}
resource "vidozud_eventhub_namespace" "e" {
  sku      = var.sku
  capacity = var.capacity
}
)";

// To change a row, work out its count anew. In the functions row, a, b and c give two issues each
// (shop_007 and PRE, shop-b_c and gold, from_json and pre). Vault d gives one for v_3, the
// namespace one for max(3, 27, 4), and the machine size and "Frozen" one each: 10. The unknown
// function adds none. A raw string ends at the first parenthesis followed by a quote, so text
// holding that pair needs a delimiter or escapes. A hex escape swallows any hex digits after it;
// "\xb6ld" works because l is not one.
const Case kCases[] = {
    {"count and for_each: known, zero, unknown, empty, sets, maps, past the instance limit",
     {{"main.tf", R"(variable "on" {
  default = false
}
locals {
  skus = ["Basic", "Bad1", "Bad2"]
}
resource "vidozud_eventhub_namespace" "counted" {
  count    = 3
  sku      = local.skus[count.index]
  capacity = 10 * count.index + 1
}
resource "vidozud_eventhub_namespace" "off" {
  count    = var.on ? 1 : 0
  capacity = 99
}
resource "vidozud_eventhub_namespace" "unknown" {
  count    = length(vidozud_thing.all)
  capacity = count.index + 50
  sku      = "Bad"
}
resource "vidozud_eventhub_namespace" "map" {
  for_each = { x = "Standard", y = "Premiumz" }
  sku      = each.value
}
resource "vidozud_eventhub_namespace" "set" {
  for_each = toset(["Basic", "Tiny"])
  sku      = each.key
}
resource "vidozud_eventhub_namespace" "empty_map" {
  for_each = {}
  capacity = 99
}
resource "vidozud_eventhub_namespace" "empty_set" {
  for_each = toset([])
  capacity = 99
}
resource "vidozud_key_vault" "objects" {
  for_each = { a = { name = "ok-name" }, b = { name = "no_good" } }
  name     = each.value.name
}
resource "vidozud_eventhub_namespace" "many" {
  count    = 40
  capacity = count.index
}
resource "vidozud_eventhub_namespace" "unknown_each" {
  for_each = vidozud_thing.all
  sku      = each.value
}
)"}},
     {},
     {},
     2,
     7},
    {"module calls: local, nested, with count and for_each, bad values passed, cycles, remote sources",
     {{"main.tf", R"(module "plain" {
  source   = "./modules/ns"
  sku      = "Premiumx"
  capacity = 30
}
module "counted" {
  source   = "./modules/ns"
  count    = 2
  capacity = count.index * 25
}
module "each" {
  source   = "./modules/ns"
  for_each = toset(["Basic", "Nope"])
  sku      = each.key
}
module "none" {
  source = "./modules/ns"
  count  = 0
  sku    = "Zero"
}
module "outer" {
  source = "./modules/outer"
  tier   = "Frozen"
}
module "list" {
  source   = "./modules/ns"
  capacity = [1, 2]
}
module "remote" {
  source  = "example/ns/vidozud"
  version = "1.0.0"
}
module "loop" {
  source = "./modules/loop"
}
)"},
      {"modules/ns/main.tf", kNamespaceModule},
      {"modules/outer/main.tf", R"(variable "tier" {
  default = "Hot"
}
module "inner" {
  source      = "../storage"
  access_tier = var.tier
}
resource "vidozud_key_vault" "own" {
  name = "outer_vault"
}
)"},
      {"modules/storage/main.tf", R"(variable "access_tier" {
  default = "Hot"
}
resource "vidozud_storage_account" "s" {
  access_tier = var.access_tier
}
)"},
      {"modules/loop/main.tf", "module \"again\" {\n  source = \"../loop\"\n}\n"}},
     {},
     {},
     1,
     6},
    {"module calls followed by none, and a module linted on its own as well",
     {{"main.tf", "module \"ns\" {\n  source = \"./ns\"\n  sku    = \"Wrong\"\n}\n"},
      {"ns/main.tf", kNamespaceModule}},
     {"--recursive", "--call-module-type", "none"},
     {},
     0,
     0},
    {"override files, the JSON syntax among them",
     {{"main.tf", R"(resource "vidozud_key_vault" "v" {
  name     = "fine-name"
  sku_name = "standard"
  network_acls {
    bypass         = "AzureServices"
    default_action = "Deny"
  }
}
resource "vidozud_eventhub_namespace" "e" {
  sku      = "Basic"
  capacity = 1
}
resource "vidozud_storage_account" "s" {
  access_tier = "Hot"
}
)"},
      {"override.tf", R"(resource "vidozud_key_vault" "v" {
  name = "over_ridden"
  network_acls {
    bypass         = "Everything"
    default_action = "Maybe"
  }
}
)"},
      {"capacity_override.tf.json",
       R"({"resource": {"vidozud_eventhub_namespace": {"e": {"capacity": 30, "sku": "Platinum"}}}})"},
      {"z_override.tf", "resource \"vidozud_storage_account\" \"s\" {\n  access_tier = \"Frozen\"\n}\n"}},
     {},
     {},
     2,
     4},
    {"what whole-block walks read: a backend, providers, nested blocks in every form, merged overrides",
     {{"main.tf", R"(terraform {
  backend "local" {
    path = "state"
  }
}
provider "vidozud" {
  features {}
}
resource "vidozud_key_vault" "v" {
  name     = "a<b"
  sku_name = var.sku
  network_acls {
    bypass         = "None"
    default_action = "Deny"
  }
  contact { email = "x" }
  access_policy {}
}
variable "sku" {
  default = "gold"
}
)"},
      {"v_override.tf", "resource \"vidozud_key_vault\" \"v\" {\n  sku_name = \"${var.sku}-x\"\n"
                        "  network_acls {\n    bypass = \"Everything\"\n  }\n}\n"}},
     {},
     {},
     2,
     2},
    {"an override of a block nobody declares",
     {{"main.tf", "resource \"vidozud_key_vault\" \"v\" {\n  name = \"a<b\"\n}\n"},
      {"override.tf", "resource \"vidozud_key_vault\" \"missing\" {\n  name = \"x\"\n}\n"}},
     {},
     {},
     1,
     1},
    {"ignore comments on lines and files; none in JSON",
     {{"main.tf", R"(resource "vidozud_key_vault" "legacy" {
  # ostrel-ignore: vidozud_key_vault_invalid_name imported as is
  name     = "shop_legacy_vault"
  sku_name = "Standard" // ostrel-ignore: vidozud_key_vault_invalid_sku_name
}
resource "vidozud_eventhub_namespace" "e" {
  /* ostrel-ignore: all */
  capacity = 99

  sku = "Huge" # ostrel-ignore: vidozud_some_other_rule
}
)"},
      {"quiet.tf", "# ostrel-ignore-file: vidozud_key_vault_invalid_name\n"
                   "resource \"vidozud_key_vault\" \"q\" {\n  name = \"a<b\"\n  sku_name = \"gold\"\n}\n"},
      {"main.tf.json", R"({"resource": {"vidozud_key_vault": {"j": {"//": "ostrel-ignore: all", "name": "j_j"}}}})"}},
     {},
     {},
     2,
     3},
    {"variables: defaults, tfvars, auto tfvars, --var, --var-file, TF_VAR_",
     {{"main.tf", R"(variable "sku" {
  type    = string
  default = "from-default"
}
variable "capacity" {
  type = number
}
variable "name" {}
variable "tier" {
  default = "Cool"
}
variable "size" {
  type = string
}
variable "sizes" {
  type    = list(string)
  default = []
}
resource "vidozud_eventhub_namespace" "e" {
  sku      = var.sku
  capacity = var.capacity
}
resource "vidozud_key_vault" "v" {
  name = var.name
}
resource "vidozud_storage_account" "s" {
  access_tier = var.tier
}
resource "vidozud_linux_virtual_machine" "m" {
  size = var.size
}
resource "vidozud_linux_virtual_machine" "listed" {
  count = length(var.sizes)
  size  = var.sizes[count.index]
}
)"},
      {"terraform.tfvars", "sku = \"from-tfvars\"\ncapacity = 25\n"},
      {"terraform.tfvars.json", R"({"name": "json_name"})"},
      {"b.auto.tfvars", "tier = \"Auto\"\n"},
      {"extra.tfvars", "size = \"Standard_Nope\"\nsizes = [\"Standard_A1\", \"Tiny_Size\"]\n"}},
     {"--var-file", "extra.tfvars", "--var", "capacity=30", "--var", "unused=1"},
     {{"TF_VAR_name", "from_env"}, {"TF_VAR_tier", "Env"}},
     2,
     6},
    {"variables that do not fit their type",
     {{"main.tf", "variable \"capacity\" {\n  type = number\n}\nvariable \"on\" {\n  type = bool\n}\n"
                  "resource \"vidozud_eventhub_namespace\" \"e\" {\n  count    = var.on ? 1 : 0\n"
                  "  capacity = var.capacity\n}\n"}},
     {"--var", "capacity=lots"},
     {{"TF_VAR_on", "maybe"}},
     1,
     0},
    {"functions",
     {{"main.tf", R"(locals {
  prefix = lower("SHOP")
  parts  = split(",", "a,b_c,d")
  conf   = jsondecode(file("${path.module}/conf.json"))
}
resource "vidozud_key_vault" "a" {
  name     = format("%s_%03d", local.prefix, 7)
  sku_name = upper(substr("premium", 0, 3))
}
resource "vidozud_key_vault" "b" {
  name     = join("-", [local.prefix, element(local.parts, 1)])
  sku_name = lookup({ a = "standard" }, "b", "gold")
}
resource "vidozud_key_vault" "c" {
  name     = try(local.conf.missing, local.conf.name)
  sku_name = can(regex("^[0-9]+$", "12a")) ? "standard" : replace("p-r-e", "-", "")
}
resource "vidozud_key_vault" "d" {
  name     = trimspace(templatefile("${path.module}/name.tpl", { n = 3 }))
  sku_name = coalesce("", "premium")
}
resource "vidozud_eventhub_namespace" "e" {
  capacity = max(3, length(local.parts) * 9, tonumber("4"))
  sku      = title(reverse(["x", "basic"])[0])
}
resource "vidozud_linux_virtual_machine" "m" {
  size = "${cidrsubnet("10.0.0.0/16", 8, 2)}/${cidrhost("10.0.0.0/24", 5)}"
}
resource "vidozud_storage_account" "s" {
  access_tier = base64decode(base64encode("Frozen"))
}
resource "vidozud_key_vault" "unknown" {
  name = some_function_we_lack("x")
}
)"},
      {"conf.json", R"({"name": "from_json"})"},
      {"name.tpl", "v_${n}\n"}},
     {},
     {},
     2,
     10},
    {"a rule configuration file: disabled rules, severities",
     {{"main.tf", R"(resource "vidozud_key_vault" "v" {
  name     = "a<b"
  sku_name = "gold"
}
resource "vidozud_eventhub_namespace" "e" {
  sku      = "Huge"
  capacity = 21
}
resource "vidozud_storage_account" "s" {
  access_tier = "Frozen"
}
)"},
      {".ostrel.hcl", R"(config {
  disabled_by_default = false
}
rule "vidozud_key_vault_invalid_name" {
  enabled = false
}
rule "vidozud_eventhub_namespace_invalid_sku" {
  severity = "notice"
}
rule "vidozud_eventhub_namespace_invalid_capacity" {
  severity = "Warning"
}
rule "vidozud_not_a_rule" {
  enabled = true
}
)"}},
     {"--minimum-failure-severity", "error", "--disable-rule", "vidozud_storage_account_invalid_access_tier"},
     {},
     2,
     3},
    {"disabled_by_default with rules turned on",
     {{"main.tf", lint_test::kTwoIssues},
      {"rules.hcl", "config {\n  disabled_by_default = true\n}\n"
                    "rule \"vidozud_key_vault_invalid_name\" {\n  enabled = true\n  severity = \"warning\"\n}\n"}},
     {"--config", "rules.hcl", "--enable-rule", "vidozud_eventhub_namespace_invalid_capacity"},
     {},
     2,
     2},
    {"--only",
     {{"main.tf", lint_test::kTwoIssues}},
     {"--only", "vidozud_eventhub_namespace_invalid_capacity"},
     {},
     2,
     1},
    {"failing rules: a list and fractions where a whole number is checked",
     {{"main.tf", R"(resource "vidozud_eventhub_namespace" "list" {
  sku      = "Premium"
  capacity = [1, 2]
}
resource "vidozud_search_service" "s" {
  partition_count = 2.5
  replica_count   = 13
  sku             = "tiny"
}
resource "vidozud_kubernetes_cluster_node_pool" "p" {
  os_disk_size_gb = 1e400
  os_type         = "linux"
}
resource "vidozud_key_vault" "v" {
  name = "a<b"
}
)"},
      {"other/main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 1.5\n  sku = \"Huge\"\n}\n"}},
     {"--recursive"},
     {},
     1,
     6},
    {"syntax errors beside good files, in both syntaxes",
     {{"main.tf", "resource \"vidozud_key_vault\" \"v\" {\n  name = \"a<b\"\n}\n"},
      {"broken.tf", "resource \"x\" \"y\" {\n  a = \n}\n"},
      {"broken.tf.json", "{\"resource\": {\"vidozud_key_vault\": {\"j\": {\"name\": }}}}"},
      {"sub/main.tf", "resource \"vidozud_key_vault\" \"v\" {\n  name = \"${\"\n}\n"}},
     {"--recursive"},
     {},
     1,
     1},
    {"the JSON syntax: templates, comments, count, for_each, variables, locals",
     {{"main.tf.json", R"({
  "variable": {"sku": {"default": "Premium"}, "cap": {"type": "number", "default": 21}},
  "locals": {"names": ["ok-name", "bad_name"]},
  "resource": {
    "vidozud_eventhub_namespace": {
      "e": {"//": "a comment", "sku": "${lower(var.sku)}", "capacity": "${var.cap}"},
      "n": {"count": 2, "capacity": "${count.index * 30}"}
    },
    "vidozud_key_vault": {
      "k": {"for_each": "${toset(local.names)}", "name": "${each.key}", "sku_name": "%{if true}gold%{endif}"},
      "u": [{"name": "caf\u00e9_\u00e9"}]
    }
  }
})"}},
     {},
     {},
     2,
     6},
    {"positions: CRLF line ends, tabs, combining accents, long and multi-line values, heredocs",
     {{"main.tf", "resource \"vidozud_key_vault\" \"v\" {\r\n\tname = \"e\xcc\x81\xcc\x81_x\"\r\n"
                  "\tsku_name = \"g\xc3\xb6ld\"\r\n}\r\n"
                  "resource \"vidozud_key_vault\" \"h\" {\n  name = <<-EOT\n    multi\n    line\n  EOT\n"
                  "  sku_name = <<EOT\nstandard\nEOT\n}\n"
                  "resource \"vidozud_linux_virtual_machine\" \"m\" {\n  size = \"" + std::string(300, 'S') + "\"\n}\n"
                  "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = (\n    \"Ba\"\n    )\n"
                  "  capacity = (1 +\n    2 * 20)\n}\n"}},
     {},
     {},
     2,
     7},
    {"several modules at once, and files named on the command line",
     {{"a/main.tf", lint_test::kTwoIssues},
      {"b/main.tf", lint_test::kTwoIssues},
      {"b/fails.tf", "resource \"vidozud_eventhub_namespace\" \"f\" {\n  capacity = 1.5\n}\n"},
      {"c/clean.tf", "resource \"vidozud_lb\" \"lb\" {\n  sku = \"Basic\"\n}\n"},
      {"c/d/main.tf", lint_test::kTwoIssues},
      {"e/main.tf", "module \"up\" {\n  source = \"../b\"\n}\n"},
      {"f/one.tf", lint_test::kTwoIssues},
      {"f/two.tf", "resource \"vidozud_lb\" \"lb\" {\n  sku = \"Huge\"\n}\n"}},
     {"--recursive", "-j", "4", ".", "f/two.tf"},
     {},
     1,
     8},
};

// Agreement between the engines is not enough by itself: a fixture with a misspelt attribute would
// make both report nothing, and the reports would still be equal. So each row also pins the status
// and the number of issues. The number does not say which issues they are, so a row whose count
// stays the same after an edit may still have come to test something else.
TEST(LintEnginesTest, GeneratedConfigurations) {
  // Rows run in table order within a single test, so a check that stops the test also keeps the
  // later rows from running.
  for (const Case& c : kCases) {
    // Made inside the loop so that each row starts with a directory of its own. Several file names
    // have an effect just by being there, such as .ostrel.hcl, terraform.tfvars or override.tf,
    // and one carried over from an earlier row would change the counts of the next. It stays in
    // scope until the row's last check.
    Dir d;
    // The whole tree has to be in place before the run, since files refer to each other: main.tf
    // calls ./modules/ns, and a template or conf.json is read while a value is worked out. Paths
    // may contain directories, as in modules/outer/main.tf.
    for (const auto& [name, text] : c.files) d.Write(name, text);
    // The comparison of the two engines happens in this call; the single outcome that comes back
    // stands for both and is what the checks below look at.
    Outcome r = CompareEngines(d.path(), c.args, c.env);
    // Does not stop the test, so a wrong status and a wrong count of the same row are both shown.
    // The output and error text are added because a status of 1 in place of 2 is mostly explained
    // by what the run printed.
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // With the last argument false, text that is not JSON gives a discarded value and no
    // exception. An exception here would end the test without naming the row. The null is the
    // parser callback, which is not needed.
    Json j = Json::parse(r.out, nullptr, false);
    // Stops the test, unlike the other checks: a discarded value is not an object, and indexing it
    // by key on the next line would throw. The message shows the text that could not be used.
    ASSERT_TRUE(j.is_object()) << c.what << "\n" << r.out;
    // For the row with --call-module-type none this has to be 0: the bad sku "Wrong" exists only
    // in the call, and the module linted on its own falls back to "Standard" and 1. If the call
    // were followed after all, the count would no longer fit.
    EXPECT_EQ(j["issues"].size(), c.issues) << c.what << "\n" << r.out;
  }
}

// Runs on the examples where they lie, with no copy in a Dir and no extra environment.
// EXAMPLES_DIR is a macro that the build has to define as a string. Only the status is pinned, not
// a count, so examples can be added or changed without an edit here as long as they still yield
// issues and nothing fails.
TEST(LintEnginesTest, BundledExamples) {
  // Once with no options and once through the subdirectories with three jobs, where the reports
  // must not depend on which job ends first. The first element spells out its type because the
  // element type of the list is deduced from it; two bare brace lists would not compile.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--recursive", "-j", "3"}}) {
    Outcome r = CompareEngines(EXAMPLES_DIR, args, {});
    // Holds for both passes, so the run without --recursive has to find an issue too. By the
    // statuses in the table above, an example that makes a rule fail or does not parse would be
    // expected to turn this into 1.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
  }
}

}  // namespace
