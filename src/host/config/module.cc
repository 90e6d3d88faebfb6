#include "host/config/module.h"

#include <algorithm>
#include <filesystem>

#include "base/os.h"
#include "base/strings.h"
#include "cty/convert.h"

namespace host {
namespace {

const hcl::BodySchema& TopLevelSchema() {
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
  hcl::BodySchema schema;
  for (auto& n : names) schema.Attributes.push_back({std::move(n), false});
  schema.Blocks = std::move(blocks);
  hcl::Diagnostics diags;
  hcl::Body remain;
  hcl::BodyContent content = body.PartialContent(schema, &remain, diags);
  AddDiags(m, diags);
  return content;
}

std::optional<hcl::Expression> Expr(const hcl::BodyContent& c, std::string_view name) {
  const hcl::Attribute* a = c.Attr(name);
  if (!a) return std::nullopt;
  return a->Expr;
}

// The value of an expression without variables, as text; empty when it is
// not a constant text.
std::string ConstText(const std::optional<hcl::Expression>& e) {
  if (!e) return "";
  hcl::Diagnostics diags;
  cty::Value v = e->Evaluate(diags);
  if (diags.HasErrors() || !v.IsKnown() || v.IsNull()) return "";
  auto s = cty::Convert(v, cty::Type::String());
  return s.ok() && s->IsKnown() && !s->IsNull() ? s->AsString() : "";
}

bool ConstBool(const std::optional<hcl::Expression>& e) {
  if (!e) return false;
  hcl::Diagnostics diags;
  cty::Value v = e->Evaluate(diags);
  auto b = cty::Convert(v, cty::Type::Bool());
  return b.ok() && b->IsKnown() && !b->IsNull() && b->AsBool();
}

void Missing(Module& m, const std::string& what, const hcl::Block& b) {
  m.errors.push_back(LintError{"Missing base " + what + " to override",
                               "There is no " + what + " of this name in the module's other files to override.",
                               b.DefRange, false});
}

void AddFile(Module& m, const LoadedFile& f, bool is_override) {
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
      r.for_each = Expr(c, "for_each");
      r.provider = Expr(c, "provider");
      r.decl_range = b.DefRange;
      r.type_range = b.LabelRanges.empty() ? b.TypeRange : b.LabelRanges[0];
      r.file = &f;
      if (!is_override) {
        m.resources.push_back(std::move(r));
        continue;
      }
      auto base = std::find_if(m.resources.begin(), m.resources.end(), [&](const ResourceDecl& x) {
        return x.managed == r.managed && x.type == r.type && x.name == r.name;
      });
      if (base == m.resources.end()) {
        Missing(m, r.managed ? "resource" : "data source", b);
        continue;
      }
      base->overrides.push_back(b.Body);
      // count and for_each exclude each other: an override of one drops the other.
      if (r.count || r.for_each) {
        base->count = r.count;
        base->for_each = r.for_each;
      }
      if (r.provider) base->provider = r.provider;
    } else if (b.Type == "variable") {
      VariableDecl v;
      v.name = b.Labels[0];
      hcl::BodyContent c = Pick(b.Body, {"default", "type", "description", "sensitive"}, m);
      v.default_expr = Expr(c, "default");
      v.type_expr = Expr(c, "type");
      v.description = ConstText(Expr(c, "description"));
      v.sensitive = ConstBool(Expr(c, "sensitive"));
      v.decl_range = b.DefRange;
      if (!is_override) {
        m.variables[v.name] = std::move(v);
        continue;
      }
      auto base = m.variables.find(v.name);
      if (base == m.variables.end()) {
        Missing(m, "variable declaration", b);
        continue;
      }
      if (v.default_expr) base->second.default_expr = v.default_expr;
      if (v.type_expr) base->second.type_expr = v.type_expr;
      if (c.Attr("description")) base->second.description = v.description;
      if (c.Attr("sensitive")) base->second.sensitive = v.sensitive;
    } else if (b.Type == "locals") {
      hcl::Diagnostics d;
      for (const hcl::Attribute& a : b.Body.JustAttributes(d)) {
        if (is_override && !m.locals.count(a.Name)) {
          m.errors.push_back(LintError{"Missing base local value definition to override",
                                       "There is no local value \"" + a.Name + "\" in the module's other files to override.",
                                       a.Range, false});
          continue;
        }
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
      o.decl_range = b.DefRange;
      if (!is_override) {
        m.outputs[o.name] = std::move(o);
        continue;
      }
      auto base = m.outputs.find(o.name);
      if (base == m.outputs.end()) {
        Missing(m, "output", b);
        continue;
      }
      if (c.Attr("value")) base->second.expr = o.expr;
      if (c.Attr("description")) base->second.description = o.description;
      if (c.Attr("sensitive")) base->second.sensitive = o.sensitive;
    } else if (b.Type == "module") {
      hcl::BodyContent c = Pick(b.Body, {"source", "version", "count", "for_each"}, m);
      ModuleCallDecl mc;
      mc.name = b.Labels[0];
      if (const hcl::Attribute* src = c.Attr("source")) {
        mc.source = ConstText(src->Expr);
        mc.source_range = src->Expr.Range();
      }
      mc.version = Expr(c, "version");
      mc.count = Expr(c, "count");
      mc.for_each = Expr(c, "for_each");
      mc.body = b.Body;
      mc.decl_range = b.DefRange;
      if (!is_override) {
        m.module_calls[mc.name] = std::move(mc);
        continue;
      }
      auto base = m.module_calls.find(mc.name);
      if (base == m.module_calls.end()) {
        Missing(m, "module call", b);
        continue;
      }
      ModuleCallDecl& to = base->second;
      to.overrides.push_back(b.Body);
      if (c.Attr("source")) {
        to.source = mc.source;
        to.source_range = mc.source_range;
      }
      if (mc.version) to.version = mc.version;
      if (mc.count || mc.for_each) {
        to.count = mc.count;
        to.for_each = mc.for_each;
      }
    } else if (b.Type == "provider") {
      hcl::BodyContent c = Pick(b.Body, {"alias", "version"}, m);
      ProviderDecl p;
      p.name = b.Labels[0];
      p.name_range = b.LabelRanges.empty() ? b.TypeRange : b.LabelRanges[0];
      if (const hcl::Attribute* a = c.Attr("alias")) {
        p.alias = ConstText(a->Expr);
        p.alias_range = a->Expr.Range();
      }
      p.version = Expr(c, "version");
      p.body = b.Body;
      p.decl_range = b.DefRange;
      if (!is_override) {
        m.providers.push_back(std::move(p));
        continue;
      }
      // An override's provider configuration takes the place of the one
      // of the same name and alias.
      auto base = std::find_if(m.providers.begin(), m.providers.end(),
                               [&](const ProviderDecl& x) { return x.name == p.name && x.alias == p.alias; });
      if (base == m.providers.end()) {
        Missing(m, "provider configuration", b);
        continue;
      }
      *base = std::move(p);
    } else if (b.Type == "terraform") {
      hcl::BodyContent c = Pick(b.Body, {"required_version"}, m, {{"backend", {"type"}}});
      if (const hcl::Attribute* rv = c.Attr("required_version")) {
        if (is_override) m.required_versions.clear();  // the override's constraint replaces the others
        m.required_versions.emplace_back(ConstText(rv->Expr), rv->Expr.Range());
      }
      for (const hcl::Block& bb : c.Blocks) {
        m.backend = BackendDecl{bb.Labels[0], bb.Body, bb.LabelRanges.empty() ? bb.TypeRange : bb.LabelRanges[0],
                                bb.DefRange};
      }
    }
  }
}

}  // namespace

const LoadedFile* Module::FindFile(const std::string& path) const {
  for (const auto& f : files) {
    if (f->path == path) return f.get();
  }
  return nullptr;
}

const std::vector<size_t>& Module::ResourcesOfType(std::string_view type) const {
  static const std::vector<size_t> kNone;
  auto it = resources_by_type.find(type);
  return it == resources_by_type.end() ? kNone : it->second;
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
  m.files.push_back(std::move(f));
  AddFile(m, *m.files.back(), IsOverrideFile(path));
}

void IndexResources(Module& m) {
  for (size_t i = 0; i < m.resources.size(); ++i) m.resources_by_type[m.resources[i].type].push_back(i);
}

}  // namespace

std::unique_ptr<Module> LoadModule(const ModuleDir& dir) {
  auto m = std::make_unique<Module>();
  m->dir = dir.dir;
  // Override files are merged after all the others, each group in name order.
  std::vector<std::string> files;
  for (bool overrides : {false, true}) {
    for (const std::string& path : dir.files) {
      if (IsOverrideFile(path) == overrides) files.push_back(path);
    }
  }
  for (const std::string& path : files) {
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
  IndexResources(*m);
  return m;
}

std::unique_ptr<Module> ParseModule(const std::string& dir, std::vector<std::pair<std::string, std::string>> files) {
  auto m = std::make_unique<Module>();
  m->dir = dir;
  std::stable_partition(files.begin(), files.end(), [](const auto& f) { return !IsOverrideFile(f.first); });
  for (auto& [path, bytes] : files) AddLoaded(*m, path, std::move(bytes));
  IndexResources(*m);
  return m;
}

bool IsOverrideFile(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  for (const char* suffix : {".tf.json", ".tf"}) {
    if (base::HasSuffix(name, suffix)) {
      name.resize(name.size() - std::string_view(suffix).size());
      return name == "override" || base::HasSuffix(name, "_override");
    }
  }
  return false;
}

std::optional<hcl::Attribute> AttributeOf(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                          const std::string& name) {
  const hcl::BodySchema schema{{{name, false}}, {}};
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    hcl::Diagnostics diags;
    hcl::Body remain;
    hcl::BodyContent c = it->PartialContent(schema, &remain, diags);
    if (const hcl::Attribute* a = c.Attr(name)) return *a;
  }
  hcl::Diagnostics diags;
  hcl::Body remain;
  hcl::BodyContent c = body.PartialContent(schema, &remain, diags);
  if (const hcl::Attribute* a = c.Attr(name)) return *a;
  return std::nullopt;
}

std::vector<hcl::Block> BlocksOf(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                 const std::string& type) {
  const hcl::BodySchema schema{{}, {{type, {}}}};
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    hcl::Diagnostics diags;
    hcl::Body remain;
    hcl::BodyContent c = it->PartialContent(schema, &remain, diags);
    if (!c.Blocks.empty()) return c.Blocks;
  }
  hcl::Diagnostics diags;
  hcl::Body remain;
  return body.PartialContent(schema, &remain, diags).Blocks;
}

}  // namespace host
