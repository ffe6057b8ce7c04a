#ifndef VESKAR_CORE_BRAIN_MESSAGES_INTERNAL_H_
#define VESKAR_CORE_BRAIN_MESSAGES_INTERNAL_H_

// Reading the request's message list and building the first model call's, apart so
// tests can check them alone.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::brain {

// The content of the last user message; "" when it is not a text. Earlier user
// messages are never consulted: the last one is the question.
std::string RawUserText(const std::vector<nlohmann::json>& messages);

// The message list of the first model call: the system prompt, then the request's
// messages without system and tool messages. User messages keep only role and content;
// those equal to `raw_user` carry `user_message`, the others lose their think triggers.
// Assistant messages lose their tool calls: results a caller supplies are not this turn's
// and must never pass as tool output. Entries that are not objects are dropped.
std::vector<nlohmann::json> BuildMessages(std::string_view system_prompt,
                                          const std::vector<nlohmann::json>& request_messages,
                                          std::string_view raw_user, std::string_view user_message);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_MESSAGES_INTERNAL_H_
