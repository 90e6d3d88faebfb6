// The front end over resources and module calls with `count` and
// `for_each`: those known to have no instances are not linted, known ones
// evaluate `count.index` / `each.key` / `each.value` per instance and report
// an issue once at its expression, unknown ones keep the references unknown.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;

// Each case lints a directory of its own and compares the whole compact report, so a repeated,
// missing or reordered issue fails it too. In the third case indexes 0, 1 and 2 give capacities 1,
// 11 and 21, and only the last exceeds the limit of 20. With the unknown count, 50 plus an index
// would be too much whatever the index, yet only the literal sku is reported.
TEST(LintInstancesTest, CountAndForEach) {
  struct Case {
    const char* what;
    // Positions in `want` count the lines and columns of this text, so a line added to a case
    // moves them.
    std::string main;  // main.tf, after a namespace module in m/
    // Empty when nothing may be reported. A merged issue carries the value of the first failing
    // instance, as "Bad-0" stands for all four instances of its resource.
    std::string want;  // compact output
  } cases[] = {
      {"count made 0 by a condition",
       "variable \"enabled\" {\n  default = false\n}\n"
       "resource \"vidozud_eventhub_namespace\" \"e\" {\n  count    = var.enabled ? 1 : 0\n  capacity = 99\n}\n",
       ""},
      {"an empty for_each map, and an empty set",
       "resource \"vidozud_eventhub_namespace\" \"a\" {\n  for_each = {}\n  capacity = 99\n}\n"
       "resource \"vidozud_eventhub_namespace\" \"b\" {\n  for_each = toset([])\n  capacity = 99\n}\n",
       ""},
      {"count.index per instance; the first bad instance names the value",
       "locals {\n  skus = [\"Basic\", \"Bad1\", \"Bad2\"]\n}\n"
       "resource \"vidozud_eventhub_namespace\" \"e\" {\n  count    = 3\n  sku      = local.skus[count.index]\n"
       "  capacity = 10 * count.index + 1\n}\n",
       "main.tf:6:14: Error - \"Bad1\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "main.tf:7:14: Error - capacity must be 20 or less (vidozud_eventhub_namespace_invalid_capacity)\n"
       "2 issue(s) found\n"},
      {"each.value of a map, each.key of a set",
       "resource \"vidozud_eventhub_namespace\" \"a\" {\n  for_each = { x = \"Standard\", y = \"Premiumz\" }\n"
       "  sku      = each.value\n}\n"
       "resource \"vidozud_eventhub_namespace\" \"b\" {\n  for_each = toset([\"Basic\", \"Tiny\"])\n  sku      = each.key\n}\n",
       "main.tf:3:14: Error - \"Premiumz\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "main.tf:7:14: Error - \"Tiny\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "2 issue(s) found\n"},
      {"an issue in every instance is reported once",
       "resource \"vidozud_eventhub_namespace\" \"e\" {\n  count = 4\n  sku   = \"Bad-${count.index}\"\n}\n",
       "main.tf:3:11: Error - \"Bad-0\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "1 issue(s) found\n"},
      {"an unknown count: its index is unknown, the rest is still checked",
       "resource \"vidozud_eventhub_namespace\" \"e\" {\n  count    = length(vidozud_thing.all)\n"
       "  capacity = count.index + 50\n  sku      = \"Bad\"\n}\n",
       "main.tf:4:14: Error - \"Bad\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "1 issue(s) found\n"},
      {"a module call with count 0 is not followed; each instance of one with for_each is",
       "module \"off\" {\n  source = \"./m\"\n  count  = 0\n  sku    = \"Zero\"\n}\n"
       "module \"on\" {\n  source   = \"./m\"\n  for_each = toset([\"Basic\", \"Nope\"])\n  sku      = each.key\n}\n",
       "main.tf:9:14: Error - \"Nope\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
       "1 issue(s) found\n"},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", c.main);
    // Written for each case, though only the last one calls it. The variable has no default, so
    // the sku checked there can come only from a call's argument.
    d.Write("m/main.tf", "variable \"sku\" {}\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = var.sku\n}\n");
    Outcome r = Lint(d.path(), {"-f", "compact"});
    EXPECT_EQ(r.out, c.want) << c.what << "\n" << r.err;
    // Checked apart from the output, because a run that failed without printing a report would
    // otherwise pass for one that found nothing.
    EXPECT_EQ(r.status, c.want.empty() ? 0 : 2) << c.what;
  }
}

}  // namespace
