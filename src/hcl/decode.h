// Decoding a body into a C++ record by the record's field schema, without
// variables and without functions, as the reference library's struct decoder
// does it:
//
//   struct Nested { std::string name; std::string value; };
//   struct Target {
//     std::string str;                  // required attribute
//     int64_t num = 0;                  // optional attribute
//     std::optional<std::string> opt;   // optional (absent or null stays empty)
//     std::optional<Nested> nested;     // zero or one block
//   };
//   hcl::RecordSchema<Nested> nested;
//   nested.Label("name", &Nested::name).OptionalAttr("value", &Nested::value);
//   hcl::RecordSchema<Target> schema;
//   schema.Attr("str", &Target::str)
//       .OptionalAttr("num", &Target::num)
//       .Attr("opt", &Target::opt)
//       .Block("nested", &Target::nested, nested);
//   hcl::Diagnostics diags = schema.Decode(body, &target);
//
// Attribute fields: std::string, bool, the integer and floating-point types,
// std::vector and std::optional of these, cty::Value (any value) and
// hcl::Expression (the unevaluated expression; never required). A field is
// required unless declared with OptionalAttr, or of an std::optional or
// expression type. Block fields: a record (exactly one block), std::optional
// of a record (zero or one) or std::vector of records (any number). A Remain
// field (hcl::Body or std::vector<hcl::Attribute>) receives whatever the
// schema does not name, which makes everything else acceptable.
//
// Fields decoded before an error keep their values. Schemas are immutable
// once built and may be shared across threads.
#ifndef OSTREL_HCL_DECODE_H_
#define OSTREL_HCL_DECODE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cty/gocty.h"
#include "cty/value.h"
#include "hcl/diagnostics.h"
#include "hcl/hcl.h"

namespace hcl {

namespace decode_internal {

struct Field {
  enum class Kind { kAttr, kBlock, kLabel, kRemain };
  enum class Arity { kOne, kOptional, kList };
  Kind kind;
  std::string name;
  bool required = false;                 // attributes
  bool is_expression = false;            // attributes held as hcl::Expression
  Arity arity = Arity::kOne;             // blocks
  std::vector<std::string> label_names;  // blocks
  std::function<void(void*, const Expression&, Diagnostics&)> set_attr;
  std::function<void(void*, const std::vector<const Block*>&, Diagnostics&)> set_blocks;
  std::function<void(void*, const std::string&)> set_label;
  std::function<void(void*, const Body&, Diagnostics&)> set_remain;
};

class Core {
 public:
  std::vector<Field> fields;

  BodySchema ImpliedSchema() const;
  bool Partial() const;
  std::vector<std::string> LabelNames() const;
  void DecodeBody(const Body& body, void* rec, Diagnostics& diags) const;
  void DecodeBlock(const Block& block, void* rec, Diagnostics& diags) const;
};

// Evaluates `expr` and converts the value to `type`; false (with the
// reference library's "Unsuitable value type" diagnostic) when it does not
// convert.
bool EvaluateAs(const Expression& expr, const cty::Type& type, cty::Value* out, Diagnostics& diags);
// Reports a failed assignment of a converted value.
void Unsuitable(const Expression& expr, const std::string& reason, Diagnostics& diags);

template <class V>
struct ImpliedType {
  static cty::Type Get() {
    if constexpr (std::is_same_v<V, std::string>) {
      return cty::Type::String();
    } else if constexpr (std::is_same_v<V, bool>) {
      return cty::Type::Bool();
    } else if constexpr (std::is_arithmetic_v<V>) {
      return cty::Type::Number();
    } else {
      static_assert(std::is_same_v<V, cty::Value>, "unsupported attribute field type");
      return cty::Type::Dynamic();
    }
  }
};
template <class X>
struct ImpliedType<std::vector<X>> {
  static cty::Type Get() { return cty::Type::List(ImpliedType<X>::Get()); }
};
template <class X>
struct ImpliedType<std::optional<X>> {
  static cty::Type Get() { return ImpliedType<X>::Get(); }
};

template <class V>
base::Error SetField(const cty::Value& v, V* out) {
  if constexpr (std::is_same_v<V, cty::Value>) {
    *out = v;
    return base::Error();
  } else {
    return cty::FromCtyValue(v, out);
  }
}

template <class V>
inline constexpr bool kIsOptional = false;
template <class X>
inline constexpr bool kIsOptional<std::optional<X>> = true;

}  // namespace decode_internal

template <class T>
class RecordSchema {
 public:
  // An attribute; required unless V is std::optional or hcl::Expression.
  template <class V>
  RecordSchema& Attr(std::string name, V T::*field) {
    return AddAttr(std::move(name), field, !decode_internal::kIsOptional<V>);
  }
  // An attribute that may be left out.
  template <class V>
  RecordSchema& OptionalAttr(std::string name, V T::*field) {
    return AddAttr(std::move(name), field, false);
  }

  // Blocks of one type: R is a record (exactly one block), std::optional of
  // a record (zero or one) or std::vector of records.
  template <class R, class N>
  RecordSchema& Block(std::string type, R T::*field, const RecordSchema<N>& nested) {
    using decode_internal::Field;
    Field f;
    f.kind = Field::Kind::kBlock;
    f.name = std::move(type);
    auto core = nested.core_;
    f.label_names = core->LabelNames();
    if constexpr (std::is_same_v<R, std::vector<N>>) {
      f.arity = Field::Arity::kList;
      f.set_blocks = [field, core](void* rec, const std::vector<const hcl::Block*>& blocks,
                                   Diagnostics& d) {
        auto& list = static_cast<T*>(rec)->*field;
        list.resize(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) core->DecodeBlock(*blocks[i], &list[i], d);
      };
    } else if constexpr (std::is_same_v<R, std::optional<N>>) {
      f.arity = Field::Arity::kOptional;
      f.set_blocks = [field, core](void* rec, const std::vector<const hcl::Block*>& blocks,
                                   Diagnostics& d) {
        auto& opt = static_cast<T*>(rec)->*field;
        if (!opt) opt.emplace();
        core->DecodeBlock(*blocks[0], &*opt, d);
      };
    } else {
      static_assert(std::is_same_v<R, N>,
                    "block field must be N, std::optional<N> or std::vector<N>");
      f.arity = Field::Arity::kOne;
      f.set_blocks = [field, core](void* rec, const std::vector<const hcl::Block*>& blocks,
                                   Diagnostics& d) {
        core->DecodeBlock(*blocks[0], &(static_cast<T*>(rec)->*field), d);
      };
    }
    core_->fields.push_back(std::move(f));
    return *this;
  }

  // A block label (for records decoded from blocks), in label order.
  RecordSchema& Label(std::string name, std::string T::*field) {
    decode_internal::Field f;
    f.kind = decode_internal::Field::Kind::kLabel;
    f.name = std::move(name);
    f.set_label = [field](void* rec, const std::string& v) { static_cast<T*>(rec)->*field = v; };
    core_->fields.push_back(std::move(f));
    return *this;
  }

  // Everything the schema does not name.
  RecordSchema& Remain(hcl::Body T::*field) {
    decode_internal::Field f;
    f.kind = decode_internal::Field::Kind::kRemain;
    f.set_remain = [field](void* rec, const hcl::Body& b, Diagnostics&) {
      static_cast<T*>(rec)->*field = b;
    };
    core_->fields.push_back(std::move(f));
    return *this;
  }
  RecordSchema& Remain(std::vector<Attribute> T::*field) {
    decode_internal::Field f;
    f.kind = decode_internal::Field::Kind::kRemain;
    f.set_remain = [field](void* rec, const hcl::Body& b, Diagnostics& d) {
      static_cast<T*>(rec)->*field = b.JustAttributes(d);
    };
    core_->fields.push_back(std::move(f));
    return *this;
  }

  // The body schema the fields imply (attributes and block types in name
  // order).
  BodySchema Schema() const { return core_->ImpliedSchema(); }

  // Decodes `body` into `*target`.
  Diagnostics Decode(const Body& body, T* target) const {
    Diagnostics diags;
    core_->DecodeBody(body, target, diags);
    return diags;
  }

 private:
  template <class U>
  friend class RecordSchema;

  template <class V>
  RecordSchema& AddAttr(std::string name, V T::*field, bool required) {
    using decode_internal::Field;
    Field f;
    f.kind = Field::Kind::kAttr;
    f.name = std::move(name);
    if constexpr (std::is_same_v<V, Expression>) {
      f.is_expression = true;
      f.required = false;
      f.set_attr = [field](void* rec, const Expression& e, Diagnostics&) {
        static_cast<T*>(rec)->*field = e;
      };
    } else {
      f.required = required;
      f.set_attr = [field](void* rec, const Expression& e, Diagnostics& d) {
        cty::Value v;
        if (!decode_internal::EvaluateAs(e, decode_internal::ImpliedType<V>::Get(), &v, d)) return;
        base::Error err = decode_internal::SetField(v, &(static_cast<T*>(rec)->*field));
        if (!err.ok()) decode_internal::Unsuitable(e, err.Text(), d);
      };
    }
    core_->fields.push_back(std::move(f));
    return *this;
  }

  std::shared_ptr<decode_internal::Core> core_ = std::make_shared<decode_internal::Core>();
};

}  // namespace hcl

#endif  // OSTREL_HCL_DECODE_H_
