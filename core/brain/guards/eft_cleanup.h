#ifndef VESKAR_CORE_BRAIN_GUARDS_EFT_CLEANUP_H_
#define VESKAR_CORE_BRAIN_GUARDS_EFT_CLEANUP_H_

// Tidies the header lines of EFT fit blocks in a model's answer. Models decorate the
// "[Ship, Label]" header with Markdown (heading marks, bold, backticks) or write it in
// bold without brackets; the game's fit import and every later reader of the answer
// expect the bare bracketed line. All other text is left as it is.

#include <array>
#include <string>
#include <string_view>

namespace veskar::guards {

// Case-sensitive substrings that mark a module line of an EFT body.
inline constexpr std::array<std::string_view, 37> kEftBodyMarkers = {" II",
                                                                     " I,",
                                                                     " I ",
                                                                     " III",
                                                                     " IV",
                                                                     " V,",
                                                                     " V ",
                                                                     "Launcher",
                                                                     "Missile",
                                                                     "Shield",
                                                                     "Armor",
                                                                     "Hardener",
                                                                     "Booster",
                                                                     "Repair",
                                                                     "Afterburner",
                                                                     "Damage Control",
                                                                     "Capacitor",
                                                                     "Amplifier",
                                                                     "Drone",
                                                                     "Resistance",
                                                                     "Plate",
                                                                     "Extender",
                                                                     "Web",
                                                                     "Scrambler",
                                                                     "Nosferatu",
                                                                     "Neutralizer",
                                                                     "Pump",
                                                                     "Bulkhead",
                                                                     "Purger",
                                                                     "Trimark",
                                                                     "Heat Sink",
                                                                     "Power Diagnostic",
                                                                     "Magnetic Field",
                                                                     "Ballistic",
                                                                     "Gyrostabilizer",
                                                                     "Tracking",
                                                                     "Sensor"};

// Decorated headers become bare; bold headers without brackets become bracketed when
// module lines follow them.
std::string CleanEFTInResponse(std::string_view text);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_EFT_CLEANUP_H_
