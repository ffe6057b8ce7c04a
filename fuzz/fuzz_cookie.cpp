// Cookie and session parsing. Every line of the input is, in turn:
//  - a Cookie header the router reads cookies and the session from;
//  - a Set-Cookie value the window's jar absorbs (then asked for its Cookie header);
//  - a cookie name and value the service writes out as Set-Cookie.
// The whole input is also a session document, read directly and through a cookie that is
// validly signed, so the signature check does not hide the decoder from the fuzzer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "services/native/auth/session.h"
#include "services/native/cmd/desktop/cookie_jar.h"
#include "services/native/web/cookie.h"
#include "services/native/web/request.h"

namespace {

namespace web = veskar::native::web;
namespace auth = veskar::native::auth;
namespace desktop = veskar::native::desktop;
namespace platform = veskar::platform;

// No byte that could end a header line or smuggle a second one.
bool IsHeaderSafe(std::string_view s) {
  for (unsigned char b : s) {
    if (b < 0x20 && b != '\t') return false;
    if (b == 0x7f) return false;
  }
  return true;
}

const auth::SessionStore& Store() {
  static const auth::SessionStore store("fuzz-session-key-0123456789abcdef", std::chrono::hours(1),
                                        /*secure=*/true, platform::RealClock());
  return store;
}

void ReadRequestCookies(std::string_view header) {
  web::Request request = web::NewRequest("GET", "/");
  request.headers.Add("Cookie", std::string(header));
  for (std::string_view name : {"veskar_session", "state", "a"}) {
    auto value = web::ReadCookie(request, name);
    if (value) FUZZ_CHECK(IsHeaderSafe(*value) && value->find(';') == std::string::npos);
  }
  (void)Store().Load(request);
}

void WriteCookie(std::string_view line) {
  const std::size_t eq = line.find('=');
  web::Cookie cookie;
  cookie.name = std::string(line.substr(0, eq));
  cookie.value = eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1));
  cookie.path = cookie.value;
  cookie.max_age = static_cast<int>(line.size()) - 8;
  cookie.http_only = true;
  cookie.same_site = web::SameSite::kLax;
  const std::string set_cookie = web::FormatSetCookie(cookie);
  FUZZ_CHECK(IsHeaderSafe(set_cookie));
  // Path, Max-Age (when not 0), HttpOnly and SameSite: no text of the request adds another.
  const std::size_t attributes = (cookie.path.empty() ? 0 : 1) + (cookie.max_age != 0 ? 1 : 0) + 2;
  std::size_t semicolons = 0;
  for (char c : set_cookie) semicolons += c == ';';
  FUZZ_CHECK(semicolons == attributes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = veskar::fuzz::AsText(data, size);
  std::vector<std::string_view> lines = platform::SplitLines(input);

  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1000);
  desktop::CookieJar jar([&now] { return now; });
  for (std::string_view line : lines) {
    ReadRequestCookies(line);
    WriteCookie(line);
    jar.Absorb("/auth/callback", line);
    now += std::chrono::seconds(1);
  }
  for (std::string_view path : {"/", "/auth", "/auth/callback", "/static/x"}) {
    FUZZ_CHECK(IsHeaderSafe(jar.CookieHeader(path)));
  }
  for (const auto& cookie : jar.Cookies()) {
    FUZZ_CHECK(!cookie.name.empty());
    FUZZ_CHECK(IsHeaderSafe(cookie.name) && IsHeaderSafe(cookie.value));
    FUZZ_CHECK(!cookie.path.empty() && cookie.path.front() == '/');
  }

  // The whole input as a session document, read alone and behind a valid signature.
  auto session = auth::Session::FromJSON(input);
  if (session) {
    auto again = auth::Session::FromJSON(session->ToJSON());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->sub == session->sub && again->exp == session->exp);
  }
  const std::string signed_cookie = std::string(auth::kSessionCookie) + "=" +
                                    auth::Base64URLEncode(input) + "." + Store().Sign(input);
  ReadRequestCookies(signed_cookie);

  auto decoded = auth::Base64URLDecode(auth::Base64URLEncode(input));
  FUZZ_CHECK(decoded && *decoded == input);
  (void)auth::Base64URLDecode(input);
  return 0;
}
