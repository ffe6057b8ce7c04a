/*
 * Formats Set-Cookie values and reads Cookie request headers. FormatSetCookie drops bytes a name
 * or value may not hold rather than rejecting the cookie, strips control bytes and ';' from the
 * path, and appends the attributes in a fixed order. ReadCookie splits each Cookie header on ';',
 * trims each entry, and returns the first entry with the given name whose value passes the same
 * byte check.
 */
#include "services/native/web/cookie.h"

#include <string>

#include "platform/text.h"

namespace veskar::native::web {
namespace {

// Accepts printable ASCII 0x20 to 0x7e except quote, semicolon and backslash. Blank and comma pass
// this check, which is why SanitizeValue quotes them.
bool IsCookieValueByte(unsigned char b) {
  return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

// Accepts visible ASCII minus the separators, so blanks, control bytes and bytes 0x7f and above
// never count as token bytes.
bool IsTokenByte(unsigned char b) {
  if (b <= 0x20 || b >= 0x7f) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(b)) == std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char b : s) {
    if (!IsTokenByte(b)) return false;
  }
  return true;
}

std::string SanitizeValue(std::string_view v) {
  std::string out;
  for (unsigned char b : v) {
    if (IsCookieValueByte(b)) out.push_back(static_cast<char>(b));
  }
  // For example, `a b` becomes `"a b"`. Quotes in the input were already dropped by the filter
  // above, so the only quotes in the result are the two added here.
  if (out.find_first_of(" ,") != std::string::npos) out = "\"" + out + "\"";
  return out;
}

std::string SanitizePath(std::string_view v) {
  std::string out;
  for (unsigned char b : v) {
    if (b >= 0x20 && b < 0x7f && b != ';') out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

std::string FormatSetCookie(const Cookie& c) {
  std::string out;
  // Bytes outside the token set are dropped from the name. A name made only of such bytes yields
  // "=value".
  for (unsigned char b : c.name) {
    if (IsTokenByte(b)) out.push_back(static_cast<char>(b));
  }
  out += "=" + SanitizeValue(c.value);
  if (!c.path.empty()) out += "; Path=" + SanitizePath(c.path);
  // For example, 3600 gives "; Max-Age=3600", -1 gives "; Max-Age=0", and 0 adds no Max-Age at
  // all.
  if (c.max_age > 0) {
    out += "; Max-Age=" + std::to_string(c.max_age);
  } else if (c.max_age < 0) {
    out += "; Max-Age=0";
  }
  if (c.http_only) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  switch (c.same_site) {
    case SameSite::kDefault:
      break;
    case SameSite::kLax:
      out += "; SameSite=Lax";
      break;
    case SameSite::kStrict:
      out += "; SameSite=Strict";
      break;
    case SameSite::kNone:
      out += "; SameSite=None";
      break;
  }
  return out;
}

void SetCookie(ResponseWriter& w, const Cookie& cookie) {
  w.headers().Add("Set-Cookie", FormatSetCookie(cookie));
}

std::optional<std::string> ReadCookie(const Request& request, std::string_view name) {
  for (const std::string& line : request.headers.Values("Cookie")) {
    for (std::string_view part : platform::Split(line, ";")) {
      part = platform::TrimSpace(part);
      if (part.empty()) continue;
      // An entry without '=' takes the whole entry as its key and an empty value.
      const std::size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
      // The name is compared exactly, byte for byte and case-sensitive.
      if (!IsToken(key) || key != name) continue;
      // Only one pair of surrounding quotes is removed, matching the pair SanitizeValue adds. A
      // lone quote of size 1 is kept and then fails the byte check.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool valid = true;
      for (unsigned char b : value) valid = valid && IsCookieValueByte(b);
      // An invalid value does not end the search: a later entry with the same name can still be
      // returned.
      if (!valid) continue;
      return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace veskar::native::web
