/*
 * Turns the rule list into Markdown: a page for each rule and an index table. RenderPages walks
 * the rules in order and calls Page, which joins the constraint text with a failing and a passing
 * example from MakeExample. The wording depends on the concrete rule class, found by dynamic_cast,
 * with MinimumRule as the last case in each chain. Pattern rules also need a row in the example
 * table, and the program aborts when that row is absent or its examples do not behave as stated.
 */
#include "rule_docs.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdio>
#include <cstdlib>

#include "base/strings.h"
#include "rules/apispec/attribute_rule.h"
#include "rules/provider.h"
#include "sdk/ostrel/errors.h"

namespace ruledocs {
namespace {

using rules::apispec::AttributeRule;
using rules::apispec::EnumRule;
using rules::apispec::MinimumRule;
using rules::apispec::PatternRule;
using rules::apispec::RangeRule;

// A value that passes and one that fails, for each pattern in use.
struct PatternExamples {
  const char* pattern;
  const char* passes;
  const char* fails;
};
// Rows are found by the exact text of the pattern, so several rules can share one row, and editing
// a pattern in a rule means editing it here too.
constexpr PatternExamples kPatternExamples[] = {
    {R"(^[a-zA-Z0-9]+$)", "example1", "example-1"},
    {R"(^[a-zA-Z0-9_-]+$)", "example_app-1", "example.app"},
    {R"(^[a-zA-Z0-9][a-zA-Z0-9_.-]*$)", "example-bot.1", "-example"},
    {R"(^[-\w\._\(\)]+$)", "example-rg_(1).v2", "example rg"},
    {R"(^[a-zA-Z0-9]*$)", "exampleregistry", "example-registry"},
    {R"(^[a-z0-9]+(-[a-z0-9]+)*)", "example-account", "Example-account"},
    {R"(^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$)", "example-factory", "example--factory"},
    {R"(^[A-Za-z0-9_][^<>*#.%&:\\+?/]*$)", "example_dataset", "example.dataset"},
    {R"(^[a-zA-Z0-9]([_-]*[a-zA-Z0-9])*$)", "example_controller", "example_"},
    {R"(^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=|[A-Za-z0-9+/]{4})$)",
     "PGh0bWw+QmxvY2tlZDwvaHRtbD4=", "<html>Blocked</html>"},
    {R"(^[a-zA-Z0-9_\-\(\)\.]*[^\.]$)", "example-rg", "example-rg."},
    {R"(^[a-zA-Z0-9]+([-a-zA-Z0-9]?[a-zA-Z0-9])*$)", "example-frontdoor", "example-frontdoor-"},
    {R"(^[-0-9a-zA-Z_]{1,80}$)", "example-cache", "example.cache"},
    {R"(^[A-Za-z0-9-._]{1,64}$)", "example-endpoint", "example endpoint"},
    {R"(^[a-zA-Z0-9-]{3,24}$)", "example-vault", "ex"},
    {R"(^[a-zA-Z0-9]$|^[a-zA-Z0-9][-_a-zA-Z0-9]{0,61}[a-zA-Z0-9]$)", "example-aks", "example-aks-"},
    {R"(^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$)",
     "10.0.0.1", "10.0.0.256"},
    {R"(^\d+\.\d+\.\d+\.\d+$)", "10.0.0.10", "10.0.0"},
    {R"(^/subscriptions/[^/]*/resourceGroups/[^/]*/providers/Microsoft.(ClassicNetwork|Network)/virtualNetworks/[^/]*/subnets/[^/]*$)",
     "/subscriptions/00000000-0000-0000-0000-000000000000/resourceGroups/example-rg/providers/"
     "Microsoft.Network/virtualNetworks/example-vnet/subnets/example-subnet",
     "example-subnet"},
};

const PatternExamples& ExamplesFor(const PatternRule& rule) {
  for (const auto& e : kPatternExamples) {
    if (rule.pattern() == e.pattern) return e;
  }
  // The generator is a build tool: a pattern without examples is a bug in it.
  std::fprintf(stderr, "no examples for pattern %s\n", rule.pattern().c_str());
  std::abort();
}

// Nothing is escaped, so the text must not hold quotes, backslashes or line feeds if the result is
// to be a proper HCL literal.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// An HCL snippet setting the rule's attribute.
std::string Snippet(const AttributeRule& rule, const std::string& hcl_value) {
  // The value is inserted as it stands: strings must arrive already quoted, numbers bare.
  return "```hcl\nresource \"" + rule.resourceType() + "\" \"example\" {\n  " + rule.attributeName() + " = " +
         hcl_value + "\n}\n```\n";
}

struct Example {
  std::string good;     // HCL literal that passes
  std::string bad;      // HCL literal that fails
  std::string message;  // the issue the failing value gives
};

// Builds the examples from the rule's own limits or values, so they follow the rule when it
// changes. The truncates flag matters only for enum rules; the pattern branch shortens its message
// in either case.
Example MakeExample(const AttributeRule& rule, bool truncates) {
  if (const auto* e = dynamic_cast<const EnumRule*>(&rule)) {
    const auto& values = e->values();
    std::string bad;
    // The first candidate that is not itself an allowed value wins. With the values "Basic" and
    // "Basic_", the candidate "Basic_" is taken, so "Invalid" is used. The list of values must not
    // be empty, since its first entry is read here and again as the passing example.
    for (const std::string& candidate : {values[0] + "_", std::string("Invalid"), std::string("unknown")}) {
      if (std::find(values.begin(), values.end(), candidate) == values.end()) {
        bad = candidate;
        break;
      }
    }
    std::string shown = truncates ? rules::apispec::truncateLongMessage(bad) : bad;
    return {Quote(values[0]), Quote(bad), "\"" + shown + "\" is an invalid value as " + rule.attributeName()};
  }
  if (const auto* p = dynamic_cast<const PatternRule*>(&rule)) {
    const PatternExamples& ex = ExamplesFor(*p);
    // The rule's own matcher tests both examples, so a wrong table row stops the generator before
    // a false page is written.
    if (!p->Matches(ex.passes) || p->Matches(ex.fails)) {
      std::fprintf(stderr, "bad examples for pattern %s\n", p->pattern().c_str());
      std::abort();
    }
    return {Quote(ex.passes), Quote(ex.fails),
            "\"" + rules::apispec::truncateLongMessage(ex.fails) + "\" does not match valid pattern " + p->pattern()};
  }
  if (const auto* r = dynamic_cast<const RangeRule*>(&rule)) {
    // The failing value lies just above the upper bound, which is why the message is the "or less"
    // one. A range of 1 to 10 gives 1 as passing, 11 as failing and "must be 10 or less".
    return {std::to_string(r->min()), std::to_string(r->max() + 1),
            rule.attributeName() + " must be " + std::to_string(r->max()) + " or less"};
  }
  // The reference cast throws std::bad_cast for a class not handled so far, so a new kind of rule
  // needs its own branch before this line and in Constraint.
  const auto& m = dynamic_cast<const MinimumRule&>(rule);
  return {std::to_string(m.min()), std::to_string(m.min() - 1),
          rule.attributeName() + " must be " + std::to_string(m.min()) + " or higher"};
}

std::string Constraint(const AttributeRule& rule) {
  if (const auto* e = dynamic_cast<const EnumRule*>(&rule)) {
    std::string out = "The value must be one of the following texts (letter case and blanks count):\n\n";
    for (const auto& v : e->values()) out += "- `" + v + "`\n";
    return out;
  }
  if (const auto* p = dynamic_cast<const PatternRule*>(&rule)) {
    // The note on anchors matters for patterns without a closing $: the table's
    // ^[a-z0-9]+(-[a-z0-9]+)* also accepts "example!", because the match may end before the last
    // character.
    return "The value must match the regular expression (RE2 syntax; it is searched for in the value, so only "
           "its own `^` and `$` anchor it):\n\n```\n" +
           p->pattern() + "\n```\n";
  }
  if (const auto* r = dynamic_cast<const RangeRule*>(&rule)) {
    return "The value must be a whole number from " + std::to_string(r->min()) + " to " + std::to_string(r->max()) +
           ", both included.\n";
  }
  const auto& m = dynamic_cast<const MinimumRule&>(rule);
  return "The value must be a whole number of at least " + std::to_string(m.min()) + ".\n";
}

const char* KindName(const AttributeRule& rule) {
  if (dynamic_cast<const EnumRule*>(&rule)) return "allowed values";
  if (dynamic_cast<const PatternRule*>(&rule)) return "pattern";
  if (dynamic_cast<const RangeRule*>(&rule)) return "range";
  // Unlike MakeExample and Constraint, this does not check the class, so a new kind of rule would
  // be labelled "minimum" until it gets a line above.
  return "minimum";
}

// The size_rule flag does two things that must agree: it turns off shortening in the enum example
// message, and it selects the sentence saying that values are shown unchanged.
std::string Page(const AttributeRule& rule, bool size_rule) {
  Example ex = MakeExample(rule, !size_rule);
  std::string out;
  out += "# " + rule.Name() + "\n\n";
  out += rule.Description() + "\n\n";
  out += "| | |\n|---|---|\n";
  out += "| Resource type | `" + rule.resourceType() + "` |\n";
  out += "| Argument | `" + rule.attributeName() + "` |\n";
  out += std::string("| Check | ") + KindName(rule) + " |\n";
  out += "| Severity | " + rule.Severity() + " |\n";
  out += "| Enabled by default | yes |\n\n";
  out += "## Constraint\n\n" + Constraint(rule) + "\n";
  if (size_rule) {
    // Range and minimum rules get neither note unless size_rule is set, as their messages name the
    // argument and the bound but not the value.
    out += "The message shows the value exactly as it was evaluated.\n\n";
  } else if (dynamic_cast<const EnumRule*>(&rule) || dynamic_cast<const PatternRule*>(&rule)) {
    out += "In messages, line feeds in the value are shown as `\\n` and values longer than 80 characters are "
           "cut to 80 characters followed by `...`.\n\n";
  }
  out += "Values that cannot be known while linting (for example attributes of other resources) are skipped.\n\n";
  out += "## Example\n\nThis fails:\n\n" + Snippet(rule, ex.bad) + "\nwith the issue:\n\n```\n" + ex.message +
         "\n```\n\nThis passes:\n\n" + Snippet(rule, ex.good) + "\n";
  out += "## How to fix\n\nUse a value that the constraint above allows, or disable the rule in `.ostrel.hcl`:\n\n"
         "```hcl\nrule \"" +
         rule.Name() + "\" {\n  enabled = false\n}\n```\n";
  return out;
}

}  // namespace

// The map orders pages by file name, while the index rows are appended in the loop and so keep the
// order of the rule list.
std::map<std::string, std::string> RenderPages() {
  std::map<std::string, std::string> pages;
  std::string index =
      "# Rules\n\nAll rules of the `vidozud` rule set, in the order in which they run. Every rule is enabled by "
      "default and reports issues with severity Error.\n\n"
      "| # | Rule | Resource type | Argument | Check |\n|---|---|---|---|---|\n";
  int n = 0;
  for (const auto& r : rules::Rules()) {
    const auto& rule = dynamic_cast<const AttributeRule&>(*r);
    // The choice goes by position alone: n is still zero-based here, so the rules numbered 1 to 5
    // in the index are the size rules. Adding or moving a rule among them changes which pages get
    // that wording.
    bool size_rule = n < 5;
    pages[rule.Name() + ".md"] = Page(rule, size_rule);
    // The counter is raised inside this call, after size_rule has used the old value, so the first
    // row shows 1.
    index += base::Sprintf("| %d | [%s](%s.md) | `%s` | `%s` | %s |\n", ++n, rule.Name().c_str(),
                           rule.Name().c_str(), rule.resourceType().c_str(), rule.attributeName().c_str(),
                           KindName(rule));
  }
  pages["README.md"] = index;
  return pages;
}

}  // namespace ruledocs
