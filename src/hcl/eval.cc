// Constant evaluation of expressions: no variables and no functions, with
// the reference library's results and diagnostics for each expression kind.
#include <map>
#include <optional>
#include <unordered_map>

#include "base/quote.h"
#include "base/strings.h"
#include "cty/convert.h"
#include "cty/ops.h"
#include "hcl/hcl.h"
#include "hcl/suggest.h"
#include "hcl/values.h"

namespace hcl {

namespace {

using namespace syntax;
using Diags = std::vector<Diagnostic>;

// Warnings do not count: callers use this to decide whether a result can still be used, and an
// entry of any severity other than kError leaves it usable.
bool HasErrors(const Diags& d) {
  for (const Diagnostic& x : d) {
    if (x.severity == Severity::kError) return true;
  }
  return false;
}

// Appends at the end, so the diagnostics keep the order in which they were found. The entries of
// `from` are moved out, so callers must check HasErrors on a list before handing it over, as
// Traverse and UnaryOp do.
void Append(Diags& to, Diags&& from) {
  for (Diagnostic& d : from) to.push_back(std::move(d));
}

// Whole, non-negative index value of a known number, if it is one.
std::optional<size_t> WholeIndex(const cty::Value& key) {
  // The key must be a known, non-null number, which Index makes sure of before calling. 2 gives 2;
  // 1.5 fails the IsInt test, -1 the sign test, and a whole number that int64_t cannot hold comes
  // back empty from ToInt64. The bound against the collection's length is left to the caller.
  const cty::BigFloat& f = key.AsBigFloat();
  if (!f.IsInt()) return std::nullopt;
  std::optional<int64_t> i = f.ToInt64();
  if (!i || *i < 0) return std::nullopt;
  return static_cast<size_t>(*i);
}

// Evaluation work is bounded: for-expressions over constant collections can
// multiply, so every node evaluated and every template byte produced is paid
// from a budget. Past it, evaluation reports one diagnostic and gives
// unknown values.
constexpr int64_t kEvalBudget = 1 << 18;
// Charges divide by this in whole numbers, so a string of 63 bytes costs nothing beyond its node's
// step and one of 640 bytes costs 10 steps. With 1 << 18 (262144) steps, about 16 MiB of text uses
// up the whole budget.
constexpr int64_t kBytesPerStep = 64;
// A function call pays for the data it is given and the data it gives back
// (as cty::LargerThan counts it): a function works in proportion to what it
// reads, and a for-expression keeps every result. Calls over whole files'
// worth of data (tens of MiB per expression) stay within the budget.
constexpr int64_t kDataPerStep = 256;

// Walks one expression tree recursively and gives a value for each node. A node that fails reports
// to the Diags it was handed and returns an unknown value, which the nodes above mostly pass on
// without a second report. Where a node must know whether its own operands failed, it collects
// into a local list or remembers the list's length first. The scopes, the splat bindings and the
// budget are state shared by the whole walk, so an instance serves a single evaluation on one
// thread.
class Evaluator {
 public:
  // Both the file and the context are held by address, not copied, so they must outlive the
  // evaluator. A null `ctx` means that no variables and no functions exist.
  explicit Evaluator(const SourceFile& f, const EvalContext* ctx = nullptr) : f_(f), ctx_(ctx) {}

  // The way into a node, for the outermost call and for operands alike. Recursion must come
  // through here and not call EvalNode directly, because this is where the step for the node is
  // paid and where descent stops once the budget is gone.
  cty::Value Eval(const Expr* e, Diags& diags) {
    if (!Charge(1, e->range, diags)) return cty::DynamicVal();
    return EvalNode(e, diags);
  }

 private:
  cty::Value EvalNode(const Expr* e, Diags& diags);
  bool Charge(int64_t steps, const Span& where, Diags& diags) {
    // The budget goes on falling below zero and is never refilled, so once it is spent every later
    // charge fails too and the walk unwinds quickly. `exhausted_` keeps the report to a single
    // diagnostic, placed at the node that ran out.
    budget_ -= steps;
    if (budget_ >= 0) return true;
    if (!exhausted_) {
      exhausted_ = true;
      AddErr(diags, "Expression too costly",
             "Evaluating this expression takes more work than is allowed.", where);
    }
    return false;
  }
  // Charges for `v`'s data: all that is left when it has more.
  bool ChargeData(const cty::Value& v, const Span& where, Diags& diags) {
    // Needed before the cast below, which would turn a negative budget into a huge limit. No
    // diagnostic is added here, since the Charge that took the budget below zero has reported it
    // already.
    if (budget_ < 0) return false;
    // The remaining steps are turned into an amount of data, LargerThan counts `left` down from
    // it, and the difference is charged. With 10 steps left the limit is 2560; a value that leaves
    // 1536 has used 1024 and costs 4 steps. Because the count is bounded by the limit, measuring a
    // huge value does not itself take unbounded work.
    const size_t limit = static_cast<size_t>(budget_) * kDataPerStep;
    size_t left = limit;
    // One step more than is left, so that Charge goes to -1 and makes the usual report.
    if (cty::LargerThan(v, left)) return Charge(budget_ + 1, where, diags);
    return Charge(static_cast<int64_t>((limit - left) / kDataPerStep), where, diags);
  }
  Range RangeOf(const Span& s) const { return f_.ToRange(s); }
  // Out of line, so that the recursive evaluation frames stay small.
  // AddErrText's detail is `prefix`, the error's text and a period.
  [[gnu::noinline]] void AddErrText(Diags& diags, const char* summary, const char* prefix,
                                    const base::Error& err, const Span& subject,
                                    const Span* context = nullptr) const {
    AddErr(diags, summary, prefix + err.Text() + ".", subject, context);
  }
  [[gnu::noinline]] void AddErr(Diags& diags, std::string summary, std::string detail,
                                const Span& subject, const Span* context = nullptr) const {
    Diagnostic d{Severity::kError, std::move(summary), std::move(detail), RangeOf(subject), std::nullopt};
    if (context) d.Context = RangeOf(*context);
    diags.push_back(std::move(d));
  }

  [[gnu::noinline]] cty::Value Traverse(cty::Value v, const ArenaList<syntax::Traverser>& steps,
                                        size_t from, Diags& diags);
  [[gnu::noinline]] cty::Value GetAttr(const cty::Value& obj, std::string_view name,
                                       const Span& rng, Diags& diags);
  [[gnu::noinline]] cty::Value Index(const cty::Value& coll, const cty::Value& key, const Span& rng,
                                     Diags& diags);

  [[gnu::noinline]] cty::Value RelativeTraversal(const RelativeTraversalExpr& e, Diags& diags) {
    // Here the root is an expression and not a name, so the traversal holds nothing but steps to
    // apply and starts at 0. ScopeTraversal starts at 1, because its step 0 is the variable's
    // name.
    cty::Value src = Eval(e.source, diags);
    return Traverse(src, e.traversal, 0, diags);
  }
  [[gnu::noinline]] cty::Value IndexExpression(const IndexExpr& e, Diags& diags) {
    // Both operands are evaluated even if the first fails, so the diagnostics of both are
    // reported. A failed operand arrives as DynamicVal, for which Index returns DynamicVal without
    // a further complaint as long as the other operand is not null.
    cty::Value coll = Eval(e.collection, diags);
    cty::Value key = Eval(e.key, diags);
    return Index(coll, key, e.bracket_range, diags);
  }
  [[gnu::noinline]] cty::Value TupleCons(const TupleConsExpr& e, Diags& diags) {
    std::vector<cty::Value> vals;
    // An element that fails still takes its place as an unknown value, so the tuple keeps its
    // length and the positions of the others: in [1, bad, 3] the 3 stays at index 2.
    for (const Expr* x : e.exprs) vals.push_back(Eval(x, diags));
    return cty::TupleVal(std::move(vals));
  }
  [[gnu::noinline]] cty::Value ScopeTraversal(const ScopeTraversalExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value Conditional(const ConditionalExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value BinaryOp(const BinaryOpExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value UnaryOp(const UnaryOpExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value ObjectCons(const ObjectConsExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value ObjectConsKey(const ObjectConsKeyExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value Template(const TemplateExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value TemplateJoin(const TemplateJoinExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value Splat(const SplatExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value For(const ForExpr& e, Diags& diags);

  [[gnu::noinline]] cty::Value FunctionCall(const FunctionCallExpr& e, Diags& diags);
  [[gnu::noinline]] cty::Value TryOrCan(const FunctionCallExpr& e, bool isTry, Diags& diags);
  [[gnu::noinline]] cty::Value AnonSymbol(const Expr* e) {
    // Bindings are keyed by the address of the symbol's node, which Splat sets to the current
    // element while it evaluates its `each` part. Outside such an evaluation there is no binding
    // and the result is unknown.
    auto it = anon_.find(e);
    return it == anon_.end() ? cty::DynamicVal() : it->second;
  }
  [[gnu::noinline]] cty::Value Literal(const LiteralValueExpr& e, Diags& diags) {
    const syntax::Literal& lit = e.value;
    // The node's own step was paid in Eval; this adds the cost of the text. Template relies on it
    // and does not charge literal parts again.
    if (!Charge(static_cast<int64_t>(lit.text().size()) / kBytesPerStep, e.range, diags)) {
      return cty::DynamicVal();
    }
    return LiteralValue(lit);
  }

  const SourceFile& f_;
  const EvalContext* ctx_;  // may be null
  // Variables of the enclosing for-expressions, innermost last. Without any,
  // every reference is "Variables not allowed".
  std::vector<std::map<std::string, cty::Value, std::less<>>> scopes_;
  // The element that each splat under evaluation is currently standing on, keyed by the splat's
  // item node. Nested splats have different nodes and so do not disturb each other.
  std::unordered_map<const Expr*, cty::Value> anon_;
  // Starts full for each Evaluator, so a whole native expression with all its iterations shares
  // one budget.
  int64_t budget_ = kEvalBudget;
  // Set with the single "too costly" report. TryOrCan also reads it, to tell a spent budget from
  // an ordinary failure of its argument.
  bool exhausted_ = false;
};

cty::Value Evaluator::EvalNode(const Expr* e, Diags& diags) {
  switch (e->kind) {
    case ExprKind::kLiteralValue:
      return Literal(As<LiteralValueExpr>(*e), diags);
    case ExprKind::kScopeTraversal:
      return ScopeTraversal(As<ScopeTraversalExpr>(*e), diags);
    case ExprKind::kRelativeTraversal:
      return RelativeTraversal(As<RelativeTraversalExpr>(*e), diags);
    case ExprKind::kFunctionCall:
      return FunctionCall(As<FunctionCallExpr>(*e), diags);
    case ExprKind::kConditional:
      return Conditional(As<ConditionalExpr>(*e), diags);
    case ExprKind::kIndex:
      return IndexExpression(As<IndexExpr>(*e), diags);
    case ExprKind::kTupleCons:
      return TupleCons(As<TupleConsExpr>(*e), diags);
    case ExprKind::kObjectCons:
      return ObjectCons(As<ObjectConsExpr>(*e), diags);
    case ExprKind::kObjectConsKey:
      return ObjectConsKey(As<ObjectConsKeyExpr>(*e), diags);
    case ExprKind::kFor:
      return For(As<ForExpr>(*e), diags);
    case ExprKind::kSplat:
      return Splat(As<SplatExpr>(*e), diags);
    case ExprKind::kAnonSymbol:
      return AnonSymbol(e);
    case ExprKind::kBinaryOp:
      return BinaryOp(As<BinaryOpExpr>(*e), diags);
    case ExprKind::kUnaryOp:
      return UnaryOp(As<UnaryOpExpr>(*e), diags);
    case ExprKind::kTemplate:
      return Template(As<TemplateExpr>(*e), diags);
    case ExprKind::kTemplateJoin:
      return TemplateJoin(As<TemplateJoinExpr>(*e), diags);
    case ExprKind::kTemplateWrap:
      // The wrapped value is returned as it is, without conversion to a string, so a template that
      // consists of one interpolation keeps the type of its expression: "${[1, 2]}" gives a tuple.
      return Eval(As<TemplateWrapExpr>(*e).wrapped, diags);
    case ExprKind::kParentheses:
      return Eval(As<ParenthesesExpr>(*e).expression, diags);
  }
  return cty::DynamicVal();
}

// Looks the root name up from the innermost for-expression outwards and then in the context, so
// that a loop variable hides an outer one and a context variable of the same name. The rest of the
// traversal is then applied to the value found. Inside a for-expression a name that is not found
// is an unknown variable even without a context, because some variables do exist there.
cty::Value Evaluator::ScopeTraversal(const ScopeTraversalExpr& e, Diags& diags) {
  const syntax::Traverser& root = e.traversal[0];
  if (scopes_.empty() && !ctx_) {
    AddErr(diags, "Variables not allowed", "Variables may not be used here.", root.range);
    return cty::DynamicVal();
  }
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto found = it->find(root.name);
    if (found != it->end()) return Traverse(found->second, e.traversal, 1, diags);
  }
  if (ctx_) {
    auto found = ctx_->Variables.find(root.name);
    if (found != ctx_->Variables.end()) return Traverse(found->second, e.traversal, 1, diags);
  }
  // The visible names are gathered only after the lookup has failed, as candidates for the
  // spelling suggestion: loop variables from the innermost scope outwards, then those of the
  // context. A name hidden by an inner scope appears twice. An empty suggestion leaves the message
  // without the question.
  std::vector<std::string> names;
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    for (const auto& [k, v] : *it) names.push_back(k);
  }
  if (ctx_) {
    for (const auto& [k, v] : ctx_->Variables) names.push_back(k);
  }
  std::string suggestion = NameSuggestion(root.name, names);
  if (!suggestion.empty()) suggestion = " Did you mean " + base::GoQuote(suggestion) + "?";
  AddErr(diags, "Unknown variable",
         "There is no variable named " + base::GoQuote(root.name) + "." + suggestion, root.range);
  return cty::DynamicVal();
}

cty::Value Evaluator::FunctionCall(const FunctionCallExpr& e, Diags& diags) {
  if (!ctx_ || !ctx_->CallFunction) {
    AddErr(diags, "Function calls not allowed", "Functions may not be called here.", e.range);
    return cty::DynamicVal();
  }
  std::string name(e.name);
  // Handled before the arguments are evaluated, because these two must see the failures of their
  // arguments, which an ordinary call has already turned into its own failure. It also comes
  // before the HasFunction test, so the context need not list them as functions.
  if (ctx_->TryAndCan && (name == "try" || name == "can")) return TryOrCan(e, name == "try", diags);
  if (ctx_->HasFunction && !ctx_->HasFunction(name)) {
    AddErr(diags, "Call to unknown function", "There is no function named " + base::GoQuote(name) + ".",
           e.name_range, &e.range);
    return cty::DynamicVal();
  }
  std::vector<cty::Value> args;
  size_t n = 0;
  // `diags` may already hold errors from neighbouring expressions. The position is remembered so
  // that only errors from this call's arguments prevent the call.
  const size_t before = diags.size();
  for (const Expr* a : e.args) {
    cty::Value v = Eval(a, diags);
    bool last = ++n == e.args.size();
    // Spreads the last argument: f(a, [1, 2]...) calls with a, 1, 2. An unknown sequence gives an
    // unknown result, since even the number of arguments is not known then. The null test has to
    // come before Elements() is reached.
    if (last && e.expand_final) {
      if (!v.IsKnown()) return cty::DynamicVal();
      const cty::Type& t = v.type();
      if (v.IsNull() || !(t.IsList() || t.IsSet() || t.IsTuple())) {
        AddErr(diags, "Invalid expanding argument value",
               "The expanding argument (indicated by ...) must be of a tuple, list, or set type.",
               a->range, &e.range);
        return cty::DynamicVal();
      }
      for (const cty::Value& x : v.Elements()) args.push_back(x);
    } else {
      args.push_back(std::move(v));
    }
  }
  // All arguments have been evaluated by now, so several bad ones are reported together. The
  // function is not called after an error, which spares it the unknown values that stand for
  // failed arguments.
  for (size_t i = before; i < diags.size(); ++i) {
    if (diags[i].severity == Severity::kError) return cty::DynamicVal();
  }
  for (const cty::Value& a : args) {
    // Paid before the call, so that data beyond the budget never reaches the function. The result
    // is charged separately after the call, as its size is not known until then.
    if (!ChargeData(a, e.range, diags)) return cty::DynamicVal();
  }
  base::Result<cty::Value> r = ctx_->CallFunction(name, args);
  if (!r.ok()) {
    std::string why = r.error().Text();
    // Makes the message end in exactly one period when the function's own text already ends in
    // one, and gives an empty text a period too.
    if (why.empty() || why.back() != '.') why.push_back('.');
    AddErr(diags, "Error in function call", "Call to function " + base::GoQuote(name) + " failed: " + why,
           e.range);
    return cty::DynamicVal();
  }
  if (!ChargeData(*r, e.range, diags)) return cty::DynamicVal();
  return *r;
}

// Evaluates the arguments in order with diagnostics kept apart, so that a failure can be dropped.
// try returns the first argument that evaluates without error and does not look at later ones; can
// takes one argument and tells whether it evaluated. With `x` undefined, try(x, 5) gives 5 and
// can(x) gives false, and neither reports the undefined name.
cty::Value Evaluator::TryOrCan(const FunctionCallExpr& e, bool isTry, Diags& diags) {
  const std::string name = isTry ? "try" : "can";
  if (e.expand_final || e.args.empty() || (!isTry && e.args.size() != 1)) {
    AddErr(diags, "Incorrect number of function arguments",
           isTry ? "Function \"try\" expects at least 1 argument(s)." : "Function \"can\" expects 1 argument(s).",
           e.range);
    return cty::DynamicVal();
  }
  for (const Expr* a : e.args) {
    Diags own;
    cty::Value v = Eval(a, own);
    // Running out of the evaluation budget is not the argument's failure.
    if (exhausted_) {
      // The report must be passed on here: `exhausted_` keeps it from being made a second time, so
      // dropping it with the other failures would leave the user with an unexplained unknown
      // value.
      diags.insert(diags.end(), own.begin(), own.end());
      return cty::DynamicVal();
    }
    bool failed = false;
    for (const Diagnostic& d : own) failed = failed || d.severity == Severity::kError;
    if (!isTry) {
      if (failed) return cty::False();
      // A value with an unknown part anywhere inside may still turn out to fail later, so the
      // answer is an unknown bool and not true. For the same reason try gives up the whole value,
      // type included, below.
      return v.IsWhollyKnown() ? cty::True() : cty::UnknownVal(cty::Type::Bool());
    }
    if (failed) continue;
    return v.IsWhollyKnown() ? v : cty::DynamicVal();
  }
  AddErr(diags, "Error in function call", "Call to function \"try\" failed: no expression succeeded.", e.range);
  return cty::DynamicVal();
}

cty::Value Evaluator::Traverse(cty::Value v, const ArenaList<syntax::Traverser>& steps, size_t from,
                               Diags& diags) {
  for (size_t i = from; i < steps.size(); ++i) {
    const syntax::Traverser& s = steps[i];
    // Each step reports into its own list, so that only its own errors end the walk and not those
    // already in `diags`. Stopping at the first failure gives one message: in a.b.c with no `b`,
    // nothing is said about `c`.
    Diags step;
    if (s.kind == syntax::Traverser::kIndex) {
      v = Index(v, LiteralValue(s.key), s.range, step);
    } else {
      v = GetAttr(v, s.name, s.range, step);
    }
    bool failed = HasErrors(step);
    Append(diags, std::move(step));
    if (failed) return cty::DynamicVal();
  }
  return v;
}

cty::Value Evaluator::GetAttr(const cty::Value& obj, std::string_view name, const Span& rng,
                              Diags& diags) {
  // Tested before the type, so a null object or map gets this message whatever the name is, and
  // the lookups below never touch a null value.
  if (obj.IsNull()) {
    AddErr(diags, "Attempt to get attribute from null value",
           "This value is null, so it does not have any attributes.", rng);
    return cty::DynamicVal();
  }
  const cty::Type& ty = obj.type();
  std::string n(name);
  if (ty.IsObject()) {
    // The type alone answers this, so a misspelt attribute is reported even while the object is
    // still unknown. For a map the keys belong to the value, so an unknown map gives an unknown
    // element and no error.
    if (!ty.HasAttribute(n)) {
      AddErr(diags, "Unsupported attribute",
             "This object does not have an attribute named " + base::GoQuote(name) + ".", rng);
      return cty::DynamicVal();
    }
    if (!obj.IsKnown()) return cty::UnknownVal(ty.AttributeTypes().at(n));
    return obj.GetAttr(n);
  }
  if (ty.IsMap()) {
    if (!obj.IsKnown()) return cty::UnknownVal(ty.ElementType());
    auto it = obj.Entries().find(n);
    if (it == obj.Entries().end()) {
      AddErr(diags, "Missing map element",
             "This map does not have an element with the key " + base::GoQuote(name) + ".", rng);
      return cty::DynamicVal();
    }
    return it->second;
  }
  if (ty.IsDynamic()) return cty::DynamicVal();
  AddErr(diags, "Unsupported attribute", "This value does not have any attributes.", rng);
  return cty::DynamicVal();
}

// Selects one element. Nulls are refused first; then, if the type of either side is not known,
// nothing more can be checked and the result is unknown. Sequences want a number and maps a
// string, and a key of another type is accepted when it converts. Objects are looked up by the
// key's string form, and sets and other types cannot be indexed.
cty::Value Evaluator::Index(const cty::Value& coll, const cty::Value& key_in, const Span& rng,
                            Diags& diags) {
  const char* kInvalid = "Invalid index";
  const std::string kPrefix = "The given key does not identify an element in this collection value";
  if (coll.IsNull()) {
    AddErr(diags, "Attempt to index null value",
           "This value is null, so it does not have any indices.", rng);
    return cty::DynamicVal();
  }
  if (key_in.IsNull()) {
    AddErr(diags, kInvalid, "Can't use a null value as an indexing key.", rng);
    return cty::DynamicVal();
  }
  const cty::Type& ty = coll.type();
  if (key_in.type().IsDynamic() || ty.IsDynamic()) return cty::DynamicVal();

  if (ty.IsList() || ty.IsTuple() || ty.IsMap()) {
    cty::Type want = ty.IsMap() ? cty::Type::String() : cty::Type::Number();
    base::Result<cty::Value> conv = cty::Convert(key_in, want);
    if (!conv.ok()) {
      AddErr(diags, kInvalid, kPrefix + ": " + conv.error().Text() + ".", rng);
      return cty::DynamicVal();
    }
    const cty::Value& key = *conv;
    if (!coll.IsKnown() || !key.IsKnown()) {
      // The elements of a tuple can each have a different type, so without the index not even the
      // type of the result is known. Lists and maps have one element type, which the unknown
      // result keeps for later checks.
      if (ty.IsTuple()) return cty::DynamicVal();
      return cty::UnknownVal(ty.ElementType());
    }
    if (ty.IsMap()) {
      auto it = coll.Entries().find(key.AsString());
      if (it != coll.Entries().end()) return it->second;
      AddErr(diags, kInvalid, kPrefix + ".", rng);
      return cty::DynamicVal();
    }
    // The index is used only when it is whole, non-negative and below the length; the tests after
    // it merely choose the message. The sign is tested first, so -0.5 is reported as negative. 1.5
    // gets the plain message, 0 on an empty list the one about no elements, and 3 on a list of
    // three the one about the length.
    std::optional<size_t> idx = WholeIndex(key);
    size_t len = coll.Elements().size();
    if (idx && *idx < len) return coll.Elements()[*idx];
    if (key.AsBigFloat().Sign() < 0) {
      AddErr(diags, kInvalid, kPrefix + ": a negative number is not a valid index for a sequence.",
             rng);
    } else if (!key.AsBigFloat().IsInt()) {
      AddErr(diags, kInvalid, kPrefix + ".", rng);
    } else if (len == 0) {
      AddErr(diags, kInvalid, kPrefix + ": the collection has no elements.", rng);
    } else {
      AddErr(
          diags, kInvalid,
          kPrefix + ": the given index is greater than or equal to the length of the collection.",
          rng);
    }
    return cty::DynamicVal();
  }
  if (ty.IsObject()) {
    // Remembered before the conversion to string, which hides what the user wrote. If the
    // attribute is missing, a numeric key gets the extra hint that objects are not looked up by
    // number; obj[0] still succeeds when there is an attribute named "0".
    bool was_number = key_in.type().kind() == cty::TypeKind::kNumber;
    base::Result<cty::Value> conv = cty::Convert(key_in, cty::Type::String());
    if (!conv.ok()) {
      AddErr(diags, kInvalid, kPrefix + ": " + conv.error().Text() + ".", rng);
      return cty::DynamicVal();
    }
    if (!coll.IsKnown() || !conv->IsKnown()) return cty::DynamicVal();
    const std::string& name = conv->AsString();
    if (!ty.HasAttribute(name)) {
      std::string suggestion =
          was_number
              ? " An object only supports looking up attributes by name, not by numeric index."
              : "";
      AddErr(diags, kInvalid, kPrefix + "." + suggestion, rng);
      return cty::DynamicVal();
    }
    return coll.GetAttr(name);
  }
  if (ty.IsSet()) {
    AddErr(diags, kInvalid,
           "Elements of a set are identified only by their value and don't have any "
           "separate index or key to select with, so it's only possible to perform "
           "operations across all elements of the set.",
           rng);
    return cty::DynamicVal();
  }
  AddErr(diags, kInvalid, "This value does not have any indices.", rng);
  return cty::DynamicVal();
}

// Both results are evaluated before the condition, because the type of the whole depends on both:
// even when the condition is unknown or invalid, the returned unknown value can carry that type.
// Their diagnostics are held back, and those of the result that is not picked are dropped.
cty::Value Evaluator::Conditional(const ConditionalExpr& e, Diags& diags) {
  Diags true_diags, false_diags;
  cty::Value t = Eval(e.true_result, true_diags);
  cty::Value f = Eval(e.false_result, false_diags);
  cty::Type result_type = cty::Type::Dynamic();
  bool conv_true = false, conv_false = false;
  // An untyped null takes the type of the other side and is the only side that needs converting: c
  // ? null : "x" has type string, and its null becomes a null string. If either type is still
  // unknown, the result type stays dynamic and nothing is converted. Otherwise both sides move to
  // the unified type, which is nil if there is none.
  if (cty::RawEquals(t, cty::NullVal(cty::Type::Dynamic()))) {
    result_type = f.type();
    conv_true = true;
  } else if (cty::RawEquals(f, cty::NullVal(cty::Type::Dynamic()))) {
    result_type = t.type();
    conv_false = true;
  } else if (t.type().IsDynamic() || f.type().IsDynamic()) {
    // The result type is not known yet.
  } else {
    result_type = cty::Unify({t.type(), f.type()});
    conv_true = conv_false = true;
  }
  // Must come before `result_type` is used to build unknown values below. It returns before the
  // condition is evaluated, so problems in the condition are not reported alongside this one.
  if (result_type.IsNil()) {
    Span subject = SpanBetween(e.true_result->range, e.false_result->range);
    AddErr(diags, "Inconsistent conditional result types",
           "The true and false result expressions must have consistent types. The "
           "given expressions are " +
               t.type().FriendlyName() + " and " + f.type().FriendlyName() + ", respectively.",
           subject, &e.range);
    return cty::DynamicVal();
  }
  Diags cond_diags;
  cty::Value cond = Eval(e.condition, cond_diags);
  Append(diags, std::move(cond_diags));
  if (cond.IsNull()) {
    AddErr(diags, "Null condition",
           "The condition value is null. Conditions must either be true or false.",
           e.condition->range, &e.range);
    return cty::UnknownVal(result_type);
  }
  // This is also the way out when the condition failed to evaluate: it is then unknown, its
  // diagnostics have been passed on, and no further one is added.
  if (!cond.IsKnown()) return cty::UnknownVal(result_type);
  base::Result<cty::Value> b = cty::Convert(cond, cty::Type::Bool());
  if (!b.ok()) {
    AddErr(diags, "Incorrect condition type", "The condition expression must be of type bool.",
           e.condition->range, &e.range);
    return cty::UnknownVal(result_type);
  }
  bool pick_true = b->AsBool();
  cty::Value result = pick_true ? t : f;
  // The other side's problems do not matter because its value is not used, so an expression can
  // guard a lookup that would fail by testing for it in the condition.
  Append(diags, pick_true ? std::move(true_diags) : std::move(false_diags));
  if ((pick_true && conv_true) || (!pick_true && conv_false)) {
    base::Result<cty::Value> c = cty::Convert(result, result_type);
    if (!c.ok()) {
      const Expr* which = pick_true ? e.true_result : e.false_result;
      AddErr(diags, "Inconsistent conditional result types",
             std::string("The ") + (pick_true ? "true" : "false") +
                 " result value has the wrong type: " + c.error().Text() + ".",
             which->range, &e.range);
      return cty::UnknownVal(result_type);
    }
    result = *c;
  }
  return result;
}

struct OpInfo {
  cty::Type param;
  cty::Type result;
};

// The type both operands are converted to and the type of the result, which is also the type of
// the unknown value returned on failure. Equality takes operands of any type, so Dynamic leaves
// them unconverted. The default covers the arithmetic operations, including negation.
OpInfo InfoOf(Operation op) {
  switch (op) {
    case Operation::kOr:
    case Operation::kAnd:
    case Operation::kNot:
      return {cty::Type::Bool(), cty::Type::Bool()};
    case Operation::kEqual:
    case Operation::kNotEqual:
      return {cty::Type::Dynamic(), cty::Type::Bool()};
    case Operation::kGreaterThan:
    case Operation::kGreaterThanOrEqual:
    case Operation::kLessThan:
    case Operation::kLessThanOrEqual:
      return {cty::Type::Number(), cty::Type::Bool()};
    default:
      return {cty::Type::Number(), cty::Type::Number()};
  }
}

// Expects operands already converted to InfoOf's parameter type. For the two unary operations `b`
// is ignored, and UnaryOp passes a nil value there.
base::Result<cty::Value> Apply(Operation op, const cty::Value& a, const cty::Value& b) {
  switch (op) {
    case Operation::kOr:
      return cty::Or(a, b);
    case Operation::kAnd:
      return cty::And(a, b);
    case Operation::kEqual:
      return cty::Equal(a, b);
    case Operation::kNotEqual:
      return cty::NotEqual(a, b);
    case Operation::kGreaterThan:
      return cty::GreaterThan(a, b);
    case Operation::kGreaterThanOrEqual:
      return cty::GreaterThanOrEqualTo(a, b);
    case Operation::kLessThan:
      return cty::LessThan(a, b);
    case Operation::kLessThanOrEqual:
      return cty::LessThanOrEqualTo(a, b);
    case Operation::kAdd:
      return cty::Add(a, b);
    case Operation::kSubtract:
      return cty::Subtract(a, b);
    case Operation::kMultiply:
      return cty::Multiply(a, b);
    case Operation::kDivide:
      return cty::Divide(a, b);
    case Operation::kModulo:
      return cty::Modulo(a, b);
    case Operation::kNegate:
      return cty::Negate(a);
    case Operation::kNot:
      return cty::Not(a);
  }
  return cty::DynamicVal();
}

cty::Value Evaluator::BinaryOp(const BinaryOpExpr& e, Diags& diags) {
  OpInfo info = InfoOf(e.op);
  // Marks where this operation's diagnostics begin, so that errors from earlier siblings in the
  // same list do not make it fail.
  const size_t mark = diags.size();
  cty::Value lhs = Eval(e.lhs, diags);
  // There is no short cut for && and ||: the right side is evaluated whatever the left side gives,
  // and an error in it makes the whole operation fail.
  cty::Value rhs = Eval(e.rhs, diags);
  base::Result<cty::Value> l = cty::Convert(lhs, info.param);
  if (!l.ok()) {
    AddErrText(diags, "Invalid operand", "Unsuitable value for left operand: ", l.error(),
               e.lhs->range, &e.range);
  }
  base::Result<cty::Value> r = cty::Convert(rhs, info.param);
  if (!r.ok()) {
    AddErrText(diags, "Invalid operand", "Unsuitable value for right operand: ", r.error(),
               e.rhs->range, &e.range);
  }
  // Checked after both conversions, so one pass can report both operands. It also guards the use
  // of *l and *r below: a conversion that failed has added an error, so neither is read without a
  // value.
  for (size_t i = mark; i < diags.size(); ++i) {
    if (diags[i].severity == Severity::kError) return cty::UnknownVal(info.result);
  }
  base::Result<cty::Value> out = Apply(e.op, *l, *r);
  if (!out.ok()) {
    AddErrText(diags, "Operation failed", "Error during operation: ", out.error(), e.range);
    return cty::UnknownVal(info.result);
  }
  return *out;
}

cty::Value Evaluator::UnaryOp(const UnaryOpExpr& e, Diags& diags) {
  OpInfo info = InfoOf(e.op);
  Diags local;
  cty::Value v = Eval(e.val, local);
  base::Result<cty::Value> c = cty::Convert(v, info.param);
  if (!c.ok()) {
    AddErrText(local, "Invalid operand", "Unsuitable value for unary operand: ", c.error(),
               e.val->range, &e.range);
  }
  bool failed = HasErrors(local);
  Append(diags, std::move(local));
  if (failed) return cty::UnknownVal(info.result);
  base::Result<cty::Value> out = Apply(e.op, *c, cty::Value());
  if (!out.ok()) {
    AddErrText(diags, "Operation failed", "Error during operation: ", out.error(), e.range);
    return cty::UnknownVal(info.result);
  }
  return *out;
}

// In { foo = 1 } the key is the name "foo" and not the variable foo. With `force_non_literal` set,
// the wrapped expression is evaluated like any other. A dotted key such as a.b could mean a
// reference or a name, so it is refused instead of guessed. An empty literal name means that the
// key is some other expression.
cty::Value Evaluator::ObjectConsKey(const ObjectConsKeyExpr& e, Diags& diags) {
  if (!e.force_non_literal) {
    if (e.wrapped->kind == ExprKind::kScopeTraversal &&
        As<ScopeTraversalExpr>(*e.wrapped).traversal.size() > 1) {
      AddErr(diags, "Ambiguous attribute key",
             "If this expression is intended to be a reference, wrap it in "
             "parentheses. If it's instead intended as a literal name containing "
             "periods, wrap it in quotes to create a string literal.",
             e.range);
      return cty::DynamicVal();
    }
    std::string_view name = ObjectKeyLiteralName(e);
    if (!name.empty()) return cty::StringVal(name);
  }
  return Eval(e.wrapped, diags);
}

cty::Value Evaluator::ObjectCons(const ObjectConsExpr& e, Diags& diags) {
  std::map<std::string, cty::Value> vals;
  // One key that is unknown or invalid makes the whole object unknown, because the set of
  // attributes is part of an object's type. The loop still goes on, so that the remaining items
  // are checked and reported.
  bool known = true;
  for (const ObjectConsItem& item : e.items) {
    Diags key_diags;
    cty::Value key = Eval(item.key, key_diags);
    bool key_failed = HasErrors(key_diags);
    Append(diags, std::move(key_diags));
    // Evaluated before the key's failure is acted on, so that problems in the value are reported
    // as well.
    cty::Value val = Eval(item.value, diags);
    if (key_failed) {
      known = false;
      continue;
    }
    if (key.IsNull()) {
      AddErr(diags, "Null value as key", "Can't use a null value as a key.", item.value->range);
      known = false;
      continue;
    }
    base::Result<cty::Value> k = cty::Convert(key, cty::Type::String());
    if (!k.ok()) {
      AddErrText(diags, "Incorrect key type", "Can't use this value as a key: ", k.error(),
                 item.key->range);
      known = false;
      continue;
    }
    if (!k->IsKnown()) {
      known = false;
      continue;
    }
    // A key that occurs again replaces the earlier value without a diagnostic: { a = 1, a = 2 }
    // gives a = 2. For-expressions treat duplicates differently and report them.
    vals[k->AsString()] = val;
  }
  if (!known) return cty::DynamicVal();
  return cty::ObjectVal(std::move(vals));
}

// Joins the string forms of the parts. A part that is null or does not convert is reported and
// skipped, and an unknown part makes the result an unknown string, but both let the loop go on so
// that later parts are checked too. Running out of budget ends it at once.
cty::Value Evaluator::Template(const TemplateExpr& e, Diags& diags) {
  std::string buf;
  bool known = true;
  for (const Expr* part : e.parts) {
    cty::Value v = Eval(part, diags);
    if (v.IsNull()) {
      AddErr(diags, "Invalid template interpolation value",
             "The expression result is null. Cannot include a null value in a string "
             "template.",
             part->range, &e.range);
      continue;
    }
    if (!v.IsKnown()) {
      known = false;
      continue;
    }
    base::Result<cty::Value> s = cty::Convert(v, cty::Type::String());
    if (!s.ok()) {
      AddErrText(diags, "Invalid template interpolation value",
                 "Cannot include the given value in a string template: ", s.error(), part->range,
                 &e.range);
      continue;
    }
    if (!s->IsKnown()) {
      known = false;
      continue;
    }
    // A literal part has paid for its bytes already.
    if (part->kind != ExprKind::kLiteralValue &&
        !Charge(static_cast<int64_t>(s->AsString().size()) / kBytesPerStep, part->range, diags)) {
      return cty::UnknownVal(cty::Type::String());
    }
    buf += s->AsString();
  }
  if (!known) return cty::UnknownVal(cty::Type::String());
  return cty::StringVal(buf);
}

cty::Value Evaluator::TemplateJoin(const TemplateJoinExpr& e, Diags& diags) {
  cty::Value tuple = Eval(e.tuple, diags);
  // The tuple comes from evaluating another expression, and an evaluation that failed there has
  // already been reported, so anything that is not a known tuple gives an unknown string without a
  // new diagnostic. The test also protects the call to Elements() below.
  if (tuple.type().IsDynamic() || !tuple.IsKnown() || tuple.IsNull() || !tuple.type().IsTuple()) {
    return cty::UnknownVal(cty::Type::String());
  }
  std::string buf;
  for (const cty::Value& v : tuple.Elements()) {
    if (v.IsNull()) {
      AddErr(diags, "Invalid template interpolation value",
             "An iteration result is null. Cannot include a null value in a string "
             "template.",
             e.range);
      continue;
    }
    if (v.type().IsDynamic()) return cty::UnknownVal(cty::Type::String());
    base::Result<cty::Value> s = cty::Convert(v, cty::Type::String());
    if (!s.ok()) {
      AddErr(diags, "Invalid template interpolation value",
             "Cannot include one of the interpolation results into the string "
             "template: " +
                 s.error().Text() + ".",
             e.range);
      continue;
    }
    // Must precede the AsString calls below, which need a known value. Unlike Template, this ends
    // at the first unknown element, because the elements have been evaluated already and have no
    // diagnostics left to collect.
    if (!v.IsKnown()) return cty::UnknownVal(cty::Type::String());
    if (!Charge(static_cast<int64_t>(s->AsString().size()) / kBytesPerStep, e.range, diags)) {
      return cty::UnknownVal(cty::Type::String());
    }
    buf += s->AsString();
  }
  return cty::StringVal(buf);
}

cty::Value Evaluator::Splat(const SplatExpr& e, Diags& diags) {
  Diags src_diags;
  cty::Value src = Eval(e.source, src_diags);
  bool src_failed = HasErrors(src_diags);
  Append(diags, std::move(src_diags));
  if (src_failed) return cty::DynamicVal();

  cty::Type ty = src.type();
  // A value that is not a sequence is treated as a sequence of none or one: a null gives an empty
  // tuple, and 5[*] works on the tuple [5]. A null list, tuple or set is an error instead.
  bool upgrade = !(ty.IsTuple() || ty.IsList() || ty.IsSet());
  if (src.IsNull()) {
    if (upgrade) return cty::EmptyTupleVal();
    Span ctx = SpanBetween(e.source->range, e.marker_range);
    AddErr(diags, "Splat of null value",
           "Splat expressions (with the * symbol) cannot be applied to null "
           "sequences.",
           e.source->range, &ctx);
    return cty::DynamicVal();
  }
  if (upgrade) {
    src = cty::TupleVal({src});
    ty = src.type();
  }
  // Evaluates the part after the marker with the item symbol bound to `item`. The previous binding
  // is put back afterwards, so that a nested evaluation of the same node does not destroy the one
  // around it.
  auto each_with = [&](const cty::Value& item, Diags& d) {
    auto saved = anon_.find(e.item);
    std::optional<cty::Value> prev;
    if (saved != anon_.end()) prev = saved->second;
    anon_[e.item] = item;
    cty::Value v = Eval(e.each, d);
    if (prev) {
      anon_[e.item] = *prev;
    } else {
      anon_.erase(e.item);
    }
    return v;
  };
  // Finds the type of the result without real elements, by evaluating `each` on unknown values of
  // the element types. Lists and sets need one such evaluation and give a list; tuples need one
  // per position and give a tuple. These evaluations are paid from the budget like any others.
  auto result_type = [&](Diags& d) {
    if (ty.IsList() || ty.IsSet()) {
      return cty::Type::List(each_with(cty::UnknownVal(ty.ElementType()), d).type());
    }
    std::vector<cty::Type> tys;
    for (const cty::Type& et : ty.TupleElementTypes()) {
      tys.push_back(each_with(cty::UnknownVal(et), d).type());
    }
    return cty::Type::Tuple(std::move(tys));
  };
  if (!src.IsKnown()) {
    cty::Type rt = result_type(diags);
    return cty::UnknownVal(rt);
  }
  std::vector<cty::Value> vals;
  bool known = true;
  for (const cty::Value& item : src.Elements()) {
    Diags item_diags;
    vals.push_back(each_with(item, item_diags));
    if (HasErrors(item_diags)) known = false;
    Append(diags, std::move(item_diags));
  }
  if (!known) {
    // The real elements have reported their errors already. This second pass serves only to find
    // the type, so whatever it reports is thrown away.
    Diags ignored;
    return cty::UnknownVal(result_type(ignored));
  }
  if (ty.IsList() || ty.IsSet()) {
    // An empty list still needs an element type, and there is no element to take it from. For a
    // list of objects, list[*].name gives an empty list whose element type is that of `name`.
    if (vals.empty()) return cty::ListValEmpty(result_type(diags).ElementType());
    return cty::ListVal(std::move(vals));
  }
  return cty::TupleVal(std::move(vals));
}

cty::Value Evaluator::For(const ForExpr& e, Diags& diags) {
  cty::Value coll = Eval(e.coll_expr, diags);
  if (coll.IsNull()) {
    AddErr(diags, "Iteration over null value",
           "A null value cannot be used as the collection in a 'for' expression.",
           e.coll_expr->range, &e.range);
    return cty::DynamicVal();
  }
  const cty::Type& ty = coll.type();
  if (ty.IsDynamic()) return cty::DynamicVal();
  if (!(ty.IsCollection() || ty.IsTuple() || ty.IsObject())) {
    AddErr(diags, "Iteration over non-iterable value",
           "A value of type " + ty.FriendlyName() +
               " cannot be used as the collection in a 'for' expression.",
           e.coll_expr->range, &e.range);
    return cty::DynamicVal();
  }
  // Pops the scope when the enclosing block ends. The loops below leave an iteration by continue
  // and the trial of the condition returns early, and the scope must be gone in each case. A guard
  // is therefore declared directly after each push_scope.
  struct ScopeGuard {
    Evaluator* ev;
    ~ScopeGuard() { ev->scopes_.pop_back(); }
  };
  // Binds the variables for one element. The key variable may be absent, in which case its name is
  // empty. The value is set second, so it wins if both variables have the same name.
  auto push_scope = [&](const cty::Value& k, const cty::Value& v) {
    std::map<std::string, cty::Value, std::less<>> vars;
    if (!e.key_var.empty()) vars[std::string(e.key_var)] = k;
    vars[std::string(e.val_var)] = v;
    scopes_.push_back(std::move(vars));
  };

  if (e.cond_expr) {
    // Tries the condition once with unknown variables before any element is looked at. A condition
    // that is wrong whatever the element, such as one that names an undeclared variable, is so
    // reported once and not per element, and also when the collection is empty or unknown.
    push_scope(cty::DynamicVal(), cty::DynamicVal());
    ScopeGuard g{this};
    Diags cond_diags;
    cty::Value result = Eval(e.cond_expr, cond_diags);
    bool cond_failed = HasErrors(cond_diags);
    Append(diags, std::move(cond_diags));
    if (result.IsNull()) {
      AddErr(diags, "Condition is null", "The value of the 'if' clause must not be null.",
             e.cond_expr->range, &e.range);
      return cty::DynamicVal();
    }
    base::Result<cty::Value> b = cty::Convert(result, cty::Type::Bool());
    if (!b.ok()) {
      AddErrText(diags, "Invalid 'for' condition", "The 'if' clause value is invalid: ", b.error(),
                 e.cond_expr->range, &e.range);
      return cty::DynamicVal();
    }
    if (cond_failed) return cty::DynamicVal();
  }
  if (!coll.IsKnown()) return cty::DynamicVal();

  // The elements with their keys: index numbers for sequences, names for
  // maps and objects, the element itself for sets.
  std::vector<std::pair<cty::Value, cty::Value>> elems;
  if (ty.IsMap() || ty.IsObject()) {
    for (const auto& [k, v] : coll.Entries()) elems.emplace_back(cty::StringVal(k), v);
  } else {
    const std::vector<cty::Value>& vs = coll.Elements();
    for (size_t i = 0; i < vs.size(); ++i) {
      // Iterating over ["a", "b"] gives the pairs (0, "a") and (1, "b"); a set has no positions,
      // so its elements serve as their own keys.
      elems.emplace_back(ty.IsSet() ? vs[i] : cty::NumberIntVal(static_cast<int64_t>(i)), vs[i]);
    }
  }

  // Cleared when an element cannot be decided, which makes the whole result unknown. The messages
  // about null or invalid conditions and keys are given only while it is still true, so a mistake
  // that repeats over a thousand elements is reported once.
  bool known = true;
  // Evaluates the condition for one element: true to include it.
  auto include = [&](bool tuple_mode) -> bool {
    if (!e.cond_expr) return true;
    Diags d;
    cty::Value raw = Eval(e.cond_expr, d);
    Append(diags, std::move(d));
    if (raw.IsNull()) {
      if (known) {
        AddErr(diags, "Invalid 'for' condition", "The value of the 'if' clause must not be null.",
               e.cond_expr->range, &e.range);
      }
      known = false;
      return false;
    }
    // When a tuple is being built, an unknown condition is settled before the conversion. For
    // objects the conversion comes first, so an unknown value of a type that cannot become a bool
    // is reported. Either way the number of items or the set of keys is then undecided.
    if (tuple_mode && !raw.IsKnown()) {
      known = false;
      return false;
    }
    base::Result<cty::Value> b = cty::Convert(raw, cty::Type::Bool());
    if (!b.ok()) {
      if (known) {
        AddErrText(diags, "Invalid 'for' condition",
                   "The 'if' clause value is invalid: ", b.error(), e.cond_expr->range, &e.range);
      }
      known = false;
      return false;
    }
    if (!b->IsKnown()) {
      known = false;
      return false;
    }
    return b->AsBool();
  };

  if (e.key_expr) {
    std::map<std::string, cty::Value> vals;
    // Filled only with grouping, and then `vals` stays empty until the loop is over. The items of
    // a group keep the order of iteration: the elements "a", "b", "a" with s => s... give a =
    // ["a", "a"] and b = ["b"].
    std::map<std::string, std::vector<cty::Value>> groups;
    for (const auto& [k, v] : elems) {
      push_scope(k, v);
      ScopeGuard g{this};
      if (!include(false)) continue;
      cty::Value key_raw = Eval(e.key_expr, diags);
      if (key_raw.IsNull()) {
        if (known) {
          AddErr(diags, "Invalid object key",
                 "Key expression in 'for' expression must not produce a null value.",
                 e.key_expr->range, &e.range);
        }
        known = false;
        continue;
      }
      // Must come before AsString is used on the converted key. If the key failed to evaluate, its
      // diagnostics are in the list already and none is added here.
      if (!key_raw.IsKnown()) {
        known = false;
        continue;
      }
      base::Result<cty::Value> key = cty::Convert(key_raw, cty::Type::String());
      if (!key.ok()) {
        if (known) {
          AddErrText(diags, "Invalid object key",
                     "The key expression produced an invalid result: ", key.error(),
                     e.key_expr->range, &e.range);
        }
        known = false;
        continue;
      }
      cty::Value val = Eval(e.val_expr, diags);
      const std::string& ks = key->AsString();
      if (e.group) {
        groups[ks].push_back(val);
      } else if (vals.count(ks)) {
        // The first value for the key is kept and `known` is left alone, so the object is still
        // built and further duplicates are reported as well.
        AddErr(diags, "Duplicate object key",
               "Two different items produced the key " + base::GoQuote(ks) +
                   " in this 'for' expression. If duplicates are expected, use the "
                   "ellipsis (...) after the value expression to enable grouping by "
                   "key.",
               e.key_expr->range, &e.range);
      } else {
        vals[ks] = val;
      }
    }
    if (!known) return cty::DynamicVal();
    if (e.group) {
      for (auto& [k, g] : groups) vals[k] = cty::TupleVal(std::move(g));
    }
    return cty::ObjectVal(std::move(vals));
  }

  std::vector<cty::Value> vals;
  for (const auto& [k, v] : elems) {
    push_scope(k, v);
    ScopeGuard g{this};
    if (!include(true)) continue;
    // A value that fails to evaluate is kept as an unknown element. The length of the tuple
    // depends on the condition alone, so `known` is not touched.
    vals.push_back(Eval(e.val_expr, diags));
  }
  if (!known) return cty::DynamicVal();
  return cty::TupleVal(std::move(vals));
}

// ------------------------------------------------------------------ JSON --

cty::Value EvalJSON(const SourceFile& f, const json::Node* n, Diags& diags,
                    const EvalContext* ctx = nullptr) {
  switch (n->kind) {
    case json::NodeKind::kString: {
      std::string_view text = json::As<json::StringNode>(*n).value;
      // Without a context strings are plain text, even if they contain template markers. With one,
      // the search for the two openings spares ordinary strings the template parser; it may let
      // through a string in which the marker is escaped, which the parser then sorts out.
      if (!ctx || (text.find("${") == std::string_view::npos &&
                   text.find("%{") == std::string_view::npos)) {
        return cty::StringVal(text);
      }
      // A template, placed just after the opening quote.
      Pos start = f.ToPos(n->range.Start);
      // The node's range begins at the quote. One column and one byte further on is the first
      // character of the text, so diagnostics inside the template point into the string: a quote
      // at column 10 gives a template that starts at column 11.
      start.Column += 1;
      start.Byte += 1;
      ParsedExpression t = ParseTemplate(text, f.filename, start);
      for (const Diagnostic& d : t.diags) diags.push_back(d);
      if (t.diags.HasErrors()) return cty::DynamicVal();
      Diagnostics inner;
      cty::Value v = t.expr.Evaluate(*ctx, inner);
      for (const Diagnostic& d : inner) diags.push_back(d);
      return v;
    }
    case json::NodeKind::kNumber: {
      base::Result<cty::Value> v = cty::ParseNumberVal(json::As<json::NumberNode>(*n).text);
      // Text that does not parse as a number becomes an unknown number, without a diagnostic from
      // here.
      return v.ok() ? *v : cty::UnknownVal(cty::Type::Number());
    }
    case json::NodeKind::kBool:
      return cty::BoolVal(json::As<json::BoolNode>(*n).value);
    case json::NodeKind::kNull:
      return cty::NullVal(cty::Type::Dynamic());
    case json::NodeKind::kArray: {
      std::vector<cty::Value> vals;
      for (const json::Node* v : json::As<json::ArrayNode>(*n).values) {
        vals.push_back(EvalJSON(f, v, diags, ctx));
      }
      return cty::TupleVal(std::move(vals));
    }
    case json::NodeKind::kObject: {
      std::map<std::string, cty::Value> attrs;
      std::map<std::string, Span> ranges;
      for (const json::ObjectAttr& a : json::As<json::ObjectNode>(*n).attrs) {
        cty::Value val = EvalJSON(f, a.value, diags, ctx);
        // Passed through StringVal so that duplicates are found by the text a string value would
        // hold, which is also the form of the attribute names in the result.
        std::string name = cty::StringVal(a.name).AsString();
        auto it = ranges.find(name);
        if (it != ranges.end()) {
          diags.push_back(Diagnostic{Severity::kError, "Duplicate object attribute",
                                     "An attribute named " + base::GoQuote(name) +
                                         " was already defined at " +
                                         f.ToRange(it->second).String() + ".",
                                     f.ToRange(a.name_range), std::nullopt});
          // The first definition is kept, unlike in native object expressions, where the last one
          // wins. The duplicate's value has been evaluated by now, so its own problems are
          // reported as well.
          continue;
        }
        attrs[name] = val;
        ranges[name] = a.name_range;
      }
      return cty::ObjectVal(std::move(attrs));
    }
    case json::NodeKind::kInvalid:
      return cty::DynamicVal();
  }
  return cty::DynamicVal();
}

}  // namespace

// Exactly one source supplies the value: native syntax, JSON, a fixed value that needs no
// evaluation, or nothing at all, which counts as an untyped null. New diagnostics are added after
// those already in `diags`, so a caller that reuses a list must not take an older error for one
// from this call.
cty::Value Expression::Evaluate(const EvalContext& ctx, Diagnostics& diags) const {
  Diags out;
  cty::Value v;
  if (native_) {
    Evaluator ev(*file_, &ctx);
    v = ev.Eval(native_, out);
  } else if (json_) {
    v = EvalJSON(*file_, json_, out, &ctx);
  } else if (static_) {
    v = static_->value;
  } else {
    v = cty::NullVal(cty::Type::Dynamic());
  }
  for (Diagnostic& d : out) diags.Append(std::move(d));
  return v;
}

// The form without a context: outside for-expressions a variable reference is an error, function
// calls are errors, try and can included, and JSON strings are taken literally instead of as
// templates.
cty::Value Expression::Evaluate(Diagnostics& diags) const {
  Diags out;
  cty::Value v;
  if (native_) {
    Evaluator ev(*file_);
    v = ev.Eval(native_, out);
  } else if (json_) {
    v = EvalJSON(*file_, json_, out);
  } else if (static_) {
    v = static_->value;
  } else {
    v = cty::NullVal(cty::Type::Dynamic());
  }
  for (Diagnostic& d : out) diags.Append(std::move(d));
  return v;
}

}  // namespace hcl
