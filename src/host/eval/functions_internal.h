// What the families of built-in functions (functions_<family>.cc) share:
// how a function declares its parameters, how an argument becomes the C++
// value its body takes, the errors and bounds every family uses, and the
// JSON text that more than one family writes. Internal to src/host.
//
// A function is its signature and its body:
//
//   {"substr", Define({"str", "offset", "length"},
//                     [](const std::string& s, int64_t offset, int64_t length) -> Out { ... })},
//
// The body's parameter types say what each argument must be (Param<T>
// below); a trailing std::optional<T> may be left out, and a last Rest<T>
// takes the remaining arguments, each a T. Define checks the arguments in order and
// returns the first one's error, so the body sees only values of its types.
// Calls reach a body only with the right number of wholly known arguments
// (Call).
// Thread safety: pure functions; tables are built once and only read.
#ifndef OSTREL_HOST_EVAL_FUNCTIONS_INTERNAL_H_
#define OSTREL_HOST_EVAL_FUNCTIONS_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cty/bigfloat.h"
#include "cty/value.h"

namespace host::functions {

using cty::Type;
using cty::Value;
using Args = std::vector<Value>;
using Out = base::Result<Value>;
// The elements of a list, set or tuple argument.
using Elements = std::vector<Value>;
// The entries of a map or object argument.
using Entries = std::map<std::string, Value>;

// The parameters a function declares, as the arity check reads them.
struct Signature {
  std::vector<const char*> params;  // names of the parameters
  bool variadic = false;            // the last parameter repeats
  int optional = 0;                 // how many trailing fixed parameters may be left out
};

// A function of the arguments and of what its family passes to every call
// (`Context`: the module's directory for the file functions, none else).
template <typename... Context>
struct Function {
  Signature signature;
  std::function<Out(const Args&, const Context&...)> body;
};

template <typename... Context>
using Table = std::map<std::string, Function<Context...>, std::less<>>;

// The families' tables (functions_<family>.cc), merged by functions.cc.
// The file functions (functions_filesystem.cc) keep a table of their own,
// whose calls carry the module's directory.
Table<> StringFunctions();
Table<> NumberFunctions();
Table<> CollectionFunctions();
Table<> ConversionFunctions();
Table<> EncodingFunctions();
Table<> NetworkFunctions();

// Bounds on what a call may build, so that a configuration cannot make the
// linter allocate without limit.
inline constexpr size_t kMaxResultBytes = 16 << 20;  // a string result

// "Invalid value for \"param\" parameter: why."
base::Error ArgError(const char* param, const std::string& why);
// "Error in function call: why"
base::Error CallError(const std::string& why);
// A result that would pass kMaxResultBytes.
base::Error TooLarge();

bool IsSequence(const Value& v);  // a list, set or tuple
bool IsMapping(const Value& v);   // a map or object
// A list of `elems` when they share a type after unification, else a tuple.
Value MakeList(const Elements& elems);
Value StringList(const std::vector<std::string>& items);

// `v` as compact JSON text, as the configuration language writes it, or why
// it cannot be written: an ArgError for `param`, or a CallError when
// `param` is null ("value is not known", ...); TooLarge past
// kMaxResultBytes.
base::Result<std::string> EncodeJson(const Value& v, const char* param);

// How an argument becomes a parameter of type T: From checks it and gives
// the value, or the error that names the parameter.
template <typename T>
struct Param {
  static_assert(sizeof(T) == 0, "no parameter kind for this type");
};
// Any value, as given.
template <>
struct Param<Value> {
  static base::Result<Value> From(const Value& v, const char*) { return v; }
};
// Anything that converts to a string.
template <>
struct Param<std::string> {
  static base::Result<std::string> From(const Value& v, const char* param);
};
// Anything that converts to a number.
template <>
struct Param<cty::BigFloat> {
  static base::Result<cty::BigFloat> From(const Value& v, const char* param);
};
// A number that is whole and fits 64 bits.
template <>
struct Param<int64_t> {
  static base::Result<int64_t> From(const Value& v, const char* param);
};
// A list, set or tuple.
template <>
struct Param<Elements> {
  static base::Result<Elements> From(const Value& v, const char* param);
};
// A map or object.
template <>
struct Param<Entries> {
  static base::Result<Entries> From(const Value& v, const char* param);
};

// One argument taken as a T, for bodies that take arguments themselves.
template <typename T>
base::Result<T> Take(const Value& v, const char* param) {
  return Param<T>::From(v, param);
}

// The last parameter of a variadic function: the remaining arguments.
template <typename T>
struct Rest {
  std::vector<T> items;
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  const T& operator[](size_t i) const { return items[i]; }
};

namespace detail {

template <typename T>
struct IsRest : std::false_type {};
template <typename T>
struct IsRest<Rest<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The parameter types of a lambda or a function, without references and const.
template <typename F>
struct CallOf : CallOf<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct CallOf<R (C::*)(A...) const> {
  using Params = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct CallOf<R (*)(A...)> {
  using Params = std::tuple<std::decay_t<A>...>;
};

// Argument `i` (and, for Rest, those after it) as a parameter of type T.
template <typename T>
struct Unpack {
  static base::Result<T> From(const Args& args, size_t i, const char* param) { return Param<T>::From(args[i], param); }
};
template <typename T>
struct Unpack<std::optional<T>> {
  static base::Result<std::optional<T>> From(const Args& args, size_t i, const char* param) {
    if (i >= args.size()) return std::optional<T>();
    auto v = Param<T>::From(args[i], param);
    if (!v.ok()) return v.error();
    return std::optional<T>(std::move(*v));
  }
};
template <typename T>
struct Unpack<Rest<T>> {
  static base::Result<Rest<T>> From(const Args& args, size_t i, const char* param) {
    Rest<T> rest;
    for (; i < args.size(); ++i) {
      auto v = Param<T>::From(args[i], param);
      if (!v.ok()) return v.error();
      rest.items.push_back(std::move(*v));
    }
    return rest;
  }
};

// Unpacks the arguments in order, stopping at the first error, and calls
// `body` with the context first.
template <typename Params, size_t Skip, typename F, size_t... I, typename... Context>
Out Apply(const F& body, const std::array<const char*, sizeof...(I)>& names, const Args& args,
          std::index_sequence<I...>, const Context&... context) {
  std::tuple<std::optional<std::tuple_element_t<Skip + I, Params>>...> taken;
  base::Error err;
  auto take = [&](auto index) {
    constexpr size_t i = decltype(index)::value;
    auto v = Unpack<std::tuple_element_t<Skip + i, Params>>::From(args, i, names[i]);
    if (!v.ok()) {
      err = v.error();
      return false;
    }
    std::get<i>(taken).emplace(std::move(*v));
    return true;
  };
  if (!(take(std::integral_constant<size_t, I>()) && ...)) return err;
  return Out(body(context..., std::move(*std::get<I>(taken))...));
}

template <typename Params, size_t Skip, size_t... I>
Signature SignatureOf(const char* const* names, std::index_sequence<I...>) {
  using Last = std::tuple_element_t<Skip + sizeof...(I) - 1, Params>;
  return Signature{{names[I]...},
                   IsRest<Last>::value,
                   (0 + ... + (IsOptional<std::tuple_element_t<Skip + I, Params>>::value ? 1 : 0))};
}

template <typename Params, size_t Skip, size_t... I>
constexpr bool WellFormed(std::index_sequence<I...>) {
  constexpr size_t n = sizeof...(I);
  constexpr bool rest[] = {false, IsRest<std::tuple_element_t<Skip + I, Params>>::value...};
  constexpr bool optional[] = {false, IsOptional<std::tuple_element_t<Skip + I, Params>>::value...};
  bool seen_optional = false;
  for (size_t i = 1; i <= n; ++i) {
    if (rest[i] && i != n) return false;           // Rest only last
    if (seen_optional && !optional[i]) return false;  // optional ones only trailing
    if (optional[i] && rest[n]) return false;        // and not beside a Rest
    seen_optional = seen_optional || optional[i];
  }
  return true;
}

}  // namespace detail

// A function whose parameters are named `names` and typed by `body`'s
// parameters after the `Context` ones.
template <typename... Context, size_t N, typename F>
Function<Context...> Define(const char* const (&names)[N], F body) {
  using Params = typename detail::CallOf<F>::Params;
  constexpr size_t skip = sizeof...(Context);
  static_assert(std::tuple_size_v<Params> == skip + N, "one name for each parameter of the body");
  static_assert(detail::WellFormed<Params, skip>(std::make_index_sequence<N>()),
                "optional parameters are trailing; a Rest is last and alone");
  std::array<const char*, N> copy;
  for (size_t i = 0; i < N; ++i) copy[i] = names[i];
  return Function<Context...>{
      detail::SignatureOf<Params, skip>(names, std::make_index_sequence<N>()),
      [fn = std::move(body), copy](const Args& args, const Context&... context) -> Out {
        return detail::Apply<Params, skip>(fn, copy, args, std::make_index_sequence<N>(), context...);
      }};
}

// The number of arguments checked against `signature`: "Incorrect number of
// function arguments; Function \"x\" expects 2 argument(s)." when it does
// not fit.
base::Error CheckArity(std::string_view name, const Signature& signature, size_t count);

// Calls `f` when the arguments fit its signature; an unknown value when
// any argument is not wholly known.
template <typename... Context>
Out Call(std::string_view name, const Function<Context...>& f, const Args& args, const Context&... context) {
  if (base::Error e = CheckArity(name, f.signature, args.size()); !e.ok()) return e;
  for (const auto& a : args) {
    if (!a.IsWhollyKnown()) return cty::DynamicVal();
  }
  return f.body(args, context...);
}

}  // namespace host::functions

#endif  // OSTREL_HOST_EVAL_FUNCTIONS_INTERNAL_H_
