#ifndef VESKAR_SERVICES_NATIVE_WEB_REQUEST_H_
#define VESKAR_SERVICES_NATIVE_WEB_REQUEST_H_

// One HTTP request as every transport hands it to the router: the window's scheme
// bridge (no socket at all), the loopback development server, and tests in memory.
// A Request belongs to the task that serves it; nothing here is shared between
// requests, so none of it is locked.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/url.h"

namespace veskar::native::web {

using platform::HeaderMap;

// A request body, read once from the front. Transports that already hold the whole
// body use StringBody; a bridge may stream it.
class Body {
 public:
  virtual ~Body() = default;
  // Up to `max` bytes into `out`; 0 at the end of the body.
  virtual platform::Result<std::size_t> Read(char* out, std::size_t max) = 0;
};

class StringBody final : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  platform::Result<std::size_t> Read(char* out, std::size_t max) override;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";  // percent-decoded, starting with "/"
  std::string raw_query;   // as received, without "?"
  HeaderMap headers;
  std::string host;         // the Host header, or the authority the bridge made up
  std::string remote_addr;  // "ip:port" from the transport; the middleware may replace it
  std::shared_ptr<Body> body = std::make_shared<StringBody>("");
  // Ends when the caller goes away (where the transport can tell) or the service stops.
  platform::Context ctx;
  std::map<std::string, std::string, std::less<>> params;  // "{name}" segments of the route
  std::string request_id;                                  // set by the middleware

  // A route parameter, or "" when the route has none of that name.
  std::string Param(std::string_view name) const;
  // The query as values; malformed pairs are dropped.
  platform::URLValues Query() const;
};

// The body whole, failing with kTooLarge ("request body too large") when it holds more
// than `cap` bytes. Reads at most cap + 1 bytes, so an endless body cannot exhaust memory.
platform::Result<std::string> ReadBody(Request& request, std::size_t cap);

// A request for an origin-form target ("/chat?x=1"), as the in-memory transport and tests
// build it. The path is percent-decoded; a target that does not decode keeps it as sent.
Request NewRequest(std::string method, std::string_view target, std::string body = "");

}  // namespace veskar::native::web

#endif  // VESKAR_SERVICES_NATIVE_WEB_REQUEST_H_
