// The type conversion functions: tostring, tonumber, tobool, tolist, toset
// and tomap.
#include "base/strings.h"
#include "cty/convert.h"
#include "host/eval/functions_internal.h"

namespace host::functions {
namespace {

// Replaces the converter's own error with one that names the parameter and both types; `what` is
// only the target's name in that text.
Out ConvertTo(const Value& v, const Type& t, const char* what) {
  auto r = cty::Convert(v, t);
  if (!r.ok()) return ArgError("v", base::Sprintf("cannot convert %s to %s", v.type().FriendlyName().c_str(), what));
  return r;
}

}  // namespace

Table<> ConversionFunctions() {
  return {
      {"tostring", Define({"v"}, [](const Value& v) { return ConvertTo(v, Type::String(), "string"); })},
      {"tonumber", Define({"v"}, [](const Value& v) { return ConvertTo(v, Type::Number(), "number"); })},
      {"tobool", Define({"v"}, [](const Value& v) { return ConvertTo(v, Type::Bool(), "bool"); })},
      {"tolist", Define({"v"}, [](const Value& v) -> Out {
         // Nulls and other kinds are left to the converter, which gives the value or the error. A
         // sequence goes through MakeList, which works out the common element type.
         if (v.IsNull() || !IsSequence(v)) return ConvertTo(v, Type::List(Type::Dynamic()), "list");
         return MakeList(v.Elements());
       })},
      {"toset", Define({"v"}, [](const Elements& v) -> Out {
         if (v.empty()) return cty::SetValEmpty(Type::Dynamic());
         Value l = MakeList(v);
         // MakeList falls back to a tuple when the elements share no type, so anything but a list
         // here means that no set can be made. The set is built from the list's elements, which
         // are already unified, not from `v`.
         if (!l.type().IsList()) return ArgError("v", "cannot convert tuple to set of any single type");
         return cty::SetVal(l.Elements());
       })},
      {"tomap", Define({"v"}, [](const Value& v) -> Out {
         if (v.IsNull() || !IsMapping(v)) return ConvertTo(v, Type::Map(Type::Dynamic()), "map");
         const auto& entries = v.Entries();
         if (entries.empty()) return cty::MapValEmpty(Type::Dynamic());
         std::vector<Type> types;
         for (const auto& [k, e] : entries) types.push_back(e.type());
         Type t = cty::Unify(types);
         // A nil type means that no single type fits all the values. Otherwise each value is
         // converted to the common type below, as a map needs.
         if (t.IsNil()) return ArgError("v", "cannot convert object to map of any single type");
         std::map<std::string, Value> out;
         for (const auto& [k, e] : entries) {
           auto c = cty::Convert(e, t);
           if (!c.ok()) return c.error();
           out[k] = *c;
         }
         return cty::MapVal(out);
       })},
  };
}

}  // namespace host::functions
