#ifndef VESKAR_SERVICES_NATIVE_CONFIG_CONFIG_H_
#define VESKAR_SERVICES_NATIVE_CONFIG_CONFIG_H_

// The desktop application's settings, read once from the environment at start-up
// and copied by value into everything that needs them. Nothing changes them later.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.h"

namespace veskar::native::config {

using veskar::config::EnvLookup;
using veskar::config::ProcessEnv;

struct Config {
  std::string Listen;      // stored, read by nothing
  std::string APIBaseURL;  // the hosted back end
  std::string DataURL;     // origin of the hosted community-fits data
  std::string APIToken;    // secret: never logged
  // Plain requests to the hosted back end; zero or negative means no time-out.
  std::chrono::nanoseconds RequestTimeout{};
  veskar::config::CoreConfig Core;
  std::string OIDCIssuer;
  std::string OIDCClientID;
  std::string OIDCClientSecret;  // secret
  std::string OIDCRedirectURL;
  std::string SessionKey;  // secret: the raw bytes sign sessions
  std::string DiscordInviteURL;  // stored, read by nothing
  bool AuthEnabled = false;
  std::string GithubPAT;  // secret
  std::string GithubRepo;
};

inline constexpr std::string_view kDefaultDataURL = "https://veskar.app";
inline constexpr std::string_view kDefaultGithubRepo = "veskar-app/veskar";

// Never fails: an unset or empty variable, or one that does not parse, gives the default.
Config Load(const EnvLookup& env = ProcessEnv());

// A whole decimal number (optional sign) is seconds; otherwise a duration text such as
// "1m30s" (units ns, us, ms, s, m, h); otherwise, or when unset or empty, `fallback`.
std::chrono::nanoseconds EnvDurationOr(const EnvLookup& env, std::string_view name,
                                       std::chrono::nanoseconds fallback);

// A signed run of decimal numbers, each with an optional fraction and a unit (ns, us or
// µs, ms, s, m, h): "300ms", "-1.5h", "2h45m"; "0" alone. nullopt for anything else,
// and past the 64-bit nanosecond range.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and the same false forms; nullopt otherwise.
std::optional<bool> ParseBool(std::string_view text);

}  // namespace veskar::native::config

#endif  // VESKAR_SERVICES_NATIVE_CONFIG_CONFIG_H_
