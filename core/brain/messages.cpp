/*
 * Builds the message list sent to the model for one turn: the system prompt first, then the
 * request's history, filtered and rewritten. RawUserText finds the text of the last user message;
 * BuildMessages swaps any user message with exactly that text for the prepared user message and
 * strips think triggers from the other user texts.
 */
#include <utility>

#include "core/brain/messages_internal.h"
#include "core/brain/prompt/prompt.h"

namespace veskar::brain {

using nlohmann::json;

namespace {

// Gives an empty view for a non-object, a missing key or a non-string value; any other view points
// into the message and is valid only while the message is.
std::string_view TextMember(const json& message, const char* key) {
  if (!message.is_object()) return {};
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

std::string RawUserText(const std::vector<json>& messages) {
  // Scans from the end, so the latest user message wins; empty when there is none or its content
  // is not a string.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (TextMember(*it, "role") == "user") return std::string(TextMember(*it, "content"));
  }
  return {};
}

std::vector<json> BuildMessages(std::string_view system_prompt,
                                const std::vector<json>& request_messages,
                                std::string_view raw_user, std::string_view user_message) {
  std::vector<json> out;
  out.reserve(request_messages.size() + 1);
  out.push_back(json{{"role", "system"}, {"content", std::string(system_prompt)}});
  for (const json& message : request_messages) {
    if (!message.is_object()) continue;
    const std::string_view role = TextMember(message, "role");
    // The request cannot replace the system prompt, and a tool result it carries was
    // never produced by this turn's tools.
    if (role == "system" || role == "tool") continue;
    if (role == "user") {
      const std::string_view content = TextMember(message, "content");
      // Every user message whose content equals raw_user is swapped, not just the last one;
      // missing or non-string content reads as empty and so matches an empty raw_user.
      out.push_back(json{{"role", "user"},
                         {"content", content == raw_user ? std::string(user_message)
                                                         : prompt::StripThinkTriggers(content)}});
      continue;
    }
    json copy = message;
    if (role == "assistant") {
      copy.erase("tool_calls");
      // Without its calls, an assistant message needs content to stay valid.
      if (!copy.contains("content") || copy["content"].is_null()) copy["content"] = "";
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace veskar::brain
