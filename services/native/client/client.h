#ifndef VESKAR_SERVICES_NATIVE_CLIENT_CLIENT_H_
#define VESKAR_SERVICES_NATIVE_CLIENT_CLIENT_H_

// The client of the product's hosted back end: its health, its statistics and its chat
// stream. Plain requests use the configured request time-out; the chat stream uses a
// client without one, because an answer may stream for as long as the model needs (the
// request's context still ends it). The bearer token is a secret and never logged.
// Built once by the router and shared read-only by every request.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "services/native/client/stream.h"

namespace veskar::native::client {

// "Veskar-native/0.1 (+<the product's web address>)".
inline constexpr std::string_view kUserAgent = "Veskar-native/0.1 (+https://veskar.app)";

// How much of an upstream error page goes into an error text.
inline constexpr std::size_t kErrorBodyLimit = 1024;

// A whole reply, whatever its status.
struct Reply {
  int status = 0;
  std::string body;
};

class Client {
 public:
  // `request_timeout` zero or negative: plain requests wait as long as the context lets them.
  Client(std::string base_url, std::string token, std::chrono::nanoseconds request_timeout,
         std::string user_agent);

  const std::string& BaseURL() const { return base_url_; }
  const std::string& UserAgent() const { return user_agent_; }

  // Sets User-Agent, and Authorization "Bearer <token>" when the token is not empty.
  void AddAuth(platform::HttpRequest& request) const;

  // GET of BaseURL + path (joined as text). Errors only when no reply came or its body
  // could not be read.
  platform::Result<Reply> Get(const platform::Context& ctx, std::string_view path) const;
  platform::Result<Reply> PostJSON(const platform::Context& ctx, std::string_view path,
                                   std::string body) const;

  // POST of an event-stream request. A non-empty `bearer` replaces the client's token.
  // 200 gives the open stream; another status fails with "api-py %d: %s" and the first
  // 1,024 bytes of the reply; no reply fails with status 0 and the transport's error.
  Streamed StreamSSEAuth(const platform::Context& ctx, std::string_view path, std::string body,
                         std::string_view bearer) const;
  Streamed StreamSSE(const platform::Context& ctx, std::string_view path, std::string body) const;

 private:
  std::string base_url_;
  std::string token_;
  std::string user_agent_;
  platform::HttpClient http_;    // plain requests: the configured time-out
  platform::HttpClient stream_;  // the chat stream: none
};

}  // namespace veskar::native::client

#endif  // VESKAR_SERVICES_NATIVE_CLIENT_CLIENT_H_
