/*
 * Checks configuration attributes against fixed constraints: a list of values, a pattern, a range
 * or a lower bound. AttributeRule holds the resource type, the attribute name and the names
 * derived from them; its Check walks the matching attributes and passes each to the subclass's
 * CheckAttribute. There the expression is evaluated into a local value, and the comparison sits in
 * a callback given to the runner's EnsureNoError along with the evaluation error. A violation
 * becomes an issue on the expression, not a returned error, and the result of emitting it is
 * ignored.
 */
#include "rules/apispec/attribute_rule.h"

#include <re2/re2.h>

#include "base/utf8.h"
#include "project/project.h"

namespace rules::apispec {

std::string RuleName(std::string_view resourceType, std::string_view attributeName) {
  std::string name(resourceType);
  name.append("_invalid_").append(attributeName);
  return name;
}

// Capitalises each underscore-separated word and joins them, with the listed short words wholly in
// upper case: "vidozud_vm_invalid_name" gives "VidozudVMInvalidNameRule".
std::string TypeName(std::string_view rule_name) {
  std::string out;
  size_t i = 0;
  while (i <= rule_name.size()) {
    size_t j = rule_name.find('_', i);
    if (j == std::string_view::npos) j = rule_name.size();
    std::string_view word = rule_name.substr(i, j - i);
    if (word == "ip" || word == "sql" || word == "os" || word == "vm" || word == "tls" || word == "id") {
      for (char c : word) out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (!word.empty()) {
      char first = word[0];
      out.push_back(first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first);
      out.append(word.substr(1));
    }
    // After the last word j equals the size, so this steps past it and ends the loop; a trailing
    // underscore only yields one more, empty word, which is skipped.
    i = j + 1;
  }
  out.append("Rule");
  return out;
}

// Makes a value fit on one line of a message. Newlines are escaped before counting, so each takes
// two of the 80 characters: 75 letters and three newlines count as 81 and are cut.
std::string truncateLongMessage(std::string_view str) {
  std::string escaped;
  escaped.reserve(str.size() + 8);
  for (size_t i = 0; i < str.size(); ++i) {
    if (str[i] == '\r' && i + 1 < str.size() && str[i + 1] == '\n') continue;  // CRLF -> LF
    if (str[i] == '\n') {
      escaped.append("\\n");
    } else {
      escaped.push_back(str[i]);
    }
  }
  constexpr size_t kMax = 80;
  // Count characters; past kMax, rebuild the first kMax with invalid bytes
  // replaced.
  std::string_view rest = escaped;
  size_t count = 0;
  // Stops at 81, which is enough to know the text is too long without decoding the rest.
  while (!rest.empty() && count <= kMax) {
    rest.remove_prefix(base::utf8::DecodeRune(rest).width);
    ++count;
  }
  // Text of exactly 80 characters comes back whole, with invalid bytes left as they are.
  if (count <= kMax) return escaped;
  std::string out;
  rest = escaped;
  for (size_t n = 0; n < kMax; ++n) {
    base::utf8::Decoded d = base::utf8::DecodeRune(rest);
    base::utf8::AppendRune(out, d.rune);
    rest.remove_prefix(d.width);
  }
  out.append("...");
  return out;
}

// typeName_ is computed from name_, so name_ must stay declared before it in the class: members
// are initialised in declaration order.
AttributeRule::AttributeRule(std::string_view resourceType, std::string_view attributeName)
    : resourceType_(resourceType),
      attributeName_(attributeName),
      name_(RuleName(resourceType, attributeName)),
      typeName_(apispec::TypeName(name_)) {}

std::string AttributeRule::Link() const { return project::ReferenceLink(name_); }

std::string AttributeRule::Summary() const {
  return "Checks the `" + attributeName_ + "` argument of `" + resourceType_ +
         "` resources against what the service API accepts.";
}

std::string AttributeRule::Description() const {
  return Summary() +
         " A value that the API rejects fails only when the configuration is applied; this rule reports it while "
         "you lint.";
}

base::Error AttributeRule::Check(ostrel::Runner& runner) const {
  return runner.WalkResourceAttributes(
      resourceType_, attributeName_,
      [this, &runner](const ostrel::ConfigAttribute& attribute) { return CheckAttribute(runner, attribute); });
}

EnumRule::EnumRule(std::string_view resourceType, std::string_view attributeName,
                   std::vector<std::string> values, bool truncate)
    : AttributeRule(resourceType, attributeName), enum_(std::move(values)), truncate_(truncate) {}

// The comparison is exact and case-sensitive, so an empty list rejects every value. truncate_
// affects only the text shown in the issue, never the comparison.
base::Error EnumRule::CheckAttribute(ostrel::Runner& runner,
                                     const ostrel::ConfigAttribute& attribute) const {
  std::string value;
  base::Error err = runner.EvaluateExpr(attribute.Expr, &value, nullptr);
  return runner.EnsureNoError(err, [&]() -> base::Error {
    for (const auto& allowed : enum_) {
      if (value == allowed) return base::Error();
    }
    std::string shown = truncate_ ? truncateLongMessage(value) : value;
    runner.EmitIssueOnExpr(*this, "\"" + shown + "\" is an invalid value as " + attributeName(),
                           attribute.Expr)
        .Ignore();
    return base::Error();
  });
}

// Gives null for a rule that is not an EnumRule. The pointer is borrowed from the rule, not a copy
// for the caller to free.
const std::vector<std::string>* AllowedValues(const ostrel::Rule& rule) {
  const auto* e = dynamic_cast<const EnumRule*>(&rule);
  return e ? &e->values() : nullptr;
}

Pattern::Pattern(std::string_view text) : text_(text) {}
// Defined here, where re2::RE2 is a complete type, as destroying compiled_ requires.
Pattern::~Pattern() = default;

// Compiles on first use, so patterns that are never matched cost no compilation. Later calls take
// only the atomic load; tasks racing on the first call wait in call_once until one has built the
// expression.
const re2::RE2& Pattern::Compiled() const {
  if (const re2::RE2* re = ready_.load(std::memory_order_acquire)) return *re;
  std::call_once(once_, [this] {
    re2::RE2::Options options;  // UTF-8, Perl classes, "." excludes "\n", "$" only at the end
    options.set_log_errors(false);
    compiled_ = std::make_unique<re2::RE2>(re2::StringPiece(text_.data(), text_.size()), options);
    // Must come after compiled_ is set: the release store pairs with the acquire load above, so
    // whoever sees the pointer also sees a fully built expression.
    ready_.store(compiled_.get(), std::memory_order_release);
  });
  return *compiled_;
}

// Passing a shared pattern lets several rules use one compiled expression; with null the rule
// makes its own from pattern_text. Matching uses pattern_, while patternText_ is only quoted in
// the issue.
PatternRule::PatternRule(std::string_view resourceType, std::string_view attributeName,
                         std::string_view pattern_text, std::shared_ptr<const Pattern> pattern)
    : AttributeRule(resourceType, attributeName),
      patternText_(pattern_text),
      pattern_(pattern ? std::move(pattern) : std::make_shared<const Pattern>(pattern_text)) {}

// Searches for a match anywhere in the value, so a pattern must carry its own anchors to constrain
// the whole of it. Invalid UTF-8 is repaired first, because the expression is compiled for UTF-8
// text.
bool PatternRule::Matches(std::string_view value) const {
  const re2::RE2& re = pattern_->Compiled();
  if (base::utf8::Valid(value)) {
    return re2::RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), re);
  }
  std::string valid = base::utf8::ToValid(value);
  return re2::RE2::PartialMatch(valid, re);
}

base::Error PatternRule::CheckAttribute(ostrel::Runner& runner,
                                        const ostrel::ConfigAttribute& attribute) const {
  std::string value;
  base::Error err = runner.EvaluateExpr(attribute.Expr, &value, nullptr);
  return runner.EnsureNoError(err, [&]() -> base::Error {
    if (!Matches(value)) {
      runner.EmitIssueOnExpr(*this,
                             "\"" + truncateLongMessage(value) + "\" does not match valid pattern " + patternText_,
                             attribute.Expr)
          .Ignore();
    }
    return base::Error();
  });
}

// Note the parameter order: max comes before min.
RangeRule::RangeRule(std::string_view resourceType, std::string_view attributeName, int64_t max,
                     int64_t min)
    : AttributeRule(resourceType, attributeName), max_(max), min_(min) {}

// Both bounds are inclusive: with min 1 and max 10, the value 10 passes and 11 is reported.
base::Error RangeRule::CheckAttribute(ostrel::Runner& runner,
                                      const ostrel::ConfigAttribute& attribute) const {
  int64_t value = 0;
  base::Error err = runner.EvaluateExpr(attribute.Expr, &value, nullptr);
  return runner.EnsureNoError(err, [&]() -> base::Error {
    if (value > max_) {
      runner.EmitIssueOnExpr(*this, attributeName() + " must be " + std::to_string(max_) + " or less",
                             attribute.Expr)
          .Ignore();
    }
    if (value < min_) {
      runner.EmitIssueOnExpr(*this, attributeName() + " must be " + std::to_string(min_) + " or higher",
                             attribute.Expr)
          .Ignore();
    }
    return base::Error();
  });
}

MinimumRule::MinimumRule(std::string_view resourceType, std::string_view attributeName, int64_t min)
    : AttributeRule(resourceType, attributeName), min_(min) {}

// Has no upper limit, and a value equal to min_ passes.
base::Error MinimumRule::CheckAttribute(ostrel::Runner& runner,
                                        const ostrel::ConfigAttribute& attribute) const {
  int64_t value = 0;
  base::Error err = runner.EvaluateExpr(attribute.Expr, &value, nullptr);
  return runner.EnsureNoError(err, [&]() -> base::Error {
    if (value < min_) {
      runner.EmitIssueOnExpr(*this, attributeName() + " must be " + std::to_string(min_) + " or higher",
                             attribute.Expr)
          .Ignore();
    }
    return base::Error();
  });
}

}  // namespace rules::apispec
