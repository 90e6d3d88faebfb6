/*
 * Checks the error and result types and how diagnostics turn into errors. The tests hold to three
 * rules: an empty error means success, an error's category comes from its kind and not its
 * wording, and diagnostics turned into an error can be recovered through As. The later tests fix
 * the exact text of diagnostics, including how ranges are shortened.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "hcl/diagnostics.h"

namespace {

TEST(ErrorTest, EmptyIsSuccessAndTextErrorsCarryTheirText) {
  base::Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.Text(), "");
  base::Error e = base::Error::New("boom");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.Text(), "boom");
  // Asking for a payload the error does not hold gives null, not a failure.
  EXPECT_EQ(e.As<hcl::Diagnostics>(), nullptr);
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  base::Result<int> r = 5;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  // Reading error() from a successful result is allowed and gives the empty error.
  EXPECT_TRUE(r.error().ok());
  base::Result<int> f = base::Error::New("no");
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.error().Text(), "no");
}

TEST(ErrorTest, KindsDecideWhileTextsStayThePeers) {
  // Success has no kind, not even kOther, which is what an error made from text alone gets.
  EXPECT_FALSE(base::Error().Is(base::ErrorKind::kOther));
  EXPECT_TRUE(base::Error::New("boom").Is(base::ErrorKind::kOther));
  base::Error eof = base::EndOfStream();
  EXPECT_TRUE(eof.Is(base::ErrorKind::kEndOfStream));
  EXPECT_FALSE(eof.Is(base::ErrorKind::kUnexpectedEnd));
  EXPECT_EQ(eof.Text(), "EOF");
  EXPECT_EQ(base::UnexpectedEnd().Text(), "unexpected EOF");
  // A text that merely reads like a kind is not of that kind.
  EXPECT_FALSE(base::Error::New("EOF").Is(base::ErrorKind::kEndOfStream));
  base::Error timeout = base::Error::New(base::ErrorKind::kTimeout, "i/o timeout");
  EXPECT_TRUE(timeout.Is(base::ErrorKind::kTimeout));
  EXPECT_EQ(timeout.Text(), "i/o timeout");
}

TEST(ErrorTest, TransportFailuresAreTheEndsOfAStreamSessionOrConnection) {
  using base::ErrorKind;
  struct Case {
    ErrorKind kind;
    bool transport;
  } const cases[] = {
      {ErrorKind::kEndOfStream, true},     {ErrorKind::kUnexpectedEnd, true},
      {ErrorKind::kReset, true},           {ErrorKind::kSessionShutdown, true},
      {ErrorKind::kConnectionShutdown, true},
      {ErrorKind::kOther, false},          {ErrorKind::kClosed, false},
      {ErrorKind::kTimeout, false},
  };
  for (const Case& c : cases) {
    // The cases share the text "x", so the kind's number is what identifies a failing one.
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(base::IsTransportFailure(base::Error::New(c.kind, "x")), c.transport);
  }
  EXPECT_FALSE(base::IsTransportFailure(base::Error()));
  EXPECT_TRUE(base::IsTransportFailure(base::EndOfStream()));
  EXPECT_TRUE(base::IsTransportFailure(base::UnexpectedEnd()));
  // Decided by the kind, never by the text.
  EXPECT_FALSE(base::IsTransportFailure(base::Error::New("session shutdown")));
  EXPECT_FALSE(base::IsTransportFailure(base::Error::New("connection reset")));
}

// Guards against returning an empty error where a result is expected: the caller must see a
// failure, not a success without a value.
TEST(ErrorTest, AResultBuiltFromSuccessIsAFailureThatSaysSo) {
  base::Result<int> r = base::Error();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().ok());
  EXPECT_EQ(r.error().Text(), "internal error: a result with neither a value nor an error");
}

// Leaves the third member of each position at zero; the expected texts below show only lines and
// columns.
hcl::Range R(int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  return hcl::Range{"main.tf", {l1, c1, 0}, {l2, c2, 0}};
}

TEST(DiagnosticsTest, TextForms) {
  hcl::Diagnostics none;
  EXPECT_EQ(none.Error(), "no diagnostics");
  EXPECT_TRUE(none.ToError().ok());

  hcl::Diagnostics one{{hcl::Severity::kError, "Bad", "Very bad.", R(3, 9, 3, 12), {}}};
  // A range within one line gives the line once, 3,9-12; one that spans lines gives both, 3,9-4,2.
  EXPECT_EQ(one.Error(), "main.tf:3,9-12: Bad; Very bad.");

  hcl::Diagnostics three{{hcl::Severity::kError, "Bad", "Very bad.", R(3, 9, 4, 2), {}},
                         {hcl::Severity::kWarning, "W", "w", {}, {}},
                         {hcl::Severity::kError, "X", "x", {}, {}}};
  // Only the first diagnostic is spelled out. The rest are counted whatever their severity, so the
  // warning is one of the 2.
  EXPECT_EQ(three.Error(), "main.tf:3,9-4,2: Bad; Very bad., and 2 other diagnostic(s)");

  hcl::Diagnostics nil{{hcl::Severity::kError, "S", "D", {}, {}}};
  EXPECT_EQ(nil.Error(), "<nil>: S; D");
  base::Error e = nil.ToError();
  ASSERT_FALSE(e.ok());
  ASSERT_NE(e.As<hcl::Diagnostics>(), nullptr);
  EXPECT_EQ(e.Text(), "<nil>: S; D");

  // Warnings alone convert to success, although the list is not empty.
  hcl::Diagnostics warnings{{hcl::Severity::kWarning, "W", "w", {}, {}}};
  EXPECT_FALSE(warnings.HasErrors());
  EXPECT_TRUE(warnings.ToError().ok());
}

}  // namespace
