/*
 * Turns a module directory's files into one Module of declarations. LoadModule takes the text from
 * disk or from the overlay, ParseModule from memory; both hand each file to AddLoaded, which
 * parses it and lets AddFile record its blocks, and finish with IndexResources for the look-ups.
 * Override files have to come last, because AddFile changes declarations that are already there.
 * Problems gather in the module's errors and loading goes on with the next file. Native resources
 * are kept as pointers into their file's parse, so the files have to outlive them; ReleaseSources
 * takes a module apart in that order.
 */
#include "host/config/module.h"

#include <algorithm>
#include <filesystem>

#include "base/os.h"
#include "base/strings.h"
#include "cty/convert.h"

namespace host {
namespace {

const hcl::BodySchema& TopLevelSchema() {
  // Made on the first call and never deleted, so it stays usable while other static objects are
  // destroyed at exit. The label names set how many labels a block has; AddFile reads Labels[0]
  // and Labels[1] without a test of its own and counts on this.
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

void AddDiags(std::vector<LintError>& errors, const hcl::Diagnostics& diags) {
  for (auto& e : FromDiagnostics(diags)) errors.push_back(std::move(e));
}

// The attributes of `body` named in `names` (others are left alone).
hcl::BodyContent Pick(const hcl::Body& body, std::vector<std::string> names, std::vector<LintError>& errors,
                      std::vector<hcl::BlockHeaderSchema> blocks = {}) {
  hcl::BodySchema schema;
  // false marks each attribute as optional: a missing one is no diagnostic, and Expr then gives
  // nullopt.
  for (auto& n : names) schema.Attributes.push_back({std::move(n), false});
  schema.Blocks = std::move(blocks);
  hcl::Diagnostics diags;
  hcl::Body remain;
  // What the schema does not name goes into `remain`, which is dropped, so a block's other
  // arguments raise no problem here.
  hcl::BodyContent content = body.PartialContent(schema, &remain, diags);
  AddDiags(errors, diags);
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
  // The diagnostics stay here: an expression such as var.x fails to evaluate and just counts as no
  // constant. A constant of another type is converted, so 5 gives "5".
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
  // Absent, unknown, null and inconvertible values all read as false, so a caller that has to tell
  // "not set" from false must look for the attribute itself.
  return b.ok() && b->IsKnown() && !b->IsNull() && b->AsBool();
}

void Missing(std::vector<LintError>& errors, const std::string& what, const hcl::Block& b) {
  errors.push_back(LintError{"Missing base " + what + " to override",
                               "There is no " + what + " of this name in the module's other files to override.",
                               b.DefRange, false});
}

// The `count`, `for_each` and `provider` of a resource's body: read
// straight from a native block, by content for other syntaxes.
struct MetaArguments {
  std::optional<hcl::Expression> count;
  std::optional<hcl::Expression> for_each;
  std::optional<hcl::Expression> provider;
};

MetaArguments MetaOf(const LoadedFile& f, const hcl::Block* b, const hcl::syntax::Block* native,
                     std::vector<LintError>& errors) {
  MetaArguments out;
  // `b` may be null only along with a native block, as AddFile passes it for base resources; the
  // other path reads b->Body.
  if (native) {
    for (const hcl::syntax::Attribute* a : native->body->attributes) {
      std::optional<hcl::Expression>* to = a->name == "count"      ? &out.count
                                           : a->name == "for_each" ? &out.for_each
                                           : a->name == "provider" ? &out.provider
                                                                   : nullptr;
      if (to) *to = hcl::Expression(f.file.source, a->expr);
    }
    return out;
  }
  hcl::BodyContent c = Pick(b->Body, {"count", "for_each", "provider"}, errors);
  out.count = Expr(c, "count");
  out.for_each = Expr(c, "for_each");
  out.provider = Expr(c, "provider");
  return out;
}

// What loading a module keeps between its files.
struct Loading {
  Module& m;
  // The resources by mode, type and name, for override files; made when
  // the first one is read.
  std::map<std::tuple<bool, std::string_view, std::string_view>, size_t> resources;
};

void AddFile(Loading& loading, const LoadedFile& f, bool is_override) {
  Module& m = loading.m;
  hcl::Diagnostics diags;
  // Problems of the blocks come after those of the file's top level.
  std::vector<LintError> found;
  // Made once, when the base files are all in: overrides add no resources, so the indexes stay
  // right, and so do the keys, which view text held by the parse or by a resource's Extra.
  if (is_override && loading.resources.empty()) {
    for (size_t i = 0; i < m.resources.size(); ++i) {
      const ResourceDecl& r = m.resources[i];
      // emplace keeps the first of two resources with the same key, so that one takes the
      // overrides.
      loading.resources.emplace(std::make_tuple(r.managed(), r.type(), r.name()), i);
    }
  }
  // Room for this file's resources, made once: a file of very many would
  // otherwise hold the old and the new list while it grows.
  if (const hcl::syntax::Body* top = f.file.Body.native(); top && !is_override) {
    size_t more = 0;
    for (const hcl::syntax::Block* b : top->blocks) more += b->type == "resource" || b->type == "data";
    const size_t want = m.resources.size() + more;
    // Growing by at least half keeps many small files from reallocating each time: with capacity
    // 100, 95 resources and 10 more, want is 105 and room is made for 150.
    if (want > m.resources.capacity()) m.resources.reserve(std::max(want, m.resources.capacity() * 3 / 2));
  }
  f.file.Body.VisitBlocks(TopLevelSchema(), diags, [&](const hcl::FoundBlock& block) {
    const hcl::syntax::Block* native = block.Native();
    if (native && !is_override && (block.Type() == "resource" || block.Type() == "data")) {
      // Most of a module: kept as the block it is, no record made.
      ResourceDecl& r = m.resources.emplace_back(f, *native, block.Type() == "resource");
      MetaArguments meta = MetaOf(f, nullptr, native, found);
      // Set only when present, because any setter allocates the resource's Extra, which a plain
      // native resource does without.
      if (meta.count || meta.for_each) r.SetCount(std::move(meta.count), std::move(meta.for_each));
      if (meta.provider) r.SetProvider(std::move(meta.provider));
      return;
    }
    const hcl::Block b = block.Make();
    if (b.Type == "resource" || b.Type == "data") {
      const bool managed = b.Type == "resource";
      MetaArguments meta = MetaOf(f, &b, native, found);
      if (!is_override) {
        ResourceDecl& r = m.resources.emplace_back(f, b, managed);
        if (meta.count || meta.for_each) r.SetCount(std::move(meta.count), std::move(meta.for_each));
        if (meta.provider) r.SetProvider(std::move(meta.provider));
        return;
      }
      auto base = loading.resources.find(std::make_tuple(managed, std::string_view(b.Labels[0]), std::string_view(b.Labels[1])));
      if (base == loading.resources.end()) {
        Missing(found, managed ? "resource" : "data source", b);
        return;
      }
      ResourceDecl& r = m.resources[base->second];
      // The body is kept whole rather than merged: AttributeOf and BlocksOf search the overrides
      // when asked.
      r.AddOverride(b.Body);
      // count and for_each exclude each other: an override of one drops the other.
      if (meta.count || meta.for_each) r.SetCount(std::move(meta.count), std::move(meta.for_each));
      if (meta.provider) r.SetProvider(std::move(meta.provider));
    } else if (b.Type == "variable") {
      VariableDecl v;
      v.name = b.Labels[0];
      hcl::BodyContent c = Pick(b.Body, {"default", "type", "description", "sensitive"}, found);
      v.default_expr = Expr(c, "default");
      v.type_expr = Expr(c, "type");
      v.description = ConstText(Expr(c, "description"));
      v.sensitive = ConstBool(Expr(c, "sensitive"));
      v.decl_range = b.DefRange;
      if (!is_override) {
        // std::move is only a cast here, so the key is read from v.name before the assignment
        // empties it. A second declaration of the same name replaces the first.
        m.variables[v.name] = std::move(v);
        return;
      }
      auto base = m.variables.find(v.name);
      if (base == m.variables.end()) {
        Missing(found, "variable declaration", b);
        return;
      }
      if (v.default_expr) base->second.default_expr = v.default_expr;
      if (v.type_expr) base->second.type_expr = v.type_expr;
      // Presence is asked of the content, since the values cannot tell "not set" from empty or
      // false: `sensitive = false` in an override has to undo a true in the base.
      if (c.Attr("description")) base->second.description = v.description;
      if (c.Attr("sensitive")) base->second.sensitive = v.sensitive;
    } else if (b.Type == "locals") {
      hcl::Diagnostics d;
      for (const hcl::Attribute& a : b.Body.JustAttributes(d)) {
        if (is_override && !m.locals.count(a.Name)) {
          found.push_back(LintError{"Missing base local value definition to override",
                                       "There is no local value \"" + a.Name + "\" in the module's other files to override.",
                                       a.Range, false});
          continue;
        }
        m.locals[a.Name] = LocalDecl{a.Name, a.Expr, a.Range};
      }
      AddDiags(found, d);
    } else if (b.Type == "output") {
      hcl::BodyContent c = Pick(b.Body, {"value", "description", "sensitive"}, found);
      OutputDecl o;
      o.name = b.Labels[0];
      if (auto e = Expr(c, "value")) o.expr = *e;
      o.description = ConstText(Expr(c, "description"));
      o.sensitive = ConstBool(Expr(c, "sensitive"));
      o.decl_range = b.DefRange;
      if (!is_override) {
        m.outputs[o.name] = std::move(o);
        return;
      }
      auto base = m.outputs.find(o.name);
      if (base == m.outputs.end()) {
        Missing(found, "output", b);
        return;
      }
      if (c.Attr("value")) base->second.expr = o.expr;
      if (c.Attr("description")) base->second.description = o.description;
      if (c.Attr("sensitive")) base->second.sensitive = o.sensitive;
    } else if (b.Type == "module") {
      hcl::BodyContent c = Pick(b.Body, {"source", "version", "count", "for_each"}, found);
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
        return;
      }
      auto base = m.module_calls.find(mc.name);
      if (base == m.module_calls.end()) {
        Missing(found, "module call", b);
        return;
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
      hcl::BodyContent c = Pick(b.Body, {"alias", "version"}, found);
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
        return;
      }
      // An override's provider configuration takes the place of the one
      // of the same name and alias.
      auto base = std::find_if(m.providers.begin(), m.providers.end(),
                               [&](const ProviderDecl& x) { return x.name == p.name && x.alias == p.alias; });
      if (base == m.providers.end()) {
        Missing(found, "provider configuration", b);
        return;
      }
      *base = std::move(p);
    } else if (b.Type == "terraform") {
      hcl::BodyContent c = Pick(b.Body, {"required_version"}, found, {{"backend", {"type"}}});
      if (const hcl::Attribute* rv = c.Attr("required_version")) {
        // Clearing also drops what an earlier override file set, so the last one read counts,
        // while base files add theirs to the list.
        if (is_override) m.required_versions.clear();  // the override's constraint replaces the others
        m.required_versions.emplace_back(ConstText(rv->Expr), rv->Expr.Range());
      }
      for (const hcl::Block& bb : c.Blocks) {
        // A later backend block replaces an earlier one, whichever file it comes from.
        m.backend = BackendDecl{bb.Labels[0], bb.Body, bb.LabelRanges.empty() ? bb.TypeRange : bb.LabelRanges[0],
                                bb.DefRange};
      }
    }
  });
  AddDiags(m.errors, diags);
  for (LintError& e : found) m.errors.push_back(std::move(e));
}

}  // namespace

// Keeps two pointers and copies nothing, so `file` and `block` have to stay where they are while
// the resource lives.
ResourceDecl::ResourceDecl(const LoadedFile& file, const hcl::syntax::Block& block, bool managed)
    : file_(&file), block_(&block), managed_(managed) {}

ResourceDecl::ResourceDecl(const LoadedFile& file, const hcl::Block& block, bool managed)
    : file_(&file), managed_(managed) {
  // block_ stays null here, and that is what the accessors test: a null block_ means that extra_
  // exists and holds the type, name, body and ranges.
  Extra& e = MutableExtra();
  e.type = block.Labels[0];
  e.name = block.Labels[1];
  e.body = block.Body;
  e.decl_range = block.DefRange;
  e.type_range = block.LabelRanges.empty() ? block.TypeRange : block.LabelRanges[0];
}

ResourceDecl::Extra& ResourceDecl::MutableExtra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

std::string_view ResourceDecl::type() const { return block_ ? block_->labels[0] : std::string_view(extra_->type); }
std::string_view ResourceDecl::name() const { return block_ ? block_->labels[1] : std::string_view(extra_->name); }

hcl::Body ResourceDecl::body() const { return block_ ? hcl::Body(file_->file.source, block_->body) : extra_->body; }

hcl::Range ResourceDecl::decl_range() const {
  return block_ ? file_->file.source->ToRange(hcl::syntax::BlockDefRange(*block_)) : extra_->decl_range;
}

hcl::Range ResourceDecl::type_range() const {
  return block_ ? file_->file.source->ToRange(block_->label_ranges[0]) : extra_->type_range;
}

namespace {
// Shared empty objects, so that the accessors can return references without making an Extra for a
// resource that has none.
const std::optional<hcl::Expression> kNoExpression;
const std::vector<hcl::Body> kNoBodies;
}  // namespace

const std::optional<hcl::Expression>& ResourceDecl::count() const { return extra_ ? extra_->count : kNoExpression; }
const std::optional<hcl::Expression>& ResourceDecl::for_each() const {
  return extra_ ? extra_->for_each : kNoExpression;
}
const std::optional<hcl::Expression>& ResourceDecl::provider() const {
  return extra_ ? extra_->provider : kNoExpression;
}
const std::vector<hcl::Body>& ResourceDecl::overrides() const { return extra_ ? extra_->overrides : kNoBodies; }

std::optional<hcl::Attribute> ResourceDecl::Attribute(std::string_view name) const {
  // The quick way below reads one native body, so it holds only without overrides; otherwise the
  // last override that sets the attribute has to win, which AttributeOf sees to.
  if (!block_ || !overrides().empty()) return AttributeOf(body(), overrides(), std::string(name));
  // A native body as parsed: the attribute of that name, as content gives it.
  for (const hcl::syntax::Attribute* a : block_->body->attributes) {
    // Most names differ in length or first letter: those are told apart
    // without a call to compare the bytes.
    if (a->name.size() != name.size() || name.empty() || a->name[0] != name[0] || a->name != name) continue;
    const std::shared_ptr<const hcl::SourceFile>& f = file_->file.source;
    return hcl::Attribute{std::string(a->name), hcl::Expression(f, a->expr), f->ToRange(a->range),
                          f->ToRange(a->name_range)};
  }
  return std::nullopt;
}

void ResourceDecl::SetCount(std::optional<hcl::Expression> count, std::optional<hcl::Expression> for_each) {
  // Both are written together: passing nullopt for one clears it, which is how an override's
  // for_each removes the base's count.
  Extra& e = MutableExtra();
  e.count = std::move(count);
  e.for_each = std::move(for_each);
}

void ResourceDecl::SetProvider(std::optional<hcl::Expression> provider) { MutableExtra().provider = std::move(provider); }

void ResourceDecl::AddOverride(hcl::Body body) { MutableExtra().overrides.push_back(std::move(body)); }

const LoadedFile* Module::FindFile(const std::string& path) const {
  // Searches the accepted files alone, by the exact path text; files with syntax errors are in
  // `rejected` and are not found.
  for (const auto& f : files) {
    if (f->path == path) return f.get();
  }
  return nullptr;
}

const LoadedFile* Module::FileOf(const hcl::SourceFile* source) const {
  // A binary search that needs files_by_source sorted, thus a finished IndexResources. std::less
  // gives unrelated pointers a total order, which a plain < does not promise; the sort and this
  // search must use the same order.
  auto it = std::lower_bound(files_by_source.begin(), files_by_source.end(), source,
                             [](const auto& e, const hcl::SourceFile* s) { return std::less<>()(e.first, s); });
  return it != files_by_source.end() && it->first == source ? it->second : nullptr;
}

const std::vector<uint32_t>& Module::ResourcesOfType(std::string_view type) const {
  // A type without resources gives a shared empty list, so callers can loop without a test. The
  // numbers index Module::resources and mean something only while that list stays unchanged.
  static const std::vector<uint32_t> kNone;
  auto it = resources_by_type.find(type);
  return it == resources_by_type.end() ? kNone : it->second;
}

std::string SourceOf(const hcl::Body& body) {
  if (!body.file()) return "";
  hcl::Range r = body.SrcRange();
  return std::string(body.file()->Text(r.Start, r.End));
}

Fragment FragmentOf(const hcl::Body& body) {
  Fragment f{SourceOf(body), body.SrcRange()};
  // When a native body's text includes its braces, they are cut: `{ a = 1 }` at bytes 10 to 19
  // becomes ` a = 1 ` at 11 to 18, so text and range keep matching. The size test guards front()
  // and back() against an empty text.
  if (body.native() && f.text.size() >= 2 && f.text.front() == '{' && f.text.back() == '}') {
    f.text = f.text.substr(1, f.text.size() - 2);
    ++f.range.Start.Column;
    ++f.range.Start.Byte;
    --f.range.End.Column;
    --f.range.End.Byte;
  }
  return f;
}

namespace {

void AddLoaded(Loading& loading, const std::string& path, std::string bytes) {
  Module& m = loading.m;
  auto f = std::make_unique<LoadedFile>();
  f->path = path;
  f->end = hcl::Pos{1, 1, static_cast<int64_t>(bytes.size())};
  for (char ch : bytes) {
    if (ch == '\n') {
      ++f->end.Line;
      f->end.Column = 1;
    } else {
      ++f->end.Column;
    }
  }
  // The parse keeps the bytes, handed over rather than copied.
  hcl::ParsedFile parsed = base::HasSuffix(path, ".tf.json") ? hcl::ParseJSON(std::move(bytes), path, hcl::Pos{1, 1, 0})
                                                             : hcl::ParseConfig(std::move(bytes), path, hcl::Pos{1, 1, 0});
  f->file = std::move(parsed.file);
  AddDiags(m.errors, parsed.diags);
  // A file with syntax errors is reported and left out, so that its
  // half-parsed contents give no follow-on problems.
  if (parsed.diags.HasErrors()) {
    // Kept, though not among the files, so that ReleaseSources can still give its bytes back.
    m.rejected.push_back(std::move(f));
    return;
  }
  // The file goes into the module first, because AddFile leaves resources pointing at it; the
  // vector may grow, but the LoadedFile stays where it is.
  m.files.push_back(std::move(f));
  AddFile(loading, *m.files.back(), IsOverrideFile(path));
}

void IndexResources(Module& m) {
  // Resources of one type mostly stand together: the last type's list is
  // tried before the map.
  std::vector<uint32_t>* last = nullptr;
  std::string_view last_type;
  for (size_t i = 0; i < m.resources.size(); ++i) {
    const std::string_view type = m.resources[i].type();
    // Types a, a, b, a give a: 0, 1, 3 and b: 2, with a look-up for all but the second. `last` and
    // `last_type` point into the map, whose entries must not move when another is added.
    if (!last || type != last_type) {
      auto it = m.resources_by_type.find(type);
      if (it == m.resources_by_type.end()) it = m.resources_by_type.emplace(std::string(type), std::vector<uint32_t>()).first;
      last = &it->second;
      last_type = it->first;
    }
    last->push_back(static_cast<uint32_t>(i));
  }
  for (auto& [type, list] : m.resources_by_type) list.shrink_to_fit();
  for (const auto& f : m.files) m.files_by_source.emplace_back(f->file.source.get(), f.get());
  std::sort(m.files_by_source.begin(), m.files_by_source.end(), [](const auto& a, const auto& b) {
    return std::less<>()(a.first, b.first);
  });
}

}  // namespace

std::unique_ptr<Module> LoadModule(const ModuleDir& dir) {
  auto m = std::make_unique<Module>();
  m->dir = dir.dir;
  m->overlay = dir.overlay;
  Loading loading{*m, {}};
  // Override files are merged after all the others, each group in name order.
  std::vector<std::string> files;
  // Two passes keep dir.files' order inside each group: a_override.tf, b.tf, override.tf, z.tf are
  // read as b.tf, z.tf, a_override.tf, override.tf.
  for (bool overrides : {false, true}) {
    for (const std::string& path : dir.files) {
      if (IsOverrideFile(path) == overrides) files.push_back(path);
    }
  }
  for (const std::string& path : files) {
    // A file of an installed module that leads out of the installed
    // modules is not read, open in an editor or not. `outside` is where it
    // leads.
    std::optional<std::string> outside;
    auto refuse = [&] {
      m->errors.push_back(LintError{"Module file outside the installed modules",
                                    "The file \"" + path + "\" of an installed module " + LeadsTo(path, *outside) +
                                        ", outside \"" + dir.confined->dir + "\"; it is not read.",
                                    {},
                                    false});
    };
    // Besides giving its verdict, the check notes the refused path in `outside`; that is what
    // tells a refusal from an ordinary read failure later, and refuse() needs it set. It runs only
    // for a confined module, whose `confined` it reads.
    const base::os::PathCheck inside = [&](const std::string& real) {
      if (LiesBelow(real, dir.confined->real_dir)) return base::Error();
      outside = real;
      return base::Error::New("outside the installed modules");
    };
    // Text from the overlay never passes through ReadFileChecked, so its path is checked here.
    if (dir.confined && dir.overlay && dir.overlay->count(path)) {
      auto real = base::os::RealPath(path);
      if (real.ok() && !inside(*real).ok()) {
        refuse();
        continue;
      }
    }
    if (dir.overlay) {
      auto open = dir.overlay->find(path);
      if (open != dir.overlay->end()) {
        AddLoaded(loading, path, std::string(open->second));
        continue;
      }
    }
    // Only regular files: a named pipe or a device would wait for a writer
    // that may never come.
    auto bytes = dir.confined ? base::os::ReadFileChecked(path, kMaxFileBytes, /*regular_only=*/true, inside)
                              : base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/true);
    // Tested before the general failure, which would otherwise report a refused file as one that
    // could not be read.
    if (!bytes.ok() && outside) {
      refuse();
      continue;
    }
    if (!bytes.ok()) {
      m->errors.push_back(LintError{"Failed to read file",
                                    "The file \"" + path + "\" could not be read: " + bytes.error().Text() + ".", {}, false});
      continue;
    }
    AddLoaded(loading, path, std::move(*bytes));
  }
  IndexResources(*m);
  return m;
}

std::unique_ptr<Module> ParseModule(const std::string& dir, std::vector<std::pair<std::string, std::string>> files) {
  auto m = std::make_unique<Module>();
  m->dir = dir;
  // Stable, so each group keeps the order the caller gave; nothing is sorted here.
  std::stable_partition(files.begin(), files.end(), [](const auto& f) { return !IsOverrideFile(f.first); });
  Loading loading{*m, {}};
  for (auto& [path, bytes] : files) AddLoaded(loading, path, std::move(bytes));
  IndexResources(*m);
  return m;
}

std::vector<std::pair<std::string, std::string>> ReleaseSources(std::unique_ptr<Module> module) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!module) return out;
  Module& m = *module;
  // The declarations hold parts of the files' parses; then each file's parse
  // is its bytes' last holder.
  m.resources.clear();
  m.resources.shrink_to_fit();
  m.variables.clear();
  m.locals.clear();
  m.outputs.clear();
  m.module_calls.clear();
  m.providers.clear();
  m.backend.reset();
  // Rejected files are returned too, after the accepted ones, so the result need not follow the
  // order they were loaded in.
  for (auto* files : {&m.files, &m.rejected}) {
    for (auto& f : *files) {
      std::string bytes = hcl::TakeBytes(std::move(f->file));
      out.emplace_back(std::move(f->path), std::move(bytes));
      f.reset();
    }
  }
  return out;
}

bool IsConfigFileName(const std::string& name) {
  // The empty test comes first because of name[0]. ".main.tf" is refused for its leading dot,
  // "main.tf.json" is accepted.
  return !name.empty() && name[0] != '.' && (base::HasSuffix(name, ".tf") || base::HasSuffix(name, ".tf.json"));
}

base::Result<std::vector<std::string>> ListConfigFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // The increment reports through ec instead of throwing; a failure ends the loop, and the names
  // read so far are dropped in favour of the error.
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsConfigFileName(name)) files.push_back(dir == "." ? name : (std::filesystem::path(dir) / name).string());
  }
  if (ec) return base::Error::New(base::LowerFirst(ec.message()));
  // A directory is listed in no set order; sorting makes the load order, and with it which
  // override wins, the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

bool LiesBelow(const std::string& path, const std::string& dir) {
  // Compares path components, not text: below /m, /m/a/x.tf gives a/x.tf and passes, /mm/x.tf
  // gives ../mm/x.tf and does not, and /m itself gives ".". No links are followed, so both paths
  // have to be resolved beforehand.
  const std::filesystem::path rel = std::filesystem::path(path).lexically_relative(dir);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

std::string LeadsTo(const std::string& path, const std::string& real_path) {
  std::error_code ec;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
  return (link ? "is a symbolic link to \"" : "leads through a symbolic link to \"") + real_path + "\"";
}

bool IsOverrideFile(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  for (const char* suffix : {".tf.json", ".tf"}) {
    if (base::HasSuffix(name, suffix)) {
      name.resize(name.size() - std::string_view(suffix).size());
      // override.tf and net_override.tf.json match; myoverride.tf does not, as the underscore is
      // needed.
      return name == "override" || base::HasSuffix(name, "_override");
    }
  }
  return false;
}

std::optional<hcl::Attribute> AttributeOf(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                          const std::string& name) {
  const hcl::BodySchema schema{{{name, false}}, {}};
  // From the last override back, so the latest one that sets the attribute wins and the base is
  // asked last. Diagnostics are dropped: the result is the attribute or nullopt.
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
    // One override's blocks stand for all: with two blocks in the base and one in the last
    // override that has any, the result is that one block.
    if (!c.Blocks.empty()) return c.Blocks;
  }
  hcl::Diagnostics diags;
  hcl::Body remain;
  return body.PartialContent(schema, &remain, diags).Blocks;
}

}  // namespace host
