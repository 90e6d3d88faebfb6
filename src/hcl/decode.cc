/*
 * Fills a C++ record from a parsed body by walking a list of Field entries whose setters know the
 * record's real type; the code here sees it as void*. DecodeBody turns the fields into a
 * BodySchema, has the body match it, then runs the setters: remainder first, then attributes, then
 * blocks. Block setters recurse through DecodeBlock of the nested Core, which decodes the block's
 * body and then assigns its labels. Attribute setters come back through EvaluateAs, and problems
 * gather in one shared Diagnostics while decoding goes on.
 */
#include "hcl/decode.h"

#include <algorithm>

#include "cty/convert.h"

namespace hcl::decode_internal {

BodySchema Core::ImpliedSchema() const {
  BodySchema schema;
  for (const Field& f : fields) {
    if (f.kind == Field::Kind::kAttr) schema.Attributes.push_back({f.name, f.required});
    if (f.kind == Field::Kind::kBlock) schema.Blocks.push_back({f.name, f.label_names});
  }
  std::sort(schema.Attributes.begin(), schema.Attributes.end(),
            [](const AttributeSchema& a, const AttributeSchema& b) { return a.Name < b.Name; });
  std::sort(schema.Blocks.begin(), schema.Blocks.end(),
            [](const BlockHeaderSchema& a, const BlockHeaderSchema& b) { return a.Type < b.Type; });
  return schema;
}

bool Core::Partial() const {
  for (const Field& f : fields) {
    if (f.kind == Field::Kind::kRemain) return true;
  }
  return false;
}

std::vector<std::string> Core::LabelNames() const {
  std::vector<std::string> names;
  for (const Field& f : fields) {
    if (f.kind == Field::Kind::kLabel) names.push_back(f.name);
  }
  return names;
}

void Core::DecodeBody(const Body& body, void* rec, Diagnostics& diags) const {
  BodySchema schema = ImpliedSchema();
  Body leftovers;
  BodyContent content =
      Partial() ? body.PartialContent(schema, &leftovers, diags) : body.Content(schema, diags);

  // Attributes and block types in name order (the reference library walks
  // them in no fixed order).
  std::vector<const Field*> ordered;
  for (const Field& f : fields) ordered.push_back(&f);
  // Sorts pointers, so `fields` keeps its declaration order, which DecodeBlock needs to pair
  // labels with fields.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Field* a, const Field* b) { return a->name < b->name; });

  for (const Field* f : ordered) {
    if (f->kind == Field::Kind::kRemain) f->set_remain(rec, leftovers, diags);
  }
  for (const Field* f : ordered) {
    if (f->kind != Field::Kind::kAttr) continue;
    const Attribute* attr = content.Attr(f->name);
    // An absent attribute leaves the record's value as it was, so defaults survive; an expression
    // field gets a static null placed at the body's missing-item range.
    if (!attr) {
      if (f->is_expression) {
        f->set_attr(rec,
                    Expression::Static(cty::NullVal(cty::Type::Dynamic()), body.MissingItemRange()),
                    diags);
      }
      continue;
    }
    f->set_attr(rec, attr->Expr, diags);
  }
  for (const Field* f : ordered) {
    if (f->kind != Field::Kind::kBlock) continue;
    std::vector<const Block*> blocks;
    for (const Block& b : content.Blocks) {
      if (b.Type == f->name) blocks.push_back(&b);
    }
    // With three blocks of a non-list type, one error is added: it points at the second and names
    // the first, and none of them is decoded.
    if (blocks.size() > 1 && f->arity != Field::Arity::kList) {
      diags.Append(Diagnostic{Severity::kError, "Duplicate " + f->name + " block",
                              "Only one " + f->name + " block is allowed. Another was defined at " +
                                  blocks[0]->DefRange.String() + ".",
                              blocks[1]->DefRange, std::nullopt});
      continue;
    }
    if (blocks.empty()) {
      if (f->arity == Field::Arity::kOne) {
        diags.Append(Diagnostic{Severity::kError, "Missing " + f->name + " block",
                                "A " + f->name + " block is required.", body.MissingItemRange(),
                                std::nullopt});
      }
      continue;
    }
    f->set_blocks(rec, blocks, diags);
  }
}

void Core::DecodeBlock(const Block& block, void* rec, Diagnostics& diags) const {
  DecodeBody(block.Body, rec, diags);
  size_t li = 0;
  for (const Field& f : fields) {
    if (f.kind != Field::Kind::kLabel) continue;
    if (li < block.Labels.size()) f.set_label(rec, block.Labels[li]);
    // Counts label fields, not assigned labels: with two label fields and one label, the second
    // field keeps its value.
    ++li;
  }
}

void Unsuitable(const Expression& expr, const std::string& reason, Diagnostics& diags) {
  diags.Append(Diagnostic{Severity::kError, "Unsuitable value type", "Unsuitable value: " + reason,
                          expr.StartRange(), expr.Range()});
}

// True means that the conversion worked; errors from the evaluation itself show up in `diags`
// alone. `*out` is left untouched on failure.
bool EvaluateAs(const Expression& expr, const cty::Type& type, cty::Value* out,
                Diagnostics& diags) {
  cty::Value v = expr.Evaluate(diags);
  base::Result<cty::Value> conv = cty::Convert(v, type);
  if (!conv.ok()) {
    Unsuitable(expr, conv.error().Text(), diags);
    return false;
  }
  *out = *conv;
  return true;
}

}  // namespace hcl::decode_internal
