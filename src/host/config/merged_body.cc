/*
 * Joins a block and its overrides into one text, gives that text positions past the end of the
 * block's file, and maps such positions back to where they were written. The MergedBodies
 * constructor runs MergeBodies for each resource and module call with overrides, and hands out the
 * start positions so that texts of one file do not overlap. Each text carries a list of pieces,
 * which Original searches to translate a range.
 */
#include "host/config/merged_body.h"

#include <algorithm>
#include <map>

namespace host {
namespace {

struct Item {
  std::string key;  // an attribute's name, or a block's type
  hcl::Range range;
  // A view: the bytes are copied only when the item is appended to the merged text.
  std::string_view text;
};

struct Items {
  std::vector<Item> attributes;
  std::vector<Item> blocks;
};

Items ItemsOf(const hcl::Body& body) {
  Items out;
  // Both pointers are used unchecked; MergeBodies makes sure of them for every body before it
  // calls this.
  const hcl::syntax::Body* b = body.native();
  const hcl::SourceFile& file = *body.file();
  for (const hcl::syntax::Attribute* a : b->attributes) {
    out.attributes.push_back(Item{std::string(a->name), file.ToRange(a->range), file.Text(a->range)});
  }
  for (const hcl::syntax::Block* k : b->blocks) {
    const hcl::Span span = hcl::syntax::BlockRange(*k);
    out.blocks.push_back(Item{std::string(k->type), file.ToRange(span), file.Text(span)});
  }
  return out;
}

// Tells by place whether the expression is the attribute's own: same file, and its bytes within
// the attribute's.
bool SameExpression(const std::optional<hcl::Expression>& e, const Item& attribute) {
  if (!e) return false;
  const hcl::Range r = e->Range();
  return r.Filename == attribute.range.Filename && r.Start.Byte >= attribute.range.Start.Byte &&
         r.End.Byte <= attribute.range.End.Byte;
}

}  // namespace

std::optional<MergedBody> MergeBodies(const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                                      const std::optional<hcl::Expression>& count,
                                      const std::optional<hcl::Expression>& for_each, const std::string& filename,
                                      hcl::Pos start) {
  if (overrides.empty() || !body.native() || !body.file()) return std::nullopt;
  for (const hcl::Body& o : overrides) {
    if (!o.native() || !o.file()) return std::nullopt;
  }
  // Attributes: the base's in their order, each replaced by the last
  // override that sets it, then those only overrides set. Blocks: per
  // type, those of the last override that has any, else the base's.
  Items base = ItemsOf(body);
  std::vector<Item> attributes = base.attributes;
  std::map<std::string, std::vector<Item>> blocks_by_type;
  // The map sorts by type, so this list keeps the order in which the types first appeared, and the
  // text follows it.
  std::vector<std::string> type_order;
  for (const Item& k : base.blocks) {
    if (!blocks_by_type.count(k.key)) type_order.push_back(k.key);
    blocks_by_type[k.key].push_back(k);
  }
  for (const hcl::Body& o : overrides) {
    Items items = ItemsOf(o);
    for (const Item& a : items.attributes) {
      auto same = std::find_if(attributes.begin(), attributes.end(), [&](const Item& x) { return x.key == a.key; });
      if (same != attributes.end()) {
        *same = a;
      } else {
        attributes.push_back(a);
      }
    }
    // One override's blocks are gathered before they replace anything, so several of one type all
    // stay. With three blocks of a type in the base and two in the override, the result has those
    // two.
    std::map<std::string, std::vector<Item>> replaced;
    for (const Item& k : items.blocks) replaced[k.key].push_back(k);
    for (auto& [type, list] : replaced) {
      if (!blocks_by_type.count(type)) type_order.push_back(type);
      blocks_by_type[type] = std::move(list);
    }
  }
  // `count` and `for_each` only as the merge left them.
  std::erase_if(attributes, [&](const Item& a) {
    // If the base sets `count` and an override sets `for_each`, the `count` in force is empty, so
    // the base's attribute matches nothing and is dropped here.
    return (a.key == "count" && !SameExpression(count, a)) || (a.key == "for_each" && !SameExpression(for_each, a));
  });

  MergedBody m;
  m.base = body.SrcRange();
  m.range.Filename = filename;
  m.range.Start = start;
  int64_t line = start.Line;
  auto add = [&](const Item& item) {
    // The piece must be recorded before its text is appended, since the size so far gives its
    // offset. With a start at byte 101 and a first item of 20 bytes, the second piece starts at
    // 122, after the line feed.
    m.pieces.push_back(MergedBody::Piece{start.Byte + static_cast<int64_t>(m.text.size()), line,
                                         static_cast<int64_t>(item.text.size()), item.range});
    m.text.append(item.text);
    m.text.push_back('\n');
    // An item with two line feeds inside takes three lines, counting the one added after it.
    line += 1 + std::count(item.text.begin(), item.text.end(), '\n');
  };
  for (const Item& a : attributes) add(a);
  for (const std::string& type : type_order) {
    for (const Item& k : blocks_by_type[type]) add(k);
  }
  m.range.End = hcl::Pos{line, 1, start.Byte + static_cast<int64_t>(m.text.size())};
  return m;
}

MergedBodies::MergedBodies(const Module& module) {
  // Each file's merged texts follow one another past its end.
  std::map<std::string, hcl::Pos> next;
  auto start_in = [&](const hcl::Range& declared) -> hcl::Pos {
    auto it = next.find(declared.Filename);
    if (it != next.end()) return it->second;
    const LoadedFile* f = module.FindFile(declared.Filename);
    const hcl::Pos end = f ? f->end : declared.End;
    // The gap of one byte matters because Original counts a text's end as inside it: without it,
    // the end of one text would also be the start of the next.
    return hcl::Pos{end.Line + 1, 1, end.Byte + 1};
  };
  auto merge = [&](const hcl::Body& body, const std::vector<hcl::Body>& overrides,
                   const std::optional<hcl::Expression>& count, const std::optional<hcl::Expression>& for_each,
                   const hcl::Range& decl_range) -> std::optional<MergedBody> {
    std::optional<MergedBody> m =
        MergeBodies(body, overrides, count, for_each, decl_range.Filename, start_in(decl_range));
    // The place moves on only when a text was made, and resources and module calls in the same
    // file share it.
    if (m) next[decl_range.Filename] = hcl::Pos{m->range.End.Line + 1, 1, m->range.End.Byte + 1};
    return m;
  };
  // Going up by index leaves `resources_` sorted, which the binary search in Resource needs.
  for (size_t i = 0; i < module.resources.size(); ++i) {
    const ResourceDecl& r = module.resources[i];
    if (r.overrides().empty()) continue;
    if (std::optional<MergedBody> m = merge(r.body(), r.overrides(), r.count(), r.for_each(), r.decl_range())) {
      resources_.emplace_back(i, std::move(*m));
    }
  }
  for (const auto& [name, c] : module.module_calls) {
    if (std::optional<MergedBody> m = merge(c.body, c.overrides, c.count, c.for_each, c.decl_range)) {
      calls_.emplace_back(name, std::move(*m));
    }
  }
  // Pointers are taken only now that both vectors are full; growing them would move the bodies.
  for (const auto& [index, m] : resources_) all_.push_back(&m);
  for (const auto& [name, m] : calls_) all_.push_back(&m);
}

const MergedBody* MergedBodies::Resource(size_t index) const {
  auto it = std::lower_bound(resources_.begin(), resources_.end(), index,
                             [](const std::pair<size_t, MergedBody>& e, size_t i) { return e.first < i; });
  return it != resources_.end() && it->first == index ? &it->second : nullptr;
}

const MergedBody* MergedBodies::Call(const std::string& name) const {
  for (const auto& [n, m] : calls_) {
    if (n == name) return &m;
  }
  return nullptr;
}

hcl::Range MergedBodies::Original(const hcl::Range& range) const {
  auto inside = [&](const MergedBody& m) -> std::optional<hcl::Range> {
    if (range.Filename != m.range.Filename || range.Start.Byte < m.range.Start.Byte ||
        range.Start.Byte > m.range.End.Byte) {
      return std::nullopt;
    }
    for (const MergedBody::Piece& p : m.pieces) {
      // The offset just past the last byte still belongs to the piece. It is the added line feed,
      // so the next piece cannot claim it.
      if (range.Start.Byte < p.byte || range.Start.Byte > p.byte + p.size) continue;
      // A range that ends before it starts or runs beyond the piece has no single source, so the
      // base body's range is given.
      if (range.End.Byte < range.Start.Byte || range.End.Byte > p.byte + p.size) break;
      // Lines and columns come from the plug-in: any that could not be in
      // the piece are clamped to it rather than trusted.
      auto back = [&](const hcl::Pos& s) {
        // A piece of n bytes holds at most n line feeds, so a larger line difference is impossible
        // and becomes 0.
        const int64_t lines = s.Line < p.line || s.Line > p.line + p.size ? 0 : s.Line - p.line;
        const int64_t column = s.Column < 1 || s.Column > p.size + 1 ? 1 : s.Column;
        return hcl::Pos{p.from.Start.Line + lines, lines == 0 ? p.from.Start.Column + column - 1 : column,
                        p.from.Start.Byte + (s.Byte - p.byte)};
      };
      return hcl::Range{p.from.Filename, back(range.Start), back(range.End)};
    }
    return m.base;  // across items: the whole block
  };
  for (const MergedBody* m : all_) {
    if (auto r = inside(*m)) return *r;
  }
  return range;
}

}  // namespace host
