#ifndef VESKAR_CORE_BRAIN_DEEPINFRA_CHAT_INTERNAL_H_
#define VESKAR_CORE_BRAIN_DEEPINFRA_CHAT_INTERNAL_H_

// What deepinfra_chat.h keeps apart for its tests: the rest of the tree uses
// deepinfra_chat.h alone.

#include "core/brain/deepinfra_chat.h"

namespace veskar::brain {

// The base URL without trailing "/" followed by "/chat/completions".
std::string ChatEndpoint(std::string_view base_url);

// The request body. Without options the keys keep the record's order; with a non-empty
// options object each option replaces (or adds) a whole top-level key and the keys
// come out sorted.
std::string BuildBody(std::string_view model, const std::vector<nlohmann::json>& messages,
                      const std::vector<nlohmann::json>& tools, const nlohmann::json& options);

// The wait before attempt `attempt` + 1: min(2^attempt, 32) units.
std::chrono::milliseconds BackoffDelay(int attempt, std::chrono::milliseconds unit);

// How many reader threads are still running, over all clients. Shutdown waits for zero.
int LiveChatReaders();

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_DEEPINFRA_CHAT_INTERNAL_H_
