// Where a byte of a file lies on its line, found without reading the line
// from its start: a finding on a huge line (a minified .tf.json) costs the
// reports what they show of it, not the length of the line before it.
//
// The index marks, for every block of kBlock bytes, the first grapheme
// cluster that starts in it, the start of its line and the characters from
// there to it; a question reads at most about a block from the mark before
// the byte asked about. Made in one pass over the file.
#ifndef OSTREL_HOST_REPORT_SOURCE_INDEX_H_
#define OSTREL_HOST_REPORT_SOURCE_INDEX_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class SourceIndex {
 public:
  static constexpr size_t kBlock = 256;

  // `text` must outlive the index.
  explicit SourceIndex(std::string_view text);

  std::string_view text() const { return text_; }
  // The start of the line holding byte `offset` (<= the text's size): just
  // after the line feed before it.
  size_t LineStart(size_t offset) const;
  // The characters (code points; an invalid byte is one) from the start of
  // the line holding `offset` to it.
  size_t CodePointsBefore(size_t offset) const;
  // A position at or before `offset` on its line where a grapheme cluster
  // starts, at most about a block before it; the line's start at the
  // earliest.
  size_t ClusterStartBefore(size_t offset) const;

 private:
  struct Mark {
    size_t line_start;
    size_t cluster;      // the first cluster starting at or after the block's start
    size_t code_points;  // from line_start to cluster
  };
  const Mark& MarkBefore(size_t offset) const;

  std::string_view text_;
  std::vector<Mark> marks_;
};

// The end of the cluster of `text` that starts at `at` (< limit <= the
// text's size), as the reports show lines: a line feed, and a carriage
// return, is a cluster of its own, and no cluster passes `limit`.
size_t LineClusterEnd(std::string_view text, size_t at, size_t limit);

// The indexes of the files a report shows, each made when first asked for.
class SourceIndexes {
 public:
  explicit SourceIndexes(const std::map<std::string, std::string>& sources) : sources_(sources) {}
  // The index of `filename`'s text; nullptr when the text is not at hand.
  const SourceIndex* Find(const std::string& filename);

 private:
  const std::map<std::string, std::string>& sources_;
  std::map<const std::string*, std::unique_ptr<SourceIndex>> built_;
};

}  // namespace host

#endif  // OSTREL_HOST_REPORT_SOURCE_INDEX_H_
