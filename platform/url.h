#ifndef VESKAR_PLATFORM_URL_H_
#define VESKAR_PLATFORM_URL_H_

// URL escaping, query values and a small URL parser. Outside services see our requests
// byte for byte, so the escaping is fixed: query names sorted, "+" for blanks in a
// query, upper-case %XX.
// Values are plain data; functions are pure and thread-safe.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace veskar::platform {

// For a query name or value: A-Z a-z 0-9 - _ . ~ kept, blank -> "+", every other byte %XX.
std::string QueryEscape(std::string_view s);
// For one path segment: also keeps $ & + : = @, and escapes "/" ";" "," "?" and blank
// (%20).
std::string PathEscape(std::string_view s);
// Reverses QueryEscape: "+" is a blank; a bad %-escape is an error.
Result<std::string> QueryUnescape(std::string_view s);
// Reverses PathEscape: "+" stays "+".
Result<std::string> PathUnescape(std::string_view s);

// Query values: names to their values in insertion order. Names iterate in byte order.
class URLValues {
 public:
  void Add(std::string key, std::string value);
  // Replaces every value of `key` with this one.
  void Set(std::string key, std::string value);
  void Del(std::string_view key);
  // The first value, or "" when there is none.
  std::string Get(std::string_view key) const;
  const std::vector<std::string>& Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  bool empty() const { return values_.empty(); }

  // "k=v&k=v2&z=..." with names in byte order, each name's values
  // in the order added, both QueryEscape'd.
  std::string Encode() const;

  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const {
    return values_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Pairs split on "&"; a pair without "=" has the value "". The first malformed pair
// (a bad escape, or a ";", which is not a separator) is an error.
Result<URLValues> ParseQuery(std::string_view query);

// An absolute URL as "scheme://[userinfo@]host[:port]/path?query#fragment".
// Enough to merge query parameters into a configured address and to read its host.
struct URL {
  std::string scheme;     // lower-cased
  std::string userinfo;   // as written, without "@"
  std::string host;       // without port; an IPv6 literal without its brackets
  std::string port;       // "" when absent
  std::string path;       // as written (already escaped); "" or starting with "/"
  std::string raw_query;  // without "?"
  std::string fragment;   // without "#", as written

  // Fails on a missing or malformed scheme (so "127.0.0.1:11434" is an error), a
  // missing host after "//", a bad port, or control characters.
  static Result<URL> Parse(std::string_view text);

  // host[:port], brackets restored around an IPv6 literal.
  std::string HostPort() const;
  // The query as values, dropping malformed pairs.
  URLValues Query() const;
  void SetQuery(const URLValues& values) { raw_query = values.Encode(); }
  std::string String() const;
};

// True for exactly "127.0.0.1", "localhost" and "::1" (a host without port or
// brackets); case matters, as for the loopback-only checks that use it.
bool IsLoopbackHost(std::string_view host);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_URL_H_
