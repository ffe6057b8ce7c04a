#ifndef VESKAR_PLATFORM_ERROR_H_
#define VESKAR_PLATFORM_ERROR_H_

// Errors as values. An Error's text reads "operation: cause"; wrapping keeps the
// innermost kind, so a context error stays a context error through every layer.
// Result<T> holds either a value or an Error. Both are cheap to copy and immutable.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace veskar::platform {

enum class ErrorKind {
  kOther,
  kCanceled,          // the context was cancelled ("context canceled")
  kDeadlineExceeded,  // the context's deadline passed ("context deadline exceeded")
  kTransport,         // a connection, TLS or read failure talking to a peer
  kTimeout,           // a transfer hit its own time-out (not the context's)
  kDecode,            // a reply that could not be parsed
  kTooLarge,          // a body or line over its cap
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther);

  static Error Canceled();          // "context canceled"
  static Error DeadlineExceeded();  // "context deadline exceeded"

  // "op: cause". The result has the cause's kind and keeps the cause reachable.
  static Error Wrap(std::string_view op, const Error& cause);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  bool IsContextError() const {
    return kind_ == ErrorKind::kCanceled || kind_ == ErrorKind::kDeadlineExceeded;
  }
  // The wrapped error, or nullptr for a leaf.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

// The outcome of an operation that gives no value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}  // NOLINT

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::shared_ptr<const Error> error_;
};

using Status = Result<void>;

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_ERROR_H_
