#include "sdk/ostrel/errors.h"

#include <gtest/gtest.h>

#include "hcl/diagnostics.h"

namespace {

TEST(ErrorRecordTest, TextNeverShowsCodeOrLevel) {
  struct Case {
    std::string message;
    base::Error cause;
    std::string want;
  } cases[] = {
      {"Invalid type expression in main.tf:3", base::Error::New("value must be known"),
       "Invalid type expression in main.tf:3; value must be known"},
      {"", base::Error::New("only the cause"), "only the cause"},
      {"only the message", {}, "only the message"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    base::Error e = ostrel::MakeError("E:Code", "Warning", c.message, c.cause);
    EXPECT_EQ(e.Text(), c.want);
    ASSERT_NE(e.As<ostrel::Error>(), nullptr);
  }
  // A structured cause keeps its own text rules.
  base::Error nested = ostrel::MakeError("E:Outer", "Error", "outer",
                                         ostrel::MakeError("E:Inner", "Error", "inner", base::Error::New("root")));
  EXPECT_EQ(nested.Text(), "outer; inner; root");
}

TEST(EnsureNoErrorTest, SortsErrorsByLevel) {
  int runs = 0;
  auto proc = [&]() -> base::Error {
    ++runs;
    return base::Error::New("from continuation");
  };

  // No error: the continuation runs once and its result is returned.
  EXPECT_EQ(ostrel::EnsureNoError(base::Error(), proc).Text(), "from continuation");
  EXPECT_EQ(runs, 1);

  // Warning: success, continuation skipped.
  EXPECT_TRUE(ostrel::EnsureNoError(ostrel::MakeError("E:Unknown", "Warning", "skip"), proc).ok());

  // Error: that same error, continuation skipped.
  base::Error fatal = ostrel::MakeError("E:TypeMismatch", "Error", "bad");
  base::Error got = ostrel::EnsureNoError(fatal, proc);
  EXPECT_EQ(got.info(), fatal.info());

  // Levels that differ only in case, or are unknown, end the check too.
  for (const char* level : {"warning", "WARNING", "Notice", ""}) {
    base::Error other = ostrel::MakeError("E:X", level, "odd level");
    got = ostrel::EnsureNoError(other, proc);
    EXPECT_FALSE(got.ok()) << level;
    EXPECT_EQ(got.info(), other.info()) << level;
  }

  // Plain errors and diagnostics pass through unchanged.
  base::Error plain = base::Error::New("connection lost");
  EXPECT_EQ(ostrel::EnsureNoError(plain, proc).info(), plain.info());
  hcl::Diagnostics diags{{hcl::Severity::kError, "S", "D", {}, {}}};
  base::Error derr = diags.ToError();
  EXPECT_EQ(ostrel::EnsureNoError(derr, proc).info(), derr.info());

  EXPECT_EQ(runs, 1);
}

}  // namespace
