#ifndef VESKAR_SERVICES_NATIVE_CLIENT_BACKEND_PATHS_H_
#define VESKAR_SERVICES_NATIVE_CLIENT_BACKEND_PATHS_H_

// The hosted back end's paths, below its base URL, in one place.

#include <string_view>

namespace veskar::native::client {

inline constexpr std::string_view kHealthPath = "/health";   // its own health, JSON
inline constexpr std::string_view kStatsPath = "/v1/stats";  // the status bar's figures
inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";  // the stream

}  // namespace veskar::native::client

#endif  // VESKAR_SERVICES_NATIVE_CLIENT_BACKEND_PATHS_H_
