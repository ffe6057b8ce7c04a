#ifndef VESKAR_CORE_BRAIN_GUARDS_TABLES_H_
#define VESKAR_CORE_BRAIN_GUARDS_TABLES_H_

// Fixed tables that the guards share with the system prompt, so that what the prompt
// tells the model and what the guards check can never drift apart.

#include <array>
#include <string_view>

namespace veskar::guards {

// The canonical foundation skills, in the order answers list them. Spelling and case
// are the game's; the completeness check compares them case-sensitively.
inline constexpr std::array<std::string_view, 14> kMagic14Skills = {
    "CPU Management",
    "Power Grid Management",
    "Capacitor Management",
    "Capacitor Systems Operation",
    "Mechanics",
    "Hull Upgrades",
    "Shield Management",
    "Shield Operation",
    "Long Range Targeting",
    "Signature Analysis",
    "Navigation",
    "Evasive Maneuvering",
    "Warp Drive Operation",
    "Spaceship Command",
};

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_TABLES_H_
