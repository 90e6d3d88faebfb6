// Body content by schema, for both syntaxes, with the reference library's
// diagnostics and their order.
#include <algorithm>
#include <map>

#include "base/quote.h"
#include "hcl/hcl.h"
#include "hcl/suggest.h"

namespace hcl {

// Reads and replaces the names a Body hides, that is, those an earlier PartialContent has already
// taken. The lists are shared and const, so copies of a Body can point at the same ones, and a
// later call installs new lists instead of changing those in use.
struct BodyAccess {
  // Replaces both lists outright, so the caller passes the names hidden before together with the
  // new ones. Sorting makes the result independent of the order in which the names were taken.
  static void SetHidden(Body& b, std::vector<std::string> attrs, std::vector<std::string> blocks) {
    std::sort(attrs.begin(), attrs.end());
    std::sort(blocks.begin(), blocks.end());
    b.hidden_attrs_ = std::make_shared<const std::vector<std::string>>(std::move(attrs));
    b.hidden_blocks_ = std::make_shared<const std::vector<std::string>>(std::move(blocks));
  }
  // A null list means that nothing is hidden. The result is a copy, which callers may extend
  // freely.
  static std::vector<std::string> HiddenAttrs(const Body& b) {
    return b.hidden_attrs_ ? *b.hidden_attrs_ : std::vector<std::string>();
  }
  static std::vector<std::string> HiddenBlocks(const Body& b) {
    return b.hidden_blocks_ ? *b.hidden_blocks_ : std::vector<std::string>();
  }
};

namespace {

// Searches linearly and so does not depend on the sorting done by SetHidden; callers also use it
// on lists they are still appending to.
bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Label names for a message: {"type", "name"} gives "type, name", and an empty list gives an empty
// string.
std::string JoinNames(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += v[i];
  }
  return s;
}

Diagnostic Err(std::string summary, std::string detail, hcl::Range subject,
               std::optional<hcl::Range> context = std::nullopt) {
  return Diagnostic{Severity::kError, std::move(summary), std::move(detail), std::move(subject),
                    std::move(context)};
}

// ------------------------------------------------------------------ native --

Attribute NativeAttribute(const std::shared_ptr<const SourceFile>& f, const syntax::Attribute& a) {
  return Attribute{std::string(a.name), Expression(f, a.expr), f->ToRange(a.range),
                   f->ToRange(a.name_range)};
}

// Copies the type and labels out of the syntax tree into strings. LabelRanges runs parallel to
// Labels, while the body is wrapped, not converted, until someone asks for its content.
Block NativeBlock(const std::shared_ptr<const SourceFile>& f, const syntax::Block& b) {
  Block out;
  out.Type = std::string(b.type);
  for (std::string_view l : b.labels) out.Labels.emplace_back(l);
  out.Body = Body(f, b.body);
  out.DefRange = f->ToRange(syntax::BlockDefRange(b));
  out.TypeRange = f->ToRange(b.type_range);
  for (const Span& s : b.label_ranges) out.LabelRanges.push_back(f->ToRange(s));
  return out;
}

// Returns the first attribute of that name, or null when the body has none.
const syntax::Attribute* FindAttr(const syntax::Body& b, std::string_view name) {
  for (const syntax::Attribute* a : b.attributes) {
    if (a->name == name) return a;
  }
  return nullptr;
}

void NativeVisitBlocks(const Body& body, const BodySchema& schema, const std::vector<std::string>& hidden_blocks,
                       Diagnostics& diags, const std::function<void(const syntax::Block&)>& visit);

// Takes from a native body what the schema names and reports missing arguments and wrong label
// counts. Names the schema does not list pass without a diagnostic; NativeContent finds them
// afterwards through `remain`, which may be null when the caller has no use for the rest.
BodyContent NativePartialContent(const Body& body, const BodySchema& schema, Body* remain,
                                 Diagnostics& diags) {
  const std::shared_ptr<const SourceFile>& f = body.file();
  const syntax::Body& b = *body.native();
  std::vector<std::string> hidden_attrs = BodyAccess::HiddenAttrs(body);
  std::vector<std::string> hidden_blocks = BodyAccess::HiddenBlocks(body);
  BodyContent content;
  content.MissingItemRange = body.MissingItemRange();

  // Goes by the schema, not by the source, so errors about missing arguments come out in schema
  // order.
  for (const AttributeSchema& s : schema.Attributes) {
    const syntax::Attribute* attr = FindAttr(b, s.Name);
    // A hidden attribute counts as absent: if an earlier call took it and this schema requires it,
    // it is reported as missing.
    if (attr == nullptr || Contains(hidden_attrs, s.Name)) {
      if (s.Required) {
        diags.Append(
            Err("Missing required argument",
                "The argument " + base::GoQuote(s.Name) + " is required, but no definition was found.",
                content.MissingItemRange));
      }
      continue;
    }
    hidden_attrs.push_back(s.Name);
    content.Attributes.push_back(NativeAttribute(f, *attr));
  }
  // Puts the attributes back into source order. With a schema of {b, a} and a source that sets a
  // at byte 0 and b at byte 10, the loop above yields b, a and the sort gives a, b.
  std::sort(content.Attributes.begin(), content.Attributes.end(),
            [](const Attribute& x, const Attribute& y) {
              return x.NameRange.Start.Byte < y.NameRange.Start.Byte;
            });

  // Room for every block the schema may take, made once: a body of many
  // blocks would otherwise hold the old and the new records while growing.
  size_t wanted = 0;
  // Counts an upper bound: blocks with wrong labels are included here but dropped by
  // NativeVisitBlocks. The break keeps a type listed twice in the schema from being counted twice.
  for (const syntax::Block* block : b.blocks) {
    if (Contains(hidden_blocks, block->type)) continue;
    for (const BlockHeaderSchema& s : schema.Blocks) {
      if (s.Type == block->type) {
        ++wanted;
        break;
      }
    }
  }
  content.Blocks.reserve(wanted);
  NativeVisitBlocks(body, schema, hidden_blocks, diags,
                    [&](const syntax::Block& block) { content.Blocks.push_back(NativeBlock(body.file(), block)); });
  // Must follow the visit, which skips hidden types; adding the schema's types earlier would hide
  // the very blocks it asks for. All the types are added whether or not a block was found, whereas
  // an attribute is hidden only once it has been taken.
  for (const BlockHeaderSchema& s : schema.Blocks) hidden_blocks.push_back(s.Type);

  if (remain) {
    *remain = body;
    BodyAccess::SetHidden(*remain, std::move(hidden_attrs), std::move(hidden_blocks));
  }
  return content;
}

// Calls `visit` in source order for each block that is not hidden, has a type in the schema and
// carries exactly the labels wanted. A wrong label count gives one diagnostic and the block is
// skipped, so `visit` may rely on the labels matching LabelNames one for one.
void NativeVisitBlocks(const Body& body, const BodySchema& schema, const std::vector<std::string>& hidden_blocks,
                       Diagnostics& diags, const std::function<void(const syntax::Block&)>& visit) {
  const std::shared_ptr<const SourceFile>& f = body.file();
  const syntax::Body& b = *body.native();
  for (const syntax::Block* block : b.blocks) {
    if (Contains(hidden_blocks, block->type)) continue;
    const BlockHeaderSchema* bs = nullptr;
    // Without a break the last entry wins when the schema lists a type twice.
    for (const BlockHeaderSchema& s : schema.Blocks) {
      if (s.Type == block->type) bs = &s;
    }
    // Types outside the schema are passed over silently here, because a partial read leaves them
    // for someone else.
    if (!bs) continue;
    std::string name(block->type);
    // The context covers the whole block header, from the type to the opening brace, while the
    // subject marks the exact spot.
    hcl::Range ctx = f->ToRange(SpanBetween(block->type_range, block->open_brace_range));
    size_t want = bs->LabelNames.size();
    if (block->labels.size() > want) {
      if (want == 0) {
        diags.Append(Err("Extraneous label for " + name,
                         "No labels are expected for " + name + " blocks.",
                         f->ToRange(block->label_ranges[0]), ctx));
      } else {
        // label_ranges[want] is the first label too many: with one label wanted and two given,
        // index 1, the second label, is marked.
        diags.Append(Err("Extraneous label for " + name,
                         "Only " + std::to_string(want) + " labels (" + JoinNames(bs->LabelNames) +
                             ") are expected for " + name + " blocks.",
                         f->ToRange(block->label_ranges[want]), ctx));
      }
      continue;
    }
    // The number of labels present is also the index of the first missing name. With LabelNames
    // {"type", "name"} and one label given, the summary says "Missing name for" the block type.
    // The opening brace is marked, since the label should have stood before it.
    if (block->labels.size() < want) {
      diags.Append(Err("Missing " + bs->LabelNames[block->labels.size()] + " for " + name,
                       "All " + name + " blocks must have " + std::to_string(want) + " labels (" +
                           JoinNames(bs->LabelNames) + ").",
                       f->ToRange(block->open_brace_range), ctx));
      continue;
    }
    visit(*block);
  }
}

// The strict reading: takes what the schema names through NativePartialContent, then reports
// whatever `remain` does not hide. As `remain` also carries the names hidden in `body`, items
// taken by an earlier partial read are not reported as unsupported.
BodyContent NativeContent(const Body& body, const BodySchema& schema, Diagnostics& diags) {
  Body remain;
  BodyContent content = NativePartialContent(body, schema, &remain, diags);
  const std::vector<std::string> hidden_attrs = BodyAccess::HiddenAttrs(remain);
  const std::vector<std::string> hidden_blocks = BodyAccess::HiddenBlocks(remain);
  const std::shared_ptr<const SourceFile>& f = body.file();
  const syntax::Body& b = *body.native();
  for (const syntax::Attribute* attr : b.attributes) {
    if (Contains(hidden_attrs, attr->name)) continue;
    std::vector<std::string> suggestions;
    // Offers only arguments that have not been set, since suggesting one already present would
    // lead to a duplicate.
    for (const AttributeSchema& s : schema.Attributes) {
      if (!content.Attr(s.Name)) suggestions.push_back(s.Name);
    }
    std::string suggestion = NameSuggestion(attr->name, suggestions);
    if (!suggestion.empty()) {
      suggestion = " Did you mean " + base::GoQuote(suggestion) + "?";
    } else {
      // With no similar argument name, checks whether the name is exactly a block type, as when
      // `rule = ...` is written for a `rule` block.
      for (const BlockHeaderSchema& s : schema.Blocks) {
        if (s.Type == attr->name) {
          suggestion = " Did you mean to define a block of type " + base::GoQuote(attr->name) + "?";
          break;
        }
      }
    }
    diags.Append(
        Err("Unsupported argument",
            "An argument named " + base::GoQuote(attr->name) + " is not expected here." + suggestion,
            f->ToRange(attr->name_range)));
  }
  // All of the schema's types are hidden in `remain`, so a block that gets past the check has a
  // type the schema does not know.
  for (const syntax::Block* block : b.blocks) {
    if (Contains(hidden_blocks, block->type)) continue;
    std::vector<std::string> suggestions;
    // Block types may occur repeatedly, so all of them are offered, including those already used.
    for (const BlockHeaderSchema& s : schema.Blocks) suggestions.push_back(s.Type);
    std::string suggestion = NameSuggestion(block->type, suggestions);
    if (!suggestion.empty()) {
      suggestion = " Did you mean " + base::GoQuote(suggestion) + "?";
    } else {
      // The reverse mix-up: `tags { ... }` written where `tags` is an argument gets advice to use
      // the equals sign.
      for (const AttributeSchema& s : schema.Attributes) {
        if (s.Name == block->type) {
          suggestion = " Did you mean to define argument " + base::GoQuote(block->type) +
                       "? If so, use the equals sign to assign it a value.";
          break;
        }
      }
    }
    diags.Append(
        Err("Unsupported block type",
            "Blocks of type " + base::GoQuote(block->type) + " are not expected here." + suggestion,
            f->ToRange(block->type_range)));
  }
  return content;
}

// Returns the attributes that are not hidden, in the tree's order and without a schema. Blocks are
// an error but do not stop the attributes from being returned.
std::vector<Attribute> NativeJustAttributes(const Body& body, Diagnostics& diags) {
  const std::shared_ptr<const SourceFile>& f = body.file();
  const syntax::Body& b = *body.native();
  std::vector<Attribute> out;
  // Blocks that an earlier PartialContent took are not in the way.
  std::vector<std::string> hidden_blocks = BodyAccess::HiddenBlocks(body);
  for (const syntax::Block* example : b.blocks) {
    if (Contains(hidden_blocks, example->type)) continue;
    diags.Append(Err("Unexpected " + base::GoQuote(example->type) + " block",
                     "Blocks are not allowed here.", f->ToRange(example->type_range)));
    // One diagnostic stands for all the blocks in the way; only the first that is not hidden is
    // named.
    break;
  }
  std::vector<std::string> hidden = BodyAccess::HiddenAttrs(body);
  for (const syntax::Attribute* a : b.attributes) {
    if (Contains(hidden, a->name)) continue;
    out.push_back(NativeAttribute(f, *a));
  }
  return out;
}

// -------------------------------------------------------------------- JSON --

using json::NodeKind;

// Where to point when something is missing from a JSON body: the closing brace of an object, the
// opening bracket of an array, or the start of any other value.
hcl::Range JSONMissingItemRange(const SourceFile& f, const json::Node& n) {
  if (n.kind == NodeKind::kObject) return f.ToRange(json::As<json::ObjectNode>(n).close_range);
  if (n.kind == NodeKind::kArray) return f.ToRange(json::As<json::ArrayNode>(n).open_range);
  return f.ToRange(json::StartRange(n));
}

// Flattens an object, or an array of objects, into one list of properties in source order: [{"a":
// 1}, {"b": 2}] gives a, b. Duplicates are kept for the caller to judge. The pointers lead into
// the tree, which must outlive them. `label_name` only selects the wording: non-null when the
// properties stand for block labels, null when they are body contents.
std::vector<const json::ObjectAttr*> CollectDeepAttrs(const SourceFile& f, const json::Node& v,
                                                      const std::string* label_name,
                                                      Diagnostics& diags) {
  std::vector<const json::ObjectAttr*> attrs;
  switch (v.kind) {
    // Null as the whole value means no properties and is no error; a null inside an array is
    // reported like any other element that is not an object.
    case NodeKind::kNull:
      break;
    case NodeKind::kObject:
      for (const json::ObjectAttr& a : json::As<json::ObjectNode>(v).attrs) attrs.push_back(&a);
      break;
    case NodeKind::kArray:
      for (const json::Node* ev : json::As<json::ArrayNode>(v).values) {
        if (ev->kind == NodeKind::kObject) {
          for (const json::ObjectAttr& a : json::As<json::ObjectNode>(*ev).attrs) {
            attrs.push_back(&a);
          }
        } else if (label_name) {
          diags.Append(Err("Incorrect JSON value type",
                           "A JSON object is required here, to specify " + *label_name +
                               " labels for this block.",
                           f.ToRange(json::StartRange(*ev))));
        } else {
          diags.Append(Err("Incorrect JSON value type",
                           "A JSON object is required here, to define arguments and child blocks.",
                           f.ToRange(json::StartRange(*ev))));
        }
      }
      break;
    default:
      if (label_name) {
        diags.Append(Err("Incorrect JSON value type",
                         "Either a JSON object or JSON array of objects is required here, to "
                         "specify " +
                             *label_name + " labels for this block.",
                         f.ToRange(json::StartRange(v))));
      } else {
        diags.Append(Err("Incorrect JSON value type",
                         "Either a JSON object or JSON array of objects is required here, to "
                         "define arguments and child blocks.",
                         f.ToRange(json::StartRange(v))));
      }
      break;
  }
  return attrs;
}

hcl::Range AttrRange(const SourceFile& f, const json::ObjectAttr& a) {
  return f.ToRange(SpanBetween(a.name_range, a.value->range));
}

// Turns one JSON property into blocks, descending one level of objects for each label. With labels
// {type, name}, the value {"t": {"a": {}, "b": [{}, {}]}} gives three blocks, labelled t a, t b
// and t b. `labels_used` and `label_ranges` form a stack shared by the whole recursion, and
// `blocks` collects the results in source order.
void UnpackBlock(const std::shared_ptr<const SourceFile>& f, const json::Node& v,
                 const std::string& type_name, const hcl::Range& type_range,
                 const std::vector<std::string>& labels_left, size_t label_index,
                 std::vector<std::string>& labels_used, std::vector<hcl::Range>& label_ranges,
                 std::vector<Block>& blocks, Diagnostics& diags) {
  if (label_index < labels_left.size()) {
    const std::string& label_name = labels_left[label_index];
    std::vector<const json::ObjectAttr*> attrs = CollectDeepAttrs(*f, v, &label_name, diags);
    // Reached by null, {} and [], and also by a value of the wrong kind, which then gets this
    // diagnostic after the one from CollectDeepAttrs.
    if (attrs.empty()) {
      diags.Append(Err("Missing block label",
                       "At least one object property is required, whose name represents the " +
                           type_name + " block's " + label_name + ".",
                       f->ToRange(json::StartRange(v))));
      return;
    }
    for (const json::ObjectAttr* p : attrs) {
      labels_used.emplace_back(p->name);
      label_ranges.push_back(f->ToRange(p->name_range));
      UnpackBlock(f, *p->value, type_name, type_range, labels_left, label_index + 1, labels_used,
                  label_ranges, blocks, diags);
      // Undoes the push before the next sibling; otherwise its blocks would carry this property's
      // label as well. Blocks already made hold their own copies.
      labels_used.pop_back();
      label_ranges.pop_back();
    }
    return;
  }
  // All labels are consumed, so the value is the block itself: null makes none, an object one, and
  // an array one for each element.
  switch (v.kind) {
    case NodeKind::kNull:
      return;
    case NodeKind::kObject: {
      Block b;
      b.Type = type_name;
      b.Labels = labels_used;
      b.Body = Body(f, &v);
      b.DefRange = f->ToRange(json::As<json::ObjectNode>(v).open_range);
      b.TypeRange = type_range;
      b.LabelRanges = label_ranges;
      blocks.push_back(std::move(b));
      return;
    }
    case NodeKind::kArray: {
      const auto& arr = json::As<json::ArrayNode>(v);
      // The kind of an element is not checked here. A string in the array still becomes a block,
      // and the error appears when its body is read against a schema. All blocks of one array
      // share its opening bracket as DefRange.
      for (const json::Node* av : arr.values) {
        Block b;
        b.Type = type_name;
        b.Labels = labels_used;
        b.Body = Body(f, av);
        b.DefRange = f->ToRange(arr.open_range);
        b.TypeRange = type_range;
        b.LabelRanges = label_ranges;
        blocks.push_back(std::move(b));
      }
      return;
    }
    default:
      diags.Append(Err("Incorrect JSON value type",
                       "Either a JSON object or a JSON array is required, representing the "
                       "contents of one or more " +
                           base::GoQuote(type_name) + " blocks.",
                       f->ToRange(json::StartRange(v))));
      return;
  }
}

// The JSON counterpart of NativePartialContent. It walks the properties in source order, and
// because JSON syntax does not tell an argument from a block, the schema decides; a name listed as
// both is taken as an argument.
BodyContent JSONPartialContent(const Body& body, const BodySchema& schema, Body* remain,
                               Diagnostics& diags) {
  const std::shared_ptr<const SourceFile>& f = body.file();
  const json::Node& val = *body.json();
  std::vector<const json::ObjectAttr*> json_attrs = CollectDeepAttrs(*f, val, nullptr, diags);
  // `hidden` stays as it was on entry while `used` grows. Testing against `used` in the loop would
  // silently drop a repeated property, which must instead be reported as a duplicate argument or
  // add further blocks.
  const std::vector<std::string> hidden = BodyAccess::HiddenAttrs(body);
  std::vector<std::string> used = hidden;

  BodyContent content;
  content.MissingItemRange = JSONMissingItemRange(*f, val);

  for (const json::ObjectAttr* ja : json_attrs) {
    if (Contains(hidden, ja->name)) continue;
    const AttributeSchema* as = nullptr;
    for (const AttributeSchema& s : schema.Attributes) {
      if (s.Name == ja->name) as = &s;
    }
    if (as) {
      // The first setting stays: [{"a": 1}, {"a": 2}] keeps 1 and reports the second, naming the
      // place of the first.
      if (const Attribute* existing = content.Attr(as->Name)) {
        diags.Append(Err("Duplicate argument",
                         "The argument " + base::GoQuote(ja->name) + " was already set at " +
                             existing->Range.String() + ".",
                         f->ToRange(ja->name_range), f->ToRange(ja->name_range)));
        continue;
      }
      content.Attributes.push_back(Attribute{as->Name, Expression(f, ja->value), AttrRange(*f, *ja),
                                             f->ToRange(ja->name_range)});
      used.emplace_back(ja->name);
      continue;
    }
    const BlockHeaderSchema* bs = nullptr;
    for (const BlockHeaderSchema& s : schema.Blocks) {
      if (s.Type == ja->name) bs = &s;
    }
    if (bs) {
      std::vector<std::string> labels_used;
      std::vector<hcl::Range> label_ranges;
      // Starts at label 0 with empty stacks for each property; the blocks of all properties gather
      // in content.Blocks.
      UnpackBlock(f, *ja->value, bs->Type, f->ToRange(ja->name_range), bs->LabelNames, 0,
                  labels_used, label_ranges, content.Blocks, diags);
      used.emplace_back(ja->name);
    }
  }

  // Can run only after the loop, when it is known which arguments were found. Missing arguments
  // are thus reported after duplicates and label errors.
  for (const AttributeSchema& s : schema.Attributes) {
    if (!s.Required || content.Attr(s.Name)) continue;
    diags.Append(
        Err("Missing required argument",
            "The argument " + base::GoQuote(s.Name) + " is required, but no definition was found.",
            content.MissingItemRange));
  }

  if (remain) {
    *remain = body;
    // Arguments and block types go into the one list of hidden attributes, since both are just
    // property names here; the list of hidden blocks stays empty.
    BodyAccess::SetHidden(*remain, std::move(used), {});
  }
  return content;
}

// The strict reading of a JSON body: after the partial read, each property that is neither hidden
// in `remain` nor a comment is reported as extraneous.
BodyContent JSONContent(const Body& body, const BodySchema& schema, Diagnostics& diags) {
  Body remain;
  BodyContent content = JSONPartialContent(body, schema, &remain, diags);
  const std::vector<std::string> hidden = BodyAccess::HiddenAttrs(remain);
  const std::shared_ptr<const SourceFile>& f = body.file();

  // Built once for all the properties: arguments not yet taken, then all the block types, which
  // may be repeated.
  std::vector<std::string> suggestions;
  for (const AttributeSchema& s : schema.Attributes) {
    if (!Contains(hidden, s.Name)) suggestions.push_back(s.Name);
  }
  for (const BlockHeaderSchema& s : schema.Blocks) suggestions.push_back(s.Type);

  std::vector<const json::ObjectAttr*> json_attrs =
      CollectDeepAttrs(*f, *body.json(), nullptr, diags);
  for (const json::ObjectAttr* ja : json_attrs) {
    // A property named "//" is a comment in the JSON syntax, so it is never extraneous.
    if (ja->name == "//") continue;
    if (Contains(hidden, ja->name)) continue;
    std::string suggestion = NameSuggestion(ja->name, suggestions);
    if (!suggestion.empty()) suggestion = " Did you mean " + base::GoQuote(suggestion) + "?";
    diags.Append(Err("Extraneous JSON object property",
                     "No argument or block type is named " + base::GoQuote(ja->name) + "." + suggestion,
                     f->ToRange(ja->name_range), f->ToRange(ja->name_range)));
  }
  return content;
}

// Reads the properties of a single object as arguments, without a schema. Arrays of objects and
// null, which CollectDeepAttrs accepts, are refused here.
std::vector<Attribute> JSONJustAttributes(const Body& body, Diagnostics& diags) {
  const std::shared_ptr<const SourceFile>& f = body.file();
  const json::Node& val = *body.json();
  std::vector<Attribute> out;
  if (val.kind != NodeKind::kObject) {
    diags.Append(Err("Incorrect JSON value type",
                     "A JSON object is required here, setting the arguments for this block.",
                     f->ToRange(json::StartRange(val))));
    return out;
  }
  const std::vector<std::string> hidden = BodyAccess::HiddenAttrs(body);
  for (const json::ObjectAttr& ja : json::As<json::ObjectNode>(val).attrs) {
    if (ja.name == "//") continue;
    if (Contains(hidden, ja.name)) continue;
    const Attribute* existing = nullptr;
    for (const Attribute& a : out) {
      if (a.Name == ja.name) existing = &a;
    }
    // As in JSONPartialContent, the first setting of a name is kept and later ones are reported.
    if (existing) {
      diags.Append(Err("Duplicate argument",
                       "The argument " + base::GoQuote(ja.name) + " was already set at " +
                           existing->Range.String() + ".",
                       f->ToRange(ja.name_range)));
      continue;
    }
    out.push_back(Attribute{std::string(ja.name), Expression(f, ja.value), AttrRange(*f, ja),
                            f->ToRange(ja.name_range)});
  }
  return out;
}

}  // namespace

// Dispatches on the syntax behind the body. A body with neither syntax is treated as empty: it
// yields no content, and each required argument is reported with an empty range.
BodyContent Body::Content(const BodySchema& schema, Diagnostics& diags) const {
  if (native_) return NativeContent(*this, schema, diags);
  if (json_) return JSONContent(*this, schema, diags);
  BodyContent content;
  for (const AttributeSchema& s : schema.Attributes) {
    if (!s.Required) continue;
    diags.Append(
        Err("Missing required argument",
            "The argument " + base::GoQuote(s.Name) + " is required, but no definition was found.",
            hcl::Range{}));
  }
  return content;
}

BodyContent Body::PartialContent(const BodySchema& schema, Body* remain, Diagnostics& diags) const {
  if (native_) return NativePartialContent(*this, schema, remain, diags);
  if (json_) return JSONPartialContent(*this, schema, remain, diags);
  // Nothing can be taken from a body without syntax, so the rest is the body itself. The call
  // below ends in the last part of Content and does not come back here.
  if (remain) *remain = *this;
  return Content(schema, diags);
}

// Calls `visit` for each block that fits the schema. Native blocks are handed over as they are
// found, without building a Block for each, so diagnostics arise between the visits; for JSON all
// blocks are made, and all diagnostics given, before the first visit.
void Body::VisitBlocks(const BodySchema& schema, Diagnostics& diags,
                       const std::function<void(const FoundBlock&)>& visit) const {
  if (native_) {
    NativeVisitBlocks(*this, schema, BodyAccess::HiddenBlocks(*this), diags,
                      [&](const syntax::Block& block) { visit(FoundBlock(file_, block)); });
    return;
  }
  // Leaves out the arguments so that missing ones are not reported. It also means that a JSON
  // property the schema lists as both argument and block is visited as a block.
  BodySchema blocks_only{{}, schema.Blocks};
  Body remain;
  // The loop binds to a member of the returned temporary, which keeps the whole content alive
  // until the loop ends.
  for (const Block& b : PartialContent(blocks_only, &remain, diags).Blocks) visit(FoundBlock(b));
}

// Keeps the addresses of the file pointer and the syntax block, not copies, so a FoundBlock must
// not outlive either. In VisitBlocks the file pointer is the body's own member.
FoundBlock::FoundBlock(const std::shared_ptr<const SourceFile>& file, const syntax::Block& native)
    : file_(&file), native_(&native) {}

// The view points into the syntax tree or the made block and is valid only as long as that is.
std::string_view FoundBlock::Type() const { return native_ ? native_->type : std::string_view(made_->Type); }

// Builds or copies a full Block on each call, so a visitor that needs it more than once should
// keep the result.
Block FoundBlock::Make() const { return native_ ? NativeBlock(*file_, *native_) : *made_; }

// A body without syntax has no attributes, and that is no error.
std::vector<Attribute> Body::JustAttributes(Diagnostics& diags) const {
  if (native_) return NativeJustAttributes(*this, diags);
  if (json_) return JSONJustAttributes(*this, diags);
  return {};
}

hcl::Range Body::SrcRange() const {
  if (native_) return file_->ToRange(native_->range);
  if (json_) return file_->ToRange(json_->range);
  return hcl::Range{};
}

// A body without syntax gives an empty range, as SrcRange does.
hcl::Range Body::MissingItemRange() const {
  if (native_) return file_->ToRange(syntax::MissingItemRange(*native_));
  if (json_) return JSONMissingItemRange(*file_, *json_);
  return hcl::Range{};
}

}  // namespace hcl
