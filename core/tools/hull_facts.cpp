// Hull facts (get_hull_facts and get_ship_bonuses) and canonical module names
// (find_canonical_module) from the static data, with a reference fit layout from the
// community fits. Every failure is an answer text; the fit guards read the "- " lines
// of the canonical-module answer back, so that answer holds no other such lines.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/rag/qdrant_retriever.h"
#include "core/sde/sde.h"
#include "core/tools/handlers.h"
#include "core/tools/hull_texts_internal.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using platform::FormatFixed;
using platform::QuoteWithEscapes;

constexpr std::size_t kTraitRows = 20;
constexpr std::size_t kGroupItemRows = 20;
// Most canonical names asked of the data for one family, and most workbench fits fetched per hull;
// only the best-scored fit is shown.
constexpr int kCanonicalNames = 8;
constexpr int kReferenceFits = 5;

// Closes every successful answer so the model can say where the facts came from.
constexpr std::string_view kSourceLine =
    "Source: data/sde/sde.sqlite (CCP Games' static data export, converted to SQLite by Veskar's "
    "sde_import; latest dump)";

// Units of the bonus amounts in the game's data.
constexpr std::int64_t kUnitMeters = 1;
// Unit ids matched by BonusAmount; percent also covers a trait with no unit, and any other id
// prints the bare number.
constexpr std::int64_t kUnitMultiplier = 104;
constexpr std::int64_t kUnitPercent = 105;
constexpr std::int64_t kUnitPoints = 139;

// Appends a bolded heading, one "- [skill] ..." line per trait up to kTraitRows, then a blank
// line; with no traits nothing is added, so no empty heading appears.
void AddTraits(const sde::HullFacts& h, std::vector<std::string>& lines) {
  if (h.role_bonuses.empty()) return;
  lines.emplace_back("**Role & skill bonuses (from invTraits):**");
  for (std::size_t i = 0; i < h.role_bonuses.size() && i < kTraitRows; ++i) {
    const sde::ShipTrait& t = h.role_bonuses[i];
    // A trait with no skill name, or an empty one, is a role bonus and is tagged "ROLE".
    const std::string skill =
        t.skill_name && !t.skill_name->empty() ? *t.skill_name : std::string("ROLE");
    // With an amount the line reads "- [skill] 5.0% — text"; without one only the text follows the
    // tag.
    if (t.bonus) {
      lines.push_back("- [" + skill + "] " + BonusAmount(*t.bonus, t.unit_id) + " — " + t.text);
    } else {
      lines.push_back("- [" + skill + "] " + t.text);
    }
  }
  lines.emplace_back();
}

// Writes up to three sections: weapons locked to the hull, other locked items, and modules
// restricted to ship groups. Only the weapon section is always written, either as a list or, with
// no lock, as advice to pick weapons from the bonused family.
void AddRestrictedItems(const sde::HullFacts& h, std::vector<std::string>& lines) {
  if (!h.compatible_weapons.empty()) {
    lines.emplace_back("**Compatible weapons (canFitShipType lock — USE ONLY these names):**");
    for (const sde::TypeRecord& item : h.compatible_weapons) lines.push_back("- " + item.name);
  } else {
    lines.emplace_back(
        "**Compatible weapons:** no per-hull lock — use weapons matching the bonused weapon family "
        "from role_bonuses (e.g. 'Small Hybrid Turret') and the turret/launcher hardpoint sizing "
        "implied by the hull class. Verify any individual module name via `search_item_by_name` "
        "before listing it.");
  }
  lines.emplace_back();
  // Locked to the hull but taking no hardpoint (cloaks, compressors): never weapons.
  if (!h.other_locked_items.empty()) {
    lines.emplace_back("**Other items locked to this hull (canFitShipType):**");
    for (const sde::TypeRecord& item : h.other_locked_items) lines.push_back("- " + item.name);
    lines.emplace_back();
  }
  // Group-restricted modules stop at kGroupItemRows with a count of the rest; for example, 27
  // items give 20 lines and "... (7 more)".
  if (h.group_items.empty()) return;
  lines.emplace_back(
      "**Group-restricted modules (canFitShipGroup — restricted to ship groups including this "
      "one; options, not a weapon lock):**");
  for (std::size_t i = 0; i < h.group_items.size() && i < kGroupItemRows; ++i) {
    lines.push_back("- " + h.group_items[i].name);
  }
  if (h.group_items.size() > kGroupItemRows) {
    lines.push_back("  ... (" + std::to_string(h.group_items.size() - kGroupItemRows) + " more)");
  }
  lines.emplace_back();
}

// Each bonused module gives a "- family (size) ← bonus" line and an indented line of its canonical
// names in backticks, joined by commas; an absent or empty size adds no parentheses.
void AddBonusedModules(const sde::HullFacts& h, std::vector<std::string>& lines) {
  if (h.bonused_modules.empty()) return;
  lines.emplace_back("**Bonused modules (canonical SDE names per role bonus):**");
  for (const sde::BonusedModule& m : h.bonused_modules) {
    const std::string size = m.size && !m.size->empty() ? " (" + *m.size + ")" : std::string();
    lines.push_back("- " + m.family + size + " ← bonus: '" + m.trigger + "'");
    std::vector<std::string> quoted;
    for (const std::string& name : m.canonical) quoted.push_back("`" + name + "`");
    lines.push_back("    " + platform::Join(quoted, ", "));
  }
  lines.emplace_back();
}

}  // namespace

std::string OrNA(std::string_view s) { return s.empty() ? std::string("n/a") : std::string(s); }

std::string BonusAmount(double bonus, std::optional<std::int64_t> unit_id) {
  const std::string number = platform::PythonFloat(bonus);
  // Percent is tested before the switch so that a missing unit, which has no value to switch on,
  // also gets "%".
  if (!unit_id || *unit_id == kUnitPercent) return number + "%";
  switch (*unit_id) {
    case kUnitPoints:
      // Points get a "+" only when not negative, because a negative number already carries its
      // "-".
      return bonus >= 0 ? "+" + number : number;
    case kUnitMultiplier:
      return number + "x";
    case kUnitMeters:
      return number + " m";
    default:
      return number;
  }
}

// Tracks the longest run of consecutive backticks. Text holding "```" gives a run of 3 and a fence
// of four backticks; text with none gives the minimum of three.
std::string CodeFence(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

std::string FetchCommunityFitExample(const platform::Context& ctx,
                                     const rag::QdrantRetriever* retriever,
                                     const std::string& ship_name) {
  // With a blank ship name no store query is made at all.
  if (retriever == nullptr || platform::TrimSpace(ship_name).empty()) return "";
  rag::FitQuery query;
  query.ship_name = ship_name;
  query.source = "workbench";
  query.limit = kReferenceFits;
  platform::Result<rag::FitScrollResult> result = retriever->ScrollFits(ctx, query);
  if (!result || result.value().hits.empty()) return "";
  std::vector<rag::FitHit> hits = result.value().hits;
  // The stable sort keeps the store's order among equal scores, so the chosen fit stays the same
  // between equal hits.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const rag::FitHit& a, const rag::FitHit& b) { return a.score > b.score; });
  const std::string_view text = platform::TrimSpace(hits.front().text);
  if (text.empty()) return "";
  // Some fits open with prose; the layout starts at the fit's own header line.
  const std::string header = "[" + ship_name + ",";
  for (std::string_view line : platform::SplitLines(text)) {
    if (platform::HasPrefix(line, header)) {
      // The header's offset inside text comes from the difference between the two views' data
      // pointers, so the result runs from that line to the end. When no line starts with the
      // header, the whole trimmed text is returned.
      return std::string(platform::TrimSpace(text.substr(line.data() - text.data())));
    }
  }
  return std::string(text);
}

ToolResult GetHullFacts(const platform::Context& ctx, const sde::SDE* sde,
                        rag::QdrantRetriever* retriever, const std::string& ship_name) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE unavailable; cannot resolve hull facts for " +
                              QuoteWithEscapes(ship_name) + ".");
  }
  const std::optional<sde::HullFacts> facts = sde->GetHullFacts(ship_name);
  // Both failures are NoData answers; the unknown-hull one points the model to
  // search_item_by_name.
  if (!facts) {
    return ToolResult::NoData(
        "No SDE hull found for " + QuoteWithEscapes(ship_name) +
        ". Try `search_item_by_name` with the exact spelling, or rephrase the request.");
  }
  const sde::HullFacts& h = *facts;

  std::vector<std::string> lines;
  lines.push_back("## Hull facts — " + h.ship_name);
  // Class is optional and prints "n/a" when absent; group and category go through OrNA, so an
  // empty string also shows "n/a".
  lines.push_back("Type ID: " + std::to_string(h.ship_id) +
                  " | Class: " + h.hull_class.value_or("n/a") + " | Group: " + OrNA(h.group) +
                  " | Category: " + OrNA(h.category));
  lines.emplace_back();

  lines.emplace_back("**Slots & hardpoints (hard caps):**");
  lines.push_back("- hi=" + std::to_string(h.slots.hi) + ", mid=" + std::to_string(h.slots.mid) +
                  ", low=" + std::to_string(h.slots.low) + ", rig=" + std::to_string(h.slots.rig));
  lines.push_back("- turret hardpoints=" + std::to_string(h.hardpoints.turret) +
                  ", launcher hardpoints=" + std::to_string(h.hardpoints.launcher));
  // If either value is above zero, both are printed rounded to whole numbers; a hull with both at
  // zero reads "none".
  if (h.drone_bay.capacity_m3 > 0 || h.drone_bay.bandwidth_mbit > 0) {
    lines.push_back("- drone bay: " + FormatFixed(h.drone_bay.capacity_m3, 0) + " m³, " +
                    FormatFixed(h.drone_bay.bandwidth_mbit, 0) + " Mbit bandwidth");
  } else {
    lines.emplace_back("- drone bay: none");
  }
  lines.emplace_back();

  // The section order is fixed: header, slots, traits, restricted items, bonused modules, optional
  // reference fit, source line.
  AddTraits(h, lines);
  AddRestrictedItems(h, lines);
  AddBonusedModules(h, lines);

  // The hull's data name is used here rather than the caller's spelling, so the "[Ship," header
  // search matches how fits name the hull.
  const std::string fit = FetchCommunityFitExample(ctx, retriever, h.ship_name);
  if (!fit.empty()) {
    lines.emplace_back(
        "**Reference EFT layout for slot/module shape (do NOT cite or quote this section in your "
        "prose; use it as internal scaffolding, then write the fit in your own words):**");
    // Community text: a fence it cannot close keeps it inside the block.
    const std::string fence = CodeFence(fit);
    // The same fence string opens and closes the block.
    lines.push_back(fence);
    lines.push_back(fit);
    lines.push_back(fence);
    lines.emplace_back();
  }
  lines.emplace_back(kSourceLine);
  return platform::Join(lines, "\n");
}

ToolResult FindCanonicalModule(const sde::SDE* sde, const std::string& family,
                               const std::optional<std::string>& size) {
  if (!sde::IsAvailable(sde)) {
    return ToolResult::NoData("SDE unavailable; cannot resolve canonical name for " +
                              QuoteWithEscapes(family) + ".");
  }
  // A blank or all-whitespace size counts as no size, so " " neither filters the search nor
  // appears in the heading.
  std::optional<std::string> trimmed_size;
  if (size) {
    if (std::string_view t = platform::TrimSpace(*size); !t.empty()) trimmed_size = std::string(t);
  }
  const std::vector<sde::TypeRecord> names = sde->FindCanonicalModule(
      family, trimmed_size ? std::optional<std::string_view>(*trimmed_size) : std::nullopt,
      kCanonicalNames);
  const std::string size_note = trimmed_size ? " (" + *trimmed_size + ")" : std::string();
  // The no-match text names the size only when one was given.
  if (names.empty()) {
    return ToolResult::NoData("No published SDE items match family " + QuoteWithEscapes(family) +
                              (trimmed_size ? " (size " + *trimmed_size + ")" : std::string()) +
                              ".");
  }
  std::vector<std::string> lines = {"## Canonical " + family + " variants" + size_note};
  // One "- " line per name, at most kCanonicalNames of them; the heading, blank line and source
  // line never start with "- ", so readers of those lines see names only.
  for (const sde::TypeRecord& r : names) lines.push_back("- " + r.name);
  lines.emplace_back();
  lines.emplace_back(kSourceLine);
  return platform::Join(lines, "\n");
}

}  // namespace veskar::tools
