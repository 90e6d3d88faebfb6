// The table of built-in functions, merged from the families, and what the
// families share: the arity check, the argument kinds and the errors.
#include "host/eval/functions.h"

#include "base/strings.h"
#include "cty/convert.h"
#include "host/eval/functions_internal.h"

namespace host {
namespace functions {

// Adds the closing full stop itself, so `why` must come without one.
base::Error ArgError(const char* param, const std::string& why) {
  return base::Error::New(std::string("Invalid value for \"") + param + "\" parameter: " + why + ".");
}

base::Error CallError(const std::string& why) { return base::Error::New("Error in function call: " + why); }

base::Error TooLarge() { return CallError(base::Sprintf("the result would be larger than %zu bytes", kMaxResultBytes)); }

bool IsSequence(const Value& v) {
  const Type& t = v.type();
  return t.IsList() || t.IsSet() || t.IsTuple();
}

bool IsMapping(const Value& v) { return v.type().IsMap() || v.type().IsObject(); }

// Gives the elements one common type where they have one: a text and a number unify to string, so
// "a" and 1 become a list of "a" and "1". An empty input offers no type to infer and gives the
// empty tuple.
Value MakeList(const Elements& elems) {
  if (elems.empty()) return cty::EmptyTupleVal();
  std::vector<Type> types;
  for (const auto& e : elems) types.push_back(e.type());
  Type t = cty::Unify(types);
  // With no common type, a tuple lets each element keep its own.
  if (t.IsNil()) return cty::TupleVal(elems);
  std::vector<Value> out;
  for (const auto& e : elems) {
    auto c = cty::Convert(e, t);
    // One failed conversion drops the partly filled `out` and returns the elements as they came,
    // so a result never mixes converted and original values.
    if (!c.ok()) return cty::TupleVal(elems);
    out.push_back(*c);
  }
  return cty::ListVal(out);
}

// The element type is known here even without items, so empty input stays a list of strings,
// unlike in MakeList.
Value StringList(const std::vector<std::string>& items) {
  if (items.empty()) return cty::ListValEmpty(Type::String());
  std::vector<Value> out;
  for (const auto& s : items) out.push_back(cty::StringVal(s));
  return cty::ListVal(out);
}

base::Result<std::string> Param<std::string>::From(const Value& v, const char* param) {
  // Null is turned away before the conversion, so that AsString has a text to return.
  if (v.IsNull()) return ArgError(param, "argument must not be null");
  auto s = cty::Convert(v, Type::String());
  if (!s.ok()) return ArgError(param, s.error().Text());
  return s->AsString();
}

base::Result<cty::BigFloat> Param<cty::BigFloat>::From(const Value& v, const char* param) {
  if (v.IsNull()) return ArgError(param, "argument must not be null");
  auto n = cty::Convert(v, Type::Number());
  if (!n.ok()) return ArgError(param, n.error().Text());
  return n->AsBigFloat();
}

base::Result<int64_t> Param<int64_t>::From(const Value& v, const char* param) {
  auto n = Take<cty::BigFloat>(v, param);
  if (!n.ok()) return n.error();
  auto i = n->ToInt64();
  // Both tests are needed: a fraction such as 1.5 fails IsInt, and a number that ToInt64 gives
  // nothing for must not be dereferenced below.
  if (!i || !n->IsInt()) return ArgError(param, "a whole number is required");
  return *i;
}

base::Result<Elements> Param<Elements>::From(const Value& v, const char* param) {
  if (v.IsNull()) return ArgError(param, "argument must not be null");
  if (!IsSequence(v)) return ArgError(param, "list, set or tuple required");
  return v.Elements();
}

base::Result<Entries> Param<Entries>::From(const Value& v, const char* param) {
  if (v.IsNull() || !IsMapping(v)) return ArgError(param, "must have map or object type");
  return v.Entries();
}

base::Error CheckArity(std::string_view name, const Signature& signature, size_t count) {
  // A variadic signature lists its repeated parameter last in `params`, so it must have at least
  // one entry or this subtraction wraps around.
  const size_t fixed = signature.params.size() - (signature.variadic ? 1 : 0);
  // The repeated parameter may be left out; `optional` counts only fixed
  // parameters of functions without one.
  const size_t least = signature.variadic ? fixed : fixed - static_cast<size_t>(signature.optional);
  // Three parameters with one optional accept 2 or 3 arguments; three with the last one repeated
  // accept 2 or more.
  if (count >= least && (signature.variadic || count <= fixed)) return base::Error();
  const size_t want = signature.variadic ? least : fixed;
  return base::Error::New(base::Sprintf("Incorrect number of function arguments; Function \"%s\" expects %s%zu argument(s).",
                                        std::string(name).c_str(), signature.variadic ? "at least " : "", want));
}

namespace {

const Table<>& All() {
  // Built on the first call, which the language guards against concurrent callers, and never
  // freed, so references into it hold until the process ends.
  static const Table<>* table = [] {
    auto* all = new Table<>;
    for (Table<> (*family)() : {StringFunctions, NumberFunctions, CollectionFunctions, ConversionFunctions,
                                EncodingFunctions, NetworkFunctions}) {
      all->merge(family());
    }
    return all;
  }();
  return *table;
}

}  // namespace
}  // namespace functions

bool HasFunction(std::string_view name) { return functions::All().find(name) != functions::All().end(); }

std::vector<std::string> FunctionNames() {
  std::vector<std::string> out;
  for (const auto& [name, f] : functions::All()) out.push_back(name);
  return out;
}

// An unknown name is an error here, whereas Evaluator asks HasFunction first and turns such a call
// into an unknown value.
base::Result<cty::Value> CallFunction(std::string_view name, const std::vector<cty::Value>& args) {
  auto it = functions::All().find(name);
  if (it == functions::All().end()) {
    return base::Error::New("Call to unknown function; There is no function named \"" + std::string(name) + "\".");
  }
  return functions::Call(name, it->second, args);
}

}  // namespace host
