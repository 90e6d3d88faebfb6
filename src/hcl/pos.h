// Positions and ranges in configuration source. Every position that reaches
// a rule or crosses the wire is a true position in the host's file.
#ifndef OSTREL_HCL_POS_H_
#define OSTREL_HCL_POS_H_

#include <cstdint>
#include <string>

namespace hcl {

struct Pos {
  int64_t Line = 0;    // from 1
  int64_t Column = 0;  // from 1, counted in grapheme clusters
  int64_t Byte = 0;    // offset in the file, from 0

  friend bool operator==(const Pos&, const Pos&) = default;
};

struct Range {
  std::string Filename;
  Pos Start;  // inclusive
  Pos End;    // exclusive

  bool Empty() const { return Start.Byte == End.Byte; }
  // "file:line,col-col" on one line, "file:line,col-line,col" otherwise.
  std::string String() const;

  friend bool operator==(const Range&, const Range&) = default;
};

}  // namespace hcl

#endif  // OSTREL_HCL_POS_H_
