#ifndef VESKAR_CORE_TOOLS_GAME_API_TEXTS_INTERNAL_H_
#define VESKAR_CORE_TOOLS_GAME_API_TEXTS_INTERNAL_H_

// Pieces of the market, type, item-search, ship-stat and solar-system answers that
// tests check on their own. Pure and thread-safe.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskar::tools {

// The region the market tool prices in, as its answers name it.
inline constexpr std::string_view kForgeLabel = "The Forge / Jita";

// A ship-stat row read from a dogma attribute. Maximum velocity is attribute 37 and
// structure (hull) hit points attribute 9 in the game's numbering; the cargo row comes
// from the type's capacity, which no ship carries as an attribute.
struct ShipStatAttribute {
  std::int64_t attribute_id;
  std::string_view label;
};
inline constexpr std::array<ShipStatAttribute, 13> kShipStatAttributes = {{
    {11, "Power Grid"},
    {48, "CPU"},
    {14, "Hi Slots"},
    {13, "Mid Slots"},
    {12, "Low Slots"},
    {1137, "Rig Slots"},
    {102, "Turret Hardpoints"},
    {101, "Launcher Hardpoints"},
    {37, "Velocity"},
    {283, "Drone Bay"},
    {263, "Shield HP"},
    {265, "Armor HP"},
    {9, "Hull HP"},
}};
inline constexpr std::string_view kCargoLabel = "Cargo";

// The market answer's last line when ESI announced more pages of orders than are read.
std::string MarketPageCapNote(std::int64_t announced);

// A type description as the type answer shows it: longer than 400 bytes, its first 397
// bytes (fewer when byte 397 falls inside a character, which is never split) and "...".
std::string ShortDescription(std::string_view description);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_GAME_API_TEXTS_INTERNAL_H_
