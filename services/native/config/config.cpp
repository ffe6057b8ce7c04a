/*
 * Reads the desktop settings through an environment lookup. Load asks for each variable through
 * EnvOr, which treats unset and empty alike and substitutes the default, and takes the shared core
 * settings from veskar::config::Load. The request time-out goes through EnvDurationOr, which tries
 * a whole number of seconds first, then a duration text, and falls back to the default when
 * neither parses. ParseBool decides AUTH_ENABLED, and no function here reports an error: bad text
 * ends in a default or nullopt.
 */
#include "services/native/config/config.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace veskar::native::config {
namespace {

// Unset and set-but-empty both give fallback, so a variable cannot clear a setting whose default
// is non-empty.
std::string EnvOr(const EnvLookup& env, std::string_view name, std::string_view fallback) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

// An optional sign and at least one decimal digit, nothing else, no overflow.
std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text, or a sign alone, has no digits and is rejected.
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  // 2^63 is allowed while digits are read because -2^63 is the one value whose magnitude does not
  // fit int64; a positive 2^63 is rejected after the loop.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (!negative && value == kLimit) return std::nullopt;
  // 0 - value wraps in unsigned arithmetic to the two's-complement pattern, so "-5" gives 2^64 -
  // 5, which reads back as -5.
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

std::chrono::nanoseconds SaturatingSeconds(int64_t seconds) {
  // 9223372036 is the most whole seconds that fit in int64 nanoseconds; 9223372037 gives
  // nanoseconds::max(), and its negative gives min().
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
  if (seconds < -kMaxSeconds) return std::chrono::nanoseconds::min();
  return std::chrono::seconds(seconds);
}

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+, or "0" alone.
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // "0" and its signed forms are the only unitless text taken here; "5" with no unit fails at the
  // unit match below.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  // Accumulate in long double nanoseconds; exact for every realistic setting.
  long double total = 0;
  // Each pass reads one number-and-unit pair and removes it from s, so "1m30s" takes two passes:
  // 60e9, then 30e9, 90e9 ns in all.
  while (!s.empty()) {
    size_t i = 0;
    long double number = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      number = number * 10 + (s[i] - '0');
      digits = true;
      ++i;
    }
    // Either side of the point may be empty but not both: ".5s" and "5.s" parse, while ".s" fails
    // the digits check.
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        number += (s[i] - '0') * scale;
        scale /= 10;
        digits = true;
        ++i;
      }
    }
    if (!digits) return std::nullopt;
    // The unit runs up to the next digit or point and is matched whole against the list below, so
    // "5sec" fails.
    size_t unit_start = i;
    while (i < s.size() && s[i] != '.' && (s[i] < '0' || s[i] > '9')) ++i;
    std::string_view unit = s.substr(unit_start, i - unit_start);
    long double scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      scale = 1e3L;
    } else if (unit == "ms") {
      scale = 1e6L;
    } else if (unit == "s") {
      scale = 1e9L;
    } else if (unit == "m") {
      scale = 60e9L;
    } else if (unit == "h") {
      scale = 3600e9L;
    } else {
      return std::nullopt;  // missing or unknown unit
    }
    total += number * scale;
    // The check is on the magnitude before the sign: "-1.5h" sums to 5.4e12 and is negated only at
    // the end.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;  // past the 64-bit nanosecond range
    }
    s.remove_prefix(i);
  }
  // The cast drops any fraction of a nanosecond, so "1.5ns" gives 1.
  auto ns = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -ns : ns);
}

std::chrono::nanoseconds EnvDurationOr(const EnvLookup& env, std::string_view name,
                                       std::chrono::nanoseconds fallback) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return fallback;
  // A bare number is seconds here although ParseDuration would refuse it: "90" gives 90 s, while
  // "90s" reaches ParseDuration with the same result.
  if (std::optional<int64_t> seconds = ParseWholeNumber(*value)) {
    return SaturatingSeconds(*seconds);
  }
  if (std::optional<std::chrono::nanoseconds> d = ParseDuration(*value)) return *d;
  return fallback;
}

Config Load(const EnvLookup& env) {
  Config c;
  c.Listen = EnvOr(env, "VESKAR_NATIVE_LISTEN", ":8090");
  c.APIBaseURL = EnvOr(env, "VESKAR_API_URL", "http://127.0.0.1:8000");
  c.DataURL = EnvOr(env, "VESKAR_DATA_URL", kDefaultDataURL);
  c.APIToken = EnvOr(env, "VESKAR_API_TOKEN", "");
  c.RequestTimeout = EnvDurationOr(env, "VESKAR_REQUEST_TIMEOUT_S", std::chrono::seconds(120));
  c.Core = veskar::config::Load(env);
  c.OIDCIssuer = EnvOr(env, "VESKAR_OIDC_ISSUER", "");
  c.OIDCClientID = EnvOr(env, "VESKAR_OIDC_CLIENT_ID", "native-web");
  c.OIDCClientSecret = EnvOr(env, "VESKAR_OIDC_CLIENT_SECRET", "");
  // With no explicit redirect it is built from the public URL with its trailing slashes stripped,
  // so a public URL ending in "//" still gets a single slash before auth/callback.
  std::string redirect = EnvOr(env, "VESKAR_OIDC_REDIRECT_URL", "");
  if (redirect.empty()) {
    std::string public_url = EnvOr(env, "VESKAR_PUBLIC_URL", "http://127.0.0.1:8090");
    while (!public_url.empty() && public_url.back() == '/') public_url.pop_back();
    redirect = public_url + "/auth/callback";
  }
  c.OIDCRedirectURL = redirect;
  c.SessionKey = EnvOr(env, "VESKAR_SESSION_KEY", "");
  c.DiscordInviteURL = EnvOr(env, "VESKAR_DISCORD_INVITE_URL", "");
  std::optional<std::string> auth = env("AUTH_ENABLED");
  // Unset, empty or unparsable AUTH_ENABLED all leave auth off; unlike the other variables, its
  // name has no VESKAR_ prefix.
  c.AuthEnabled = auth && ParseBool(*auth).value_or(false);
  c.GithubPAT = EnvOr(env, "VESKAR_GITHUB_PAT", "");
  c.GithubRepo = EnvOr(env, "VESKAR_GITHUB_REPO", kDefaultGithubRepo);
  return c;
}

}  // namespace veskar::native::config
