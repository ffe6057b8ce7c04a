/*
 * Converts between WebKit's scheme requests and the router. It builds router requests from a URI
 * and splits router response headers between WebKit and the cookie jar. It also writes the script
 * page that stands in for a redirect.
 */
#include "services/native/cmd/desktop/bridge_http.h"

#include <algorithm>
#include <cctype>

#include "nlohmann/json.hpp"
#include "platform/ascii.h"
#include "platform/url.h"
#include "services/native/view/html.h"
#include "services/native/web/response.h"

namespace veskar::native::desktop {
namespace {

// The scheme of a URL reference, lower-cased, or "" for a relative reference.
std::string SchemeOf(std::string_view ref) {
  const std::size_t colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view head = ref.substr(0, colon);
  if (head.find_first_of("/?#") != std::string_view::npos) return "";
  if (!std::isalpha(static_cast<unsigned char>(head.front()))) return "";
  std::string scheme;
  for (char c : head) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return "";
    scheme += platform::ToLowerASCII(c);
  }
  return scheme;
}

}  // namespace

platform::Result<web::Request> NewBridgeRequest(std::string_view method, std::string_view uri,
                                                const platform::HeaderMap& headers) {
  auto parsed = platform::URL::Parse(uri);
  if (!parsed) return platform::Error::Wrap("bridge request", parsed.error());
  web::Request r;
  r.method = method.empty() ? "GET" : std::string(method);
  auto path = platform::PathUnescape(parsed->path);
  r.path = path ? *path : parsed->path;
  if (r.path.empty() || r.path.front() != '/') r.path.insert(r.path.begin(), '/');
  r.raw_query = parsed->raw_query;
  r.host = parsed->HostPort();
  // Cookie and Host are matched case-insensitively and dropped; Host is then set once from the
  // URI.
  for (const auto& [name, value] : headers.entries()) {
    if (platform::EqualFoldASCII(name, "Cookie") || platform::EqualFoldASCII(name, "Host"))
      continue;
    r.headers.Add(name, value);
  }
  r.headers.Set("Host", r.host);
  r.remote_addr = std::string(kBridgeRemoteAddr);
  return r;
}

ResponseHead MapResponseHead(int status, const platform::HeaderMap& headers) {
  ResponseHead head;
  // For example, 0 or 1000 becomes 200, and the reason phrase follows the final status.
  head.status = status >= 100 && status <= 999 ? status : 200;
  head.reason = std::string(web::ReasonPhrase(head.status));
  for (const auto& [name, value] : headers.entries()) {
    if (platform::EqualFoldASCII(name, "Set-Cookie")) {
      head.set_cookies.push_back(value);
      continue;
    }
    // The bridge gives WebKit the real length itself, or none while the body streams.
    if (platform::EqualFoldASCII(name, "Content-Length")) continue;
    // The first Content-Type is the one WebKit renders with; every Content-Type also stays in the
    // headers.
    if (platform::EqualFoldASCII(name, "Content-Type") && head.content_type.empty())
      head.content_type = value;
    head.headers.Add(name, value);
  }
  // Location is lifted out only for a 3xx reply with a non-empty value.
  if (head.status >= 300 && head.status < 400) {
    std::string location = headers.Get("Location");
    if (!location.empty()) head.location = std::move(location);
  }
  return head;
}

std::string JSStringLiteral(std::string_view s) {
  // ensure_ascii escapes U+2028 and U+2029, which end a line inside a script.
  std::string quoted =
      nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    switch (c) {
      // So "</script>" or "<!--" inside the text cannot end or change the script element.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

platform::Result<std::string> RedirectPage(std::string_view location) {
  const bool has_control = std::any_of(location.begin(), location.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  // Browsers drop blanks and controls around and inside a URL, so "java\tscript:" would
  // still run; such a target is refused whole.
  if (location.empty() || has_control || location.front() == ' ' || location.back() == ' ') {
    return platform::Error("redirect page: refused target");
  }
  // A relative reference has no scheme and is allowed. "javascript:x" is refused by its scheme
  // name, and "C:x" is refused as scheme "c".
  const std::string scheme = SchemeOf(location);
  if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "veskar") {
    return platform::Error("redirect page: refused target scheme \"" + scheme + "\"");
  }
  std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>VESKAR</title>"
      "<script>location.replace(";
  // The target appears twice: as a JavaScript string for location.replace, and HTML-escaped in the
  // fallback link.
  page += JSStringLiteral(location);
  page += ");</script></head><body style=\"background:#06080c\"><a href=\"";
  page += view::EscapeHTML(location);
  page += "\">Continue</a></body></html>\n";
  return page;
}

}  // namespace veskar::native::desktop
