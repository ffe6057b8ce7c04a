#ifndef VESKAR_CORE_BRAIN_TOOL_SELECTION_H_
#define VESKAR_CORE_BRAIN_TOOL_SELECTION_H_

// Chooses, before every round, the tools that suit the turn: a battle report gets
// analyze_battle alone, and the ship-fact tools are withheld once community fits of the
// workbench or abysstracker sources are in the context (the model should quote those).
// Which tools are ship facts is their records' (core/tools/tool_records.h).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::brain {

// A subset of `catalogue`, in catalogue order; the catalogue itself is never changed.
std::vector<nlohmann::json> ActiveTools(const std::vector<nlohmann::json>& catalogue,
                                        std::string_view system_text,
                                        std::string_view last_user_text,
                                        const std::vector<nlohmann::json>& messages);

// Whether an assistant message of the list called `tool`.
bool AssistantCalledTool(const std::vector<nlohmann::json>& messages, std::string_view tool);

// Whether the text asks a follow-up about a battle (weapons, damage, killing blow...).
bool IsBattleFollowupIntent(std::string_view text);

// The battle-report URL of the newest user message that holds one, or "".
std::string BattleURLInHistory(const std::vector<nlohmann::json>& messages);

// Whether the text holds a battle-report URL that analyze_battle serves: the sites' hosts
// and URL forms are the battle tools' own, with the letter case they treat it with.
bool HasBattleURL(std::string_view text);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_TOOL_SELECTION_H_
