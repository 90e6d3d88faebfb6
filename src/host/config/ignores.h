// Inline ignores: annotation comments in native-syntax files that silence
// issues.
//
//   # ostrel-ignore: RULE[, RULE...] [reason]       (or // ...)
//     on the line above an issue's range, or at the end of the range's
//     first line; "all" names every rule.
//   # ostrel-ignore-file: RULE[, RULE...] [reason]
//     in the first comment block of a file (before anything else): the
//     rules are silenced in the whole file.
//
// Comments are found with the native scanner, so a "#" inside a string or
// a heredoc is not one. JSON files have no comments and carry no ignores.
#ifndef OSTREL_HOST_CONFIG_IGNORES_H_
#define OSTREL_HOST_CONFIG_IGNORES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hcl/pos.h"
#include "host/report/report.h"

namespace host {

// One annotation comment.
struct IgnoreAnnotation {
  hcl::Range range;                // of the comment
  std::vector<std::string> rules;  // as written; "all" for every rule
  bool file_wide = false;
  // The lines whose issues it silences (not used by file-wide ones).
  int64_t first_line = 0;
  int64_t last_line = 0;
  // Set when the annotation is an "ostrel-ignore-file" outside the first
  // comment block: it silences nothing.
  bool misplaced = false;
  // Per rule: how many issues it silenced.
  std::vector<size_t> used;
};

// The annotations of one native-syntax file, in order. Comments that look
// like annotations but name no rule are left out and told in `problems`.
std::vector<IgnoreAnnotation> FindIgnoreAnnotations(const std::string& filename, std::string_view src,
                                                    std::vector<std::string>* problems = nullptr);

// The annotations of a run's files and what they silenced.
class Ignores {
 public:
  // Reads the annotations of `filename` when it is a native-syntax file
  // (".tf"); other files carry none. Problems found go to Problems().
  void AddFile(const std::string& filename, std::string_view src);

  // True when an annotation silences `issue`; the annotation counts it.
  bool Silences(const Issue& issue);

  // Removes the silenced issues from `issues`; into `silenced`, when given.
  void Filter(std::vector<Issue>& issues, std::vector<Issue>* silenced = nullptr);

  // Issues silenced so far, per rule.
  const std::map<std::string, size_t>& Silenced() const { return silenced_; }

  // "FILE:LINE: ..." lines for the annotations (or the rules of one) that
  // silenced nothing, and for misplaced or malformed ones, in file order.
  std::vector<std::string> Unused() const;
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  // Where an annotation's rule (or "all") applies: the first annotation
  // naming it there takes the issue, so a check costs the same however
  // many annotations a file has.
  struct Slot {
    size_t annotation;
    size_t rule;
  };
  using Slots = std::unordered_map<std::string, Slot>;
  struct File {
    std::vector<IgnoreAnnotation> annotations;
    std::unordered_map<int64_t, Slots> lines;
    Slots whole_file;
  };
  bool Take(File& f, const Slots& slots, const Issue& issue);

  std::map<std::string, File> by_file_;
  std::map<std::string, size_t> silenced_;
  std::vector<std::string> problems_;
};

}  // namespace host

#endif  // OSTREL_HOST_CONFIG_IGNORES_H_
