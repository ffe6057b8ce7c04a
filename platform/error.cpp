/*
 * Builds Error values: fixed leaf errors for the two ways a context ends, and wrapped errors that
 * put an operation before the cause's text.
 */
#include "platform/error.h"

namespace veskar::platform {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::Canceled() { return Error("context canceled", ErrorKind::kCanceled); }

Error Error::DeadlineExceeded() {
  return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
}

Error Error::Wrap(std::string_view op, const Error& cause) {
  std::string text;
  text.reserve(op.size() + 2 + cause.message_.size());
  text.append(op).append(": ").append(cause.message_);
  // The result keeps the cause's kind and a shared copy of the cause, so Wrap("Get", Canceled())
  // reads "Get: context canceled" and is still kCanceled.
  Error wrapped(std::move(text), cause.kind_);
  wrapped.cause_ = std::make_shared<const Error>(cause);
  return wrapped;
}

}  // namespace veskar::platform
