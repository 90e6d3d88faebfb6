// Positions in an editor's text: lines and characters counted in UTF-16
// code units (the protocol's default) or in bytes (when the client offers
// UTF-8), converted to and from byte offsets of the UTF-8 text.
#ifndef OSTREL_HOST_LANGSERVER_TEXT_H_
#define OSTREL_HOST_LANGSERVER_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host::langserver {

enum class Encoding { kUtf16, kUtf8 };

struct Position {
  int64_t line = 0;       // from 0
  int64_t character = 0;  // from 0, in the encoding's units
  friend bool operator==(const Position&, const Position&) = default;
};

// The byte offset of `p` in `text`. A line past the last is the text's end;
// a character past its line's end is the line's end; one inside a
// character (half of a UTF-16 pair) is that character's start.
size_t OffsetOf(std::string_view text, Position p, Encoding e);

// The position of byte offset `offset`, whose line (from 0) is `line`.
Position PositionAt(std::string_view text, size_t offset, int64_t line, Encoding e);

// PositionAt for many offsets of one text: each is found from a mark at
// most about kBlock bytes before it, not from its line's start, so that
// many findings on one long line (a minified .tf.json) cost what they are,
// not the line's length each. `text` must outlive the index.
class PositionIndex {
 public:
  static constexpr size_t kBlock = 256;
  PositionIndex(std::string_view text, Encoding e);
  Position At(size_t offset, int64_t line) const;

 private:
  struct Mark {
    size_t offset;     // where a character starts
    int64_t units;     // from its line's start to it
  };
  std::string_view text_;
  Encoding encoding_;
  std::vector<Mark> marks_;  // by offset; the first at 0
};

// Replaces the text between two positions (an editor's incremental change).
void ApplyChange(std::string& text, Position start, Position end, std::string_view with, Encoding e);

// A file's path from a "file:" URI (percent-decoded); empty when the URI is
// not a file URI. And the URI of a path.
std::string PathOfUri(std::string_view uri);
std::string UriOfPath(std::string_view path);

// A path as the server keeps it: lexically normal, and on Windows with an
// upper-case drive letter, so that two spellings of one file are one path.
std::string NormalPath(std::string_view path);
// The URI by which the server knows a file: equal for two URIs of the same
// path however they are spelled (percent-encoded or not, hex digits of
// either case, the "localhost" authority; on Windows the drive letter's
// case). Empty when `uri` is not a file's URI.
std::string CanonicalUri(std::string_view uri);

}  // namespace host::langserver

#endif  // OSTREL_HOST_LANGSERVER_TEXT_H_
