#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BRIDGE_HTTP_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BRIDGE_HTTP_H_

// What the scheme bridge does to requests and responses on their way between WebKit and
// the router, kept apart from WebKit so it can be tested alone. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http_client.h"
#include "services/native/web/request.h"

namespace veskar::native::desktop {

// The address every bridged request reports: there is no socket, so no peer.
inline constexpr std::string_view kBridgeRemoteAddr = "127.0.0.1:1";

// A router request for a scheme request: method, path (percent-decoded) and query from the
// URI, the page's headers, and the Host header made up from the URI's authority, since
// WebKit sends none on a custom scheme. A Cookie header is dropped: the jar's is the only
// one (see CookieJar). Body and context are left for the caller. Fails on a URI that does
// not parse.
platform::Result<web::Request> NewBridgeRequest(std::string_view method, std::string_view uri,
                                                const platform::HeaderMap& headers);

// The status line and headers as WebKit is handed them.
struct ResponseHead {
  int status = 200;
  std::string reason;
  // For set_content_type: WebKit needs the type there to render a document, and in the
  // headers for the page's script to see it, so it goes both ways.
  std::string content_type;
  platform::HeaderMap headers;           // without Set-Cookie and Content-Length
  std::vector<std::string> set_cookies;  // for the jar; never shown to the page
  std::optional<std::string> location;   // a 3xx's Location: the bridge answers a page instead
};

// Splits the router's status and headers into what WebKit and the jar need. A status that is
// not a valid code (0: nothing written) is 200.
ResponseHead MapResponseHead(int status, const platform::HeaderMap& headers);

// The small document that stands in for a redirect, which WebKit does not follow on a custom
// scheme: it replaces the location with `location`, written as a JavaScript string inside the
// script and as HTML in the fallback link. Only relative targets and http, https and app
// scheme URLs are followed; any other (javascript:, data:) is refused, since the page would
// run it with the app's origin.
platform::Result<std::string> RedirectPage(std::string_view location);

// `s` as a double-quoted JavaScript string that is also safe inside a <script> element.
std::string JSStringLiteral(std::string_view s);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BRIDGE_HTTP_H_
