// Error values. Every fallible operation of the codebase returns an Error (or
// a Result<T>); nothing throws. An Error is either empty (success, costs one
// null pointer) or points at an immutable ErrorInfo: a plain text, or a
// structured record of some layer (ostrel::Error, hcl::Diagnostics, ...),
// which callers recover with As<T>().
//
// Thread safety: Error values are immutable and may be shared across threads.
#ifndef OSTREL_BASE_ERROR_H_
#define OSTREL_BASE_ERROR_H_

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// Kinds of failure that callers act on. An error's text is what a peer or a
// user sees and must stay as the peers write it; code that decides by the
// failure asks for the kind instead (Error::Is).
enum class ErrorKind : unsigned char {
  kOther,               // decided by nobody
  kEndOfStream,         // the input ended where a new value could begin ("EOF")
  kUnexpectedEnd,       // the input ended inside a value ("unexpected EOF")
  kClosed,              // used after this side closed it
  kReset,               // the peer reset the connection or stream
  kSessionShutdown,     // the multiplexed session has ended ("session shutdown")
  kConnectionShutdown,  // an RPC client that is closed or whose stream ended
  kTimeout,             // a deadline passed
};

// What an error value carries. Implementations are immutable after creation.
class ErrorInfo {
 public:
  virtual ~ErrorInfo() = default;
  // The error's text, as a peer or a user sees it.
  virtual std::string Text() const = 0;
  virtual ErrorKind Kind() const { return ErrorKind::kOther; }
};

// A plain text error, of some kind.
class TextError final : public ErrorInfo {
 public:
  explicit TextError(std::string text, ErrorKind kind = ErrorKind::kOther) : text_(std::move(text)), kind_(kind) {}
  std::string Text() const override { return text_; }
  ErrorKind Kind() const override { return kind_; }

 private:
  std::string text_;
  ErrorKind kind_;
};

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A plain text error.
  static Error New(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }
  // A text error of a kind that callers decide by.
  static Error New(ErrorKind kind, std::string text) {
    return Error(std::make_shared<TextError>(std::move(text), kind));
  }

  // An error carrying a structured record.
  template <class T>
    requires std::derived_from<std::remove_cvref_t<T>, ErrorInfo>
  static Error From(T&& info) {
    return Error(std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(info)));
  }
  static Error FromShared(std::shared_ptr<const ErrorInfo> info) { return Error(std::move(info)); }

  bool ok() const { return info_ == nullptr; }
  // Whether the error is of `kind` (success is of no kind).
  bool Is(ErrorKind kind) const { return info_ != nullptr && info_->Kind() == kind; }

  // The error's text; empty on success.
  std::string Text() const { return info_ ? info_->Text() : std::string(); }

  // The structured record, when the error carries one of type T.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(info_.get());
  }
  const std::shared_ptr<const ErrorInfo>& info() const { return info_; }

  // Marks a deliberately dropped error.
  void Ignore() const {}

 private:
  explicit Error(std::shared_ptr<const ErrorInfo> info) : info_(std::move(info)) {}
  std::shared_ptr<const ErrorInfo> info_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // A result is a value or a failure: built from success, it is a failure
  // that says so rather than one whose error reads as success.
  Result(Error error)  // NOLINT
      : v_(std::in_place_index<1>, error.ok() ? Error::New("internal error: a result with neither a value nor an error")
                                              : std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  // REQUIRES: ok()
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Success when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Whether `err` says that the call failed because its transport ended under
// it: the stream, the multiplexed session or the RPC connection it ran on
// ended or was reset (kEndOfStream, kUnexpectedEnd, kReset,
// kSessionShutdown, kConnectionShutdown). This is how a call fails when the
// peer process exits or drops the connection, whichever layer notices
// first, so a caller that tells a lost peer from a failed call tests this
// rather than any one kind. Not a transport failure: success, kClosed (this
// side closed the stream and used it after), kTimeout (the transport may
// still be there) and kOther.
inline bool IsTransportFailure(const Error& err) {
  return err.Is(ErrorKind::kEndOfStream) || err.Is(ErrorKind::kUnexpectedEnd) || err.Is(ErrorKind::kReset) ||
         err.Is(ErrorKind::kSessionShutdown) || err.Is(ErrorKind::kConnectionShutdown);
}

// The ends of an input, as the peers name them.
inline Error EndOfStream() { return Error::New(ErrorKind::kEndOfStream, "EOF"); }
inline Error UnexpectedEnd() { return Error::New(ErrorKind::kUnexpectedEnd, "unexpected EOF"); }

}  // namespace base

#endif  // OSTREL_BASE_ERROR_H_
