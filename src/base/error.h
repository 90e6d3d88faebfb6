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

// What an error value carries. Implementations are immutable after creation.
class ErrorInfo {
 public:
  virtual ~ErrorInfo() = default;
  // The error's text, as a peer or a user sees it.
  virtual std::string Text() const = 0;
};

// A plain text error.
class TextError final : public ErrorInfo {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A plain text error.
  static Error New(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

  // An error carrying a structured record.
  template <class T>
    requires std::derived_from<std::remove_cvref_t<T>, ErrorInfo>
  static Error From(T&& info) {
    return Error(std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(info)));
  }
  static Error FromShared(std::shared_ptr<const ErrorInfo> info) { return Error(std::move(info)); }

  bool ok() const { return info_ == nullptr; }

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
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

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

}  // namespace base

#endif  // OSTREL_BASE_ERROR_H_
