/*
 * Evaluates parsed expressions against a context of variables and function callbacks and compares
 * values or diagnostics. Most tests start from one small shared context; each parses a source,
 * evaluates it with an empty diagnostics list and then inspects both results. The later tests
 * change the context: one switches the special handling of `try` and `can` on and off, another
 * counts callback calls to show that large data exhausts the evaluation budget. Parse errors are
 * ruled out before the evaluation result is judged in nearly all of them, so a failure points at
 * evaluation.
 */
#include <gtest/gtest.h>

#include <optional>

#include "hcl/hcl.h"

namespace {

// Builds the context with the object `var` and two functions, `upper` and `join`. It is returned
// by value, so a test can change its copy without affecting the others.
hcl::EvalContext Context() {
  hcl::EvalContext ctx;
  ctx.Variables["var"] = cty::ObjectVal({{"name", cty::StringVal("web")}, {"n", cty::NumberIntVal(3)},
                                         {"list", cty::TupleVal({cty::StringVal("a"), cty::StringVal("b")})}});
  // The evaluator learns here which names exist; a name refused here, such as `nosuch`, is
  // reported as an unknown function.
  ctx.HasFunction = [](std::string_view name) { return name == "upper" || name == "join"; };
  ctx.CallFunction = [](std::string_view name, const std::vector<cty::Value>& args) -> base::Result<cty::Value> {
    if (name == "upper") {
      std::string s = args.at(0).AsString();
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF.
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return cty::StringVal(s);
    }
    // Reached for `join`, the other name accepted above. The error text returned here reappears at
    // the end of the "Error in function call" detail.
    if (args.size() < 2) return base::Error::New("not enough arguments");
    std::string out;
    // The separator goes before each part but the first: for "-", "a", "b" the passes add "a" and
    // then "-b".
    for (size_t i = 1; i < args.size(); ++i) out += (i > 1 ? args[0].AsString() : "") + args[i].AsString();
    return cty::StringVal(out);
  };
  return ctx;
}

TEST(EvalContextTest, VariablesFunctionsAndExpansion) {
  struct Case {
    const char* src;
    cty::Value want;
  } cases[] = {
      {"\"${var.name}-${var.n + 1}\"", cty::StringVal("web-4")},
      {"upper(var.name)", cty::StringVal("WEB")},
      {"join(\"-\", var.list...)", cty::StringVal("a-b")},
      {"[for s in var.list : upper(s)]", cty::TupleVal({cty::StringVal("A"), cty::StringVal("B")})},
  };
  hcl::EvalContext ctx = Context();
  for (const auto& c : cases) {
    auto p = hcl::ParseExpression(c.src, "main.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(p.diags.HasErrors()) << c.src << ": " << p.diags.Error();
    hcl::Diagnostics diags;
    cty::Value v = p.expr.Evaluate(ctx, diags);
    EXPECT_FALSE(diags.HasErrors()) << c.src << ": " << diags.Error();
    EXPECT_TRUE(cty::RawEquals(v, c.want)) << c.src << ": " << v.GoString();
  }
}

// Each source parses and fails only when evaluated. The first diagnostic must carry the exact
// summary and detail.
TEST(EvalContextTest, Failures) {
  struct Case {
    const char* src;
    const char* summary;
    const char* detail;
  } cases[] = {
      {"local.x", "Unknown variable", "There is no variable named \"local\"."},
      {"nosuch(1)", "Call to unknown function", "There is no function named \"nosuch\"."},
      {"join(\"-\")", "Error in function call", "Call to function \"join\" failed: not enough arguments."},
      {"join(\"-\", var.name...)", "Invalid expanding argument value",
       "The expanding argument (indicated by ...) must be of a tuple, list, or set type."},
  };
  hcl::EvalContext ctx = Context();
  for (const auto& c : cases) {
    auto p = hcl::ParseExpression(c.src, "main.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(p.diags.HasErrors()) << c.src;
    hcl::Diagnostics diags;
    p.expr.Evaluate(ctx, diags);
    // A fatal check, because the next lines read diags[0], which does not exist in an empty list.
    ASSERT_TRUE(diags.HasErrors()) << c.src;
    EXPECT_EQ(diags[0].Summary, c.summary) << c.src;
    EXPECT_EQ(diags[0].Detail, c.detail) << c.src;
  }
}

// The same JSON expression is evaluated twice. With a context its strings are templates, so `a`
// becomes "WEB-x"; without one they stay literal text, dollar sign and braces included.
TEST(EvalContextTest, JsonStringsAreTemplatesInAContext) {
  auto p = hcl::ParseJSONExpression("{\"a\": \"${upper(var.name)}-x\", \"b\": [\"plain\"]}", "main.tf.json",
                                    hcl::Pos{1, 1, 0});
  ASSERT_FALSE(p.diags.HasErrors());
  hcl::Diagnostics diags;
  cty::Value v = p.expr.Evaluate(Context(), diags);
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  EXPECT_EQ(v.GetAttr("a").AsString(), "WEB-x");
  hcl::Diagnostics none;
  EXPECT_EQ(p.expr.Evaluate(none).GetAttr("a").AsString(), "${upper(var.name)}-x");
}

}  // namespace

namespace {

// Arguments are tried in order: `try` gives the first that evaluates, and `can` tells whether its
// single argument does. An unknown argument makes the result unknown instead of falling through to
// the next. In the third case both an unknown function and an index past the end are skipped
// before 2 is taken.
TEST(EvalContextTest, TryAndCanEvaluateTheirArgumentsOneAtATime) {
  struct Case {
    const char* src;
    std::optional<cty::Value> want;  // nullopt: an error
  } cases[] = {
      {"try(var.missing, \"d\")", cty::StringVal("d")},
      {"try(var.name, var.missing)", cty::StringVal("web")},
      {"try(nosuch(1), upper(var.list[5]), 2)", cty::NumberIntVal(2)},
      {"try(var.unknown, \"d\")", cty::DynamicVal()},
      {"can(var.missing)", cty::False()},
      {"can(var.n + 1)", cty::True()},
      {"can(var.unknown)", cty::UnknownVal(cty::Type::Bool())},
      {"try(var.missing)", std::nullopt},
      {"can(1, 2)", std::nullopt},
      {"try()", std::nullopt},
  };
  hcl::EvalContext ctx = Context();
  // Replaces the shared `var` with one that also has an unknown attribute and a list of one
  // element.
  ctx.Variables["var"] = cty::ObjectVal({{"name", cty::StringVal("web")}, {"n", cty::NumberIntVal(3)},
                                         {"list", cty::TupleVal({cty::StringVal("a")})}, {"unknown", cty::DynamicVal()}});
  // The context has no function named `try` or `can`, so this switch alone makes the cases work.
  ctx.TryAndCan = true;
  for (const auto& c : cases) {
    auto p = hcl::ParseExpression(c.src, "main.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(p.diags.HasErrors()) << c.src;
    hcl::Diagnostics diags;
    cty::Value v = p.expr.Evaluate(ctx, diags);
    // An error is expected exactly when no value is, so unwanted diagnostics fail a case as well
    // as missing ones.
    EXPECT_EQ(diags.HasErrors(), !c.want.has_value()) << c.src << ": " << diags.Error();
    if (c.want) {
      EXPECT_TRUE(cty::RawEquals(v, *c.want)) << c.src << ": " << v.GoString();
    }
  }
  // Without it, they are functions like any other.
  ctx.TryAndCan = false;
  auto p = hcl::ParseExpression("try(var.missing, 1)", "main.tf", hcl::Pos{1, 1, 0});
  hcl::Diagnostics diags;
  p.expr.Evaluate(ctx, diags);
  ASSERT_TRUE(diags.HasErrors());
  EXPECT_EQ(diags[0].Summary, "Call to unknown function");
}

// Function calls pay for the data they take and give back: a for-expression
// that calls a function on a large value, or keeps large results, runs out
// of work long before its last element (100 MiB kept, 100 MiB read).
TEST(EvalContextTest, FunctionCallsPayForTheirData) {
  // One MiB of text, so that a hundred loop steps would handle about 100 MiB.
  const std::string mib(1 << 20, 'x');
  std::string hundred = "[";
  for (int i = 0; i < 100; ++i) hundred += "1,";
  hundred += "]";
  const std::string cases[] = {
      "[for i in " + hundred + " : big()]",         // large results, all kept
      "[for i in " + hundred + " : len(var.big)]",  // a large argument, read each time
  };
  for (const std::string& src : cases) {
    // Counts the calls that reach the callback, which shows how far the loop got before the budget
    // ended it.
    int calls = 0;
    hcl::EvalContext ctx;
    ctx.Variables["var"] = cty::ObjectVal({{"big", cty::StringVal(mib)}});
    ctx.CallFunction = [&](std::string_view name, const std::vector<cty::Value>& args) -> base::Result<cty::Value> {
      ++calls;
      if (name == "big") return cty::StringVal(mib);
      // `len` returns a small number, so in that case the cost can come only from reading the
      // argument.
      return cty::NumberIntVal(static_cast<int64_t>(args.at(0).AsString().size()));
    };
    auto p = hcl::ParseExpression(src, "main.tf", hcl::Pos{1, 1, 0});
    ASSERT_FALSE(p.diags.HasErrors()) << p.diags.Error();
    hcl::Diagnostics diags;
    p.expr.Evaluate(ctx, diags);
    // Prints the last 15 characters of the source, where the two cases differ; the long list
    // before them is the same.
    ASSERT_TRUE(diags.HasErrors()) << src.substr(src.size() - 15);
    EXPECT_EQ(diags[0].Summary, "Expression too costly");
    EXPECT_LT(calls, 80) << src.substr(src.size() - 15);
  }
  // Calls over ordinary data cost next to nothing.
  hcl::EvalContext ctx = Context();
  // A hundred outer steps over a list of two make 200 calls to `upper`, more than the limit of 80
  // above, yet with tiny strings they stay within the budget.
  auto p = hcl::ParseExpression("[for i in " + hundred + " : [for s in var.list : upper(s)]]", "main.tf",
                                hcl::Pos{1, 1, 0});
  hcl::Diagnostics diags;
  p.expr.Evaluate(ctx, diags);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
}

}  // namespace
