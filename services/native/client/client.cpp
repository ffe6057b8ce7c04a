/*
 * Talks to the hosted back end over HTTP. Get and PostJSON run through one client built with the
 * configured request timeout and return the status and body. StreamSSEAuth opens a server-sent
 * event stream through a second client that sets no request timeout. Every request gets the
 * User-Agent header and, when a token is configured, a bearer Authorization header from AddAuth.
 */
#include "services/native/client/client.h"

#include <algorithm>
#include <utility>

namespace veskar::native::client {
namespace {

using std::chrono::milliseconds;

// The platform's default TLS handshake limit for outside services.
constexpr milliseconds kConnectTimeout{10'000};
// Error pages are read whole before they are cut; this bounds one that never ends.
constexpr std::size_t kErrorPageCap = 1 << 20;

// A positive timeout is rounded up to whole milliseconds, so 2.5 ms becomes 3 ms; a zero or
// negative timeout leaves the option untouched.
platform::HttpClientOptions PlainOptions(std::chrono::nanoseconds timeout) {
  platform::HttpClientOptions o;
  if (timeout > std::chrono::nanoseconds::zero()) {
    o.timeout = std::max(milliseconds(1), std::chrono::ceil<milliseconds>(timeout));
  }
  o.connect_timeout = kConnectTimeout;
  return o;
}

// The stream client sets no request timeout, only the connect limit and the cap on a body read
// whole.
platform::HttpClientOptions StreamOptions() {
  platform::HttpClientOptions o;
  o.connect_timeout = kConnectTimeout;
  o.max_body_bytes = kErrorPageCap;
  return o;
}

}  // namespace

Client::Client(std::string base_url, std::string token, std::chrono::nanoseconds request_timeout,
               std::string user_agent)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      user_agent_(std::move(user_agent)),
      http_(PlainOptions(request_timeout)),
      stream_(StreamOptions()) {}

void Client::AddAuth(platform::HttpRequest& request) const {
  request.headers.Set("User-Agent", user_agent_);
  if (!token_.empty()) request.headers.Set("Authorization", "Bearer " + token_);
}

platform::Result<Reply> Client::Get(const platform::Context& ctx, std::string_view path) const {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = base_url_ + std::string(path);
  AddAuth(request);
  auto response = http_.Do(ctx, request);
  if (!response) return response.error();
  // Any HTTP status, 4xx and 5xx included, comes back as a Reply; only a transport failure becomes
  // an error.
  return Reply{response->status, std::move(response->body)};
}

platform::Result<Reply> Client::PostJSON(const platform::Context& ctx, std::string_view path,
                                         std::string body) const {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + std::string(path);
  request.body = std::move(body);
  request.headers.Set("Content-Type", "application/json");
  AddAuth(request);
  auto response = http_.Do(ctx, request);
  if (!response) return response.error();
  return Reply{response->status, std::move(response->body)};
}

Streamed Client::StreamSSEAuth(const platform::Context& ctx, std::string_view path,
                               std::string body, std::string_view bearer) const {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + std::string(path);
  request.body = std::move(body);
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("Accept", "text/event-stream");
  AddAuth(request);
  // This is set after AddAuth, so a non-empty bearer passed to this call takes the place of the
  // client's own token.
  if (!bearer.empty()) request.headers.Set("Authorization", "Bearer " + std::string(bearer));
  auto reply = OpenStream(stream_, ctx, std::move(request), kErrorBodyLimit);
  // Status 0 marks a failure before any response arrived.
  if (!reply) return Streamed::Failed(0, reply.error());
  // Any status other than 200 fails, with a message that carries the status and the error body
  // bounded by kErrorBodyLimit.
  if (reply->status != 200) {
    return Streamed::Failed(
        reply->status,
        platform::Error("api-py " + std::to_string(reply->status) + ": " + reply->error_body));
  }
  return Streamed{std::move(reply->stream), 200, std::nullopt};
}

Streamed Client::StreamSSE(const platform::Context& ctx, std::string_view path,
                           std::string body) const {
  // An empty bearer keeps the client's own token from AddAuth.
  return StreamSSEAuth(ctx, path, std::move(body), "");
}

}  // namespace veskar::native::client
