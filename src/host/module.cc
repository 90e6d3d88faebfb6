/*
 * Turns the files of one directory into a Module, with its declarations sorted by kind. Each file
 * goes through AddLoaded, which parses it and either sets it aside or hands it to AddFile, where
 * the blocks are spread over the module's lists and maps. The state shared by all steps is the
 * Module itself: they append what goes wrong to its errors and carry on, so a caller gets a module
 * back even when some files failed. Reading from disk and taking text from memory differ only in
 * where the bytes come from.
 */
#include "host/module.h"

#include "base/os.h"
#include "base/strings.h"
#include "cty/convert.h"

namespace host {
namespace {

// The label names also set how many labels a block takes, and AddFile indexes Labels by these
// counts: two for "resource" and "data", one for "variable". Change both together.
const hcl::BodySchema& TopLevelSchema() {
  // Built on first use and never deleted, so the returned reference holds until the process ends.
  static const hcl::BodySchema* schema = new hcl::BodySchema{
      {},
      {{"resource", {"type", "name"}},
       {"data", {"type", "name"}},
       {"variable", {"name"}},
       {"locals", {}},
       {"output", {"name"}},
       {"module", {"name"}},
       {"provider", {"name"}},
       {"terraform", {}}}};
  return *schema;
}

void AddDiags(Module& m, const hcl::Diagnostics& diags) {
  for (auto& e : FromDiagnostics(diags)) m.errors.push_back(std::move(e));
}

// The attributes of `body` named in `names` (others are left alone).
hcl::BodyContent Pick(const hcl::Body& body, std::vector<std::string> names, Module& m,
                      std::vector<hcl::BlockHeaderSchema> blocks = {}) {
  // Every attribute is marked as not required, so a block without "count", say, gives no
  // diagnostic for it. What the schema does not name goes to `remain`, which is dropped;
  // declarations that need the rest keep the whole b.Body.
  hcl::BodySchema schema;
  for (auto& n : names) schema.Attributes.push_back({std::move(n), false});
  schema.Blocks = std::move(blocks);
  hcl::Diagnostics diags;
  hcl::Body remain;
  hcl::BodyContent content = body.PartialContent(schema, &remain, diags);
  AddDiags(m, diags);
  return content;
}

// Nothing is evaluated here: nullopt means that the attribute is not written at all, whatever its
// value would be.
std::optional<hcl::Expression> Expr(const hcl::BodyContent& c, std::string_view name) {
  const hcl::Attribute* a = c.Attr(name);
  if (!a) return std::nullopt;
  return a->Expr;
}

// The value of an expression without variables, as text; empty when it is
// not a constant text.
std::string ConstText(const std::optional<hcl::Expression>& e) {
  if (!e) return "";
  // These diagnostics stay local and never reach m.errors: a description that cannot be evaluated
  // just reads as empty.
  hcl::Diagnostics diags;
  cty::Value v = e->Evaluate(diags);
  if (diags.HasErrors() || !v.IsKnown() || v.IsNull()) return "";
  // Other primitive constants are converted, so the number 5 gives "5".
  auto s = cty::Convert(v, cty::Type::String());
  return s.ok() && s->IsKnown() && !s->IsNull() ? s->AsString() : "";
}

bool ConstBool(const std::optional<hcl::Expression>& e) {
  if (!e) return false;
  hcl::Diagnostics diags;
  cty::Value v = e->Evaluate(diags);
  // An absent, unknown, null or unconvertible value counts as false; the text "true" converts to
  // true.
  auto b = cty::Convert(v, cty::Type::Bool());
  return b.ok() && b->IsKnown() && !b->IsNull() && b->AsBool();
}

void AddFile(Module& m, const LoadedFile& f) {
  hcl::Diagnostics diags;
  hcl::BodyContent top = f.file.Body.PartialContent(TopLevelSchema(), nullptr, diags);
  AddDiags(m, diags);
  for (const hcl::Block& b : top.Blocks) {
    if (b.Type == "resource" || b.Type == "data") {
      ResourceDecl r;
      r.managed = b.Type == "resource";
      r.type = b.Labels[0];
      r.name = b.Labels[1];
      r.body = b.Body;
      hcl::BodyContent c = Pick(b.Body, {"count", "for_each", "provider"}, m);
      r.count = Expr(c, "count");
      r.forEach = Expr(c, "for_each");
      r.provider = Expr(c, "provider");
      r.declRange = b.DefRange;
      // Without label ranges the block keyword's range stands in, so that element 0 of an empty
      // list is never read.
      r.typeRange = b.LabelRanges.empty() ? b.TypeRange : b.LabelRanges[0];
      r.file = &f;
      m.resources.push_back(std::move(r));
    } else if (b.Type == "variable") {
      VariableDecl v;
      v.name = b.Labels[0];
      hcl::BodyContent c = Pick(b.Body, {"default", "type", "description", "sensitive"}, m);
      v.defaultExpr = Expr(c, "default");
      v.typeExpr = Expr(c, "type");
      v.description = ConstText(Expr(c, "description"));
      v.sensitive = ConstBool(Expr(c, "sensitive"));
      v.declRange = b.DefRange;
      // std::move is only a cast, so v.name is still whole when it is read as the key. A second
      // variable of the same name, here or in a later file, replaces the first; resources and
      // providers are kept in vectors, which retain duplicates.
      m.variables[v.name] = std::move(v);
    } else if (b.Type == "locals") {
      hcl::Diagnostics d;
      // The names in a "locals" block are free, so no schema can list them and every attribute is
      // taken.
      for (const hcl::Attribute& a : b.Body.JustAttributes(d)) {
        m.locals[a.Name] = LocalDecl{a.Name, a.Expr, a.Range};
      }
      AddDiags(m, d);
    } else if (b.Type == "output") {
      hcl::BodyContent c = Pick(b.Body, {"value", "description", "sensitive"}, m);
      OutputDecl o;
      o.name = b.Labels[0];
      if (auto e = Expr(c, "value")) o.expr = *e;
      o.description = ConstText(Expr(c, "description"));
      o.sensitive = ConstBool(Expr(c, "sensitive"));
      o.declRange = b.DefRange;
      m.outputs[o.name] = std::move(o);
    } else if (b.Type == "module") {
      hcl::BodyContent c = Pick(b.Body, {"source", "version", "count", "for_each"}, m);
      ModuleCallDecl mc;
      mc.name = b.Labels[0];
      // The range is set even when the source is not a constant text and mc.source stays empty.
      if (const hcl::Attribute* s = c.Attr("source")) {
        mc.source = ConstText(s->Expr);
        mc.sourceRange = s->Expr.Range();
      }
      mc.version = Expr(c, "version");
      mc.count = Expr(c, "count");
      mc.forEach = Expr(c, "for_each");
      mc.body = b.Body;
      mc.declRange = b.DefRange;
      m.moduleCalls[mc.name] = std::move(mc);
    } else if (b.Type == "provider") {
      hcl::BodyContent c = Pick(b.Body, {"alias", "version"}, m);
      ProviderDecl p;
      p.name = b.Labels[0];
      p.nameRange = b.LabelRanges.empty() ? b.TypeRange : b.LabelRanges[0];
      if (const hcl::Attribute* a = c.Attr("alias")) {
        p.alias = ConstText(a->Expr);
        p.aliasRange = a->Expr.Range();
      }
      p.version = Expr(c, "version");
      p.body = b.Body;
      p.declRange = b.DefRange;
      m.providers.push_back(std::move(p));
    } else if (b.Type == "terraform") {
      hcl::BodyContent c = Pick(b.Body, {"required_version"}, m, {{"backend", {"type"}}});
      if (const hcl::Attribute* rv = c.Attr("required_version")) {
        // Each "terraform" block with this attribute adds an entry, so constraints from several
        // blocks and files add up.
        m.requiredVersions.emplace_back(ConstText(rv->Expr), rv->Expr.Range());
      }
      for (const hcl::Block& bb : c.Blocks) {
        // There is one slot per module: the last backend block read wins, across files too.
        m.backend = BackendDecl{bb.Labels[0], bb.Body, bb.LabelRanges.empty() ? bb.TypeRange : bb.LabelRanges[0],
                                bb.DefRange};
      }
    }
  }
}

}  // namespace

const LoadedFile* Module::FindFile(const std::string& path) const {
  for (const auto& f : files) {
    // The spelling must match exactly: "./a.tf" does not find "a.tf". Rejected files are not
    // searched, and the module keeps ownership of the result.
    if (f->path == path) return f.get();
  }
  return nullptr;
}

std::string SourceOf(const hcl::Body& body) {
  if (!body.file()) return "";
  hcl::Range r = body.SrcRange();
  return std::string(body.file()->Text(r.Start, r.End));
}

namespace {

void AddLoaded(Module& m, const std::string& path, std::string bytes) {
  auto f = std::make_unique<LoadedFile>();
  f->path = path;
  f->bytes = std::move(bytes);
  f->end = hcl::Pos{1, 1, static_cast<int64_t>(f->bytes.size())};
  for (char ch : f->bytes) {
    if (ch == '\n') {
      ++f->end.Line;
      f->end.Column = 1;
    } else {
      ++f->end.Column;
    }
  }
  // The parsers get f->bytes because `bytes` has been moved from by now.
  hcl::ParsedFile parsed = base::HasSuffix(path, ".tf.json") ? hcl::ParseJSON(f->bytes, path, hcl::Pos{1, 1, 0})
                                                             : hcl::ParseConfig(f->bytes, path, hcl::Pos{1, 1, 0});
  f->file = std::move(parsed.file);
  AddDiags(m, parsed.diags);
  // A file with syntax errors is reported and left out, so that its
  // half-parsed contents give no follow-on problems.
  if (parsed.diags.HasErrors()) {
    m.rejected.push_back(std::move(f));
    return;
  }
  // The file goes into the module first, because AddFile stores its address in each resource. The
  // unique_ptr keeps that address fixed when the vector grows.
  m.files.push_back(std::move(f));
  AddFile(m, *m.files.back());
}

}  // namespace

std::unique_ptr<Module> LoadModule(const ModuleDir& dir) {
  auto m = std::make_unique<Module>();
  m->dir = dir.dir;
  for (const std::string& path : dir.files) {
    // Only regular files: a named pipe or a device would wait for a writer
    // that may never come.
    auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/true);
    if (!bytes.ok()) {
      m->errors.push_back(LintError{"Failed to read file",
                                    "The file \"" + path + "\" could not be read: " + bytes.error().Text() + ".", {}, false});
      continue;
    }
    AddLoaded(*m, path, std::move(*bytes));
  }
  return m;
}

std::unique_ptr<Module> ParseModule(const std::string& dir, std::vector<std::pair<std::string, std::string>> files) {
  auto m = std::make_unique<Module>();
  m->dir = dir;
  for (auto& [path, bytes] : files) AddLoaded(*m, path, std::move(bytes));
  return m;
}

}  // namespace host
