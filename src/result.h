// Error values instead of exceptions: every operation returns its result or an Error carrying a
// bare, lower-case text. Errors pass upward unchanged; only the command layer prints them.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tockwell {

// What kind of failure an error is, for the callers that act on it; the text says the rest.
enum class ErrorKind {
  Other,
  NotFound,          // no such file or directory
  Exists,            // the file is already there
  PermissionDenied,  // the system refused access
  TimedOut,          // a deadline passed
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Other;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// The result of an operation that returns nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : failed_(true), error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Result<void>;

}  // namespace tockwell
