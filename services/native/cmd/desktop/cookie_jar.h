#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_COOKIE_JAR_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_COOKIE_JAR_H_

// The window's cookie jar. WebKit ignores Set-Cookie on custom schemes and never sends a
// Cookie header there, so the scheme bridge keeps the router's cookies itself: it feeds
// every Set-Cookie of a response in and asks for the Cookie header of every request.
//
// One origin only (the app's), so Domain is not read and SameSite never withholds a
// cookie: every request of the window is same-site. Max-Age is honoured (0 or less
// removes the cookie); Expires is not read, since the router always writes Max-Age.
// The jar lives in memory only: the session cookie holds the raw ID token, and writing it
// to disk would leave it there in the clear. A web sign-in therefore ends with the program.
//
// Thread-safe: responses arrive on the bridge's worker threads while the main thread builds
// requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::native::desktop {

struct StoredCookie {
  std::string name;
  std::string value;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // as sent ("Lax", "Strict", "None") or ""
  std::optional<std::chrono::steady_clock::time_point> expires;  // nullopt: for the session
};

class CookieJar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  CookieJar();
  explicit CookieJar(Clock now);

  // Takes one Set-Cookie value of a response to a request for `request_path` (the path the
  // cookie defaults to when it names none). A malformed value is ignored, as browsers do:
  // one without a name, or whose name or value holds a control byte other than tab.
  void Absorb(std::string_view request_path, std::string_view set_cookie);

  // The Cookie header value for a request to `path`: every live cookie whose Path matches,
  // longer paths first, then older first; "" when none matches.
  std::string CookieHeader(std::string_view path) const;

  // Every live cookie, for tests.
  std::vector<StoredCookie> Cookies() const;

 private:
  struct Entry {
    StoredCookie cookie;
    std::uint64_t created = 0;  // order of arrival, for ties between equal paths
  };
  void DropExpiredLocked(std::chrono::steady_clock::time_point now) const;

  Clock now_;
  mutable std::mutex mu_;
  mutable std::vector<Entry> entries_;
  std::uint64_t next_created_ = 0;
};

// RFC 6265's default-path of a request path: up to, not including, its last "/"; "/" when
// that leaves nothing.
std::string DefaultCookiePath(std::string_view request_path);

// RFC 6265's path-match.
bool CookiePathMatches(std::string_view cookie_path, std::string_view request_path);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_COOKIE_JAR_H_
