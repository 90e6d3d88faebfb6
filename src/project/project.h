// The rule set's version and the builder of each rule's documentation link.
#ifndef OSTREL_PROJECT_PROJECT_H_
#define OSTREL_PROJECT_PROJECT_H_

#include <string>
#include <string_view>

namespace project {

// The rule set's version, as the host receives it and as every link names
// it; also vidozud-lint's version, the build's (CMakeLists.txt reads it from
// here) and the release archives'. Change it only here.
inline constexpr char kVersion[] = "0.8.2";
inline constexpr std::string_view Version = kVersion;

// Where the rule set's source and documentation are published (no trailing slash).
inline constexpr std::string_view kReferenceBase = "https://github.com/vidozud/ostrel-ruleset-vidozud";

// The documentation link of a rule: the base address followed by
// "/blob/v<Version>/docs/rules/<ruleName>.md".
std::string ReferenceLink(std::string_view ruleName);

}  // namespace project

#endif  // OSTREL_PROJECT_PROJECT_H_
