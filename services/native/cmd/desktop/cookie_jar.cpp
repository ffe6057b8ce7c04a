#include "services/native/cmd/desktop/cookie_jar.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/ascii.h"

namespace veskar::native::desktop {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A name or value holding a control byte (tab aside) is malformed, as browsers hold it: a
// CR, LF or NUL replayed in the Cookie header would end the line or split it in two.
bool HasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// Seconds of a Max-Age value, or nullopt when the attribute must be ignored.
std::optional<long long> ParseMaxAge(std::string_view v) {
  if (v.empty()) return std::nullopt;
  const bool negative = v.front() == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (negative) return 0;
  long long seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int>::max();
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Clamped, so adding it to the clock cannot overflow.
  return std::min<long long>(seconds, std::numeric_limits<int>::max());
}

}  // namespace

std::string DefaultCookiePath(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  const std::size_t last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

bool CookiePathMatches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path == request_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

CookieJar::CookieJar() : CookieJar([] { return std::chrono::steady_clock::now(); }) {}

CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

void CookieJar::Absorb(std::string_view request_path, std::string_view set_cookie) {
  const std::size_t semi = std::min(set_cookie.find(';'), set_cookie.size());
  const std::string_view pair = set_cookie.substr(0, semi);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  StoredCookie cookie;
  cookie.name = std::string(TrimBlanks(pair.substr(0, eq)));
  cookie.value = std::string(TrimBlanks(pair.substr(eq + 1)));
  if (cookie.name.empty() || HasControlByte(cookie.name) || HasControlByte(cookie.value)) return;

  const auto now = now_();
  std::optional<long long> max_age;
  std::string_view rest = set_cookie.substr(semi);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ";"
    const std::size_t next = std::min(rest.find(';'), rest.size());
    const std::string_view attr = rest.substr(0, next);
    rest.remove_prefix(next);
    const std::size_t aeq = attr.find('=');
    const std::string_view key = TrimBlanks(attr.substr(0, aeq));
    const std::string_view val =
        aeq == std::string_view::npos ? std::string_view() : TrimBlanks(attr.substr(aeq + 1));
    if (platform::EqualFoldASCII(key, "Path")) {
      cookie.path = std::string(val);
    } else if (platform::EqualFoldASCII(key, "Max-Age")) {
      if (auto seconds = ParseMaxAge(val)) max_age = seconds;
    } else if (platform::EqualFoldASCII(key, "Secure")) {
      cookie.secure = true;
    } else if (platform::EqualFoldASCII(key, "HttpOnly")) {
      cookie.http_only = true;
    } else if (platform::EqualFoldASCII(key, "SameSite")) {
      cookie.same_site = std::string(val);
    }
  }
  if (cookie.path.empty() || cookie.path.front() != '/') {
    cookie.path = DefaultCookiePath(request_path);
  }
  const bool remove = max_age && *max_age <= 0;
  if (max_age && !remove) cookie.expires = now + std::chrono::seconds(*max_age);

  std::lock_guard lock(mu_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.cookie.name == cookie.name && e.cookie.path == cookie.path;
  });
  if (remove) {
    if (same != entries_.end()) entries_.erase(same);
    return;
  }
  if (same != entries_.end()) {
    same->cookie = std::move(cookie);  // a replaced cookie keeps its place in the order
    return;
  }
  entries_.push_back(Entry{std::move(cookie), next_created_++});
}

void CookieJar::DropExpiredLocked(std::chrono::steady_clock::time_point now) const {
  std::erase_if(entries_,
                [&](const Entry& e) { return e.cookie.expires && *e.cookie.expires <= now; });
}

std::string CookieJar::CookieHeader(std::string_view path) const {
  const auto now = now_();
  std::lock_guard lock(mu_);
  DropExpiredLocked(now);
  std::vector<const Entry*> matching;
  for (const Entry& e : entries_) {
    if (CookiePathMatches(e.cookie.path, path)) matching.push_back(&e);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) {
      return a->cookie.path.size() > b->cookie.path.size();
    }
    return a->created < b->created;
  });
  std::string header;
  for (const Entry* e : matching) {
    if (!header.empty()) header += "; ";
    header += e->cookie.name;
    header += '=';
    header += e->cookie.value;
  }
  return header;
}

std::vector<StoredCookie> CookieJar::Cookies() const {
  const auto now = now_();
  std::lock_guard lock(mu_);
  DropExpiredLocked(now);
  std::vector<StoredCookie> out;
  for (const Entry& e : entries_) out.push_back(e.cookie);
  return out;
}

}  // namespace veskar::native::desktop
