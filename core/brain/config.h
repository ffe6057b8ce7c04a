#ifndef VESKAR_CORE_BRAIN_CONFIG_H_
#define VESKAR_CORE_BRAIN_CONFIG_H_

// The brain's settings, read once from the environment at start-up and read-only
// afterwards, and the engine's version text.

#include <cstdint>
#include <string>
#include <string_view>

namespace veskar::brain {

// The default chat service: DeepInfra's OpenAI-compatible base.
inline constexpr std::string_view kDefaultChatBaseURL = "https://api.deepinfra.com/v1";
inline constexpr std::string_view kDefaultChatModel = "google/gemma-4-31B-it";
inline constexpr std::int64_t kDefaultMaxToolRounds = 15;

struct BrainConfig {
  std::string ChatBackend = "deepinfra";               // CHAT_BACKEND
  std::string ChatBaseURL{kDefaultChatBaseURL};        // DEEPINFRA_CHAT_BASE_URL
  std::string ChatModel{kDefaultChatModel};            // OLLAMA_MODEL
  std::string ChatAPIKey;                              // the bearer token; never logged
  std::int64_t MaxToolRounds = kDefaultMaxToolRounds;  // MAX_TOOL_ROUNDS
  // Read and kept, but nothing uses them: the sign-in gate belongs to the web service.
  std::string Listen = ":8000";              // VESKAR_BRAIN_LISTEN
  bool AuthEnabled = false;                  // AUTH_ENABLED
  std::string AuthJWKSURL;                   // AUTHENTIK_JWKS_URL
  std::string AuthIssuer;                    // AUTHENTIK_ISSUER
  std::string AuthClientID = "native-web";   // AUTH_CLIENT_ID
  std::string AuthGroup = "veskar-testers";  // AUTH_REQUIRED_GROUP
};

// Reads the settings; an unset or empty variable, or a number that does not parse,
// gives the default. Never fails.
// The chat key is DEEPINFRA_API_KEY; when that is empty and CHAT_BACKEND is exactly
// "anthropic", ANTHROPIC_API_KEY is taken, but only when DEEPINFRA_CHAT_BASE_URL is set
// too: a key meant for one provider never goes to DeepInfra's default host. Without it
// a warning is logged (never the key) and requests go without a key.
BrainConfig LoadBrain();

// The version stamped into the build ("v0.11.4").
std::string_view BuildVersion();

// API_VERSION with one leading lower-case "v" removed; when empty, `build_version`
// without its "v"; when that is empty too, "0.10.0".
std::string ResolveVersion(std::string_view api_version, std::string_view build_version);

// The engine's version, fixed from the environment the first time it is asked for.
const std::string& ResolvedVersion();

// A decimal integer (optional sign, digits only, no blanks, no overflow), and a boolean
// ("1", "t", "T", "TRUE", "true", "True" and the same false forms); false when the text
// does not parse.
bool ParseDecimalInt(std::string_view text, std::int64_t* out);
bool ParseBoolean(std::string_view text, bool* out);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_CONFIG_H_
