// Versions and version constraints as configuration writes them.
//
// A version is "v"-optional numeric segments ("1", "1.2", "1.2.3.4"), an
// optional pre-release ("-beta.1", or letters directly: "1.0beta") and
// optional build metadata ("+build.5"); fewer than three segments are
// padded with zeros. A constraint text is a comma-separated list of
// constraints, each an optional operator (=, !=, >, <, >=, <=, ~>; none
// means =) and a version, blanks allowed around both.
//
// Errors: "Malformed version: %s", "Malformed constraint: %s" (the
// offending text), "Error parsing version: strconv.ParseInt: parsing
// \"%s\": value out of range" for a segment beyond 64 bits.
//
// Thread safety: values are immutable.
#ifndef OSTREL_VERSION_VERSION_H_
#define OSTREL_VERSION_VERSION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace version {

class Version {
 public:
  // The segments, at least three.
  const std::vector<int64_t>& Segments() const { return segments_; }
  const std::string& Prerelease() const { return pre_; }
  const std::string& Metadata() const { return metadata_; }
  // The text the version was parsed from.
  const std::string& Original() const { return original_; }
  // Canonical form: all segments, then "-pre" and "+metadata".
  std::string String() const;

  // -1, 0, +1. Metadata is ignored; a pre-release sorts before its release.
  int Compare(const Version& other) const;
  bool Equal(const Version& other) const { return Compare(other) == 0; }
  bool LessThan(const Version& other) const { return Compare(other) < 0; }
  bool GreaterThan(const Version& other) const { return Compare(other) > 0; }

 private:
  friend base::Result<Version> NewVersion(std::string_view text);
  std::vector<int64_t> segments_;
  size_t specified_ = 0;  // segments written, before padding
  std::string pre_;
  std::string metadata_;
  std::string original_;
  friend class Constraint;
};

base::Result<Version> NewVersion(std::string_view text);

enum class Operator { kEqual, kNotEqual, kGreaterThan, kLessThan, kGreaterThanOrEqual, kLessThanOrEqual, kPessimistic };

class Constraint {
 public:
  Operator op() const { return op_; }
  const Version& check() const { return check_; }
  // The text of this one constraint, as written.
  const std::string& String() const { return original_; }
  // Whether `v` satisfies the constraint. A constraint without pre-release
  // admits no pre-release; one with a pre-release admits pre-releases of
  // the same segments only.
  bool Check(const Version& v) const;

 private:
  friend base::Result<std::vector<Constraint>> NewConstraint(std::string_view text);
  Operator op_ = Operator::kEqual;
  Version check_;
  std::string original_;
};

using Constraints = std::vector<Constraint>;

base::Result<Constraints> NewConstraint(std::string_view text);
// True when every constraint admits `v`.
bool Check(const Constraints& constraints, const Version& v);
// The constraints' texts joined by ",".
std::string String(const Constraints& constraints);

}  // namespace version

#endif  // OSTREL_VERSION_VERSION_H_
