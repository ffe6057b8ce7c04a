#ifndef VESKAR_CORE_TOOLS_INDUSTRY_TEXTS_INTERNAL_H_
#define VESKAR_CORE_TOOLS_INDUSTRY_TEXTS_INTERNAL_H_

// Pieces of the production-chain, reprocessing and skill answers that tests check on
// their own. Pure and thread-safe.

#include <array>
#include <cstdint>
#include <string>

namespace veskar::tools {

// One material of a production chain and its total quantity.
struct MatEntry {
  std::int64_t id = 0;
  std::int64_t qty = 0;
  bool operator==(const MatEntry&) const = default;
};

// Groups whose members are raw materials and are never expanded, even when a
// blueprint makes them: minerals, ice products, moon materials, reaction products,
// planetary commodities and fuel blocks.
inline constexpr std::array<std::int64_t, 6> kBaseMaterialGroupIDs = {18, 423, 428, 429, 711, 1136};

// The digits with a "," before every group of three from the right and a leading "-"
// when negative, padded with blanks on the left to `width` ("1,234,567" at width 12 is
// three blanks and the number). Every int64, the lowest included.
std::string CommaSep(std::int64_t n, std::size_t width);

// "" for 0, "I" to "V" for 1 to 5, the decimal digits for any other level.
std::string RomanNumeral(std::int64_t level);

std::int64_t ClampInt(std::int64_t v, std::int64_t lo, std::int64_t hi);

// "s" unless n is exactly 1.
std::string PluralS(std::int64_t n);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_INDUSTRY_TEXTS_INTERNAL_H_
