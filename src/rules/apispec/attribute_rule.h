// The attribute-value rule family: each rule walks one attribute of one
// resource type, has the runner evaluate it, and emits an issue when the
// value breaks the rule's constraint. The four kinds share the walk and
// differ in the test.
//
// Thread safety: records are immutable after construction, but for a
// pattern's compiled form, made once on first use under a once-flag and
// only read afterwards; a record may serve several checks at once.
#ifndef OSTREL_RULES_APISPEC_ATTRIBUTE_RULE_H_
#define OSTREL_RULES_APISPEC_ATTRIBUTE_RULE_H_

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/ostrel/ruleset.h"

namespace re2 {
class RE2;
}

namespace rules::apispec {

// The rule name: resourceType + "_invalid_" + attributeName.
std::string RuleName(std::string_view resourceType, std::string_view attributeName);
// The CamelCase type name of a rule name with the suffix "Rule"; ip, sql,
// os, vm, tls and id are written wholly in capitals.
std::string TypeName(std::string_view rule_name);

// Escapes line feeds (after folding CRLF) as "\n" and cuts the result to
// 80 characters followed by "...".
std::string truncateLongMessage(std::string_view str);

class AttributeRule : public ostrel::Rule {
 public:
  base::Error Check(ostrel::Runner& runner) const override;
  bool Enabled() const override { return true; }
  std::string Link() const override;
  std::string Name() const override { return name_; }
  std::string Severity() const override { return "Error"; }

  // What the rule checks, as its documentation page opens: a first
  // sentence, and the whole paragraph.
  std::string Summary() const;
  std::string Description() const;

  const std::string& TypeName() const { return typeName_; }
  const std::string& resourceType() const { return resourceType_; }
  const std::string& attributeName() const { return attributeName_; }

 protected:
  AttributeRule(std::string_view resourceType, std::string_view attributeName);

 private:
  // Evaluates one attribute and tests its value.
  virtual base::Error CheckAttribute(ostrel::Runner& runner,
                                     const ostrel::ConfigAttribute& attribute) const = 0;

  std::string resourceType_;
  std::string attributeName_;
  std::string name_;
  std::string typeName_;
};

class EnumRule final : public AttributeRule {
 public:
  // `truncate` false shows the value in messages exactly as evaluated.
  EnumRule(std::string_view resourceType, std::string_view attributeName,
           std::vector<std::string> values, bool truncate = true);
  const std::vector<std::string>& values() const { return enum_; }

 private:
  base::Error CheckAttribute(ostrel::Runner& runner,
                             const ostrel::ConfigAttribute& attribute) const override;
  std::vector<std::string> enum_;
  bool truncate_;
};

// The values `rule` accepts when it is an enumeration rule, else null: the
// rule set's read-only catalogue, for suggestions of a near allowed value.
const std::vector<std::string>* AllowedValues(const ostrel::Rule& rule);

// A pattern compiled on first use, with the options every pattern rule
// uses. A pattern that does not compile matches nothing, as before its first
// use: nothing is reported earlier.
class Pattern {
 public:
  explicit Pattern(std::string_view text);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const std::string& text() const { return text_; }
  const re2::RE2& Compiled() const;

 private:
  std::string text_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<re2::RE2> compiled_;  // written once, under once_
  // compiled_ once made: read without the once_flag's own bookkeeping, which
  // costs more than the match of a short value.
  mutable std::atomic<const re2::RE2*> ready_{nullptr};
};

class PatternRule final : public AttributeRule {
 public:
  // `pattern` (null: made here) must have been made from `pattern_text`;
  // rules with the same pattern text may share it.
  PatternRule(std::string_view resourceType, std::string_view attributeName,
              std::string_view pattern_text, std::shared_ptr<const Pattern> pattern);
  const std::string& pattern() const { return patternText_; }
  // Whether the pattern matches somewhere in `value` (UTF-8; each invalid
  // byte reads as U+FFFD).
  bool Matches(std::string_view value) const;

 private:
  base::Error CheckAttribute(ostrel::Runner& runner,
                             const ostrel::ConfigAttribute& attribute) const override;
  std::string patternText_;
  std::shared_ptr<const Pattern> pattern_;
};

class RangeRule final : public AttributeRule {
 public:
  RangeRule(std::string_view resourceType, std::string_view attributeName, int64_t max, int64_t min);
  int64_t max() const { return max_; }
  int64_t min() const { return min_; }

 private:
  base::Error CheckAttribute(ostrel::Runner& runner,
                             const ostrel::ConfigAttribute& attribute) const override;
  int64_t max_;
  int64_t min_;
};

class MinimumRule final : public AttributeRule {
 public:
  MinimumRule(std::string_view resourceType, std::string_view attributeName, int64_t min);
  int64_t min() const { return min_; }

 private:
  base::Error CheckAttribute(ostrel::Runner& runner,
                             const ostrel::ConfigAttribute& attribute) const override;
  int64_t min_;
};

}  // namespace rules::apispec

#endif  // OSTREL_RULES_APISPEC_ATTRIBUTE_RULE_H_
