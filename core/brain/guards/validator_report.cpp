/*
 * Runs the fitting validator on one fit block and reads its report apart. ValidateBlock calls the
 * validate_fitting tool; when the call returned no data and the static data has no hull of the
 * block's name, it puts an INVALID report built here in place of the tool's text.
 * ParseValidatorViolations sorts the violation lines that tools::ReadValidatorReport yields into
 * kinds, and the other readers pull numbers and names out of single lines. Names are read by the
 * report's own quoted-name reader or by regex, then checked against the block's module names; when
 * any misses, QuotedBlockNames searches the violation for the block's names between apostrophes.
 * The RE2 patterns are function statics, built once and then only read.
 */
#include "core/brain/guards/validator_report.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/brain/guards/fit_lines.h"
#include "core/brain/guards/fit_reading.h"
#include "core/sde/sde.h"
#include "core/tools/deps.h"
#include "core/tools/dispatch.h"
#include "core/tools/fit_report.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

using platform::Contains;
using platform::HasPrefix;
using platform::TrimSpace;

// Group 1 is the amount, digits and dots only; case is ignored, so "Over by 3 MW" matches as well
// as "over by 3 tf".
const RE2& OveragePattern() {
  static const RE2 re(R"((?i)over by\s+([0-9.]+)\s*(?:tf|mw))");
  return re;
}
const RE2& QuotedNamePattern() {
  static const RE2 re(R"('([^']+)')");
  return re;
}
// Group 1 is the name, group 2 the amount, group 3 the unit; unlike OveragePattern, the unit must
// be lower-case tf or upper-case MW.
const RE2& ConsumerPattern() {
  static const RE2 re(R"('([^']+)'\s*\(([0-9.]+)\s*(tf|MW)\))");
  return re;
}
// Group 1 is the limit, group 2 a name without apostrophes, group 3 the count found; the lazy .*?
// takes the first "found" after the name.
const RE2& GroupLimitPattern() {
  static const RE2 re(R"(only\s+(\d+)\s+module\(s\)\s+of\s+'([^']+)'.*?found\s+(\d+))");
  return re;
}
// The same line when the name opens with an apostrophe ("''Basic' Damage Control'"),
// which the pattern above cannot start on: the name runs to a quote before a blank.
const RE2& QuotedGroupLimitPattern() {
  static const RE2 re(R"(only\s+(\d+)\s+module\(s\)\s+of\s+'(.+?)'\s.*?found\s+(\d+))");
  return re;
}

std::optional<platform::RegexMatch> MatchGroupLimit(std::string_view line) {
  std::optional<platform::RegexMatch> m = platform::FindFirst(GroupLimitPattern(), line);
  // The plain pattern is tried first; the quoted one runs only when the plain one finds nothing.
  if (!m) m = platform::FindFirst(QuotedGroupLimitPattern(), line);
  return m;
}

// Initializing this at load calls each accessor, so every pattern is compiled during static
// initialization rather than on its first match.
[[maybe_unused]] const bool kPatternsCompiled =
    OveragePattern().ok() && QuotedNamePattern().ok() && ConsumerPattern().ok() &&
    GroupLimitPattern().ok() && QuotedGroupLimitPattern().ok();

bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return Contains(s, p); });
}
bool StartsWithAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return HasPrefix(s, p); });
}

// A whole decimal number; false when it is empty, holds anything else or overflows.
bool ParseCount(std::string_view digits, std::int64_t* out) {
  if (digits.empty()) return false;
  // Example: "12" gives 12; "12a" stops before the "a" and fails the end check, and a count too
  // large for int64 fails with a range error.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// The module names of the block's module lines, in line order.
std::vector<std::string> BlockModuleNames(std::string_view block) {
  std::vector<std::string> out;
  for (std::string_view line : platform::SplitLines(block)) {
    const std::string_view t = TrimSpace(line);
    // The "[Hull, name]" header, comment lines and rack labels name no module; the raw line, not
    // the trimmed one, goes to NormalizeModuleName.
    if (HasPrefix(t, "[") || HasPrefix(t, "//") || IsRackLabel(t)) continue;
    std::string name = NormalizeModuleName(line);
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

// The names as the violation reads them: whole names from the report's own reader when
// the line has the validator's form, else the first captures of `pattern` over `text`.
std::vector<std::string> ReadNames(std::string_view violation, QuotedForm form) {
  switch (form) {
    case QuotedForm::kRemoveList: {
      const std::size_t at = violation.find("Remove:");
      if (at == std::string_view::npos) return {};
      // The report's own reader comes first; the regex, run from "Remove:" on, is used only when
      // that reader finds nothing, and it stops at any apostrophe inside a name.
      std::vector<std::string> names = tools::QuotedNames(violation);
      if (!names.empty()) return names;
      for (const platform::RegexMatch& m :
           platform::FindAll(QuotedNamePattern(), violation.substr(at))) {
        names.emplace_back(m.Group(violation.substr(at), 1));
      }
      return names;
    }
    case QuotedForm::kConsumers: {
      std::vector<std::string> names;
      // Only lines that open exactly "CPU over by " or "PG over by " (case counts) go to the
      // report reader; any other line, or one it reads nothing from, falls to ConsumerPattern.
      if (HasPrefix(violation, "CPU over by ") || HasPrefix(violation, "PG over by ")) {
        names = tools::QuotedNames(violation);
      }
      if (!names.empty()) return names;
      for (const platform::RegexMatch& m : platform::FindAll(ConsumerPattern(), violation)) {
        names.emplace_back(TrimSpace(m.Group(violation, 1)));
      }
      return names;
    }
    case QuotedForm::kGroupModule: {
      std::optional<platform::RegexMatch> m = MatchGroupLimit(violation);
      if (!m) return {};
      std::vector<std::string> names = tools::QuotedNames(violation);
      if (names.empty()) names.emplace_back(TrimSpace(m->Group(violation, 2)));
      // A group-limit line is about one module, so only the first name is kept; names cannot be
      // empty here, since the capture fills it.
      names.resize(1);
      return names;
    }
  }
  // Reached only by a value outside the enum.
  return {};
}

// No module name is longer than this (the longest published one is under 100 bytes): a
// quote runs no further when a name is sought in it.
constexpr std::size_t kLongestQuotedName = 256;

// Every block module name that stands in the text between apostrophes, once per
// occurrence, in the text's order; at one opening quote the longest such name, and none
// that starts inside a name already taken. Each quote is tried against the quotes that
// follow it within kLongestQuotedName bytes, so a long report costs little.
std::vector<std::string> QuotedBlockNames(std::string_view text,
                                          const std::vector<std::string>& modules) {
  // The set holds views into `modules`, so the vector must outlive every lookup.
  const std::unordered_set<std::string_view> names(modules.begin(), modules.end());
  std::vector<std::size_t> quotes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') quotes.push_back(i);
  }
  std::vector<std::string> out;
  std::size_t covered_to = 0;
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    const std::size_t open = quotes[q];
    // A quote inside a name already taken, or closing it, opens nothing; covered_to is one past
    // that name's closing quote.
    if (open < covered_to) continue;
    std::size_t close = std::string_view::npos;
    // Every later quote whose gap is at most kLongestQuotedName bytes is tried, and the last one
    // that closes a block name wins, so the longest name is taken. Example: in "'Large 'Sheriff'
    // Shield Extender' x2" the first quote tries "Large ", "Large 'Sheriff" and "Large 'Sheriff'
    // Shield Extender"; only the last is a module name, so it is taken and the two inner quotes
    // are skipped.
    for (std::size_t r = q + 1; r < quotes.size() && quotes[r] - open - 1 <= kLongestQuotedName;
         ++r) {
      if (names.count(text.substr(open + 1, quotes[r] - open - 1)) > 0) close = quotes[r];
    }
    // No block name starts at this quote; the next quote is tried as an opener.
    if (close == std::string_view::npos) continue;
    out.emplace_back(text.substr(open + 1, close - open - 1));
    covered_to = close + 1;
  }
  return out;
}

}  // namespace

BlockValidation ValidateBlock(const platform::Context& ctx, const tools::Deps* deps,
                              std::string_view block, bool alpha_clone) {
  const nlohmann::json args = {{"eft_block", std::string(block)}, {"alpha_clone", alpha_clone}};
  tools::ToolResult result = tools::ExecuteTool(ctx, deps, "validate_fitting", args);
  // A failed call carries its message in error and leaves report empty and valid false.
  if (!result) return {"", false, result.error().message()};
  BlockValidation out;
  // The verdict is read here because the result is moved into report below.
  out.valid = tools::ReportIsValid(*result);
  // A result without data is the validator's failure text. When the hull is unknown to the static
  // data, that text becomes an INVALID report, so the caller gets a verdict; with no deps, no
  // static data is consulted and the text passes through.
  if (!result.GotData() && deps != nullptr) {
    const std::string ship = ParseEFTHeader(block).ship;
    if (IsUnknownHull(deps->SDE.get(), ship)) {
      out.report = UnknownHullReport(ship);
      return out;
    }
  }
  out.report = std::move(*result);
  return out;
}

bool IsUnknownHull(const sde::SDE* sde, std::string_view ship) {
  // An empty name or unusable static data gives false, so a hull is called unknown only when there
  // is data to check it against.
  if (ship.empty() || !UsableSDE(sde)) return false;
  const std::string name(ship);
  // The name is looked up exactly as written; it counts as known only when it comes back as a key
  // of the resolved map.
  return sde->ResolvePublishedNames({name}, nullptr).count(name) == 0;
}

std::string UnknownHullReport(std::string_view ship) {
  const std::string name(ship);
  // Built from the tools' report constants, so it has the same opening, violations line and bullet
  // as a validator report, with a count of 1.
  return std::string(tools::kReportInvalidPrefix) + "1 violation(s)) \u2014 " + name + "\n\n" +
         std::string(tools::kReportViolationsLine) + "\n" + std::string(tools::kReportBullet) +
         "unknown ship: the static data has no hull named '" + name +
         "'; the header must name the hull the modules are fitted to";
}

bool ViolationBuckets::HasAny() const {
  return !unknown.empty() || !hardpoint.empty() || !maxGroup.empty() || !other.empty() ||
         !cpu.empty() || !pg.empty() || !hi.empty() || !mid.empty() || !low.empty() || !rig.empty();
}

std::vector<std::string> UnknownModuleNames(std::string_view line) {
  std::vector<std::string> out;
  // Names start after the first colon; a line without one yields nothing. Example: "Unknown
  // module(s): Foo II, Bar." gives "Foo II" and "Bar".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return out;
  for (std::string_view piece : platform::Split(TrimSpace(line.substr(colon + 1)), ",")) {
    const std::string_view name = platform::TrimRightRunes(TrimSpace(piece), ".,");
    // Names of 80 bytes or more are dropped, as are pieces left empty by doubled or trailing
    // commas.
    if (!name.empty() && name.size() < 80) out.emplace_back(name);
  }
  return out;
}

ViolationBuckets ParseValidatorViolations(std::string_view report) {
  ViolationBuckets b;
  for (const std::string& violation : tools::ReadValidatorReport(report).violations) {
    // Leading bullets (• or -) and blanks are cut; the tests use the lower-cased copy, while the
    // stored text keeps its case.
    const std::string_view rest = TrimSpace(platform::TrimLeftRunes(violation, "\u2022-"));
    if (rest.empty()) continue;
    const std::string lower = platform::ToLower(rest);
    // The order of these tests decides the kind: "CPU over by 5 tf: 'Light Missile Launcher II'
    // (...)" holds "launcher" and "over" but lands in cpu, because that test comes first. A later
    // line of a single-line kind overwrites the earlier one.
    if (Contains(lower, "unknown module") && Contains(rest, ":")) {
      for (std::string& name : UnknownModuleNames(rest)) b.unknown.push_back(std::move(name));
    } else if (HasPrefix(lower, "cpu over")) {
      b.cpu = std::string(rest);
    } else if (StartsWithAny(lower, {"pg over", "powergrid over"})) {
      b.pg = std::string(rest);
    } else if (ContainsAny(lower, {"hi slots over", "high slots over"})) {
      b.hi = std::string(rest);
    } else if (ContainsAny(lower, {"mid slots over", "med slots over", "medium slots over"})) {
      b.mid = std::string(rest);
    } else if (Contains(lower, "low slots over")) {
      b.low = std::string(rest);
    } else if (Contains(lower, "rig slots over")) {
      b.rig = std::string(rest);
    } else if (ContainsAny(lower, {"turret", "launcher"}) && Contains(lower, "over")) {
      b.hardpoint.emplace_back(rest);
    } else if (ContainsAny(lower, {"maxgroupfitted", "max-group-fitted", "max group"}) ||
               (Contains(lower, "or same group") && Contains(lower, "can be fitted"))) {
      b.maxGroup.emplace_back(rest);
    } else if (StartsWithAny(lower, {"unresolved modules", "note:", "note "})) {
      continue;
    } else {
      b.other.emplace_back(rest);
    }
  }
  return b;
}

int ResourceForViolation(std::string_view line) {
  const std::string lower = platform::ToLower(TrimSpace(line));
  // Any line that does not open with a power-grid phrase maps to CPU, including lines about
  // neither resource.
  return StartsWithAny(lower, {"pg over", "powergrid over"}) ? kPowerGridAttribute : kCPUAttribute;
}

double OverageFromViolation(std::string_view line) {
  std::optional<platform::RegexMatch> m = platform::FindFirst(OveragePattern(), line);
  if (!m) return 0;
  std::string number;
  bool dot = false;
  // Only the first dot is kept: "over by 1.2.5 tf" reads as 1.25.
  for (char c : m->Group(line, 1)) {
    if (c != '.') {
      number += c;
    } else if (!dot) {
      dot = true;
      number += c;
    }
  }
  // A capture of dots alone gives 0; a leading dot gets a zero in front, so ".5" reads 0.5. A
  // parse error also gives 0.
  if (number.empty() || number == ".") return 0;
  if (number.front() == '.') number.insert(number.begin(), '0');
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  return ec == std::errc() ? value : 0;
}

std::vector<std::string> NamesInViolation(std::string_view violation, QuotedForm form,
                                          std::string_view block) {
  const std::vector<std::string> modules = BlockModuleNames(block);
  std::vector<std::string> names = ReadNames(violation, form);
  const std::unordered_set<std::string_view> in_block(modules.begin(), modules.end());
  // all_of is true for an empty list, so a violation from which nothing was read stays empty and
  // the fallback does not run.
  const bool all_named = std::all_of(names.begin(), names.end(),
                                     [&](const std::string& n) { return in_block.count(n) > 0; });
  if (!all_named) {
    std::string_view text = violation;
    // With kRemoveList this is reached only when ReadNames returned names, which it does only
    // after finding "Remove:", so find does not give npos here.
    if (form == QuotedForm::kRemoveList) text = text.substr(text.find("Remove:"));
    names = QuotedBlockNames(text, modules);
    // The fallback may find several block names in a group-limit line; only the first is kept.
    if (form == QuotedForm::kGroupModule && names.size() > 1) names.resize(1);
  }
  // Consumer names are made unique, each kept at its first occurrence; the other forms keep
  // repeats.
  if (form == QuotedForm::kConsumers) {
    std::vector<std::string> once;
    std::set<std::string> seen;
    for (std::string& n : names) {
      if (seen.insert(n).second) once.push_back(std::move(n));
    }
    names = std::move(once);
  }
  return names;
}

std::vector<NamedCopies> SurplusInRemoveList(std::string_view violation, std::string_view block) {
  std::vector<NamedCopies> out;
  const std::size_t remove = violation.find("Remove:");
  if (remove == std::string_view::npos) return out;
  const std::string_view list = violation.substr(remove);
  std::size_t from = 0;
  // Each name is searched for from just after the previous match, so a name listed twice maps to
  // its two occurrences in turn; a name not found keeps one copy and leaves the search position
  // unchanged.
  for (std::string& name : NamesInViolation(violation, QuotedForm::kRemoveList, block)) {
    NamedCopies named{std::move(name), 1};
    const std::string quoted = "'" + named.name + "'";
    const std::size_t at = list.find(quoted, from);
    if (at != std::string_view::npos) {
      from = at + quoted.size();
      // The validator writes the copies after the quote: "'A' x2".
      std::string_view rest = list.substr(from);
      if (HasPrefix(rest, " x")) {
        rest.remove_prefix(2);
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        std::int64_t copies = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, copies);
        // Copies stay 1 unless at least one digit follows " x" and parses to a positive count:
        // "'A' x2" gives 2, while "'A' x" or a count too large for int64 gives 1.
        if (digits > 0 && ec == std::errc() && copies > 0) named.copies = copies;
      }
    }
    out.push_back(std::move(named));
  }
  return out;
}

bool ReadGroupLimit(std::string_view violation, GroupLimit* out) {
  std::optional<platform::RegexMatch> m = MatchGroupLimit(violation);
  if (!m) return false;
  GroupLimit g;
  // Both counts must parse, and out is written only on success, so a caller's earlier value
  // survives a false return. Example: "only 1 module(s) of 'Damage Control' ... found 3" gives
  // limit 1, found 3.
  if (!ParseCount(m->Group(violation, 1), &g.limit) ||
      !ParseCount(m->Group(violation, 3), &g.found)) {
    return false;
  }
  *out = g;
  return true;
}

}  // namespace veskar::guards
