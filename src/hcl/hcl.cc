/*
 * Turns source text into syntax trees held by a shared SourceFile, and answers questions about
 * ranges, source text and variable references for both syntaxes. A parse first moves or copies the
 * bytes into a new SourceFile, then checks the limits, then runs the native or JSON parser into
 * that file's arena and wraps the root in a handle that shares ownership. The handles then branch
 * on which tree pointer is set. References in native trees come from a recursive walk; JSON
 * strings are first parsed again as templates and then take the same walk.
 */
#include "hcl/hcl.h"

#include <algorithm>
#include <unordered_set>

#include "hcl/json_parser.h"
#include "hcl/native_parser.h"
#include "hcl/values.h"

namespace hcl {

// There is no diagnostics argument, so number text that ParseNumberVal rejects becomes an unknown
// number instead of an error; its type is still known.
cty::Value LiteralValue(const syntax::Literal& lit) {
  switch (lit.kind) {
    case syntax::Literal::kNumber: {
      base::Result<cty::Value> v = cty::ParseNumberVal(lit.text());
      return v.ok() ? *v : cty::UnknownVal(cty::Type::Number());
    }
    case syntax::Literal::kString:
      return cty::StringVal(lit.text());
    case syntax::Literal::kBool:
      return cty::BoolVal(lit.boolean);
    case syntax::Literal::kNull:
      return cty::NullVal(cty::Type::Dynamic());
    case syntax::Literal::kUnknown:
      return cty::DynamicVal();
    case syntax::Literal::kUnknownNumber:
      return cty::UnknownVal(cty::Type::Number());
  }
  return cty::DynamicVal();
}

// Positions count from the start of the whole file, so start.Byte is subtracted to index into
// `bytes`. With start.Byte 100 and 20 bytes parsed, a range from 95 to 110 clamps to offsets 0 and
// 10 and gives the first ten bytes. The view points into `bytes` and is valid while this
// SourceFile holds them.
std::string_view SourceFile::Text(const Pos& from, const Pos& to) const {
  auto clamp = [&](int64_t b) {
    int64_t off = b - start.Byte;
    if (off < 0) return size_t{0};
    if (off > static_cast<int64_t>(bytes.size())) return bytes.size();
    return static_cast<size_t>(off);
  };
  size_t b = clamp(from.Byte), e = clamp(to.Byte);
  // A reversed range gives an empty view; without this, e - b would wrap to a huge length and
  // substr would return everything from b on.
  if (e < b) e = b;
  return std::string_view(bytes).substr(b, e - b);
}

// ------------------------------------------------------------ expressions --

Expression Expression::Static(cty::Value v, hcl::Range range) {
  // file_ stays null for a static expression, so other methods must test native_ or json_ before
  // they use file_.
  Expression e;
  e.static_ = std::make_shared<StaticValue>(StaticValue{std::move(v), std::move(range)});
  return e;
}

// The constructors set file_ together with a tree pointer, so testing the pointer is enough before
// dereferencing file_. An empty expression gives a default range.
hcl::Range Expression::Range() const {
  if (native_) return file_->ToRange(native_->range);
  if (json_) return file_->ToRange(json_->range);
  if (static_) return static_->range;
  return hcl::Range{};
}

// A static value has no tokens to narrow down to, so its whole range serves. A JSON object or
// array gives the range of its opening bracket.
hcl::Range Expression::StartRange() const {
  if (native_) return file_->ToRange(syntax::StartRange(*native_));
  if (json_) return file_->ToRange(json::StartRange(*json_));
  if (static_) return static_->range;
  return hcl::Range{};
}

// A static expression has a range but no parsed bytes behind it, so its text is empty.
std::string_view Expression::SourceText() const {
  if (native_) return file_->Text(native_->range);
  if (json_) return file_->Text(json_->range);
  return {};
}

namespace {

// Names are copied out of the tree into strings, so they stay valid after the parse that produced
// them is freed.
Traverser PublicStep(const SourceFile& f, const syntax::Traverser& t) {
  Traverser out;
  switch (t.kind) {
    case syntax::Traverser::kRoot:
      out.kind = Traverser::Kind::kRoot;
      out.Name = std::string(t.name);
      break;
    case syntax::Traverser::kAttr:
      out.kind = Traverser::Kind::kAttr;
      out.Name = std::string(t.name);
      break;
    case syntax::Traverser::kIndex:
      out.kind = Traverser::Kind::kIndex;
      out.Key = LiteralValue(t.key);
      break;
  }
  out.SrcRange = f.ToRange(t.range);
  return out;
}

// Appends references to `out` in the order the nodes are visited, so the order of the Walk calls
// in each case decides the order of the result. It holds references to both constructor arguments
// and must not outlive them.
class VariablesWalker {
 public:
  VariablesWalker(const SourceFile& f, std::vector<Traversal>& out) : f_(f), out_(out) {}

  void Walk(const syntax::Expr* e) {
    using namespace syntax;
    // Optional children, such as the key and condition of a for-expression, are null when absent;
    // checking here spares the callers.
    if (!e) return;
    switch (e->kind) {
      case ExprKind::kScopeTraversal: {
        const auto& t = As<ScopeTraversalExpr>(*e);
        std::string_view root = t.traversal[0].name;
        // A root name bound by any enclosing for-expression is not an outside reference. In [for v
        // in var.list : v.id], var.list is recorded and v.id is dropped.
        for (const auto& scope : scopes_) {
          if (scope.first == root || scope.second == root) return;
        }
        Traversal tr;
        for (const syntax::Traverser& s : t.traversal) tr.push_back(PublicStep(f_, s));
        out_.push_back(std::move(tr));
        return;
      }
      case ExprKind::kRelativeTraversal:
        // The steps after the source are names and constant keys, so references can come only from
        // the source.
        Walk(As<RelativeTraversalExpr>(*e).source);
        return;
      case ExprKind::kFunctionCall:
        for (const Expr* a : As<FunctionCallExpr>(*e).args) Walk(a);
        return;
      case ExprKind::kConditional: {
        const auto& c = As<ConditionalExpr>(*e);
        Walk(c.condition);
        Walk(c.true_result);
        Walk(c.false_result);
        return;
      }
      case ExprKind::kIndex:
        Walk(As<IndexExpr>(*e).collection);
        Walk(As<IndexExpr>(*e).key);
        return;
      case ExprKind::kTupleCons:
        for (const Expr* x : As<TupleConsExpr>(*e).exprs) Walk(x);
        return;
      case ExprKind::kObjectCons:
        for (const ObjectConsItem& it : As<ObjectConsExpr>(*e).items) {
          Walk(it.key);
          Walk(it.value);
        }
        return;
      case ExprKind::kObjectConsKey: {
        const auto& k = As<ObjectConsKeyExpr>(*e);
        // In { name = var.x } the key is the text "name", not a reference, so it is walked only
        // when it has no literal name.
        if (ObjectKeyLiteralName(k).empty()) Walk(k.wrapped);
        return;
      }
      case ExprKind::kFor: {
        const auto& f = As<ForExpr>(*e);
        // The collection is walked before the names are bound, since it is evaluated outside their
        // scope: [for x in x : x] records the x after `in` and drops the last one.
        Walk(f.coll_expr);
        // An absent variable is stored as a control character, which no identifier can equal, so
        // it hides nothing.
        scopes_.emplace_back(f.key_var.empty() ? std::string_view("\x01") : f.key_var,
                             f.val_var.empty() ? std::string_view("\x01") : f.val_var);
        Walk(f.key_expr);
        Walk(f.val_expr);
        Walk(f.cond_expr);
        scopes_.pop_back();
        return;
      }
      case ExprKind::kSplat:
        Walk(As<SplatExpr>(*e).source);
        Walk(As<SplatExpr>(*e).each);
        return;
      case ExprKind::kBinaryOp:
        Walk(As<BinaryOpExpr>(*e).lhs);
        Walk(As<BinaryOpExpr>(*e).rhs);
        return;
      case ExprKind::kUnaryOp:
        Walk(As<UnaryOpExpr>(*e).val);
        return;
      case ExprKind::kTemplate:
        for (const Expr* p : As<TemplateExpr>(*e).parts) Walk(p);
        return;
      case ExprKind::kTemplateJoin:
        Walk(As<TemplateJoinExpr>(*e).tuple);
        return;
      case ExprKind::kTemplateWrap:
        Walk(As<TemplateWrapExpr>(*e).wrapped);
        return;
      case ExprKind::kParentheses:
        Walk(As<ParenthesesExpr>(*e).expression);
        return;
      case ExprKind::kLiteralValue:
      case ExprKind::kAnonSymbol:
        return;
    }
  }

 private:
  const SourceFile& f_;
  std::vector<Traversal>& out_;
  // Key and value names of the enclosing for-expressions, innermost last. Each push has its pop in
  // the same case with no return between, so the stack is empty again when an outermost Walk ends.
  std::vector<std::pair<std::string_view, std::string_view>> scopes_;
};

void JSONStringVariables(const SourceFile& f, std::string_view value, const Span& range,
                         std::vector<Traversal>& out) {
  // Plain text is the common case to skip cheaply: a template parse would copy the string and
  // build a new SourceFile. The test runs on decoded text, so a marker written with JSON escapes
  // is found too.
  if (value.find("${") == std::string_view::npos && value.find("%{") == std::string_view::npos) {
    return;
  }
  // The string read as a template, starting one column after its quote.
  // Escapes removed by the JSON decoding are not seen, so later positions
  // may be off; the reference library behaves the same way.
  const Pos from = f.ToPos(range.Start);
  Pos start{from.Line, from.Column + 1, from.Byte + 1};
  ParsedExpression t = ParseTemplate(value, f.filename, start);
  // Text that fails to parse as a template adds no references, and its diagnostics are dropped
  // here because the caller has nowhere to receive them.
  if (t.diags.HasErrors()) return;
  std::vector<Traversal> vars = t.expr.Variables();
  for (Traversal& v : vars) out.push_back(std::move(v));
}

// Recursion depth is bounded by the parser, which refuses nesting beyond kMaxNesting. `n` must not
// be null.
void JSONVariables(const SourceFile& f, const json::Node* n, std::vector<Traversal>& out) {
  switch (n->kind) {
    case json::NodeKind::kString:
      JSONStringVariables(f, json::As<json::StringNode>(*n).value, n->range, out);
      return;
    case json::NodeKind::kArray:
      for (const json::Node* v : json::As<json::ArrayNode>(*n).values) JSONVariables(f, v, out);
      return;
    case json::NodeKind::kObject:
      for (const json::ObjectAttr& a : json::As<json::ObjectNode>(*n).attrs) {
        // The property name goes before its value to keep source order. Duplicate properties are
        // kept in the tree, so each one contributes.
        JSONStringVariables(f, a.name, a.name_range, out);
        JSONVariables(f, a.value, out);
      }
      return;
    default:
      return;
  }
}

}  // namespace

// Static and empty expressions refer to nothing and give an empty list.
std::vector<Traversal> Expression::Variables() const {
  std::vector<Traversal> out;
  if (native_) {
    VariablesWalker w(*file_, out);
    w.Walk(native_);
  } else if (json_) {
    JSONVariables(*file_, json_, out);
  }
  return out;
}

namespace {

// Merges the two lists by byte position, as each is in source order by itself. Nested bodies
// append to the same `out`, so a block's references land between those of its neighbours.
void NativeBodyVariables(const SourceFile& f, const syntax::Body* b, std::vector<Traversal>& out) {
  if (!b) return;
  VariablesWalker w(f, out);
  // Attributes and blocks as they stand in the source, one list each.
  auto a = b->attributes.begin();
  auto k = b->blocks.begin();
  while (a != b->attributes.end() || k != b->blocks.end()) {
    // The end checks come before the dereferences, and once one list runs out the other is
    // drained. With attributes at bytes 0 and 50 and a block at 20, the order is attribute, block,
    // attribute.
    const bool attr_first = k == b->blocks.end() ||
                            (a != b->attributes.end() &&
                             f.ToPos((*a)->range.Start).Byte < f.ToPos((*k)->type_range.Start).Byte);
    if (attr_first) {
      w.Walk((*a++)->expr);
    } else {
      NativeBodyVariables(f, (*k++)->body, out);
    }
  }
}

}  // namespace

std::vector<Traversal> Body::Variables() const {
  std::vector<Traversal> out;
  if (native_) {
    NativeBodyVariables(*file_, native_, out);
  } else if (json_) {
    JSONVariables(*file_, json_, out);
  }
  return out;
}

// A linear search that returns the first match. The pointer refers into Attributes and is
// invalidated when that vector changes or is destroyed.
const Attribute* BodyContent::Attr(std::string_view name) const {
  for (const Attribute& a : Attributes) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

// ---------------------------------------------------------------- parsing --

namespace {

// The pointer returned is to a mutable SourceFile, so that the parsers can fill its arena; the
// handles keep it as const.
std::shared_ptr<SourceFile> NewSource(std::string&& src, std::string filename, Pos start) {
  auto f = std::make_shared<SourceFile>();
  f->filename = std::move(filename);
  f->bytes = std::move(src);
  f->start = start;
  // The bound must match the one in Refuse: a larger source keeps default positions, which is
  // sound only because Refuse stops it before a parser uses them.
  if (f->bytes.size() < (size_t{1} << 31)) f->positions = Positions(f->bytes, start);
  return f;
}

// Inputs beyond what token offsets can address, or whose positions would not
// fit the compact positions of the trees, are refused outright: the result
// is empty (no tree) with one diagnostic.
bool Refuse(std::string_view src, const std::string& filename, const Pos& start,
            Diagnostics& diags) {
  // Exactly 2^31 bytes is already refused; 2^31 - 1 is the largest size accepted.
  if (src.size() >= (size_t{1} << 31)) {
    diags.Append(Diagnostic{Severity::kError, "Source too large",
                            "Configuration sources are limited to 2 GiB.",
                            hcl::Range{filename, start, start}, std::nullopt});
    return true;
  }
  if (!SpanPosFits(start, src.size())) {
    diags.Append(Diagnostic{Severity::kError, "Source position out of range",
                            "The start position's line or column is too large.",
                            hcl::Range{filename, start, start}, std::nullopt});
    return true;
  }
  return false;
}

}  // namespace

ParsedFile ParseConfig(std::string_view src, std::string filename, Pos start) {
  return ParseConfig(std::string(src), std::move(filename), start);
}

ParsedFile ParseConfig(std::string&& src, std::string filename, Pos start) {
  ParsedFile out;
  std::shared_ptr<SourceFile> f = NewSource(std::move(src), std::move(filename), start);
  // Set before the limits are checked, so a refused file still gives its bytes through File::Bytes
  // while its Body stays empty.
  out.file.source = f;
  if (Refuse(f->bytes, f->filename, start, out.diags)) return out;
  // `src` has been moved from by now, so the parser must read f->bytes. The tree's texts may also
  // be views into them, and the handle keeps them alive.
  const syntax::Body* b = syntax::ParseConfig(f->arena, f->positions, f->bytes, f->filename, start, out.diags);
  out.file.Body = hcl::Body(f, b);
  return out;
}

std::string TakeBytes(File&& file) {
  std::shared_ptr<const SourceFile> source = std::move(file.source);
  // The body shares the same SourceFile, so it must let go before the count is read; otherwise the
  // count would be at least 2 for a parsed file and the bytes would be copied every time.
  file.Body = Body();
  if (!source) return std::string();
  // An Expression, Block or other handle kept elsewhere still needs the bytes for its views, so
  // they are copied and the parse stays intact.
  if (source.use_count() != 1) return source->bytes;
  // The last holder: every source is made mutable by NewSource, and no one
  // else can see it any more.
  std::string bytes = std::move(const_cast<SourceFile&>(*source).bytes);
  return bytes;
}

ParsedExpression ParseExpression(std::string_view src, std::string filename, Pos start) {
  ParsedExpression out;
  std::shared_ptr<SourceFile> f = NewSource(std::string(src), std::move(filename), start);
  // On refusal the expression stays empty, so callers should look at the diagnostics rather than
  // expect a tree.
  if (Refuse(src, f->filename, start, out.diags)) return out;
  // Parsing the stored copy, not `src`, lets the caller free its buffer after the call.
  const syntax::Expr* e =
      syntax::ParseExpression(f->arena, f->positions, f->bytes, f->filename, start, out.diags);
  out.expr = Expression(f, e);
  return out;
}

// JSONStringVariables passes decoded string values here, so the stored bytes are then the decoded
// text and not the JSON source.
ParsedExpression ParseTemplate(std::string_view src, std::string filename, Pos start) {
  ParsedExpression out;
  std::shared_ptr<SourceFile> f = NewSource(std::string(src), std::move(filename), start);
  if (Refuse(src, f->filename, start, out.diags)) return out;
  const syntax::Expr* e =
      syntax::ParseTemplate(f->arena, f->positions, f->bytes, f->filename, start, out.diags);
  out.expr = Expression(f, e);
  return out;
}

ParsedFile ParseJSON(std::string_view src, std::string filename, Pos start) {
  return ParseJSON(std::string(src), std::move(filename), start);
}

ParsedFile ParseJSON(std::string&& src, std::string filename, Pos start) {
  ParsedFile out;
  std::shared_ptr<SourceFile> f = NewSource(std::move(src), std::move(filename), start);
  out.file.source = f;
  if (Refuse(f->bytes, f->filename, start, out.diags)) return out;
  const json::Node* root = json::Parse(f->arena, f->positions, f->bytes, f->filename, start, out.diags);
  // json::Parse never returns null, so the kind can be read directly. A kInvalid root also enters
  // this branch, adding this diagnostic to those of the parser. Array elements are not checked
  // here.
  if (root->kind != json::NodeKind::kObject && root->kind != json::NodeKind::kArray) {
    out.diags.Append(Diagnostic{
        Severity::kError, "Root value must be object",
        "The root value in a JSON-based configuration must be either a JSON object or a JSON "
        "array of objects.",
        f->ToRange(json::StartRange(*root)), std::nullopt});
    // An empty placeholder body, so that reading its content reports nothing
    // more about the same problem.
    auto* obj = f->arena.New<json::ObjectNode>();
    obj->kind = json::NodeKind::kObject;
    Pos fake{1, 1, 0};
    obj->range = f->positions.Make(fake, fake);
    obj->open_range = obj->range;
    obj->close_range = Span{};  // the zero position
    // From here on the root is an object or an array on every path, so a Body never wraps a scalar
    // or invalid node.
    root = obj;
  }
  out.file.source = f;
  out.file.Body = hcl::Body(f, root);
  return out;
}

ParsedExpression ParseJSONExpression(std::string_view src, std::string filename, Pos start) {
  ParsedExpression out;
  std::shared_ptr<SourceFile> f = NewSource(std::string(src), std::move(filename), start);
  if (Refuse(src, f->filename, start, out.diags)) return out;
  const json::Node* root = json::Parse(f->arena, f->positions, f->bytes, f->filename, start, out.diags);
  // Any kind of root is accepted, scalars included. A value that did not parse gives a non-empty
  // expression over a kInvalid node, so empty() does not reveal a failed parse.
  out.expr = Expression(f, root);
  return out;
}

}  // namespace hcl
