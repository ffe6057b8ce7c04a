#ifndef VESKAR_SERVICES_NATIVE_WEB_RESPONSE_H_
#define VESKAR_SERVICES_NATIVE_WEB_RESPONSE_H_

// Where a handler writes its answer. The status and headers go out with the first
// WriteHeader, Write or Flush; after that header changes have no effect. A body may
// stream: Flush hands everything written so far to the caller at once, which the chat
// relay does after every line. A writer is used by one task at a time. A body whose
// source fails part-way is ended with Abort, never left to look complete.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_client.h"

namespace veskar::native::web {

using platform::HeaderMap;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual HeaderMap& headers() = 0;
  // The first call decides the status; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Writes status 200 first when no status was written. An error means the caller is
  // gone; every later write fails too.
  virtual platform::Status Write(std::string_view bytes) = 0;
  virtual platform::Status Flush() = 0;
  // False when this transport can only deliver the body whole.
  virtual bool CanFlush() const = 0;
  virtual bool HeaderWritten() const = 0;
  // The body cannot be completed (its source failed part-way). While nothing has reached
  // the caller yet, the writer drops the status and body it holds and is as new (the
  // headers map stays for the caller to amend), so an answer can still be given: true.
  // Otherwise the transport ends the response so the caller sees it broken, never as a
  // complete reply, and every later write fails: false.
  [[nodiscard]] virtual bool Abort() = 0;
};

// Passes every call to another writer; middleware overrides what it changes.
class ForwardingWriter : public ResponseWriter {
 public:
  explicit ForwardingWriter(ResponseWriter& inner) : inner_(inner) {}
  HeaderMap& headers() override { return inner_.headers(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  platform::Status Write(std::string_view bytes) override { return inner_.Write(bytes); }
  platform::Status Flush() override { return inner_.Flush(); }
  bool CanFlush() const override { return inner_.CanFlush(); }
  bool HeaderWritten() const override { return inner_.HeaderWritten(); }
  bool Abort() override { return inner_.Abort(); }

 protected:
  ResponseWriter& inner() { return inner_; }

 private:
  ResponseWriter& inner_;
};

// The service's error answer: `status`, Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", no Content-Length, and `text` plus one line feed.
// Text from a request may appear in `text`: the type and nosniff keep it inert.
void ReplyError(ResponseWriter& w, int status, std::string_view text);

// The error answer's parts, for transports that write their own head (the window's
// bridge, the development server's socket, the sign-in's loopback page).
inline constexpr std::string_view kErrorContentType = "text/plain; charset=utf-8";
// Sets Content-Type, then X-Content-Type-Options "nosniff", in that order.
void SetErrorHeaders(HeaderMap& headers);
// `text` and one line feed.
std::string ErrorBody(std::string_view text);

// The standard reason phrase ("Unauthorized", "Request Entity Too Large"), or "" for a
// code that has none (also 0).
std::string_view ReasonPhrase(int status);

}  // namespace veskar::native::web

#endif  // VESKAR_SERVICES_NATIVE_WEB_RESPONSE_H_
