#ifndef VESKAR_CORE_BRAIN_GUARDS_TABLES_H_
#define VESKAR_CORE_BRAIN_GUARDS_TABLES_H_

// Fixed tables of the guards: those they share with the system prompt and the tool
// loop, so that what the model is told and what the guards check can never drift
// apart, and the phrase tables the footers test answers against.

#include <array>
#include <cstdint>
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

// The user message the tool loop adds when a thinking model produced no answer. It
// stays in the turn's messages, and the turn scans must pass over it: it is not the
// user's next question.
inline constexpr std::string_view kNudgeMessage =
    "You have done your analysis. Now write the complete answer. Do not think further — "
    "output the response text directly.";

// Lower-case phrases by which an answer admits its live data did not arrive.
inline constexpr std::array<std::string_view, 6> kLiveUnavailablePhrases = {
    "live esi data is temporarily unavailable",
    "live data was unavailable",
    "isk price unavailable",
    "tool reported",
    "esi data is unavailable",
    "could not be fetched",
};

// Lower-case phrases by which an answer already names its live source.
inline constexpr std::array<std::string_view, 15> kLiveClaimPhrases = {
    "live esi",
    "via esi",
    "esi market data",
    "esi route service",
    "per get_market_price",
    "per get_jumps_between",
    "per get_ship_stats",
    "per get_type_info",
    "per get_systems_in_region",
    "per get_npc_stations",
    "live jita",
    "fetched live",
    "fetched just now",
    "fetched from esi",
    "from esi",
};

// Lower-case narration of the model's own retrieval, which answers must not show.
inline constexpr std::array<std::string_view, 42> kTransparencyPhrases = {
    "database doesn't have",
    "community database",
    "rag context",
    "in the provided context",
    "context contains",
    "context includes",
    "no community fit",
    "no specific fit",
    "found no fit",
    "i couldn't find in the database",
    "i don't have a community fit",
    "not indexed",
    "not in the wiki",
    "not in my knowledge base",
    "let me search",
    "let me check",
    "let me get",
    "let me look",
    "let me try",
    "let me first",
    "let me also",
    "i'll search",
    "i'll check",
    "i'll get",
    "i'll look",
    "searching for",
    "searching the",
    "from the rag",
    "looking at the rag",
    "based on the rag",
    "i found a community",
    "community fit i found",
    "community fits i found",
    "based on the community fits",
    "i found a proven",
    "the only available fit",
    "didn't find a",
    "didn't find any",
    "no fits were found",
    "no fit was found",
    "no community fits were found",
    "no community fit was found",
};

// The member the tool loop sets on each tool message it writes: true when the tool got
// its data, false for an error or one of the tool's failure texts. It lives only inside
// the engine; every list sent to a model goes without it. A tool message without it (one
// the engine did not write) counts as a failure.
inline constexpr std::string_view kGotDataKey = "veskar_got_data";

// Hulls whose bonuses are built around drones: a fit for one that carried a Drone
// Damage Amplifier must keep one (exact case).
inline constexpr std::array<std::string_view, 9> kDroneBonusedHulls = {
    "Tristan", "Vexor", "Vexor Navy Issue", "Myrmidon", "Dominix", "Dominix Navy Issue", "Ishtar",
    "Gila",    "Worm",
};

// Size words models append to drone names ("Hammerhead II Medium Drone"), tested in
// this order.
inline constexpr std::array<std::string_view, 5> kDroneSuffixes = {
    " Heavy Drone", " Sentry Drone", " Medium Drone", " Light Drone", " Fighter Drone",
};

// Endings that turn a charge-like name into its launcher, tried in this order.
inline constexpr std::array<std::string_view, 3> kLauncherSuffixes = {
    " Launcher II",
    " Launcher I",
    " Launcher",
};

// Trailing words that name a module's tier rather than its family (compared upper-cased).
inline constexpr std::array<std::string_view, 7> kTierWords = {"I", "II", "III", "IV",
                                                               "V", "T1", "T2"};

// Turret and launcher groups whose fitting needs the skills cut (CPU x0.75, power grid
// x0.9) when the repair weighs a module.
inline constexpr std::array<int, 15> kWeaponGroupIDs = {
    53, 55, 74, 506, 507, 508, 509, 510, 511, 524, 771, 862, 1245, 1673, 1674,
};
// The groups whose modules count as weapons: the above and the Precursor weapons.
inline constexpr std::array<int, 16> kWeaponGroupIDsAll = {
    53, 55, 74, 506, 507, 508, 509, 510, 511, 524, 771, 862, 1245, 1673, 1674, 1986,
};

// The static data's item category of ships.
inline constexpr std::int64_t kShipCategoryID = 6;

// What starts a line of prose: headings, list bullets, quotes, dashes.
inline constexpr std::array<std::string_view, 9> kProsePrefixes = {
    "#",           "- ", "-\t", "* ", "*\t", "> ", "\xE2\x80\xA2" /* • */, "\xE2\x80\x93" /* – */,
    "\xE2\x80\x94" /* — */};

// What a fit can hold besides its hull: modules, charges, drones, subsystems, fighters.
inline constexpr std::array<std::int64_t, 5> kFittableCategories = {7, 8, 18, 32, 87};

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_TABLES_H_
