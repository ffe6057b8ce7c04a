/*
 * Reads the brain's settings from environment variables, each falling back to BrainConfig's own
 * default, and parses integers and booleans strictly. The engine version is worked out once and
 * then fixed by a namespace-scope reference that is set during static initialization.
 */
#include "core/brain/config.h"

#include <cstdlib>
#include <limits>

#include "platform/log.h"

#ifndef VESKAR_BUILD_VERSION
// Without a stamped version, only API_VERSION or the fixed fallback can supply the version.
#define VESKAR_BUILD_VERSION ""
#endif

namespace veskar::brain {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // Both an unset variable (getenv returns null) and an empty one become an empty string, so
  // callers treat them the same.
  return value == nullptr ? std::string() : std::string(value);
}

std::string EnvOr(const char* name, std::string_view fallback) {
  std::string value = Env(name);
  return value.empty() ? std::string(fallback) : value;
}

std::string_view StripOneV(std::string_view s) {
  // Only one 'v' is removed: "vv1" gives "v1".
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

}  // namespace

bool ParseDecimalInt(std::string_view text, std::int64_t* out) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // Accumulate as a negative number so that the minimum value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // The check keeps value*10 - digit at or above kMin, and division truncating toward zero gives
    // the exact bound. For "-9223372036854775808" the last step has value -922337203685477580 and
    // digit 8, and (kMin+8)/10 equals that value, so the step is allowed and value becomes kMin.
    if (value < (kMin + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // kMin has no positive counterpart, so "9223372036854775808" without a minus fails here.
    if (value == kMin) return false;
    value = -value;
  }
  *out = value;
  return true;
}

bool ParseBoolean(std::string_view text, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  // Matching is exact and case-sensitive: "yes" and "tRUE" both fail.
  for (std::string_view t : kTrue) {
    if (text == t) {
      *out = true;
      return true;
    }
  }
  for (std::string_view f : kFalse) {
    if (text == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

BrainConfig LoadBrain() {
  BrainConfig cfg;
  cfg.ChatBackend = EnvOr("CHAT_BACKEND", cfg.ChatBackend);
  std::string base_url = Env("DEEPINFRA_CHAT_BASE_URL");
  // base_url is kept apart from cfg.ChatBaseURL because the key check below must know whether the
  // variable was actually set.
  if (!base_url.empty()) cfg.ChatBaseURL = base_url;
  cfg.ChatModel = EnvOr("OLLAMA_MODEL", cfg.ChatModel);
  cfg.ChatAPIKey = Env("DEEPINFRA_API_KEY");
  if (cfg.ChatAPIKey.empty() && cfg.ChatBackend == "anthropic") {
    std::string anthropic_key = Env("ANTHROPIC_API_KEY");
    if (!anthropic_key.empty()) {
      if (!base_url.empty()) {
        cfg.ChatAPIKey = anthropic_key;
      } else {
        platform::DefaultLogger().Warn(
            "brain: ANTHROPIC_API_KEY not used: DEEPINFRA_CHAT_BASE_URL is not set, and the "
            "key is never sent to the default chat host",
            {});
      }
    }
  }
  std::int64_t rounds = 0;
  // Text that does not parse, or a count below 1 such as "0", leaves the default.
  if (ParseDecimalInt(Env("MAX_TOOL_ROUNDS"), &rounds) && rounds >= 1) cfg.MaxToolRounds = rounds;
  cfg.Listen = EnvOr("VESKAR_BRAIN_LISTEN", cfg.Listen);
  bool auth = false;
  // Text that does not parse, such as "yes", reads as false, the same as an unset variable.
  cfg.AuthEnabled = ParseBoolean(Env("AUTH_ENABLED"), &auth) && auth;
  cfg.AuthJWKSURL = Env("AUTHENTIK_JWKS_URL");
  cfg.AuthIssuer = Env("AUTHENTIK_ISSUER");
  cfg.AuthClientID = EnvOr("AUTH_CLIENT_ID", cfg.AuthClientID);
  cfg.AuthGroup = EnvOr("AUTH_REQUIRED_GROUP", cfg.AuthGroup);
  return cfg;
}

std::string_view BuildVersion() { return VESKAR_BUILD_VERSION; }

std::string ResolveVersion(std::string_view api_version, std::string_view build_version) {
  std::string_view v = StripOneV(api_version);
  if (v.empty()) v = StripOneV(build_version);
  // For example, with API_VERSION empty and a build version of "v0.11.4", the result is "0.11.4".
  if (v.empty()) v = "0.10.0";
  return std::string(v);
}

const std::string& ResolvedVersion() {
  // The environment is read only on the first call, so later changes to API_VERSION are not seen.
  static const std::string version = ResolveVersion(Env("API_VERSION"), BuildVersion());
  return version;
}

namespace {
// Fixed when the program starts, before start-up reads any setting.
[[maybe_unused]] const std::string& kVersionAtStart = ResolvedVersion();
}  // namespace

}  // namespace veskar::brain
