#ifndef VESKAR_PLATFORM_HTTP_CLIENT_H_
#define VESKAR_PLATFORM_HTTP_CLIENT_H_

// An HTTP client over libcurl. Every request carries the caller's Context: a
// cancelled context ends the transfer promptly and the call returns the context's
// own error (its kind kept), while a client time-out is a kTimeout error.
// One HttpClient may be used from many threads at once; connections, DNS and TLS
// sessions are shared process-wide. Call HttpGlobalInit() once in main (tests do it
// through their support library) before any thread starts.
//
// Errors read `Get "http://host/path": cause`: the method with only its first letter a
// capital, then the URL in double quotes without its query or user info (where keys
// travel). A refused connection or a cut-off body is kTransport, a body or line over its
// cap kTooLarge. Only http and https are spoken, on redirects too. Loopback, and the names given in `resolve`, never go through a proxy.
// Nothing here logs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace veskar::platform {

void HttpGlobalInit();

// Header names compare without regard to case; values keep their order.
class HeaderMap {
 public:
  void Add(std::string name, std::string value);
  void Set(std::string name, std::string value);  // replaces every value of `name`
  void Del(std::string_view name);                // removes every value of `name`
  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  HeaderMap headers;
  std::string body;  // whole body, or for a streamed reply whatever was not read as lines
};

struct HttpClientOptions {
  // Overall limit per request, counted from the start of the transfer; zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit on connecting (TCP and TLS); zero leaves libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // Idle connections the process-wide pool keeps once a request of this client ends
  // (the oldest beyond it are closed); zero leaves libcurl's default of four.
  std::size_t max_idle_connections = 0;
  // An idle connection older than this is closed instead of reused; zero leaves
  // libcurl's default.
  std::chrono::seconds max_idle_age{0};
  bool follow_redirects = true;  // at most 10, http and https only
  // Ask for gzip and decode it transparently; a decoded reply then carries no
  // Content-Encoding or Content-Length. Off: an encoded body stays as sent.

  bool accept_gzip = false;
  // Bodies read whole above this size fail with kTooLarge; zero means no cap.
  std::size_t max_body_bytes = 0;
  // curl resolve entries ("host:port:address"), so tests can give fakes their own names.
  std::vector<std::string> resolve;
  std::string user_agent;  // sent when not empty and the request sets none
};

// What a streamed request does with its reply.
struct StreamHandlers {
  // Called once with the final status and headers, as soon as they are in (before the
  // first body byte). Return false to read the rest of the body whole into
  // HttpResponse::body (an error reply whose text is wanted; max_body_bytes applies).
  std::function<bool(int status, const HeaderMap& headers)> on_headers;
  // Called per body line, without its line feed and a trailing CR. Return false to stop
  // the transfer; the call then returns the response so far, without error.
  std::function<bool(std::string_view line)> on_line;
  std::size_t max_line_bytes = 1 << 20;  // a longer line fails with kTooLarge
};

class HttpClient {
 public:
  HttpClient();
  explicit HttpClient(HttpClientOptions options);

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and reads the whole body.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) const;

  // Sends the request and hands the body over line by line. A final line without a
  // line feed is delivered too. Runs on the calling thread until the reply ends.
  Result<HttpResponse> DoStream(const Context& ctx, const HttpRequest& request,
                                const StreamHandlers& handlers) const;

 private:
  Result<HttpResponse> Perform(const Context& ctx, const HttpRequest& request,
                               const StreamHandlers* stream) const;

  HttpClientOptions options_;
};

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_HTTP_CLIENT_H_
