/*
 * Parses versions and constraint lists with RE2, orders versions and tests them against
 * constraints. NewConstraint splits its text at commas and sends each version part through
 * NewVersion, so both accept the same version syntax. Constraint::Check then relies on
 * Version::Compare, except that ~> also reads the stored segments and the count of those written
 * before padding. The compiled expressions are built on first use and kept for the life of the
 * process.
 */
#include "version/version.h"

#include <re2/re2.h>

#include <charconv>

#include "base/strings.h"

namespace version {

namespace {

// NewVersion reads the groups by number, so adding or removing a parenthesis shifts them: 1 is the
// numeric part, 4 a pre-release that starts with a digit, 7 one that starts otherwise, 10 the
// metadata. For "1.2-3a" group 4 is "3a"; for "1.0beta" group 7 is "beta". The closing "?" only
// makes the metadata group lazy, which changes nothing once "$" forces a match to the end.
constexpr const char* kVersionRaw =
    "v?([0-9]+(\\.[0-9]+)*?)"
    "(-([0-9]+[0-9A-Za-z\\-~]*(\\.[0-9A-Za-z\\-~]+)*)|(-?([A-Za-z\\-~]+[0-9A-Za-z\\-~]*(\\.[0-9A-Za-z\\-~]+)*)))?"
    "(\\+([0-9A-Za-z\\-~]+(\\.[0-9A-Za-z\\-~]+)*))?"
    "?";

const RE2& VersionRegexp() {
  static const RE2* const re = new RE2(std::string("^") + kVersionRaw + "$");
  return *re;
}

const RE2& ConstraintRegexp() {
  // Longer operators first; RE2 backtracks the alternation either way.
  static const RE2* const re =
      new RE2(std::string("^[\\t\\n\\f\\r ]*(>=|<=|!=|~>|=|>|<|)[\\t\\n\\f\\r ]*(") + kVersionRaw + ")[\\t\\n\\f\\r ]*$");
  return *re;
}

bool AllZero(const std::vector<int64_t>& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] != 0) return false;
  }
  return true;
}

// Succeeds only if the whole text is one number that fits: "" and "1a" fail, and so does a value
// beyond 64 bits.
bool ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

int ComparePart(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  int64_t ai = 0, bi = 0;
  bool an = ParseInt(a, &ai);
  bool bn = ParseInt(b, &bi);
  if (a.empty()) return bn ? -1 : 1;
  if (b.empty()) return an ? 1 : -1;
  // Numbers sort before words, and two numbers compare by value, so 9 comes before 10 although the
  // text order is the reverse.
  if (an && !bn) return -1;
  if (!an && bn) return 1;
  if (!an && !bn) return a < b ? -1 : 1;
  return ai < bi ? -1 : 1;
}

// Keeps empty pieces: "" gives one and "a," gives "a" and "". An empty constraint text or a
// trailing comma therefore reaches the expression as an empty piece and is refused.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// The first differing part decides: "beta.2" against "beta.10" ties on "beta", then 2 < 10 gives
// -1.
int ComparePrereleases(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  auto pa = Split(a, '.');
  auto pb = Split(b, '.');
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int c = ComparePart(i < pa.size() ? pa[i] : "", i < pb.size() ? pb[i] : "");
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

base::Result<Version> NewVersion(std::string_view text) {
  std::string segments, pre_digit, pre_alpha, metadata;
  re2::StringPiece groups[11];
  // UNANCHORED still tests the whole text, because the expression carries its own "^" and "$".
  if (!VersionRegexp().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups, 11)) {
    return base::Error::New("Malformed version: " + std::string(text));
  }
  Version v;
  std::string segs(groups[1].data(), groups[1].size());
  for (const auto& part : Split(segs, '.')) {
    int64_t n = 0;
    // The expression lets only digits through to here, so the one way to fail is a number that is
    // too large.
    if (!ParseInt(part, &n)) {
      return base::Error::New("Error parsing version: strconv.ParseInt: parsing \"" + part + "\": value out of range");
    }
    v.segments_.push_back(n);
  }
  // Must be taken before padding: "1.2" is stored as 1.2.0 with a count of 2, which is how ~> 1.2
  // differs from ~> 1.2.0.
  v.specified_ = v.segments_.size();
  while (v.segments_.size() < 3) v.segments_.push_back(0);
  v.pre_.assign(groups[7].data(), groups[7].size());
  if (v.pre_.empty()) v.pre_.assign(groups[4].data(), groups[4].size());
  v.metadata_.assign(groups[10].data(), groups[10].size());
  v.original_ = std::string(text);
  return v;
}

std::string Version::String() const {
  std::string out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out += ".";
    out += std::to_string(segments_[i]);
  }
  if (!pre_.empty()) out += "-" + pre_;
  if (!metadata_.empty()) out += "+" + metadata_;
  return out;
}

int Version::Compare(const Version& other) const {
  if (String() == other.String()) return 0;
  const auto& a = segments_;
  const auto& b = other.segments_;
  if (a == b) {
    if (pre_.empty() && other.pre_.empty()) return 0;
    if (pre_.empty()) return 1;
    if (other.pre_.empty()) return -1;
    return ComparePrereleases(pre_, other.pre_);
  }
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= a.size()) return AllZero(b, i) ? 0 : -1;
    if (i >= b.size()) return AllZero(a, i) ? 0 : 1;
    if (a[i] == b[i]) continue;
    return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

namespace {

// Asked only by the four ordering operators; = and != compare directly, and ~> has its own test. A
// release passes even when the constraint names a pre-release.
bool PrereleaseCheck(const Version& v, const Version& c) {
  bool vpre = !v.Prerelease().empty(), cpre = !c.Prerelease().empty();
  if (cpre && vpre) return v.Segments() == c.Segments();
  if (!cpre && vpre) return false;
  return true;
}

}  // namespace

bool Constraint::Check(const Version& v) const {
  const Version& c = check_;
  switch (op_) {
    case Operator::kEqual:
      return v.Equal(c);
    case Operator::kNotEqual:
      return !v.Equal(c);
    case Operator::kGreaterThan:
      return PrereleaseCheck(v, c) && v.Compare(c) == 1;
    case Operator::kLessThan:
      return PrereleaseCheck(v, c) && v.Compare(c) == -1;
    case Operator::kGreaterThanOrEqual:
      return PrereleaseCheck(v, c) && v.Compare(c) >= 0;
    case Operator::kLessThanOrEqual:
      return PrereleaseCheck(v, c) && v.Compare(c) <= 0;
    case Operator::kPessimistic: {
      if (c.Prerelease().empty() != v.Prerelease().empty()) return false;
      if (v.LessThan(c)) return false;
      size_t cs = c.segments_.size();
      // Also keeps the indexing below in range when the constraint has four segments and the
      // version three.
      if (cs > v.segments_.size()) return false;
      // All written segments but the last must match. With ~> 1.2.3 that fixes 1 and 2, so 1.2.9
      // passes and 1.3.0 fails; with ~> 1.2 it fixes only 1, so 1.9.0 passes and 2.0.0 fails.
      for (size_t i = 0; i + 1 < c.specified_; ++i) {
        if (v.segments_[i] != c.segments_[i]) return false;
      }
      return c.segments_[cs - 1] <= v.segments_[cs - 1];
    }
  }
  return false;
}

base::Result<Constraints> NewConstraint(std::string_view text) {
  Constraints out;
  std::string all(text);
  for (const auto& single : Split(all, ',')) {
    std::string op, ver;
    if (!RE2::FullMatch(single, ConstraintRegexp(), &op, &ver)) {
      return base::Error::New("Malformed constraint: " + single);
    }
    auto v = NewVersion(ver);
    if (!v.ok()) return v.error();
    Constraint c;
    // The last branch takes whatever is left, which is ~> as long as the expression admits no
    // other operator. A new operator needs its own branch here.
    c.op_ = op == "" || op == "=" ? Operator::kEqual
            : op == "!="          ? Operator::kNotEqual
            : op == ">"           ? Operator::kGreaterThan
            : op == "<"           ? Operator::kLessThan
            : op == ">="          ? Operator::kGreaterThanOrEqual
            : op == "<="          ? Operator::kLessThanOrEqual
                                  : Operator::kPessimistic;
    c.check_ = std::move(v.value());
    // Keeps the blanks of the piece, so joining the list with commas gives back the text that was
    // parsed.
    c.original_ = single;
    out.push_back(std::move(c));
  }
  return out;
}

bool Check(const Constraints& constraints, const Version& v) {
  for (const auto& c : constraints) {
    if (!c.Check(v)) return false;
  }
  return true;
}

std::string String(const Constraints& constraints) {
  std::string out;
  for (size_t i = 0; i < constraints.size(); ++i) {
    if (i > 0) out += ",";
    out += constraints[i].String();
  }
  return out;
}

}  // namespace version
