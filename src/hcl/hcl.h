// The configuration language as the rest of the system sees it: parsing of
// native-syntax and JSON-syntax fragments from a start position in their file,
// and one interface over both syntaxes for bodies (content by schema) and
// expressions (ranges, source text, references, constant evaluation).
//
// Ownership: every parse result shares one immutable SourceFile holding the
// parsed bytes, the file name and the syntax tree; handles (File, Body,
// Expression, and the Attribute and Block records) keep it alive, so they
// may outlive the parse call and be copied freely.
//
// Thread safety: parsing is reentrant; handles are immutable and may be
// shared across threads.
#ifndef OSTREL_HCL_HCL_H_
#define OSTREL_HCL_HCL_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cty/value.h"
#include "hcl/arena.h"
#include "hcl/diagnostics.h"
#include "hcl/json_ast.h"
#include "hcl/native_ast.h"
#include "hcl/pos.h"

namespace hcl {

// The bytes of one parse with the trees built from them.
struct SourceFile {
  std::string filename;
  std::string bytes;  // exactly the bytes that were parsed
  Pos start;          // where bytes[0] stands in the file
  Positions positions;  // of the trees' spans
  Arena arena;

  Pos ToPos(PosCode c) const { return positions.Decode(c); }
  hcl::Range ToRange(const Span& s) const {
    return hcl::Range{filename, positions.Decode(s.Start), positions.Decode(s.End)};
  }
  std::string_view Text(const Span& s) const { return Text(ToPos(s.Start), ToPos(s.End)); }
  // The bytes a range covers, clamped to the parsed bytes.
  std::string_view Text(const Pos& from, const Pos& to) const;
};

// One step of a reference such as var.list[0].name.
struct Traverser {
  enum class Kind { kRoot, kAttr, kIndex };
  Kind kind;
  std::string Name;  // root and attribute steps
  cty::Value Key;    // index steps
  hcl::Range SrcRange;
};
using Traversal = std::vector<Traverser>;

// What expressions may refer to and call when evaluated with a context:
// root names (such as "var" and "local") with their values, and functions.
// Without a function caller, calls give "Function calls not allowed".
struct EvalContext {
  std::map<std::string, cty::Value, std::less<>> Variables;
  std::function<bool(std::string_view name)> HasFunction;
  std::function<base::Result<cty::Value>(std::string_view name,
                                         const std::vector<cty::Value>& args)>
      CallFunction;
  // With a function caller: try() and can() evaluate their arguments one
  // at a time, each problem kept to itself. try gives the first argument
  // that evaluates without errors, can whether its argument does; both are
  // unknown when that argument's value is not wholly known.
  bool TryAndCan = false;
};

class Expression {
 public:
  // An empty expression: no range, evaluates to null.
  Expression() = default;

  // An expression that always evaluates to `v`, standing at `range`.
  static Expression Static(cty::Value v, hcl::Range range);

  bool empty() const { return !native_ && !json_ && !static_; }
  bool IsJSON() const { return json_ != nullptr; }

  hcl::Range Range() const;
  hcl::Range StartRange() const;
  // The source bytes of Range(), cut from the parsed bytes.
  std::string_view SourceText() const;

  // The references to variables the expression makes, in source order
  // (names bound by for-expressions inside it are not included). Strings of
  // the JSON syntax are read as templates for this.
  std::vector<Traversal> Variables() const;

  // Evaluates without variables and without functions: references give
  // "Variables not allowed" and calls "Function calls not allowed" (and an
  // unknown result); JSON strings are literal texts.
  cty::Value Evaluate(Diagnostics& diags) const;
  // Evaluates with `ctx`'s variables and functions; JSON strings are read
  // as templates. References to names the context lacks give "Unknown
  // variable".
  cty::Value Evaluate(const EvalContext& ctx, Diagnostics& diags) const;

  const syntax::Expr* native() const { return native_; }
  const json::Node* json() const { return json_; }
  const std::shared_ptr<const SourceFile>& file() const { return file_; }

  Expression(std::shared_ptr<const SourceFile> file, const syntax::Expr* e)
      : file_(std::move(file)), native_(e) {}
  Expression(std::shared_ptr<const SourceFile> file, const json::Node* n)
      : file_(std::move(file)), json_(n) {}

 private:
  struct StaticValue {
    cty::Value value;
    hcl::Range range;
  };
  std::shared_ptr<const SourceFile> file_;
  const syntax::Expr* native_ = nullptr;
  const json::Node* json_ = nullptr;
  std::shared_ptr<const StaticValue> static_;
};

class Body;
class FoundBlock;

struct Attribute {
  std::string Name;
  Expression Expr;
  hcl::Range Range;
  hcl::Range NameRange;
};

struct Block;

struct AttributeSchema {
  std::string Name;
  bool Required = false;
};

struct BlockHeaderSchema {
  std::string Type;
  std::vector<std::string> LabelNames;
};

struct BodySchema {
  std::vector<AttributeSchema> Attributes;
  std::vector<BlockHeaderSchema> Blocks;
};

struct BodyContent;

class Body {
 public:
  // An empty body.
  Body() = default;

  // The attributes and blocks the schema names; anything else is an error
  // ("Unsupported argument", "Unsupported block type", "Extraneous JSON
  // object property").
  BodyContent Content(const BodySchema& schema, Diagnostics& diags) const;
  // Like Content, but anything the schema does not name is left for
  // `remain` (may be null) instead of being an error.
  BodyContent PartialContent(const BodySchema& schema, Body* remain, Diagnostics& diags) const;
  // The blocks that PartialContent would give for the schema's block types
  // (its attributes are not looked at), with the same diagnostics, handed
  // to `visit` one at a time in source order rather than collected: a body
  // of very many blocks is never held twice, and a block's record is made
  // only when asked for.
  void VisitBlocks(const BodySchema& schema, Diagnostics& diags,
                   const std::function<void(const FoundBlock&)>& visit) const;
  // All attributes, for bodies without blocks.
  std::vector<Attribute> JustAttributes(Diagnostics& diags) const;
  // The references to variables that every expression of the body makes,
  // those of nested blocks included, in source order (as
  // Expression::Variables gives them; of a JSON body, every string is read
  // as a template, property names too). Whatever content a schema would
  // take is walked; what earlier content took is not left out.
  std::vector<Traversal> Variables() const;
  // Where a missing attribute or block is reported.
  hcl::Range MissingItemRange() const;
  // The body's whole range: a native body from its first item (just after
  // the opening brace of a block) to its end; a JSON body is its object.
  hcl::Range SrcRange() const;

  bool empty() const { return !native_ && !json_; }
  bool IsJSON() const { return json_ != nullptr; }
  const syntax::Body* native() const { return native_; }
  const json::Node* json() const { return json_; }
  const std::shared_ptr<const SourceFile>& file() const { return file_; }

  Body(std::shared_ptr<const SourceFile> file, const syntax::Body* b)
      : file_(std::move(file)), native_(b) {}
  Body(std::shared_ptr<const SourceFile> file, const json::Node* n)
      : file_(std::move(file)), json_(n) {}

 private:
  friend struct BodyAccess;
  std::shared_ptr<const SourceFile> file_;
  const syntax::Body* native_ = nullptr;
  const json::Node* json_ = nullptr;
  // Names already taken by an earlier PartialContent (sorted).
  std::shared_ptr<const std::vector<std::string>> hidden_attrs_;
  std::shared_ptr<const std::vector<std::string>> hidden_blocks_;
};

struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  hcl::Body Body;
  hcl::Range DefRange;
  hcl::Range TypeRange;
  std::vector<hcl::Range> LabelRanges;
};

// A block that VisitBlocks found: its type, its native syntax node (null
// for JSON), and its record as content gives it.
class FoundBlock {
 public:
  FoundBlock(const std::shared_ptr<const SourceFile>& file, const syntax::Block& native);
  explicit FoundBlock(const Block& made) : made_(&made) {}

  std::string_view Type() const;
  const syntax::Block* Native() const { return native_; }
  Block Make() const;

 private:
  const std::shared_ptr<const SourceFile>* file_ = nullptr;
  const syntax::Block* native_ = nullptr;
  const Block* made_ = nullptr;
};

struct BodyContent {
  std::vector<Attribute> Attributes;  // in source order
  std::vector<Block> Blocks;          // in source order
  hcl::Range MissingItemRange;

  // The attribute of that name, or null.
  const Attribute* Attr(std::string_view name) const;
};

struct File {
  std::shared_ptr<const SourceFile> source;
  hcl::Body Body;

  std::string_view Bytes() const { return source ? std::string_view(source->bytes) : ""; }
};

struct ParsedFile {
  File file;
  Diagnostics diags;
};

struct ParsedExpression {
  Expression expr;
  Diagnostics diags;
};

// Native syntax: a body (the content of a file or of a block's braces).
ParsedFile ParseConfig(std::string_view src, std::string filename, Pos start);
// The same, keeping `src` itself as the parsed bytes instead of a copy.
ParsedFile ParseConfig(std::string&& src, std::string filename, Pos start);
// (So that a string literal is not taken for either of the two above.)
inline ParsedFile ParseConfig(const char* src, std::string filename, Pos start) {
  return ParseConfig(std::string_view(src), std::move(filename), start);
}
// Native syntax: one expression; newlines are not significant in it.
ParsedExpression ParseExpression(std::string_view src, std::string filename, Pos start);
// Native syntax: a bare template (all of src is template text).
ParsedExpression ParseTemplate(std::string_view src, std::string filename, Pos start);
// JSON syntax: a body, whose root must be an object or an array of objects.
ParsedFile ParseJSON(std::string_view src, std::string filename, Pos start);
// The same, keeping `src` itself as the parsed bytes instead of a copy.
ParsedFile ParseJSON(std::string&& src, std::string filename, Pos start);
inline ParsedFile ParseJSON(const char* src, std::string filename, Pos start) {
  return ParseJSON(std::string_view(src), std::move(filename), start);
}

// The bytes of `file`'s parse, taken from it when nothing else holds the
// parse (its trees are then freed), else copied.
std::string TakeBytes(File&& file);
// JSON syntax: any JSON value as an expression.
ParsedExpression ParseJSONExpression(std::string_view src, std::string filename, Pos start);

}  // namespace hcl

#endif  // OSTREL_HCL_HCL_H_
