// Production chain, reprocessing and required-skill tools over the static data. The
// item is found by its longest known leading words, so "Rifter please" is the Rifter,
// and every answer names it in the caller's spelling. Every failure is an answer text.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/sde/sde.h"
#include "core/tools/handlers.h"
#include "core/tools/industry_texts_internal.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using platform::FormatFixed;
using platform::PadLeft;
using platform::PadRight;

// Most leading words of the item text that name resolution will try.
constexpr int kLooseNameWords = 5;
constexpr int kMaxDepth = 5;  // blueprint levels below the item's own
// Material rows shown before the rest are summed up as a count.
constexpr std::size_t kMaterialRows = 30;
// Activity id passed to GetBlueprintSkills to ask for manufacturing skills.
constexpr std::int64_t kManufacturing = 1;

constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

// The caller's text is echoed exactly as given, without quoting.
ToolResult UnknownItem(const std::string& item) {
  return ToolResult::NoData("Unknown item: " + item + ". Try search_item_by_name first.");
}

// The model may ask for any number of runs; totals stop at the int64 range rather
// than wrap.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // On overflow the sign of b gives the direction. INT64_MAX plus 5 stays INT64_MAX, and INT64_MIN
  // plus -5 stays INT64_MIN.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? kInt64Max : kInt64Min;
}

// Converting an out-of-range double to int64 is undefined behaviour. So NaN maps to 0 and anything
// at or beyond 2^63 saturates, while -2^63 itself is exact and converts directly.
std::int64_t SaturatingFromDouble(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return kInt64Max;  // 2^63
  if (d < -9223372036854775808.0) return kInt64Min;
  return static_cast<std::int64_t>(d);
}

// Linear scan over the six group ids of kBaseMaterialGroupIDs.
bool IsBaseGroup(std::int64_t group) {
  return std::find(kBaseMaterialGroupIDs.begin(), kBaseMaterialGroupIDs.end(), group) !=
         kBaseMaterialGroupIDs.end();
}

// Adds the raw materials of `runs` runs of `blueprint` to `totals`, expanding every
// buildable component at the same material-efficiency level.
void Expand(const sde::SDE& sde, std::int64_t blueprint, std::int64_t runs, std::int64_t level,
            int depth, std::map<std::int64_t, std::int64_t>& totals) {
  // Depth 0 is the item's own blueprint; each buildable component goes one level deeper.
  if (depth > kMaxDepth) return;
  for (const sde::MaterialQuantity& m : sde.GetBlueprintMaterials(blueprint, runs, level)) {
    const std::optional<std::int64_t> group = sde.GetGroupID(m.type_id);
    // A material whose group is unknown also counts as raw, so it is totalled rather than looked
    // up for a blueprint.
    const bool raw = !group || IsBaseGroup(*group);
    if (!raw) {
      if (std::optional<std::int64_t> sub = sde.GetBlueprintForProduct(m.type_id)) {
        // A run of a batch blueprint makes many units (R.A.M. makes 100), so only as
        // many runs as cover the quantity are expanded.
        const std::int64_t per_run = sde.GetBlueprintUnitsPerRun(*sub).value_or(1);
        // Ceiling division: 250 units at 100 per run give 2 + 1 = 3 runs. A product with no
        // units-per-run value counts as one unit per run.
        const std::int64_t sub_runs = m.quantity / per_run + (m.quantity % per_run != 0 ? 1 : 0);
        Expand(sde, *sub, sub_runs, level, depth + 1, totals);
        continue;
      }
    }
    // operator[] starts an unseen material at zero, so one material reached through several
    // components is summed into a single entry.
    std::int64_t& total = totals[m.type_id];
    total = SaturatingAdd(total, m.quantity);
  }
}

// Largest first; equal amounts by id so the answer does not depend on map order.
template <typename Entry, typename Amount>
void SortLargestFirst(std::vector<Entry>& entries, Amount amount) {
  // Breaking ties by id gives a total order, so the same totals always print in the same order.
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (amount(a) != amount(b)) return amount(a) > amount(b);
    return a.id < b.id;
  });
}

// Ids without an entry in names print the caller's fallback instead.
std::string NameOr(const std::map<std::int64_t, std::string>& names, std::int64_t id,
                   const std::string& fallback) {
  auto it = names.find(id);
  return it != names.end() ? it->second : fallback;
}

}  // namespace

std::string CommaSep(std::int64_t n, std::size_t width) {
  // The magnitude in unsigned arithmetic: -INT64_MIN does not fit an int64.
  std::uint64_t magnitude =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  // The magnitude's digits are grouped first and the sign is added afterwards, so "-" never counts
  // as a digit.
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose count of digits to its right is a multiple of three.
    // "1234567" gets commas before the '2' and the '5', giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  if (n < 0) out.insert(0, 1, '-');
  return PadLeft(out, width);
}

std::string RomanNumeral(std::int64_t level) {
  switch (level) {
    case 0:
      return "";
    case 1:
      return "I";
    case 2:
      return "II";
    case 3:
      return "III";
    case 4:
      return "IV";
    case 5:
      return "V";
    default:
      return std::to_string(level);
  }
}

std::int64_t ClampInt(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  // std::clamp needs lo <= hi; the calls in this file pass 0 and 5.
  return std::clamp(v, lo, hi);
}

std::string PluralS(std::int64_t n) { return n == 1 ? "" : "s"; }

ToolResult GetProductionChain(const sde::SDE* sde, const std::string& item_name, std::int64_t runs,
                              std::int64_t me_level, std::int64_t station_rig_level,
                              std::int64_t production_efficiency, double system_cost_index) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE not loaded — production chain unavailable.");
  }
  // Resolution returns both the type id and the phrase in the caller's spelling, which every text
  // below uses.
  const std::optional<sde::PhrasePair> item = sde->ResolveNameLoose(item_name, kLooseNameWords);
  if (!item) return UnknownItem(item_name);
  const std::string& phrase = item->phrase;
  const std::optional<std::int64_t> blueprint = sde->GetBlueprintForProduct(item->type_id);
  if (!blueprint) {
    return ToolResult::NoData("No blueprint found that produces '" + phrase +
                              "' (typeID=" + std::to_string(item->type_id) + ").");
  }

  // The texts show the levels as given; only the factors use the clamped ones.
  const std::int64_t rig = ClampInt(station_rig_level, 0, 5);
  const std::int64_t skill = ClampInt(production_efficiency, 0, 5);
  // Rig 2 and skill 5 give 0.96 × 0.975 = 0.936. With both at zero the factor is exactly 1 and
  // quantities are left untouched.
  const double factor =
      (1 - 0.02 * static_cast<double>(rig)) * (1 - 0.005 * static_cast<double>(skill));

  std::map<std::int64_t, std::int64_t> totals;
  // runs and me_level go to the data layer unclamped, and the same ME level is used at every
  // depth.
  Expand(*sde, *blueprint, runs, me_level, 0, totals);
  if (totals.empty()) return "No material breakdown found for " + phrase + ".";

  std::vector<MatEntry> materials;
  std::vector<std::int64_t> ids;
  for (auto [id, qty] : totals) {
    // For example, 1,000 units at factor 0.936 become ceil(936) = 936, and 1 unit stays 1 because
    // ceil(0.936) is 1 and the floor of one applies as well.
    if (factor < 1) {
      // Once over the totals, not per blueprint level, and never down to nothing.
      qty = std::max<std::int64_t>(
          1, SaturatingFromDouble(std::ceil(static_cast<double>(qty) * factor)));
    }
    materials.push_back({id, qty});
    ids.push_back(id);
  }
  // Sorting happens after the reduction, so the order follows the quantities actually printed.
  SortLargestFirst(materials, [](const MatEntry& m) { return m.qty; });
  // One batch lookup for all material names.
  const std::map<std::int64_t, std::string> names = sde->GetTypeNames(ids);

  std::vector<std::string> qualifiers;
  // Only positive settings are listed, each shown as given rather than clamped.
  if (station_rig_level > 0)
    qualifiers.push_back("station rig " + std::to_string(station_rig_level));
  if (system_cost_index > 0)
    qualifiers.push_back("cost index " + FormatFixed(system_cost_index, 3));
  if (production_efficiency > 0) {
    qualifiers.push_back("PE skill " + std::to_string(production_efficiency));
  }
  const std::string qualifier_text =
      qualifiers.empty() ? std::string() : " — " + platform::Join(qualifiers, ", ");

  std::vector<std::string> lines;
  // PluralS gives "1 run" but "0 runs" and "2 runs".
  lines.push_back("Production chain for **" + phrase + "** (" + std::to_string(runs) + " run" +
                  PluralS(runs) + ", ME " + std::to_string(me_level) + qualifier_text + "):");
  lines.emplace_back();
  // The column widths 40 and 15 plus a space make 56, the length of the dash rule.
  lines.push_back(PadRight("Material", 40) + " " + PadLeft("Quantity", 15));
  lines.push_back(std::string(56, '-'));
  for (std::size_t i = 0; i < materials.size() && i < kMaterialRows; ++i) {
    const MatEntry& m = materials[i];
    lines.push_back(PadRight(NameOr(names, m.id, "typeID=" + std::to_string(m.id)), 40) + " " +
                    CommaSep(m.qty, 15));
  }
  // For example, 42 materials show 30 rows and "... (12 more material types)"; the total below
  // still counts all 42.
  if (materials.size() > kMaterialRows) {
    lines.push_back("... (" + std::to_string(materials.size() - kMaterialRows) +
                    " more material types)");
  }
  lines.emplace_back();
  lines.push_back("Total unique material types: " + std::to_string(materials.size()));
  if (system_cost_index > 0) {
    lines.emplace_back();
    lines.emplace_back("Manufacturing fees:");
    lines.emplace_back(
        "  Install fee = system_cost_index × ISK-value-of-inputs × 1.04 (4% NPC tax)");
    // The percentage is 1.04 × index × 100, so an index of 0.05 gives 5.20%.
    lines.push_back("  At cost index " + FormatFixed(system_cost_index, 3) + ", fees ≈ " +
                    FormatFixed(1.04 * system_cost_index * 100, 2) + "% of input ISK value.");
    lines.emplace_back(
        "  Multiply the total ISK cost of materials by that percentage to estimate the install "
        "fee.");
  }
  lines.emplace_back();
  // The savings figure uses the clamped rig, so a rig level of 7 reads "Rig 7 (~10% material
  // savings)".
  lines.push_back("Note: ME " + std::to_string(me_level) +
                  " fully-researched BPO; sub-component BPOs assumed at same ME. Rig " +
                  std::to_string(station_rig_level) + " (~" +
                  FormatFixed(2 * static_cast<double>(rig), 0) + "% material savings).");
  return platform::Join(lines, "\n");
}

ToolResult GetReprocessingYield(const sde::SDE* sde, const std::string& item_name,
                                std::int64_t quantity, double refining_efficiency_pct) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE not loaded — reprocessing query unavailable.");
  }
  const std::optional<sde::PhrasePair> item = sde->ResolveNameLoose(item_name, kLooseNameWords);
  if (!item) return UnknownItem(item_name);
  const std::string& phrase = item->phrase;

  // Quantity and efficiency pass unchanged to the data layer, which computes the amounts.
  std::vector<sde::MaterialQuantity> yield =
      sde->GetReprocessingYield(item->type_id, quantity, refining_efficiency_pct);
  if (yield.empty()) return phrase + " cannot be reprocessed (no invTypeMaterials entry).";

  // Carries an id member because SortLargestFirst breaks ties on it.
  struct Amount {
    std::int64_t id;
    std::int64_t qty;
  };
  std::vector<Amount> amounts;
  std::vector<std::int64_t> ids;
  for (const sde::MaterialQuantity& m : yield) {
    amounts.push_back({m.type_id, m.quantity});
    ids.push_back(m.type_id);
  }
  SortLargestFirst(amounts, [](const Amount& a) { return a.qty; });
  const std::map<std::int64_t, std::string> names = sde->GetTypeNames(ids);

  std::vector<std::string> lines;
  lines.push_back("Reprocessing yield: **" + std::to_string(quantity) + "× " + phrase + "** at " +
                  FormatFixed(refining_efficiency_pct, 0) + "% efficiency");
  lines.emplace_back();
  lines.push_back(PadRight("Material", 25) + " " + PadLeft("Quantity", 12));
  lines.push_back(std::string(39, '-'));
  // Every yielded material is listed, with no row cap; ids without a name print the bare number.
  for (const Amount& a : amounts) {
    lines.push_back(PadRight(NameOr(names, a.id, std::to_string(a.id)), 25) + " " +
                    CommaSep(a.qty, 12));
  }
  // The amounts come from whole portions only, which the quantity alone does not show.
  lines.emplace_back();
  lines.emplace_back(
      "Note: only whole portions reprocess (most ores in portions of 100 units); units beyond the "
      "last whole portion are left unprocessed.");
  return platform::Join(lines, "\n");
}

ToolResult GetRequiredSkills(const sde::SDE* sde, const std::string& item_name,
                             const std::string& purpose) {
  if (!sde::IsAvailable(sde))
    return ToolResult::NoData("SDE not loaded — skill query unavailable.");
  const std::optional<sde::PhrasePair> item = sde->ResolveNameLoose(item_name, kLooseNameWords);
  if (!item) return UnknownItem(item_name);
  const std::string& phrase = item->phrase;

  // Looks up all skill names in one batch and formats each as "  • name level". The level is a
  // Roman numeral, and a level of 0 prints no numeral.
  auto skill_lines = [&](const std::vector<sde::SkillLevel>& skills) {
    std::vector<std::int64_t> ids;
    for (const sde::SkillLevel& s : skills) ids.push_back(s.skill_id);
    const std::map<std::int64_t, std::string> names = sde->GetTypeNames(ids);
    std::vector<std::string> lines;
    for (const sde::SkillLevel& s : skills) {
      lines.push_back("  • " + NameOr(names, s.skill_id, std::to_string(s.skill_id)) + " " +
                      RomanNumeral(s.level));
    }
    return lines;
  };

  // Only the exact text "build" selects blueprint skills. Any other purpose, the empty one
  // included, lists the skills needed to use the item.
  if (purpose == "build") {
    const std::optional<std::int64_t> blueprint = sde->GetBlueprintForProduct(item->type_id);
    if (!blueprint) return ToolResult::NoData("No blueprint produces " + phrase + ".");
    std::vector<sde::SkillLevel> skills = sde->GetBlueprintSkills(*blueprint, kManufacturing);
    if (skills.empty()) return "No skill requirements found for blueprint " + phrase + ".";
    // Highest level first; the sort is stable, so equal levels keep the order the data returned.
    std::stable_sort(
        skills.begin(), skills.end(),
        [](const sde::SkillLevel& a, const sde::SkillLevel& b) { return a.level > b.level; });
    std::vector<std::string> lines = {"Manufacturing skills required to build **" + phrase + "**:"};
    for (std::string& line : skill_lines(skills)) lines.push_back(std::move(line));
    return platform::Join(lines, "\n");
  }

  // The skills needed to use the item come from its own dogma attributes, keeping the order
  // returned.
  const std::vector<sde::SkillLevel> skills = sde->GetRequiredSkillsFromDogma(item->type_id);
  if (skills.empty())
    return "No skill prerequisites found for " + phrase + " (might be unrestricted).";
  std::vector<std::string> lines = {"Skills required to use **" + phrase + "**:"};
  for (std::string& line : skill_lines(skills)) lines.push_back(std::move(line));
  lines.emplace_back();
  lines.emplace_back(
      "Note: also requires the parent skill chain (e.g. Spaceship Command V for capitals).");
  return platform::Join(lines, "\n");
}

}  // namespace veskar::tools
