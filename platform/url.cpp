#include "platform/url.h"

#include "platform/strings.h"

namespace veskar::platform {
namespace {

enum class Mode { kQueryComponent, kPathSegment };

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Path mode escapes only '/', ';', ',' and '?' of this list and keeps the rest. Any byte outside
// the unreserved set and this list, including every byte of 0x80 and above, is escaped in both
// modes.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsUnreserved(c)) return false;
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      if (mode == Mode::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

// Works byte by byte with uppercase hex. QueryEscape("a b&c") gives "a+b%26c", and PathEscape("a
// b/c") gives "a%20b%2Fc".
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded bytes are not checked for valid UTF-8, and '+' stays literal in path mode.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // A '%' too close to the end counts as a bad digit. The error quotes up to three bytes from
      // the '%', such as "%4".
      const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Error("invalid URL escape " + QuoteWithEscapes(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 3;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// ParseQuery's reading, keeping the first error but every good pair.
Status ParseQueryInto(std::string_view query, URLValues& values) {
  Status status;
  while (!query.empty()) {
    std::string_view pair;
    const std::size_t amp = query.find('&');
    if (amp == std::string_view::npos) {
      pair = query;
      query = {};
    } else {
      pair = query.substr(0, amp);
      query.remove_prefix(amp + 1);
    }
    if (pair.find(';') != std::string_view::npos) {
      if (status.ok()) status = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // A pair without '=' is a key with an empty value.
    std::string_view key = pair, value;
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (status.ok()) status = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (status.ok()) status = v.error();
      continue;
    }
    values.Add(std::move(*k), std::move(*v));
  }
  return status;
}

bool IsSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) {
  return IsSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Bytes a host may hold: ASCII letters, digits and the sub-delimiters, "%" for escapes.
bool IsHostByte(unsigned char c) {
  if (c >= 0x80 || IsUnreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '<':
    case '>':
    case '"':
    case '%':
      return true;
    default:
      return false;
  }
}

Error ParseError(std::string_view text, std::string_view cause) {
  return Error("parse " + QuoteWithEscapes(text) + ": " + std::string(cause));
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

// ---- URLValues ----

void URLValues::Add(std::string key, std::string value) {
  // Duplicates are kept in the order added.
  values_[std::move(key)].push_back(std::move(value));
}

void URLValues::Set(std::string key, std::string value) {
  auto& list = values_[std::move(key)];
  list.clear();
  list.push_back(std::move(value));
}

void URLValues::Del(std::string_view key) {
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

// A missing key and an empty first value both give ""; Has tells them apart.
std::string URLValues::Get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return {};
  return it->second.front();
}

const std::vector<std::string>& URLValues::Values(std::string_view key) const {
  // A shared empty list for missing keys, so the returned reference always stays valid.
  static const std::vector<std::string> kNone;
  auto it = values_.find(key);
  return it == values_.end() ? kNone : it->second;
}

bool URLValues::Has(std::string_view key) const { return values_.find(key) != values_.end(); }

// Each value becomes its own key=value pair, joined by '&', with keys in the order values_
// iterates and values in the order added.
std::string URLValues::Encode() const {
  std::string out;
  for (const auto& [key, list] : values_) {
    const std::string escaped_key = QueryEscape(key);
    for (const std::string& value : list) {
      if (!out.empty()) out.push_back('&');
      out.append(escaped_key);
      out.push_back('=');
      out.append(QueryEscape(value));
    }
  }
  return out;
}

Result<URLValues> ParseQuery(std::string_view query) {
  URLValues values;
  Status status = ParseQueryInto(query, values);
  // On any error the pairs already read are discarded.
  if (!status) return status.error();
  return values;
}

// ---- URL ----

Result<URL> URL::Parse(std::string_view text) {
  // The whole text, fragment included, is checked for control bytes before any splitting.
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return ParseError(text, "net/url: invalid control character in URL");
  }
  URL url;
  std::string_view rest = text;
  // The fragment is cut at the first '#' before anything else, so a '#' never reaches the query,
  // host or path.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  std::size_t colon = std::string_view::npos;
  if (!rest.empty() && IsSchemeStart(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && IsSchemeChar(rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') colon = i;
  }
  if (colon == std::string_view::npos) return ParseError(text, "missing protocol scheme");
  url.scheme = AsciiToLower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);

  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return ParseError(text, "missing \"//\" after the scheme");
  rest.remove_prefix(2);

  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));

  // The last '@' ends the userinfo, so earlier '@' bytes stay in it.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port_part;
  // A bracketed host is stored without its brackets, and only ':' and a port may follow the ']'.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
    url.host = std::string(authority.substr(1, close - 1));
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':') {
      return ParseError(text, "invalid port " + QuoteWithEscapes(port_part) + " after host");
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    url.host = std::string(authority.substr(0, c));
    port_part = authority.substr(c);
  } else {
    url.host = std::string(authority);
  }
  if (!port_part.empty()) {
    for (char c : port_part.substr(1)) {
      if (c < '0' || c > '9') {
        return ParseError(text, "invalid port " + QuoteWithEscapes(port_part) + " after host");
      }
    }
    // The port may be empty, as in "h:", which gives port "".
    url.port = std::string(port_part.substr(1));
  }
  if (url.host.empty()) return ParseError(text, "missing host");
  for (char c : url.host) {
    if (!IsHostByte(static_cast<unsigned char>(c))) {
      return ParseError(
          text, "invalid character " + QuoteWithEscapes(std::string_view(&c, 1)) + " in host name");
    }
  }
  return url;
}

std::string URL::HostPort() const {
  std::string out;
  // A host holding ':' gets its brackets back: "::1" with port 8080 gives "[::1]:8080".
  if (host.find(':') != std::string::npos) {
    out = "[" + host + "]";
  } else {
    out = host;
  }
  if (!port.empty()) out += ":" + port;
  return out;
}

URLValues URL::Query() const {
  URLValues values;
  (void)ParseQueryInto(raw_query, values);  // malformed pairs are dropped
  return values;
}

std::string URL::String() const {
  std::string out = scheme + "://";
  if (!userinfo.empty()) out += userinfo + "@";
  out += HostPort();
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  // Exact match only: a bracketed "[::1]" or "LOCALHOST" does not match, so pass the unbracketed
  // host from Parse.
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace veskar::platform
