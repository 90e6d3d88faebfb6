// The front end over configurations that call local modules: values passed
// into a module are checked there and reported where the caller wrote them,
// with the chain of calls; nested calls, cycles, sources that are not
// followed, and a module reached both by a call and on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Native;
using lint_test::Outcome;

// A module whose namespace takes its sku through a local value and its
// capacity straight from a variable; both defaults are valid.
constexpr char kNamespace[] = R"(variable "sku" {
  default = "Standard"
}
variable "capacity" {
  default = 1
}
locals {
  sku = "${var.sku}"
}
resource "vidozud_eventhub_namespace" "e" {
  sku      = local.sku
  capacity = var.capacity
}
)";

// A module with a finding of its own, whatever the call passes.
constexpr char kFixed[] = R"(variable "unused" {
  default = 1
}
resource "vidozud_eventhub_namespace" "e" {
  capacity = 21
}
)";

// A module that hands its tier on to another one.
constexpr char kOuter[] = R"(variable "tier" {
  default = "Hot"
}
module "inner" {
  source      = "../storage"
  access_tier = var.tier
}
)";
// The far end of kOuter's call, also used by later tests as an installed module. Its default is
// valid, so a finding can come only from a value that a caller passes, such as "Archive" or
// "Warm", and shows that the value arrived here.
constexpr char kStorage[] = R"(variable "access_tier" {
  default = "Hot"
}
resource "vidozud_storage_account" "s" {
  access_tier = var.access_tier
}
)";

// One line per issue ("FILE:LINE:COLUMN RULE < CALLER FILE:LINE < ...")
// and per error ("error|warning FILE:LINE SUMMARY"), from the JSON output.
std::vector<std::string> Summary(const Outcome& r) {
  // The order of the lines is part of what callers compare: all errors first, then all issues,
  // both in the order the output gives them. A wanted list with an issue ahead of an error would
  // not match.
  std::vector<std::string> out;
  // With exceptions switched off, text that does not parse gives a discarded value, which is not
  // an object. The check below turns it into a line, so the caller's comparison fails and shows
  // what was printed instead of JSON.
  Json j = Json::parse(r.out, nullptr, false);
  if (!j.is_object()) {
    out.push_back("not JSON: " + r.out);
    return out;
  }
  auto at = [](const Json& range, bool column) {
    std::string s = range["filename"].get<std::string>() + ":" + std::to_string(range["start"]["line"].get<int>());
    if (column) s += ":" + std::to_string(range["start"]["column"].get<int>());
    return s;
  };
  // The document is not const here, so a key it lacks is added as null, and a loop over null runs
  // zero times. Output without an "errors" list therefore gives no error lines.
  for (const Json& e : j["errors"]) {
    // An error may come without a range, as the one about a module file that leads out of the
    // installed modules does. Its line then has no place: "error Module file outside the installed
    // modules".
    out.push_back(e["severity"].get<std::string>() + " " + (e.contains("range") ? at(e["range"], false) + " " : "") +
                  e["summary"].get<std::string>());
  }
  for (const Json& i : j["issues"]) {
    std::string line = at(i["range"], true) + " " + i["rule"]["name"].get<std::string>();
    // Callers are appended in the order of the output, which the tests expect to run from the
    // outermost call inwards: " < main.tf:1 < modules/outer/main.tf:4" means that main.tf calls
    // outer, and outer makes the call that leads to the finding.
    for (const Json& c : i["callers"]) line += " < " + at(c, false);
    out.push_back(line);
  }
  return out;
}

// The errors' messages ("SUMMARY; DETAIL"), from the JSON output.
std::vector<std::string> Messages(const Outcome& r) {
  // Goes with Summary, which leaves the detail out: tests use this where two failures share a
  // summary and only the text after it tells them apart. Issues are not included, so its size is
  // the number of errors and warnings.
  std::vector<std::string> out;
  Json j = Json::parse(r.out, nullptr, false);
  if (!j.is_object()) return {"not JSON: " + r.out};
  for (const Json& e : j["errors"]) out.push_back(e["message"].get<std::string>());
  return out;
}

// The rule names as the output spells them. kCapacity also serves as the value of --only in the
// last test, so it has to be a name the command line accepts too.
constexpr char kSku[] = "vidozud_eventhub_namespace_invalid_sku";
constexpr char kCapacity[] = "vidozud_eventhub_namespace_invalid_capacity";
constexpr char kTier[] = "vidozud_storage_account_invalid_access_tier";

// Builds an issue's line in the form Summary gives it. `callers` is appended as it is and so
// brings its own leading " < ": Is("main.tf:3:12", kSku, " < main.tf:1") is the place, the rule
// and one caller.
std::string Is(const char* where, const char* rule, const std::string& callers = "") {
  return std::string(where) + " " + rule + callers;
}

// The wanted lines, written with "/", with the file names as the front end
// writes them (the system's separator).
std::vector<std::string> Native(std::vector<std::string> lines) {
  // The argument was taken by value, so the caller's table keeps its "/" form. The qualified name
  // calls the helper for a single string, not this overload.
  for (auto& l : lines) l = lint_test::Native(l);
  return lines;
}

// The positions are counted from the text of each case. In the first, `sku    = "Premiumx"` is the
// third line of main.tf and the opening quote is its twelfth character, hence main.tf:3:12; the
// call starts on the first line, hence the caller main.tf:1. Changing the spaces in a case's text
// moves the column it wants.
TEST(LintModulesTest, ValuesFromCallsAreReportedWhereTheCallerWroteThem) {
  struct Case {
    const char* what;
    // Path to text, relative to the case's directory and written with "/". A test file in a
    // subdirectory is a module that main.tf can call as "./modules/ns".
    std::map<std::string, std::string> files;
    // Added after "-f json". A path among them, such as env/prod, names what is linted, while the
    // wanted places stay relative to the case's directory: env/prod/main.tf:3:14.
    std::vector<std::string> args;
    // Complete and in order: an issue reported twice fails the case just as a lost one does. That
    // is what the cases about --recursive and about a module called twice rely on, where one
    // finding can be reached in two ways.
    std::vector<std::string> want;
  } cases[] = {
      {"an argument, through a local value of the module",
       {{"main.tf", "module \"ns\" {\n  source = \"./modules/ns\"\n  sku    = \"Premiumx\"\n}\n"},
        {"modules/ns/main.tf", kNamespace}},
       {},
       {Is("main.tf:3:12", kSku, " < main.tf:1")}},
      {"an argument from the caller's own variables and tfvars",
       {{"main.tf",
         "variable \"capacity\" {}\nmodule \"ns\" {\n  source   = \"./modules/ns\"\n  capacity = var.capacity\n}\n"},
        {"terraform.tfvars", "capacity = 30\n"},
        {"modules/ns/main.tf", kNamespace}},
       {},
       {Is("main.tf:4:14", kCapacity, " < main.tf:2")}},
      {"defaults where the call passes nothing: no issue", 
       {{"main.tf", "module \"ns\" {\n  source = \"./modules/ns\"\n}\n"}, {"modules/ns/main.tf", kNamespace}},
       {},
       {}},
      {"a value the linter cannot know: no issue",
       {{"main.tf", "module \"ns\" {\n  source = \"./modules/ns\"\n  sku    = vidozud_thing.x.sku\n}\n"},
        {"modules/ns/main.tf", kNamespace}},
       {},
       {}},
      {"passed on through two calls, to the outermost argument",
       {{"main.tf", "module \"outer\" {\n  source = \"./modules/outer\"\n  tier   = \"Archive\"\n}\n"},
        {"modules/outer/main.tf", kOuter},
        {"modules/storage/main.tf", kStorage}},
       {},
       {Is("main.tf:3:12", kTier, " < main.tf:1 < modules/outer/main.tf:4")}},
      {"a finding of the module's own stays in the module, with its caller",
       {{"main.tf", "module \"f\" {\n  source = \"./modules/f\"\n  unused = 2\n}\n"}, {"modules/f/main.tf", kFixed}},
       {},
       {Is("modules/f/main.tf:5:14", kCapacity, " < main.tf:1")}},
      {"also reached by --recursive: reported once, as the module's own",
       {{"main.tf", "module \"f\" {\n  source = \"./modules/f\"\n}\n"}, {"modules/f/main.tf", kFixed}},
       {"--recursive"},
       {Is("modules/f/main.tf:5:14", kCapacity)}},
      {"called twice: each bad argument, and the module's own finding once",
       {{"main.tf",
         "module \"a\" {\n  source = \"./modules/ns\"\n  sku    = \"Big\"\n}\n"
         "module \"b\" {\n  source = \"./modules/ns/\"\n  sku    = \"Huge\"\n}\n"
         "module \"c\" {\n  source = \"./modules/f\"\n}\nmodule \"d\" {\n  source = \"./modules/f\"\n}\n"},
        {"modules/ns/main.tf", kNamespace},
        {"modules/f/main.tf", kFixed}},
       {},
       {Is("main.tf:3:12", kSku, " < main.tf:1"), Is("main.tf:7:12", kSku, " < main.tf:5"),
        Is("modules/f/main.tf:5:14", kCapacity, " < main.tf:9")}},
      {"a file named on the command line keeps the issues reached through its calls",
       {{"main.tf", "module \"ns\" {\n  source = \"./modules/ns\"\n  sku    = \"Premiumx\"\n}\n"},
        {"other.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 99\n}\n"},
        {"modules/ns/main.tf", kNamespace}},
       {"main.tf"},
       {Is("main.tf:3:12", kSku, " < main.tf:1")}},
      {"a source above the caller's directory",
       {{"env/prod/main.tf", "module \"ns\" {\n  source = \"../../modules/ns\"\n  capacity = 40\n}\n"},
        {"modules/ns/main.tf", kNamespace}},
       {Native("env/prod")},  // as a user of the system writes it
       {Is("env/prod/main.tf:3:14", kCapacity, " < env/prod/main.tf:1")}},
      {"--call-module-type none follows no call",
       {{"main.tf", "module \"ns\" {\n  source = \"./modules/ns\"\n  sku    = \"Premiumx\"\n}\n"},
        {"modules/ns/main.tf", kNamespace}},
       {"--call-module-type", "none"},
       {}},
  };
  for (const auto& c : cases) {
    // A directory for each case, since it is declared inside the loop: a tfvars file or a module
    // of one case cannot change what the next one finds.
    Dir d;
    for (const auto& [name, text] : c.files) d.Write(name, text);
    std::vector<std::string> args = {"-f", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(Summary(r), Native(c.want)) << c.what << "\n" << r.err;
    // No case of this table wants an error or a warning, so the status follows from the list
    // alone: 0 when it is empty, 2 when it holds issues. A case that wants an error line would
    // need a status of its own, as in the tables below.
    EXPECT_EQ(r.status, c.want.empty() ? 0 : 2) << c.what << "\n" << r.out << r.err;
  }
}

// A call that cannot be followed is told at the line that matters. A cycle is placed at the header
// of the call that closes it: main.tf calls a, a calls b, and b's call of a is the one reported,
// b/main.tf:1. A directory that does not exist is placed at the source argument, main.tf:2. What
// the caller itself holds is still checked, so the module that calls itself keeps its finding at
// main.tf:5:14, without callers.
TEST(LintModulesTest, CallsThatAreNotFollowed) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> want;
    // Written out because it does not follow from the number of lines. Warnings alone leave it at
    // 0, issues make it 2 even beside a warning, and an error makes it 1; further down, 1 is
    // wanted also where issues stand beside the error.
    int status;
  } cases[] = {
      {"a module that calls itself",
       {{"main.tf", "module \"me\" {\n  source = \"./\"\n}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n"
                    "  capacity = 21\n}\n"}},
       {"warning main.tf:1 Module call cycle", Is("main.tf:5:14", kCapacity)},
       2},
      {"two modules that call each other",
       {{"main.tf", "module \"a\" {\n  source = \"./a\"\n}\n"},
        {"a/main.tf", "module \"b\" {\n  source = \"../b\"\n}\n"},
        {"b/main.tf", "module \"a\" {\n  source = \"../a\"\n}\n"}},
       {"warning b/main.tf:1 Module call cycle"},
       0},
      {"a directory that does not exist",
       {{"main.tf", "module \"gone\" {\n  source = \"./gone\"\n}\n"}},
       {"error main.tf:2 Unreadable module directory"},
       1},
      {"a module whose file does not parse: reported once",
       {{"main.tf", "module \"a\" {\n  source = \"./a\"\n}\nmodule \"b\" {\n  source = \"./a\"\n}\n"},
        {"a/main.tf", "resource \"x\" \"y\" {\n"}},
       {"error a/main.tf:1 Unclosed configuration block"},
       1},
      {"registry and repository sources are not fetched",
       {{"main.tf", "module \"r\" {\n  source = \"vidozud/network/vidozud\"\n  version = \"1.0.0\"\n}\n"
                    "module \"g\" {\n  source = \"git::https://example.com/m.git\"\n}\n"
                    "module \"abs\" {\n  source = \"/etc\"\n}\n"}},
       {},
       0},
  };
  for (const auto& c : cases) {
    Dir d;
    for (const auto& [name, text] : c.files) d.Write(name, text);
    // The debug log goes to standard error, which a failed comparison prints, so it can tell why a
    // call was skipped. Standard output must still be JSON alone, or Summary could not parse it.
    Outcome r = Lint(d.path(), {"-f", "json", "--log-level", "debug"});
    EXPECT_EQ(Summary(r), Native(c.want)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
  }
}

// Modules that `terraform init` installed, found through the record it
// keeps beside the root module, and that record as the outside input it is.
TEST(LintModulesTest, InstalledModules) {
  const std::string call_ns = "module \"ns\" {\n  source  = \"vidozud/network/vidozud\"\n  version = \"1.0.0\"\n"
                              "  sku     = \"Premiumx\"\n}\n";
  // The record starts with the root module's own entry, and `entries` is pasted straight after it.
  // Each entry must therefore bring its leading comma, as ns_entry and entry() do, and several can
  // be joined with +.
  auto manifest = [](const std::string& entries) {
    return "{\"Modules\":[{\"Key\":\"\",\"Source\":\"\",\"Dir\":\".\"}" + entries + "]}";
  };
  // The recorded source has a host in front that call_ns does not write. The first case still
  // wants the call followed, so the two spellings have to count as the same module.
  const std::string ns_entry =
      ",{\"Key\":\"ns\",\"Source\":\"registry.example/vidozud/network/vidozud\",\"Version\":\"1.0.0\","
      "\"Dir\":\".terraform/modules/ns\"}";
  // An entry recorded for a call of `source` (a registry address, recorded
  // with a host).
  auto entry = [](const std::string& key, const std::string& source, const std::string& dir) {
    // A key is the chain of call names from the root, joined by dots: "o.s" is the call "s" made
    // inside the module that the root calls "o". The strings are put into the JSON without
    // escaping, so they may hold no quote or backslash.
    return ",{\"Key\":\"" + key + "\",\"Source\":\"" + source + "\",\"Version\":\"1.0.0\",\"Dir\":\"" + dir +
           "\"}";
  };
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> want;
    // A module that is not installed is a warning and leaves the status at 0. A record that is
    // invalid, or that leads out of the installed modules, is an error and gives 1.
    int status;
  } cases[] = {
      {"an argument reported where the caller wrote it",
       {{"main.tf", call_ns}, {".terraform/modules/modules.json", manifest(ns_entry)},
        {".terraform/modules/ns/main.tf", kNamespace}},
       {Is("main.tf:4:13", kSku, " < main.tf:1")},
       2},
      {"a finding of the installed module's own, and calls made inside it (local and installed)",
       {{"main.tf", "module \"o\" {\n  source = \"acme/outer/x\"\n}\n"},
        {".terraform/modules/modules.json",
         manifest(entry("o", "registry.example/acme/outer/x", ".terraform/modules/o") + entry("o.f", "./sub", ".terraform/modules/o/sub") +
                  entry("o.s", "registry.example/acme/storage/x", ".terraform/modules/o.s"))},
        {".terraform/modules/o/main.tf",
         "module \"f\" {\n  source = \"./sub\"\n}\nmodule \"s\" {\n  source = \"acme/storage/x\"\n"
         "  access_tier = \"Warm\"\n}\n"},
        {".terraform/modules/o/sub/main.tf", kFixed},
        {".terraform/modules/o.s/main.tf", kStorage}},
       {Is(".terraform/modules/o/main.tf:6:17", kTier, " < main.tf:1 < .terraform/modules/o/main.tf:4"),
        Is(".terraform/modules/o/sub/main.tf:5:14", kCapacity, " < main.tf:1 < .terraform/modules/o/main.tf:1")},
       2},
      {"no record: one warning per call, also for a call made by every instance of its caller",
       {{"main.tf", call_ns + "module \"l\" {\n  source = \"./l\"\n  count  = 3\n}\n"},
        {"l/main.tf", "module \"deep\" {\n  source = \"acme/deep/x\"\n}\n"}},
       {"warning main.tf:2 Module not installed", "warning l/main.tf:2 Module not installed"},
       0},
      {"a call the record does not name",
       {{"main.tf", call_ns}, {".terraform/modules/modules.json", manifest("")}},
       {"warning main.tf:2 Module not installed"},
       0},
      {"a record that is not valid: one error for all the calls",
       {{"main.tf", call_ns + "module \"two\" {\n  source = \"acme/two/x\"\n}\n"},
        {".terraform/modules/modules.json", "{\"Modules\":[{\"Key\":1}]}"}},
       {"error main.tf:2 Invalid module manifest"},
       1},
      {"a directory where the record should be",
       {{"main.tf", call_ns}, {".terraform/modules/modules.json/x", "{}"}},
       {"error main.tf:2 Invalid module manifest"},
       1},
      {"a record that puts a module outside .terraform/modules",
       {{"main.tf", call_ns + "module \"up\" {\n  source = \"acme/up/x\"\n}\n"
                    "module \"abs\" {\n  source = \"acme/abs/x\"\n}\nmodule \"top\" {\n  source = \"acme/top/x\"\n}\n"},
        {".terraform/modules/modules.json",
         manifest(entry("ns", "vidozud/network/vidozud", "modules/ns") +
                  entry("up", "acme/up/x", ".terraform/modules/../../modules/ns") + entry("abs", "acme/abs/x", "/etc") +
                  entry("top", "acme/top/x", ".terraform/modules"))},
        {"modules/ns/main.tf", kNamespace}},
       {"error main.tf:10 Invalid module manifest", "error main.tf:2 Invalid module manifest",
        "error main.tf:13 Invalid module manifest", "error main.tf:7 Invalid module manifest"},
       1},
      {"a local call of an installed module that leaves .terraform/modules",
       {{"main.tf", call_ns}, {".terraform/modules/modules.json", manifest(ns_entry)},
        {".terraform/modules/ns/main.tf", "module \"out\" {\n  source = \"../../../modules/ns\"\n}\n"},
        {"modules/ns/main.tf", kFixed}},
       {"error .terraform/modules/ns/main.tf:2 Module outside the installed modules"},
       1},
      {"a record whose directory is gone: not installed",
       {{"main.tf", call_ns}, {".terraform/modules/modules.json", manifest(ns_entry)}},
       {"warning main.tf:2 Module not installed"},
       0},
      {"an installed module that calls itself",
       {{"main.tf", "module \"a\" {\n  source = \"acme/a/x\"\n}\n"},
        {".terraform/modules/modules.json",
         manifest(entry("a", "acme/a/x", ".terraform/modules/a") + entry("a.a", "acme/a/x", ".terraform/modules/a/"))},
        {".terraform/modules/a/main.tf", "module \"a\" {\n  source = \"acme/a/x\"\n}\n"}},
       {"warning .terraform/modules/a/main.tf:1 Module call cycle"},
       0},
  };
  for (const auto& c : cases) {
    Dir d;
    for (const auto& [name, text] : c.files) d.Write(name, text);
    // "all" is what makes the linter look at the record: registry and repository sources are
    // followed through it, besides the local ones.
    Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"});
    EXPECT_EQ(Summary(r), Native(c.want)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    // The default follows local calls only, and says nothing of the others.
    Outcome local = Lint(d.path(), {"-f", "json"});
    // The same tree is run again without the option. Only words are looked for, not whole lists,
    // because what the local calls give differs from case to case. ".terraform" would show that a
    // file in there was read, the other two that the record was looked for.
    for (const std::string& line : Summary(local)) {
      EXPECT_EQ(line.find(".terraform"), std::string::npos) << c.what << ": " << line;
      EXPECT_EQ(line.find("manifest"), std::string::npos) << c.what << ": " << line;
      EXPECT_EQ(line.find("not installed"), std::string::npos) << c.what << ": " << line;
    }
  }
}

// A call that is installed, but for another source or version than the
// call asks for now (changed since `terraform init`), is not installed.
TEST(LintModulesTest, InstalledForAnotherSourceOrVersion) {
  struct Case {
    const char* what;
    std::string call;      // the call's source and version lines
    // Raw JSON, set between the Key and Dir fields with the commas supplied around it, so it must
    // neither begin nor end with one. Leaving the Version field out is how a case records an
    // installation without a version.
    std::string recorded;  // the entry's Source and Version fields
    // Otherwise a piece of the warning's message to look for. It names what was installed, and it
    // differs by case: a version is added when one was recorded, "without a version" when the call
    // asks for one and none was recorded, and neither for the repository.
    const char* detail;    // nullptr: followed
  } cases[] = {
      {"a registry address, recorded with its host, in the constraint",
       "source = \"acme/ns/x\"\n  version = \"~> 1.0\"", R"("Source":"registry.example/acme/ns/x","Version":"1.2.0")",
       nullptr},
      {"a version outside the constraint", "source = \"acme/ns/x\"\n  version = \"~> 2.0\"",
       R"("Source":"registry.example/acme/ns/x","Version":"1.2.0")",
       "Module \"ns\" (source \"acme/ns/x\", version \"~> 2.0\") is not installed: it was installed from "
       "\"registry.example/acme/ns/x\" version 1.2.0; run \"terraform init\" to install it. The call is not followed."},
      {"another registry module", "source = \"acme/other/x\"", R"("Source":"registry.example/acme/ns/x","Version":"1.2.0")",
       "is not installed: it was installed from \"registry.example/acme/ns/x\" version 1.2.0; run"},
      {"a version asked for, none installed", "source = \"acme/ns/x\"\n  version = \"1.0.0\"",
       R"("Source":"registry.example/acme/ns/x")",
       "is not installed: it was installed from \"registry.example/acme/ns/x\" without a version; run"},
      {"no version asked for: any installed", "source = \"acme/ns/x\"",
       R"("Source":"registry.example/acme/ns/x","Version":"9.9.9")", nullptr},
      {"a repository, as written", "source = \"git::https://example.com/ns.git?ref=v1\"",
       R"("Source":"git::https://example.com/ns.git?ref=v1")", nullptr},
      {"a repository at another reference", "source = \"git::https://example.com/ns.git?ref=v2\"",
       R"("Source":"git::https://example.com/ns.git?ref=v1")",
       "is not installed: it was installed from \"git::https://example.com/ns.git?ref=v1\"; run"},
      {"a GitHub shorthand, recorded as its URL", "source = \"github.com/acme/ns\"",
       R"("Source":"git::https://github.com/acme/ns.git")", nullptr},
  };
  for (const auto& c : cases) {
    Dir d;
    // The bad sku shows which way the call went. If the installed module is followed, the rule
    // reports "Premiumx"; if not, no resource sees the value and the warning stands alone.
    d.Write("main.tf", "module \"ns\" {\n  " + c.call + "\n  sku = \"Premiumx\"\n}\n");
    d.Write(".terraform/modules/modules.json",
            "{\"Modules\":[{\"Key\":\"ns\"," + c.recorded + ",\"Dir\":\".terraform/modules/ns\"}]}");
    d.Write(".terraform/modules/ns/main.tf", kNamespace);
    Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"});
    if (c.detail == nullptr) {
      // Asserted, since the next line reads the first element and would be out of range on an
      // empty list.
      ASSERT_EQ(Summary(r).size(), 1u) << c.what << "\n" << r.out;
      EXPECT_NE(Summary(r)[0].find(kSku), std::string::npos) << c.what << "\n" << r.out;
      EXPECT_EQ(r.status, 2) << c.what;
      continue;
    }
    // The summary and place are the same for each call that is refused, whatever differs. Which of
    // source or version did not match is told by the message alone, checked next.
    EXPECT_EQ(Summary(r), std::vector<std::string>{"warning main.tf:2 Module not installed"}) << c.what << "\n" << r.err;
    ASSERT_EQ(Messages(r).size(), 1u) << c.what;
    EXPECT_NE(Messages(r)[0].find(c.detail), std::string::npos) << c.what << "\n" << Messages(r)[0];
    EXPECT_EQ(r.status, 0) << c.what;
  }
  // A directory gone since it was installed says so.
  Dir d;
  // The recorded source equals the call's and neither side has a version, so the entry matches.
  // The missing directory is then the one reason left for not following the call.
  d.Write("main.tf", "module \"ns\" {\n  source = \"acme/ns/x\"\n}\n");
  d.Write(".terraform/modules/modules.json",
          R"({"Modules":[{"Key":"ns","Source":"acme/ns/x","Dir":".terraform/modules/gone"}]})");
  Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"});
  // The whole message is compared, summary and detail joined by "; ". The path goes through Native
  // and GoQuote because its separator, and with it the quoted form, depends on the system.
  EXPECT_EQ(Messages(r), std::vector<std::string>{
                             "Module not installed; Module \"ns\" (source \"acme/ns/x\") is not installed: its directory " +
                             base::GoQuote(Native(".terraform/modules/gone")) +
                             " is missing; run \"terraform init\" to install it. The call is not followed."});
  EXPECT_EQ(r.status, 0);
}

// A module that a root module calls, and that is also linted on its own
// (--recursive, or named): the calls it makes of installed modules are
// followed through the root module's record; its own check, which has no
// record to look in, does not tell it to run `terraform init` for them.
TEST(LintModulesTest, AModuleThatARootCallsIsNotToldToInstallWhatTheRootInstalled) {
  const std::string app = "module \"st\" {\n  source      = \"acme/storage/vidozud\"\n  version     = \"~> 2.0\"\n"
                          "  access_tier = \"Warm\"\n}\n";
  // The root's record. The entry for "app" is there in either form; an empty version drops the one
  // for "app.st", so the root knows of its local module but not of what that one calls. "2.1.0"
  // meets the constraint "~> 2.0" in the call, "1.2.0" does not.
  auto record = [](const std::string& version) {
    return "{\"Modules\":[{\"Key\":\"app\",\"Source\":\"./modules/app\",\"Dir\":\"modules/app\"}" +
           (version.empty() ? std::string()
                            : ",{\"Key\":\"app.st\",\"Source\":\"registry.example/acme/storage/vidozud\",\"Version\":\"" +
                                  version + "\",\"Dir\":\".terraform/modules/app.st\"}") +
           "]}";
  };
  // The line that shows the root's record was used: two callers, the root's call of app and then
  // app's call of the storage module. Linted on its own, app would have no main.tf:1 in front.
  const std::string followed = Is("modules/app/main.tf:4:17", kTier, " < main.tf:1 < modules/app/main.tf:1");
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // besides the root, the module and what the root installed
    // These decide who lints app. --recursive reaches it by walking the tree, "." beside its path
    // names both, and its path alone leaves the root out, so that no record is at hand and the
    // warning is wanted.
    std::vector<std::string> args;
    // One line where two checks meet the same call is the point of most cases: the warning from
    // the module's own check has to be dropped when the root has followed the call, or has told of
    // it itself. With a data directory of its own, app counts as a root, and both lines are
    // wanted.
    std::vector<std::string> want;
    int status;
  } cases[] = {
      {"linted on its own too", {}, {"--recursive"}, {followed}, 2},
      {"named beside the root", {}, {".", Native("modules/app")}, {followed}, 2},
      {"alone: no module of the run calls it", {}, {Native("modules/app")},
       {"warning modules/app/main.tf:2 Module not installed"}, 0},
      {"a root module of its own, with its own data directory",
       {{"modules/app/.terraform/environment", "default"}},
       {"--recursive"},
       {"warning modules/app/main.tf:2 Module not installed", followed},
       2},
      {"not in the root's record: told once, by the root",
       {{".terraform/modules/modules.json", record("")}},
       {"--recursive"},
       {"warning modules/app/main.tf:2 Module not installed"},
       0},
      {"installed for another version: the root tells which",
       {{".terraform/modules/modules.json", record("1.2.0")}},
       {"--recursive"},
       {"warning modules/app/main.tf:2 Module not installed"},
       0},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", "module \"app\" {\n  source = \"./modules/app\"\n}\n");
    d.Write("modules/app/main.tf", app);
    d.Write(".terraform/modules/modules.json", record("2.1.0"));
    d.Write(".terraform/modules/app.st/main.tf", kStorage);
    // After the files common to all cases, so that a case can put its own modules.json in place of
    // the one with version 2.1.0. Written earlier, it would be replaced itself.
    for (const auto& [name, text] : c.files) d.Write(name, text);
    std::vector<std::string> args = {"-f", "json", "--call-module-type", "all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(Summary(r), Native(c.want)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    // This case and the one before it want the same summary, and the message tells them apart:
    // only the root, which has the record, can say that version 1.2.0 was installed. The case is
    // picked by words from its name, so the two have to change together.
    if (std::string(c.what).find("another version") != std::string::npos) {
      EXPECT_NE(Messages(r).at(0).find("installed from \"registry.example/acme/storage/vidozud\" version 1.2.0"),
                std::string::npos)
          << Messages(r).at(0);
    }
  }
  // A data directory that every root shares (an absolute TF_DATA_DIR): the
  // module's own check finds the root's record, without keys of its own,
  // and is not told to install what the root follows either.
  Dir d;
  // A second directory, outside the linted tree, plays the shared data directory. The paths
  // written to it begin at "modules", without ".terraform", because TF_DATA_DIR takes the place of
  // that directory.
  Dir data;
  d.Write("main.tf", "module \"app\" {\n  source = \"./modules/app\"\n}\n");
  d.Write("modules/app/main.tf", app);
  data.Write("modules/app.st/main.tf", kStorage);
  // The storage module's Dir is an absolute path here. Going through Json and dump() gives it its
  // quotes and escapes, which a path with backslashes needs to stay valid inside the record.
  data.Write("modules/modules.json",
             "{\"Modules\":[{\"Key\":\"app\",\"Source\":\"./modules/app\",\"Dir\":\"modules/app\"},"
             "{\"Key\":\"app.st\",\"Source\":\"registry.example/acme/storage/vidozud\",\"Version\":\"2.1.0\","
             "\"Dir\":" + Json((data.path() / "modules" / "app.st").string()).dump() + "}]}");
  // The last argument sets environment variables for this run. With --recursive the module is
  // linted both through the root and on its own, and both checks look at the same record.
  Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all", "--recursive"},
                   {{"TF_DATA_DIR", data.path().string()}});
  // The vector is spelled out because Native also takes a single string, which a braced list of
  // one string could match as well.
  EXPECT_EQ(Summary(r), Native(std::vector<std::string>{followed})) << r.err;
  EXPECT_EQ(r.status, 2) << r.out;
}

// TF_DATA_DIR moves the data directory, as it does for the installer:
// relative to the root module's directory, or absolute. The record and
// the installed modules are read there only, confined to its "modules";
// --recursive does not walk it.
TEST(LintModulesTest, TheDataDirectoryThatTfDataDirNames) {
  const std::string call = "module \"ns\" {\n  source = \"acme/ns/x\"\n  sku    = \"Premiumx\"\n}\n";
  // A finding of the module's own besides the argument's: reported with its
  // caller, so the module was not also linted on its own.
  const std::string installed =
      std::string(kNamespace) + "resource \"vidozud_eventhub_namespace\" \"own\" {\n  capacity = 21\n}\n";
  // Dir is read relative to the root module's directory, not to the record: for TF_DATA_DIR
  // "tfdata" it is "tfdata/modules/ns".
  auto record = [](const std::string& dir) {
    return R"({"Modules":[{"Key":"ns","Source":"registry.example/acme/ns/x","Dir":")" + dir + R"("}]})";
  };
  // The two files that installing into the directory `data` would leave: the record, and the
  // module it points to. Both are built from the same name, so a case can also fill a directory
  // that TF_DATA_DIR does not name.
  auto module_in = [&](const std::string& data) {
    return std::map<std::string, std::string>{{data + "/modules/modules.json", record(data + "/modules/ns")},
                                              {data + "/modules/ns/main.tf", installed}};
  };
  auto followed = [](const std::string& data) {  // in the order of their files' names
    // Two findings: the caller's bad sku and the module's own capacity, each with the call at
    // main.tf:1. The text behind c_str() lives until the end of the full expression, which is long
    // enough, as Is returns a string of its own.
    std::vector<std::string> lines{Is("main.tf:3:12", kSku, " < main.tf:1"),
                                   Is((data + "/modules/ns/main.tf:15:14").c_str(), kCapacity, " < main.tf:1")};
    // Where main.tf falls depends on the directory's name: ".tfdata/..." sorts before "main.tf",
    // while "tfdata/..." and "state/tf/..." sort after it. A fixed order would be wrong for one of
    // the two groups.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string>& b) {
    // insert leaves entries that `a` already has as they are, so on a path found in both maps the
    // text from `a` stays.
    a.insert(b.begin(), b.end());
    return a;
  };
  // The table is built before any test directory exists, so an absolute path cannot be written in
  // it. The loop puts the real path in place of this prefix.
  const std::string kHere = "<here>";  // the test's directory, absolute
  struct Case {
    const char* what;
    std::string data_dir;  // TF_DATA_DIR
    std::map<std::string, std::string> files;
    std::vector<std::string> want;
    int status;
  } cases[] = {
      {"a hidden one", ".tfdata", module_in(".tfdata"), followed(".tfdata"), 2},
      {"one that --recursive would walk", "tfdata", module_in("tfdata"), followed("tfdata"), 2},
      {"nested, with a trailing separator", "state/tf/", module_in("state/tf"), followed("state/tf"), 2},
      {"absolute, inside the tree, with the record's directories relative", kHere + "/tfdata", module_in("tfdata"),
       followed("tfdata"), 2},
      {"absolute, the call not in its record: told", kHere + "/tfdata",
       {{"tfdata/modules/modules.json", R"({"Modules":[]})"}}, {"warning main.tf:2 Module not installed"}, 0},
      {"set and empty: the default", "", module_in(".terraform"), followed(".terraform"), 2},
      {"the default's record is not read", ".tfdata", module_in(".terraform"),
       {"warning main.tf:2 Module not installed"}, 0},
      {"a module recorded outside it, in the default's",
       ".tfdata",
       with(module_in(".terraform"), {{".tfdata/modules/modules.json", record(".terraform/modules/ns")}}),
       {"error main.tf:2 Invalid module manifest"},
       1},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", call);
    for (const auto& [name, text] : c.files) d.Write(name, text);
    std::string data = c.data_dir;
    // "<here>/tfdata" becomes the path of this case's directory followed by the separator and
    // "tfdata". Other values are passed on as they stand, among them "state/tf/" with its trailing
    // separator.
    if (base::HasPrefix(data, kHere)) data = d.path().string() + Native(data.substr(kHere.size()));
    // --recursive is given in each case, so one walk serves to show both that the data directory
    // is read for the call and that it is not linted as a directory of the tree.
    Outcome r = Lint(d.path(), {"-f", "json", "--recursive", "--call-module-type", "all"}, {{"TF_DATA_DIR", data}});
    EXPECT_EQ(Summary(r), Native(c.want)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
  }

  // Confined to where the data directory really is: a link to it elsewhere
  // is followed, a file that leads out of it is not read.
  Dir d;
  Dir store;
  d.Write("main.tf", call);
  // The record names the module through the link, "tfdata/modules/ns", while the files are really
  // in the other directory. Both findings are wanted under the linked name, so that is the path
  // that gets reported.
  store.Write("modules/modules.json", record("tfdata/modules/ns"));
  store.Write("modules/ns/main.tf", installed);
  // Its capacity would be reported if the file were read, so the exact list below also shows that
  // it was not.
  d.Write("private/secret.tf", "resource \"vidozud_eventhub_namespace\" \"secret\" {\n  capacity = 99\n}\n");
  std::error_code ec;
  fs::create_directory_symlink(store.path(), d.path() / "tfdata", ec);
  // Making the first link tells whether the system allows links at all. If it does not, the rest
  // is skipped; once it has worked, a later failure is asserted, since it would be a fault of the
  // setup.
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  // The link is in the store and leads back into the linted tree. Being inside the tree does not
  // help: the limit is where the data directory really is, and the file is outside that.
  fs::create_symlink(d.path() / "private" / "secret.tf", store.path() / "modules" / "ns" / "leak.tf", ec);
  ASSERT_FALSE(ec) << ec.message();
  // No --recursive here: private/ is a directory of the tree, and walking it would lint secret.tf
  // on its own and add its finding to the list.
  Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"}, {{"TF_DATA_DIR", "tfdata"}});
  std::vector<std::string> want = {"error Module file outside the installed modules"};
  // One refused file does not stop the module: its main.tf is still checked, and both usual
  // findings follow the error.
  for (const std::string& line : followed("tfdata")) want.push_back(line);
  EXPECT_EQ(Summary(r), Native(want)) << r.err;
  ASSERT_EQ(Messages(r).size(), 1u);
  // The limit is shown as the user named it, "tfdata/modules", and not as the place the link leads
  // to.
  EXPECT_NE(Messages(r)[0].find(", outside " + base::GoQuote(Native("tfdata/modules")) + "; it is not read."),
            std::string::npos)
      << Messages(r)[0];
  // The error decides the status, although there are two issues besides it.
  EXPECT_EQ(r.status, 1);
}

// A directory of the installed modules that is a symbolic link leading out
// is not followed, and the error says where it leads: as recorded, and as
// called from an installed module.
TEST(LintModulesTest, InstalledModuleBehindALinkOutIsNotFollowed) {
  Dir d;
  d.Write("main.tf", "module \"ns\" {\n  source = \"acme/ns/x\"\n  sku    = \"Premiumx\"\n}\n"
                     "module \"o\" {\n  source = \"acme/o/x\"\n}\n");
  d.Write(".terraform/modules/modules.json",
          "{\"Modules\":[{\"Key\":\"ns\",\"Source\":\"acme/ns/x\",\"Dir\":\".terraform/modules/ns\"},"
          "{\"Key\":\"o\",\"Source\":\"acme/o/x\",\"Dir\":\".terraform/modules/o\"}]}");
  d.Write(".terraform/modules/o/main.tf", "module \"sub\" {\n  source = \"./sub\"\n}\n");
  // The target is a valid module that would reject "Premiumx". If the link were followed, the list
  // below would hold an issue as well.
  d.Write("elsewhere/main.tf", kNamespace);
  std::error_code ec;
  // A relative target is resolved from the directory that holds the link: two steps up from
  // .terraform/modules is the root. The files written above have already made that directory,
  // which the link needs. The next link is one level deeper, in "o", and so takes three.
  fs::create_directory_symlink("../../elsewhere", d.path() / ".terraform" / "modules" / "ns", ec);
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  fs::create_directory_symlink("../../../elsewhere", d.path() / ".terraform" / "modules" / "o" / "sub", ec);
  ASSERT_FALSE(ec) << ec.message();
  Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"});
  // The two are told differently. The link at a recorded directory is blamed on the record, at the
  // root's source argument; the one met by a local call is placed in the installed module's file
  // that makes the call.
  EXPECT_EQ(Summary(r), Native(std::vector<std::string>{
                            "error main.tf:2 Invalid module manifest",
                            "error .terraform/modules/o/main.tf:2 Module outside the installed modules"}))
      << r.err;
  // The messages name the place fully resolved. canonical() does the same here, which matters
  // where the temporary directory is itself reached through a link.
  const std::string elsewhere = fs::canonical(d.path() / "elsewhere").string();
  const std::vector<std::string> messages = Messages(r);
  ASSERT_EQ(messages.size(), 2u);
  // The recorded path is quoted as the record has it, with "/", and so does not go through Native.
  // The limit does, and so does the called path in the next check, which the linter puts together
  // itself.
  EXPECT_NE(messages[0].find("puts module \"ns\" at \".terraform/modules/ns\", which is a symbolic link to " +
                             base::GoQuote(elsewhere) + ", outside " + base::GoQuote(Native(".terraform/modules"))),
            std::string::npos)
      << messages[0];
  EXPECT_NE(messages[1].find("calls " + base::GoQuote(Native(".terraform/modules/o/sub")) +
                             ", which is a symbolic link to " + base::GoQuote(elsewhere) + ", outside"),
            std::string::npos)
      << messages[1];
  EXPECT_EQ(r.status, 1);
}

// The files of an installed module, and the record itself, are read only
// where they lead inside .terraform/modules: a link out is an error of its
// own (what it leads to is never read nor shown), and the rest of the
// module is still checked.
TEST(LintModulesTest, InstalledFilesThatLeadOutAreNotRead) {
  Dir d;
  d.Write("main.tf", "module \"ns\" {\n  source = \"acme/ns/x\"\n  sku    = \"Premiumx\"\n}\n");
  // The record is written under another name, and modules.json becomes a link to it below. That
  // link stays inside .terraform/modules, so it has to be read: the run as a whole shows that a
  // link alone is no reason to refuse.
  d.Write(".terraform/modules/recorded.json",
          R"({"Modules":[{"Key":"ns","Source":"registry.example/acme/ns/x","Dir":".terraform/modules/ns"}]})");
  d.Write(".terraform/modules/ns/main.tf", kNamespace);
  d.Write(".terraform/modules/shared/fixed.tf", kFixed);
  // Text that is not configuration, with a word in it that can be searched for in the output.
  // Reading it as a .tf file would also risk an error that quotes the line.
  d.Write("secret.txt", "root:$6$s3cr3t:19000:0:99999:7:::\n");
  std::error_code ec;
  const fs::path modules = d.path() / ".terraform" / "modules";
  fs::create_symlink("recorded.json", modules / "modules.json", ec);
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  // From .terraform/modules/ns, three steps up is the root. The name ends in .tf, so the link is
  // taken for one of the module's files.
  fs::create_symlink("../../../secret.txt", modules / "ns" / "leak.tf", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink("../shared/fixed.tf", modules / "ns" / "shared.tf", ec);  // inside: read
  ASSERT_FALSE(ec) << ec.message();
  Outcome r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"});
  // The finding behind the inner link is reported under the link's name, ns/shared.tf, not under
  // shared/fixed.tf, where the text really is. The refused file has no place in its error line, as
  // nothing in it was read.
  EXPECT_EQ(Summary(r), Native(std::vector<std::string>{
                            "error Module file outside the installed modules",
                            Is(".terraform/modules/ns/shared.tf:5:14", kCapacity, " < main.tf:1"),
                            Is("main.tf:3:12", kSku, " < main.tf:1")}))
      << r.err;
  EXPECT_EQ(Messages(r), std::vector<std::string>{
                             "Module file outside the installed modules; The file " +
                             base::GoQuote(Native(".terraform/modules/ns/leak.tf")) +
                             " of an installed module is a symbolic link to " +
                             base::GoQuote(fs::canonical(d.path() / "secret.txt").string()) + ", outside " +
                             base::GoQuote(Native(".terraform/modules")) + "; it is not read."});
  EXPECT_EQ(r.status, 1);
  // Each format has its own way to write errors and source lines, so the word is looked for in all
  // four, and on standard error as well.
  for (const char* format : {"default", "json", "sarif", "compact"}) {
    Outcome f = Lint(d.path(), {"-f", format, "--call-module-type", "all"});
    EXPECT_EQ((f.out + f.err).find("s3cr3t"), std::string::npos) << format << "\n" << f.out << f.err;
  }

  // The record behind a link that leads out is not read either.
  d.Write("outside.json", R"({"Modules":[]})");
  // Removes the link itself, not recorded.json behind it, and frees the name for the next link.
  fs::remove(modules / "modules.json");
  fs::create_symlink("../../outside.json", modules / "modules.json", ec);
  ASSERT_FALSE(ec) << ec.message();
  r = Lint(d.path(), {"-f", "json", "--call-module-type", "all"});
  // Without a record the module is not entered at all, so neither the file that leads out nor the
  // issues of the first run appear again.
  EXPECT_EQ(Summary(r), std::vector<std::string>{"error main.tf:2 Invalid module manifest"}) << r.err;
  ASSERT_EQ(Messages(r).size(), 1u);
  EXPECT_NE(Messages(r)[0].find("cannot be read: it is a symbolic link to " +
                                base::GoQuote(fs::canonical(d.path() / "outside.json").string()) + ", outside " +
                                base::GoQuote(Native(".terraform/modules")) + ". Run"),
            std::string::npos)
      << Messages(r)[0];
  EXPECT_EQ(r.status, 1);
}

// m/up leads back to the root, so the call "./m/up" is the root calling itself under a longer
// name. Compared as text, m/up, m/up/m/up and so on would all differ and not end; the cycle is
// found because they are the same directory.
TEST(LintModulesTest, SymbolicLinkLoopsEnd) {
  Dir d;
  d.Write("main.tf", "module \"up\" {\n  source = \"./m/up\"\n}\n");
  // Gives the directory m a file, so that it exists when the link is made in it.
  d.Write("m/keep.tf", "variable \"x\" {\n  default = 1\n}\n");
  std::error_code ec;
  fs::create_directory_symlink("../", d.path() / "m" / "up", ec);
  // Windows lets only privileged users make links.
  if (ec) GTEST_SKIP() << "this system does not make symbolic links here: " << ec.message();
  Outcome r = Lint(d.path(), {"-f", "json"});
  EXPECT_EQ(Summary(r), std::vector<std::string>{"warning main.tf:1 Module call cycle"}) << r.err;
  EXPECT_EQ(r.status, 0);
}

// A registry source is passed over by default without a word in the normal log. The debug log
// names the call, its place and its source, for a user who wonders why a module was not checked.
TEST(LintModulesTest, SkippedSourcesAreLoggedAtDebug) {
  Dir d;
  d.Write("main.tf", "module \"r\" {\n  source = \"vidozud/network/vidozud\"\n}\n");
  Outcome quiet = Lint(d.path(), {});
  EXPECT_EQ(quiet.err.find("vidozud/network/vidozud"), std::string::npos) << quiet.err;
  Outcome debug = Lint(d.path(), {"--log-level", "debug"});
  EXPECT_NE(debug.err.find("[DEBUG] module \"r\" (main.tf:1): source \"vidozud/network/vidozud\" is not a local path"),
            std::string::npos)
      << debug.err;
}

// The chain of callers in the text and SARIF outputs; JSON is covered by Summary in the tests
// above. The finding is the one passed on through two calls, so that the order of the callers can
// be seen.
TEST(LintModulesTest, CallersInEveryFormat) {
  Dir d;
  d.Write("main.tf", "module \"outer\" {\n  source = \"./modules/outer\"\n  tier   = \"Archive\"\n}\n");
  d.Write("modules/outer/main.tf", kOuter);
  d.Write("modules/storage/main.tf", kStorage);
  Outcome text = Lint(d.path(), {});
  EXPECT_EQ(text.status, 2);
  // The carets are under the value with its quotes, nine characters for "Archive". The callers
  // come after the source line, outermost first, and the path goes through Native, as this output
  // uses the system's separator.
  EXPECT_NE(text.out.find("  on main.tf line 3:\n"
                          "     3:   tier   = \"Archive\"\n"
                          "                   ^^^^^^^^^\n"
                          "\n"
                          "  in the module called at main.tf line 1\n"
                          "  in the module called at " +
                          Native("modules/outer/main.tf") + " line 4\n"
                          "\n"),
            std::string::npos)
      << text.out;

  Outcome sarif = Lint(d.path(), {"-f", "sarif"});
  Json j = Json::parse(sarif.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << sarif.out;
  const Json& result = j["runs"][0]["results"][0];
  // Must hold before the second location is read: indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(result["relatedLocations"].size(), 2u) << result;
  const Json& second = result["relatedLocations"][1];
  // The ids count from 0, so the second caller, the call inside modules/outer, has 1.
  EXPECT_EQ(second["id"], 1);
  EXPECT_EQ(second["message"]["text"], "module call");
  // No Native here: a URI is written with "/" on any system.
  EXPECT_EQ(second["physicalLocation"]["artifactLocation"]["uri"], "modules/outer/main.tf");
  EXPECT_EQ(second["physicalLocation"]["region"]["startLine"], 4);
}

}  // namespace

namespace {

TEST(LintModulesTest, OverrideFilesAreMergedBeforeLinting) {
  const std::string base =
      "variable \"sku\" {\n  default = \"Basic\"\n}\nlocals {\n  capacity = 1\n}\n"
      "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku      = var.sku\n  capacity = local.capacity\n}\n"
      "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"Standard\"\n}\n"
      "module \"m\" {\n  source = \"./m\"\n  sku    = \"Basic\"\n}\n";
  // An issue is placed where the winning expression is written. An overridden attribute is
  // reported in override.tf; an overridden default or local is reported in main.tf, where the
  // resource still says var.sku or local.capacity. Of the two defaults "First" and "Second", the
  // later file's wins, so only "Second" is named.
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    // Compared whole, with the closing count. It is empty in the case with count 0: the JSON
    // override leaves "b" without instances, so the bad sku that z_override.tf gives it is not
    // reported. The error case has no closing count.
    std::string want;  // compact output
  } cases[] = {
      {"an attribute", {{"override.tf", "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"Bad\"\n}\n"}},
       "override.tf:2:9: Error - \"Bad\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "1 issue(s) found\n"},
      {"a variable's default and a local, later override files last",
       {{"a_override.tf", "variable \"sku\" {\n  default = \"First\"\n}\n"},
        {"b_override.tf", "variable \"sku\" {\n  default = \"Second\"\n}\nlocals {\n  capacity = 50\n}\n"}},
       "main.tf:8:14: Error - \"Second\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "main.tf:9:14: Error - capacity must be 20 or less (vidozud_eventhub_namespace_invalid_capacity)\n"
       "2 issue(s) found\n"},
      {"count 0 from an override, in JSON",
       {{"override.tf.json", "{\"resource\": {\"vidozud_eventhub_namespace\": {\"b\": {\"count\": 0}}}}"},
        {"z_override.tf", "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = \"Bad\"\n}\n"}},
       ""},
      {"a module call's argument",
       {{"override.tf", "module \"m\" {\n  sku = \"Zap\"\n}\n"}},
       "override.tf:2:9: Error - \"Zap\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "1 issue(s) found\n"},
      {"nothing to override", {{"override.tf", "resource \"vidozud_eventhub_namespace\" \"c\" {\n  sku = \"Bad\"\n}\n"}},
       "override.tf:1:1: Error - Missing base resource to override: There is no resource of this name in the module's "
       "other files to override.\n"},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", base);
    // The variable has no default, so the value can come only from the call's argument. When an
    // override replaces that argument, the issue is placed in the override file, through the call.
    d.Write("m/main.tf", "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n");
    for (const auto& [name, text] : c.files) d.Write(name, text);
    Outcome r = Lint(d.path(), {"-f", "compact"});
    EXPECT_EQ(r.out, c.want) << c.what << "\n" << r.err;
  }
}

}  // namespace

namespace {

// A tree of calls larger than the limit (32 instances of a module that
// makes 32 calls: 1056) is cut there with a warning: the calls before the
// cut are linted (a finding in all of them reported once, at the root's
// argument) and the run ends normally.
TEST(LintModulesTest, TooManyCallsAreCut) {
  Dir d;
  // The 32 instances of "a" each make 32 calls of "b": 32 + 32 * 32 = 1056, just over the 1000
  // that the message names. Either count made much smaller would stay under the limit and test
  // nothing.
  d.Write("main.tf", "module \"a\" {\n  source   = \"./a\"\n  count    = 32\n  capacity = 21\n}\n");
  d.Write("a/main.tf", "variable \"capacity\" {}\nmodule \"b\" {\n  source   = \"../b\"\n  count    = 32\n"
                       "  capacity = var.capacity\n}\n");
  // The value passes from the root through "a" to here, so each instance that is checked finds the
  // same fault at the same argument, main.tf:4:14.
  d.Write("b/main.tf",
          "variable \"capacity\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = var.capacity\n}\n");
  // One rule: each of the thousand checks stays short.
  Outcome r = Lint(d.path(), {"-f", "json", "--only", kCapacity});
  EXPECT_EQ(r.status, 2) << r.err;
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  // The warning is placed at the inner call, the one whose instances go over the limit. The single
  // issue line shows that the same finding from many instances is merged into one.
  EXPECT_EQ(Summary(r), Native({"warning a/main.tf:2 Too many module calls",
                                 Is("main.tf:4:14", kCapacity, " < main.tf:1 < a/main.tf:2")}))
      << r.out;
  ASSERT_EQ(j["errors"].size(), 1u);
  // Part of the message only, up to where it goes on to name the place the calls are reached from.
  EXPECT_NE(j["errors"][0]["message"].get<std::string>().find("More than 1000 module calls are reached from"),
            std::string::npos)
      << j["errors"][0];
}

}  // namespace
