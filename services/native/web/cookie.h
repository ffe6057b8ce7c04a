#ifndef VESKAR_SERVICES_NATIVE_WEB_COOKIE_H_
#define VESKAR_SERVICES_NATIVE_WEB_COOKIE_H_

// Cookies as the sign-in and session code set, read and clear them. The Set-Cookie
// text keeps one fixed attribute order (Path, Max-Age, HttpOnly, Secure, SameSite), the
// order the browsers' tests and the page expect. Cookie values are secrets: never log them.

#include <optional>
#include <string>
#include <string_view>

#include "services/native/web/request.h"
#include "services/native/web/response.h"

namespace veskar::native::web {

enum class SameSite { kDefault, kLax, kStrict, kNone };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  // > 0: "Max-Age=N"; < 0: "Max-Age=0" (remove now); 0: no Max-Age (a session cookie).
  int max_age = 0;
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kDefault;
};

// The Set-Cookie value. Bytes a cookie value may not hold are dropped, and a value
// with a blank or comma is quoted, so no request text can add attributes.
std::string FormatSetCookie(const Cookie& cookie);

// Adds one Set-Cookie header.
void SetCookie(ResponseWriter& w, const Cookie& cookie);

// The value of the first cookie called `name` in the request's Cookie headers (quotes
// around it removed), or nullopt when there is none or its value holds invalid bytes.
std::optional<std::string> ReadCookie(const Request& request, std::string_view name);

}  // namespace veskar::native::web

#endif  // VESKAR_SERVICES_NATIVE_WEB_COOKIE_H_
