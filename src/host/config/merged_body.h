// The body of a block that override files change, as one text: the items
// of the block and of its overrides merged as the overrides apply (an
// attribute replaces the attribute of the same name, the blocks of a type
// replace all blocks of that type), each copied as written.
//
// The plug-in re-parses a body from its bytes and the position they start
// at, which cannot span files. So the merged text is said to stand past the
// end of the base block's file, where no real text is, and every range the
// plug-in sends back (an expression to evaluate, an issue's place) is moved
// from there to the file and place the item was copied from.
#ifndef OSTREL_HOST_CONFIG_MERGED_BODY_H_
#define OSTREL_HOST_CONFIG_MERGED_BODY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hcl/hcl.h"
#include "host/config/module.h"

namespace host {

struct MergedBody {
  std::string text;
  hcl::Range range;  // where the text is said to stand
  // Each item copied: where it stands in the text, and where it was written.
  struct Piece {
    int64_t byte = 0;  // its first byte's offset in the range's terms
    int64_t line = 0;  // its first line, in the range's terms (it starts a line)
    int64_t size = 0;
    hcl::Range from;
  };
  std::vector<Piece> pieces;
  hcl::Range base;  // the base body's own range, for ranges that span pieces
};

// The merged body of `body` and `overrides`, said to start at `start` in
// `filename`; nullopt when there is nothing to merge or a body is not in
// the native syntax (the base body is then used as it is). `count` and
// `for_each` are those in force after the merge: an override that sets one
// drops the other.
std::optional<MergedBody> MergeBodies(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                      const std::optional<hcl::Expression>& count,
                                      const std::optional<hcl::Expression>& for_each, const std::string& filename,
                                      hcl::Pos start);

// The merged views of a module's resources and module calls, placed one
// after another past the ends of their files.
class MergedBodies {
 public:
  explicit MergedBodies(const Module& module);
  // Moves keep the bodies where they are; a copy would not.
  MergedBodies(const MergedBodies&) = delete;
  MergedBodies& operator=(const MergedBodies&) = delete;
  MergedBodies(MergedBodies&&) = default;
  MergedBodies& operator=(MergedBodies&&) = default;

  // The merged body of resource `index` / module call `name`, or null.
  const MergedBody* Resource(size_t index) const;
  const MergedBody* Call(const std::string& name) const;

  // Whether no body is merged (most modules).
  bool empty() const { return all_.empty(); }

  // `range` where it was written: unchanged unless it lies in a merged text.
  hcl::Range Original(const hcl::Range& range) const;

 private:
  std::vector<std::pair<size_t, MergedBody>> resources_;  // by resource index, ascending
  std::vector<std::pair<std::string, MergedBody>> calls_;
  // Every merged body above, for the look-up of ranges: most modules have
  // none, and a range is asked for on every evaluation.
  std::vector<const MergedBody*> all_;
};

}  // namespace host

#endif  // OSTREL_HOST_CONFIG_MERGED_BODY_H_
