/*
 * Repairs an EFT fit block that the validator rejects by editing it in a loop. Each pass validates
 * the text, sorts the report's violations into buckets, and keeps the first rule whose edit
 * changes the block: unknown-name substitution, then slot overflow, group limits, and resource
 * downgrades ending in a last-resort removal. Before the loop, ToWorking turns every line the
 * rules must leave alone into a "//" comment; after success, FromWorking puts those lines back in
 * order. Rules read and write lines through FitLine, so indentation, counts and charges survive
 * each edit. The repair returns an empty result when the context ends, the edit cap is hit, or no
 * rule changes anything. It also returns empty when the result changes the hull, falls under two
 * entries, or drops the last protected drone damage amplifier.
 */
#include "core/brain/guards/fit_repair.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/brain/guards/fit_lines.h"
#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_repair_internal.h"
#include "core/brain/guards/tables.h"
#include "core/brain/guards/validator_report.h"
#include "core/sde/sde.h"
#include "core/tools/deps.h"
#include "core/tools/dispatch.h"
#include "core/tools/eft.h"
#include "core/tools/saturating_add.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

using platform::HasPrefix;
using platform::TrimSpace;

// Compiled once as a function-local static. Group 1 captures the size word in any case, and
// ModuleSizeTokens lower-cases it.
const RE2& SizeWordPattern() {
  static const RE2 re(
      R"((?i)\b(\d+mm|supratidal|ultratidal|mega|gatling|dual heavy|dual|quad|heavy|light|small|medium|large|tachyon)\b)");
  return re;
}
// PickCheapestFittingVariant skips any candidate this matches, so a downgrade never lands on one
// of these names or quoted forms.
const RE2& FactionPattern() {
  static const RE2 re(
      R"((?i)\b(?:Imperial Navy|Republic Fleet|Caldari Navy|Federation Navy|Khanid Navy|Dread Guristas|Domination|Shadow Serpentis|True Sansha|Dark Blood|Gist|Pith|Cent|Corpum|Corpus|Centum)\b|\b[A-Z]-Type\b|'(?:Augmented|Integrated)')");
  return re;
}
// A candidate with one of these words is accepted only when the module being replaced has one too.
const RE2& RoleWordPattern() {
  static const RE2 re(R"((?i)\b(?:Remote|Ancillary|Abyssal|Heavy)\b)");
  return re;
}
// Candidates with "Modified" or a possessive "'s " followed by a blank are skipped as variants.
const RE2& ModifiedPattern() {
  static const RE2 re(R"((?i)\bModified\b|'s\s)");
  return re;
}
// Multiline mode lets each "- name" line of a tool answer match on its own. Group 1 is the name
// without trailing blanks.
const RE2& VariantLinePattern() {
  static const RE2 re(R"((?m)^-\s+(.+?)\s*$)");
  return re;
}

// Calling every pattern here builds each static regex during static initialisation rather than on
// first use.
[[maybe_unused]] const bool kPatternsCompiled = SizeWordPattern().ok() && FactionPattern().ok() &&
                                                RoleWordPattern().ok() && ModifiedPattern().ok() &&
                                                VariantLinePattern().ok();

// Matched as a substring by Contains, so any name that includes this text counts as one.
constexpr std::string_view kDDA = "Drone Damage Amplifier";

// Dogma attributes of what a module loads: its charge groups (chargeGroup1 to 5) and
// its charge size, which a charge must share.
constexpr std::array<std::int64_t, 5> kChargeGroupAttributes = {604, 605, 606, 609, 610};
constexpr std::int64_t kChargeSizeAttribute = 128;

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

template <typename Table, typename T>
bool InTable(const Table& table, const T& value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// The word is upper-cased before lookup, so its case in the fit does not matter.
bool IsTierWord(std::string_view word) { return InTable(kTierWords, platform::ToUpper(word)); }

// A line that names a module: not the header, a "[" line, a comment or a rack label,
// and not blank.
bool IsModuleLine(std::string_view line) {
  // The prefix and rack-label checks use the trimmed line, while NormalizeModuleName gets the raw
  // line.
  const std::string_view t = TrimSpace(line);
  return !HasPrefix(t, "[") && !HasPrefix(t, "//") && !NormalizeModuleName(line).empty() &&
         !IsRackLabel(t);
}

bool IsBlank(std::string_view line) { return TrimSpace(line).empty(); }

// Only spaces and tabs count, and the prefix is kept verbatim as the FitLine indent.
std::string LeadingBlanks(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return std::string(line.substr(0, n));
}

std::vector<std::string> LinesOf(std::string_view block) {
  std::vector<std::string> out;
  for (std::string_view line : platform::SplitLines(block)) out.emplace_back(line);
  return out;
}

// Collapses the blank runs that removed lines leave behind before joining.
std::string Joined(const std::vector<std::string>& lines) {
  return platform::Join(CollapseBlankRuns(lines), "\n");
}

// Gives nullopt when the name does not resolve to a type id.
std::optional<std::int64_t> GroupOf(const sde::SDE* sde, std::string_view name) {
  std::optional<std::int64_t> id = ResolveTypeID(sde, name);
  if (!id) return std::nullopt;
  return sde->GetGroupID(*id);
}

bool InWeaponGroupsAll(std::optional<std::int64_t> group) {
  return group && InTable(kWeaponGroupIDsAll, static_cast<int>(*group));
}

// Names are compared after normalisation and must match exactly. Returns std::string::npos, the
// largest size_t, when no module line matches.
std::size_t FirstLineNamed(const std::vector<std::string>& lines, std::string_view name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsModuleLine(lines[i]) && NormalizeModuleName(lines[i]) == name) return i;
  }
  return std::string::npos;
}

// The modules a block's lines stand for: a counted line counts its copies.
std::int64_t CountModules(const std::vector<std::string>& lines) {
  std::int64_t n = 0;
  for (const std::string& line : lines) {
    // Saturating addition keeps a huge written count from overflowing the total.
    if (IsModuleLine(line)) n = tools::SaturatingAdd(n, ReadFitLine(line).count);
  }
  return n;
}

// A line of the drone bay or cargo: every line of its blank-line group carries a count.
// The validator reads such a group as a bay only while each line keeps its count.
bool InCountedGroup(const std::vector<std::string>& lines, std::size_t at) {
  // Walks down from `at` to the next blank line and up to the previous one. For example,
  // "Hobgoblin x5" over "Warrior x3" passes, but one "Warrior" line without a count fails the
  // whole group.
  auto counted = [&](std::size_t i) { return IsBlank(lines[i]) || ReadFitLine(lines[i]).counted; };
  for (std::size_t i = at; i < lines.size() && !IsBlank(lines[i]); ++i) {
    if (!counted(i)) return false;
  }
  // Testing i > 0 and reading i - 1 avoids unsigned wraparound at the first line.
  for (std::size_t i = at; i > 0 && !IsBlank(lines[i - 1]); --i) {
    if (!counted(i - 1)) return false;
  }
  return true;
}

// The line with `taken` of its copies gone (fewer than it has). A module line left with
// one copy loses its " x1" unless it stands in a counted group (keep_count).
std::string WithCopiesTaken(FitLine line, std::int64_t taken, bool keep_count) {
  // Callers pass taken < count, so the count stays at least one.
  line.count -= taken;
  if (line.count == 1 && !keep_count) {
    // A charge written with a count of its own ("x1, EMP S x2") would lend the line that
    // count once the line's own is gone.
    FitLine bare = line;
    bare.counted = false;
    // For example, "Gun x3, EMP S x2" with two copies taken has count 1. Written bare it would be
    // "Gun, EMP S x2", which reads back as 2 copies, so the line keeps " x1".
    if (ReadFitLine(WriteFitLine(bare)).count == 1) line = std::move(bare);
  }
  return WriteFitLine(line);
}

// Takes up to `copies` copies off line `at`: its count drops, and the line goes when none
// is left. Returns the copies taken.
std::int64_t TakeCopies(std::vector<std::string>& lines, std::size_t at, std::int64_t copies) {
  const FitLine line = ReadFitLine(lines[at]);
  const std::int64_t taken = std::min(copies, line.count);
  // Taking every copy, or more, removes the line itself instead of writing " x0".
  if (taken >= line.count) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    return taken;
  }
  lines[at] = WithCopiesTaken(line, taken, InCountedGroup(lines, at));
  return taken;
}

// Takes the wanted copies of each named module off the last lines that name it, in one
// walk up from the end, so a Remove list of thousands of names costs one pass over the
// block. Returns the copies taken; stops once the context has ended, and the repair then
// stops with it.
std::int64_t TakeCopiesFromEnd(const platform::Context& ctx, std::vector<std::string>& lines,
                               std::map<std::string, std::int64_t> wanted) {
  // Each line's blank-line group, and whether every line of the group carries a count.
  std::vector<std::size_t> group(lines.size());
  // Entry 0 is the group before any blank line, and each blank line opens a new group that stays
  // true until an uncounted line clears it. For example, "A x2", "", "B" gives groups 0 and 1 with
  // flags {true, false}.
  std::vector<bool> counted_group = {true};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsBlank(lines[i])) {
      counted_group.push_back(true);
      continue;
    }
    group[i] = counted_group.size() - 1;
    if (!ReadFitLine(lines[i]).counted) counted_group.back() = false;
  }
  std::vector<bool> gone(lines.size());
  std::int64_t taken = 0;
  for (std::size_t i = lines.size(); i-- > 0;) {
    // The context is polled only at indices divisible by 1024, so a stop is noticed within that
    // many lines. Copies already taken are still applied.
    if (i % 1024 == 0 && ctx.Done()) break;
    if (!IsModuleLine(lines[i])) continue;
    auto it = wanted.find(NormalizeModuleName(lines[i]));
    // `wanted` is a copy, so spending it here leaves the caller's map unchanged. Names not listed,
    // or already fully taken, are passed over.
    if (it == wanted.end() || it->second <= 0) continue;
    const FitLine line = ReadFitLine(lines[i]);
    const std::int64_t take = std::min(it->second, line.count);
    it->second -= take;
    taken = tools::SaturatingAdd(taken, take);
    // Emptied lines are only marked so that indices and group numbers stay valid during the walk;
    // a stable compaction drops them afterwards.
    if (take >= line.count) {
      gone[i] = true;
      continue;
    }
    // The group flag is the one computed before any edit in this walk.
    lines[i] = WithCopiesTaken(line, take, counted_group[group[i]]);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
  return taken;
}

// The name's replacement when a fit can hold it: a suggestion may be an ore, a
// skill or an implant, which would turn a stray line of prose into a "valid"
// item.
// Swaps a downgrade into the first line of `from`: the line keeps its indentation and
// count, and its charge when the variant can load it.
std::optional<RuleResult> Downgrade(const sde::SDE* sde, std::string_view block,
                                    const std::string& from, const Variant& to, int attribute,
                                    std::string_view event) {
  // Only the first line naming `from` changes, so a module written on several lines is downgraded
  // one line per pass. Lines are joined without collapsing, since none are removed.
  std::vector<std::string> lines = LinesOf(block);
  const std::size_t at = FirstLineNamed(lines, from);
  if (at == std::string::npos) return std::nullopt;
  FitLine line = ReadFitLine(lines[at]);
  line.name = to.name;
  if (!line.charge.empty() &&
      !CanLoadCharge(sde, line.name, tools::ReadEFTItemLine(line.charge).name)) {
    line.charge.clear();
  }
  lines[at] = WriteFitLine(line);
  platform::DefaultLogger().Info(event, {{"from", from}, {"to", to.name}, {"resource", attribute}});
  return RuleResult{platform::Join(lines, "\n"), true};
}

std::optional<RuleResult> DowngradeFirst(const platform::Context& ctx, std::string_view block,
                                         const std::vector<std::string>& names,
                                         const tools::Deps* deps, int attribute,
                                         std::string_view event) {
  // Names are tried in the given order. A name with no strictly cheaper variant, or with no line
  // in the block, moves on to the next.
  for (const std::string& name : names) {
    const Variant v = PickCheapestFittingVariant(deps->SDE.get(), name,
                                                 CandidateVariantsFor(ctx, deps, name), attribute);
    if (v.name.empty()) continue;
    if (auto done = Downgrade(deps->SDE.get(), block, name, v, attribute, event)) return done;
  }
  return std::nullopt;
}

// Guards against a null deps before reaching its SDE.
const sde::SDE* SDEOfDeps(const tools::Deps* deps) { return deps ? deps->SDE.get() : nullptr; }

}  // namespace

// ---- The repair ----

namespace {

// The block as the rules edit it: each module line is its item as the validator reads it,
// and every other line the rules must leave alone (a sentence, a title, a fence) is
// turned into a "//" comment, which no rule touches, no rule counts and the validator
// skips. The comments stay in order through every edit, so each is given back by its
// place among them.
struct WorkingBlock {
  // The working text, where each protected line starts with "//".
  std::string text;
  std::vector<std::string> comments;  // the original of each "//" line, in order
};

// Trimmed first, so an indented comment still counts.
bool IsCommentLine(std::string_view line) { return HasPrefix(TrimSpace(line), "//"); }

// The first "[" line, the header; lines.size() when there is none.
std::size_t HeaderIndex(const std::vector<std::string_view>& lines) {
  std::size_t header = 0;
  while (header < lines.size() && !HasPrefix(TrimSpace(lines[header]), "[")) ++header;
  return header;
}

WorkingBlock ToWorking(std::string_view block, FitLineReader& reader) {
  const std::vector<std::string_view> lines = platform::SplitLines(block);
  const std::size_t header = HeaderIndex(lines);
  WorkingBlock w;
  // The header and every line above it are copied unchanged. Their "//" lines are recorded too,
  // because FromWorking replaces every comment line in order and would otherwise shift.
  std::vector<std::string> out(lines.begin(), lines.begin() + std::min(lines.size(), header + 1));
  for (const std::string& line : out) {
    if (IsCommentLine(line)) w.comments.push_back(line);
  }
  if (header + 1 < lines.size()) {
    const std::vector<std::string_view> below(lines.begin() + header + 1, lines.end());
    // One reading per line below the header, indexed in step with `below`.
    const std::vector<LineReading> readings = reader.ReadFit(lines[header], below).lines;
    for (std::size_t i = 0; i < below.size(); ++i) {
      const std::string_view line = below[i];
      const std::string_view t = TrimSpace(line);
      switch (readings[i].kind) {
        case LineKind::kModule: {
          // The module line becomes its indentation plus the reader's item, dropping any other
          // text the raw line carried.
          std::string clean = LeadingBlanks(line) + readings[i].item;
          // Its first reading may have hung on lines a rule removes later.
          reader.Remember(clean, readings[i]);
          out.push_back(std::move(clean));
          continue;
        }
        case LineKind::kFreeSlot:
        case LineKind::kLabel:
          out.emplace_back(line);
          continue;
        case LineKind::kStructural:
          // Blank lines and further "[" lines stay as they are. Other structural lines fall
          // through and become comments.
          if (t.empty() || HasPrefix(t, "[")) {
            out.emplace_back(line);
            continue;
          }
          break;
        case LineKind::kTitle:
        case LineKind::kProse:
        case LineKind::kUnplaced:
          break;
      }
      // A line already starting with "//" is kept as it is; any other gets the prefix so
      // IsCommentLine and the rules treat it as a comment.
      w.comments.emplace_back(line);
      out.push_back(IsCommentLine(line) ? std::string(line) : "//" + std::string(line));
    }
  }
  w.text = platform::Join(out, "\n");
  return w;
}

// Pairs the k-th "//" line of the working text with comments[k]. Comment lines beyond the recorded
// ones are kept as they stand.
std::string FromWorking(std::string_view working, const std::vector<std::string>& comments) {
  std::vector<std::string> out;
  std::size_t k = 0;
  for (std::string_view line : platform::SplitLines(working)) {
    if (IsCommentLine(line) && k < comments.size()) {
      out.push_back(comments[k++]);
    } else {
      out.emplace_back(line);
    }
  }
  return platform::Join(out, "\n");
}

}  // namespace

RepairedFit DeterministicFitRepair(const platform::Context& ctx, const tools::Deps* deps,
                                   std::string_view block, bool alpha_clone, bool in_fence,
                                   std::string_view checked_text, const BlockValidation* checked) {
  // Without deps or a ship name in the header, there is nothing to repair.
  if (deps == nullptr) return {};
  const std::string ship = ParseEFTHeader(block).ship;
  if (ship.empty()) return {};
  // Amplifier protection is decided once, from the block before any edit: it applies only if the
  // block named one.
  const bool protect_dda = Contains(block, kDDA);
  const sde::SDE* sde = deps->SDE.get();

  // In a fence the prose goes; outside one it stays where it stood, untouched.
  FitLineReader reader(sde, ctx);
  const std::string kept = in_fence ? StripIntraEFTProse(block, sde, ctx) : std::string(block);
  // A reader whose request ended reads nothing, and what it gives is no fit to work on.
  if (ctx.Done()) return {};
  const WorkingBlock start = ToWorking(kept, reader);
  std::string working = start.text;
  // Shared across passes, so each unknown name is searched once, and the kNamesSearched cap counts
  // every pass.
  std::set<std::string> asked;           // unknown names looked up, across the edits
  std::vector<std::string> substituted;  // names written in place of unknown ones
  for (int edits = 0;; ++edits) {
    // A client that left wants no answer: its repair ends with it.
    if (ctx.Done()) return {};
    const std::string text = reader.ValidatorText(working);
    // The first pass reuses the caller's validation when the text matches exactly, which saves one
    // validator run.
    const BlockValidation v = edits == 0 && checked != nullptr && text == checked_text
                                  ? *checked
                                  : ValidateBlock(ctx, deps, text, alpha_clone);
    if (v.valid) break;
    // After kMaxRepairEdits edits, a block that is still invalid gives up. A report with nothing
    // to act on gives up at once.
    if (edits == kMaxRepairEdits || v.report.empty() || ctx.Done()) return {};
    const ViolationBuckets b = ParseValidatorViolations(v.report);

    // Each rule reads the whole fit and report again: none starts once the request ended.
    RuleResult r{working, false};
    // Unknown names go first, because the other rules only recognise names the SDE resolves.
    if (!b.unknown.empty()) {
      r = ApplyUnknownModuleSubstitution(ctx, working, b.unknown, sde, asked, &substituted);
    }
    // Racks are tried high, mid, low, rig. Copies written by substitution are removed before the
    // validator's plain Remove list is used.
    const std::pair<const std::string*, std::string_view> slots[] = {
        {&b.hi, "high"}, {&b.mid, "mid"}, {&b.low, "low"}, {&b.rig, "rig"}};
    for (const auto& [line, slot] : slots) {
      if (r.changed || line->empty()) continue;
      if (ctx.Done()) return {};
      r = ApplySubstitutedOverflowRemoval(ctx, working, *line, slot, substituted, sde);
      if (!r.changed) r = ApplySlotOverflowRemoval(ctx, working, *line);
    }
    for (const std::string& line : b.maxGroup) {
      if (ctx.Done()) return {};
      if (!r.changed) r = ApplyMaxGroupRemoval(ctx, working, line, sde, ship, protect_dda);
    }
    // Power grid comes before CPU. Each tries a top-consumer downgrade, then a weapon downgrade,
    // then removing one non-weapon copy sized against the overage.
    for (const std::string* line : {&b.pg, &b.cpu}) {
      if (r.changed || line->empty()) continue;
      if (ctx.Done()) return {};
      const int attribute = ResourceForViolation(*line);
      r = ApplyTopConsumerDowngrade(ctx, working, *line, deps, attribute);
      if (!r.changed) r = ApplyWeaponInFamilyDowngrade(ctx, working, *line, deps, attribute);
      if (!r.changed) {
        r = RemoveLowestImpactNonWeapon(working, attribute, deps, ship, protect_dda,
                                        OverageFromViolation(*line));
      }
    }
    // A pass that changes nothing would repeat forever, so the repair ends here.
    if (!r.changed) return {};
    working = std::move(r.block);
  }

  const std::string result_ship = ParseEFTHeader(working).ship;
  std::vector<std::string> modules;
  std::size_t free_slots = 0;
  {
    const std::vector<std::string_view> lines = platform::SplitLines(working);
    const std::size_t header = HeaderIndex(lines);
    if (header < lines.size()) {
      const std::vector<std::string_view> below(lines.begin() + header + 1, lines.end());
      // Counts one entry per module or free-slot line, not per copy.
      for (const LineReading& r : reader.ReadFit(lines[header], below).lines) {
        if (r.kind == LineKind::kModule) modules.push_back(r.name);
        if (r.kind == LineKind::kFreeSlot) ++free_slots;
      }
    }
  }
  const bool same_hull = platform::EqualFold(TrimSpace(result_ship), TrimSpace(ship));
  const bool keeps_dda = !IsDroneBonusedHull(result_ship) || CountDDA(modules) >= 1 || !protect_dda;
  // The hull must stay the same (ignoring case and blanks), the block must keep at least two such
  // entries, and a protected amplifier on a drone-bonused hull must survive.
  if (!same_hull || modules.size() + free_slots < 2 || !keeps_dda) return {};
  return {FromWorking(working, start.comments), true};
}

// ---- Rules ----

RuleResult ApplyUnknownModuleSubstitution(const platform::Context& ctx, std::string_view block,
                                          const std::vector<std::string>& unknown,
                                          const sde::SDE* sde, std::set<std::string>& asked,
                                          std::vector<std::string>* written) {
  if (unknown.empty() || !UsableSDE(sde)) return {std::string(block), false};
  std::map<std::string, std::string> replacement;
  for (const std::string& raw : unknown) {
    const std::string name(TrimSpace(raw));
    // Names already searched in an earlier pass are skipped. The search stops for good once
    // kNamesSearched names have been asked.
    if (name.empty() || asked.contains(name)) continue;
    if (asked.size() >= kNamesSearched) break;
    if (ctx.Done()) return {std::string(block), false};
    asked.insert(name);
    // A launcher completion wins first. Otherwise the top of three suggestions, with the drone
    // suffix removed, is taken only if it differs from the name and is fittable.
    std::string to = CompleteWeaponName(sde, name);
    if (to.empty()) {
      const std::vector<sde::NamePair> s = sde->SuggestCanonical(WithoutDroneSuffix(name), 3);
      if (!s.empty() && !s[0].type_name.empty() && s[0].type_name != name &&
          Fittable(sde, s[0].type_id)) {
        to = s[0].type_name;
      }
    }
    if (!to.empty()) replacement.emplace(name, std::move(to));
  }
  if (replacement.empty()) return {std::string(block), false};

  std::vector<std::string> lines = LinesOf(block);
  bool changed = false;
  for (std::string& line : lines) {
    if (!IsModuleLine(line)) continue;
    auto it = replacement.find(NormalizeModuleName(line));
    if (it == replacement.end()) continue;
    // The count stays, wherever it was written; the charge does not.
    FitLine rewritten = ReadFitLine(line);
    rewritten.name = it->second;
    rewritten.charge.clear();
    line = WriteFitLine(rewritten);
    changed = true;
    // One entry per rewritten line, so a name can repeat; ApplySubstitutedOverflowRemoval dedups.
    if (written != nullptr) written->push_back(it->second);
  }
  return {changed ? platform::Join(lines, "\n") : std::string(block), changed};
}

RuleResult ApplySubstitutedOverflowRemoval(const platform::Context& ctx, std::string_view block,
                                           std::string_view slot_line, std::string_view slot,
                                           const std::vector<std::string>& substituted,
                                           const sde::SDE* sde) {
  const RuleResult unchanged{std::string(block), false};
  if (substituted.empty() || !UsableSDE(sde)) return unchanged;
  // The total copies the rack's Remove list asks to drop.
  std::int64_t surplus = 0;
  for (const NamedCopies& named : SurplusInRemoveList(slot_line, block)) {
    surplus = tools::SaturatingAdd(surplus, named.copies);
  }
  std::vector<std::string> lines = LinesOf(block);
  // Each substituted name of the rack, with the copies the block holds of it.
  std::map<std::string, std::int64_t> held;
  // Only substituted names whose slot is this rack are counted, with their copies summed over
  // every line.
  for (const std::string& name : std::set<std::string>(substituted.begin(), substituted.end())) {
    const std::optional<std::int64_t> id = ResolveTypeID(sde, name);
    if (!id || sde->GetModuleSlot(*id) != slot) continue;
    for (const std::string& line : lines) {
      if (IsModuleLine(line) && NormalizeModuleName(line) == name) {
        held[name] = tools::SaturatingAdd(held[name], ReadFitLine(line).count);
      }
    }
  }
  // The surplus, taken from the substituted names in turn.
  std::map<std::string, std::int64_t> wanted;
  // Copies are taken in name order until the surplus is spent. For example, surplus 3 with held
  // {A:2, B:5} gives wanted {A:2, B:1}.
  for (auto& [name, copies] : held) {
    if (surplus <= 0) break;
    const std::int64_t take = std::min(copies, surplus);
    if (take > 0) wanted[name] = take;
    surplus -= take;
  }
  if (wanted.empty() || TakeCopiesFromEnd(ctx, lines, std::move(wanted)) == 0) return unchanged;
  platform::DefaultLogger().Info("fit_repair_substituted_overflow_removal", {{"slot", slot}});
  return {Joined(lines), true};
}

RuleResult ApplySlotOverflowRemoval(const platform::Context& ctx, std::string_view block,
                                    std::string_view slot_line) {
  std::map<std::string, std::int64_t> wanted;
  // A name listed more than once has its copies summed.
  for (const NamedCopies& surplus : SurplusInRemoveList(slot_line, block)) {
    wanted[surplus.name] = tools::SaturatingAdd(wanted[surplus.name], surplus.copies);
  }
  std::vector<std::string> lines = LinesOf(block);
  if (wanted.empty() || TakeCopiesFromEnd(ctx, lines, std::move(wanted)) == 0) {
    return {std::string(block), false};
  }
  return {Joined(lines), true};
}

RuleResult ApplyMaxGroupRemoval(const platform::Context& ctx, std::string_view block,
                                std::string_view group_line, const sde::SDE* sde,
                                std::string_view ship, bool protect_dda) {
  const RuleResult unchanged{std::string(block), false};
  GroupLimit g;
  if (!ReadGroupLimit(group_line, &g)) return unchanged;
  const std::vector<std::string> named =
      NamesInViolation(group_line, QuotedForm::kGroupModule, block);
  if (named.empty() || named[0].empty()) return unchanged;
  const std::string& module = named[0];
  // Acts only when a positive limit is exceeded. Weapons are never removed by this rule.
  if (g.limit <= 0 || g.limit >= g.found || IsWeaponName(sde, module)) return unchanged;
  if (protect_dda && IsDroneBonusedHull(ship) && Contains(module, kDDA)) return unchanged;

  // The surplus in one step, however large the count written: a counted line keeps the
  // copies the limit allows, and a removal needs three modules left before it.
  std::vector<std::string> lines = LinesOf(block);
  // For example, found 5 against a limit of 2 in a six-copy block removes min(3, 4) = 3. In a
  // four-copy block it removes min(3, 2) = 2.
  const std::int64_t surplus = std::min(g.found - g.limit, CountModules(lines) - 2);
  if (surplus <= 0) return unchanged;
  const std::int64_t removed = TakeCopiesFromEnd(ctx, lines, {{module, surplus}});
  if (removed == 0) return unchanged;
  platform::DefaultLogger().Info("fit_repair_max_group_removal",
                                 {{"module", module}, {"removed", removed}});
  return {Joined(lines), true};
}

RuleResult ApplyTopConsumerDowngrade(const platform::Context& ctx, std::string_view block,
                                     std::string_view resource_line, const tools::Deps* deps,
                                     int attribute) {
  const RuleResult unchanged{std::string(block), false};
  const std::vector<std::string> names =
      NamesInViolation(resource_line, QuotedForm::kConsumers, block);
  if (names.empty() || !UsableSDE(SDEOfDeps(deps))) return unchanged;
  // Non-weapons are tried before weapons, each kept in report order.
  std::vector<std::string> ordered;
  std::vector<std::string> weapons;
  for (const std::string& n : names) {
    (IsWeaponName(deps->SDE.get(), n) ? weapons : ordered).push_back(n);
  }
  ordered.insert(ordered.end(), weapons.begin(), weapons.end());
  if (auto done = DowngradeFirst(ctx, block, ordered, deps, attribute,
                                 "fit_repair_top_consumer_downgrade")) {
    return *done;
  }
  return unchanged;
}

RuleResult ApplyWeaponInFamilyDowngrade(const platform::Context& ctx, std::string_view block,
                                        std::string_view resource_line, const tools::Deps* deps,
                                        int attribute) {
  const RuleResult unchanged{std::string(block), false};
  if (!UsableSDE(SDEOfDeps(deps))) return unchanged;
  // The reported consumers come first, then every other module named in the block that is not
  // already listed.
  std::vector<std::string> names = NamesInViolation(resource_line, QuotedForm::kConsumers, block);
  for (std::string_view line : platform::SplitLines(block)) {
    if (!IsModuleLine(line)) continue;
    std::string name = NormalizeModuleName(line);
    if (!InTable(names, name)) names.push_back(std::move(name));
  }
  std::vector<std::string> weapons;
  for (std::string& n : names) {
    if (IsWeaponName(deps->SDE.get(), n)) weapons.push_back(std::move(n));
  }
  if (auto done = DowngradeFirst(ctx, block, weapons, deps, attribute,
                                 "fit_repair_weapon_in_family_downgrade")) {
    return *done;
  }
  return unchanged;
}

RuleResult RemoveLowestImpactNonWeapon(std::string_view block, int attribute,
                                       const tools::Deps* deps, std::string_view ship,
                                       bool protect_dda, double overage) {
  const RuleResult unchanged{std::string(block), false};
  const sde::SDE* sde = SDEOfDeps(deps);
  if (!UsableSDE(sde)) return unchanged;

  std::vector<std::string> lines = LinesOf(block);
  struct Collected {
    std::size_t idx;
    std::string name;
    std::int64_t type_id;
  };
  // Modules, not lines, are counted: "Mod Six x2" is two of them.
  std::vector<Collected> collected;
  std::map<std::string, std::int64_t> carried;
  std::int64_t modules = 0;
  std::int64_t dda_lines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!IsModuleLine(lines[i])) continue;
    std::string name = NormalizeModuleName(lines[i]);
    std::optional<std::int64_t> id = ResolveTypeID(sde, name);
    if (!id) continue;
    const std::int64_t count = ReadFitLine(lines[i]).count;
    carried[name] = tools::SaturatingAdd(carried[name], count);
    modules = tools::SaturatingAdd(modules, count);
    if (Contains(name, kDDA)) dda_lines = tools::SaturatingAdd(dda_lines, count);
    collected.push_back({i, std::move(name), *id});
  }
  // Fewer than three copies in total means no removal.
  if (modules < 3) return unchanged;

  struct Cand {
    std::size_t idx;
    double load;
    bool dup;
  };
  std::vector<Cand> cands;
  for (const Collected& c : collected) {
    if (IsWeaponName(sde, c.name)) continue;
    // With protection on, a drone-bonused hull keeps its amplifier when only one copy is fitted.
    if (protect_dda && IsDroneBonusedHull(ship) && Contains(c.name, kDDA) && dda_lines < 2) {
      continue;
    }
    std::optional<double> load = ModuleLoad(sde, c.type_id, attribute);
    // A module with no load, or zero load, on this resource cannot lower the overage.
    if (!load || *load <= 0) continue;
    cands.push_back({c.idx, *load, carried[c.name] > 1});
  }
  if (cands.empty()) return unchanged;

  // True when a single candidate's load alone clears the overage.
  const bool covered = overage > 0 && std::any_of(cands.begin(), cands.end(),
                                                  [&](const Cand& c) { return c.load >= overage; });
  const Cand* best = nullptr;
  // Duplicated modules are preferred. Among those, the smallest load that still clears the overage
  // wins when covered; otherwise the largest load wins. For example, with overage 10 and A(12,
  // single), B(30, dup), C(15, dup), the pick is C.
  for (const Cand& c : cands) {
    if (covered && c.load < overage) continue;
    if (best == nullptr || (c.dup && !best->dup)) {
      best = &c;
      continue;
    }
    if (c.dup != best->dup) continue;
    if (covered ? c.load < best->load : c.load > best->load) best = &c;
  }
  // `best` is set here, because `cands` is non-empty and, when covered, at least one candidate
  // passes the filter.
  return DoRemove(std::move(lines), best->idx, attribute);
}

RuleResult DoRemove(std::vector<std::string> lines, std::size_t index, int attribute) {
  // An index past the end leaves the block unchanged.
  if (index >= lines.size()) return {platform::Join(lines, "\n"), false};
  const std::string module = NormalizeModuleName(lines[index]);
  // Only one copy goes, so "Mod x3" becomes "Mod x2".
  TakeCopies(lines, index, 1);
  platform::DefaultLogger().Info("fit_repair_last_resort_remove",
                                 {{"module", module}, {"resource", attribute}});
  return {Joined(lines), true};
}

// ---- Supporting functions ----

FitLine ReadFitLine(std::string_view raw) {
  // Maps the EFT item line onto a FitLine, keeping whether the count was written and whether it
  // came before the charge.
  const tools::EFTItemLine item = tools::ReadEFTItemLine(raw);
  FitLine out;
  out.indent = LeadingBlanks(raw);
  out.name = std::string(item.name);
  out.charge = std::string(item.charge);
  out.count = item.quantity;
  out.counted = item.has_quantity;
  out.count_before_charge = item.quantity_before_charge;
  return out;
}

// For example, indent "  ", name "Gun", charge "EMP S" and count 2 write "  Gun x2, EMP S" when
// the count comes before the charge, and "  Gun, EMP S x2" otherwise. An unwritten count writes
// nothing.
std::string WriteFitLine(const FitLine& line) {
  const std::string count = line.counted ? " x" + std::to_string(line.count) : "";
  std::string out = line.indent + line.name;
  if (line.count_before_charge) out += count;
  if (!line.charge.empty()) out += ", " + line.charge;
  if (!line.count_before_charge) out += count;
  return out;
}

// The charge's group must equal one of the module's charge-group attributes. If the module has a
// charge size, the charge must have the same one; a module without one accepts any size.
bool CanLoadCharge(const sde::SDE* sde, std::string_view module, std::string_view charge) {
  const std::optional<std::int64_t> module_id = ResolveTypeID(sde, module);
  const std::optional<std::int64_t> charge_id = ResolveTypeID(sde, charge);
  if (!module_id || !charge_id) return false;
  const std::optional<std::int64_t> group = sde->GetGroupID(*charge_id);
  if (!group) return false;
  const std::map<std::int64_t, double> dogma = sde->GetDogma(*module_id);
  const bool loads =
      std::any_of(kChargeGroupAttributes.begin(), kChargeGroupAttributes.end(), [&](auto a) {
        auto it = dogma.find(a);
        return it != dogma.end() && it->second == static_cast<double>(*group);
      });
  if (!loads) return false;
  auto size = dogma.find(kChargeSizeAttribute);
  if (size == dogma.end()) return true;
  const std::map<std::int64_t, double> charge_dogma = sde->GetDogma(*charge_id);
  auto charge_size = charge_dogma.find(kChargeSizeAttribute);
  return charge_size != charge_dogma.end() && charge_size->second == size->second;
}

bool IsWeaponName(const sde::SDE* sde, std::string_view name) {
  return InWeaponGroupsAll(GroupOf(sde, name));
}

// A name with no words comes back untrimmed. Otherwise a trailing tier word is dropped and the
// rest is trimmed.
std::string StripTrailingTier(std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  std::vector<std::string_view> words = platform::Fields(trimmed);
  if (words.empty()) return std::string(name);
  if (!IsTierWord(words.back())) return std::string(trimmed);
  words.pop_back();
  return std::string(TrimSpace(platform::Join(words, " ")));
}

std::string CompleteWeaponName(const sde::SDE* sde, std::string_view raw) {
  const std::string name(TrimSpace(raw));
  // Only names the SDE cannot resolve are completed.
  if (!UsableSDE(sde) || name.empty() || ResolvesInSDE(sde, name)) return {};
  std::string stem = StripTrailingTier(name);
  if (stem.empty()) stem = name;
  std::string tier;
  if (stem != name) {
    // The tier is the text after the stem when the name starts with it; otherwise it is the name's
    // last word.
    tier = HasPrefix(name, stem)
               ? std::string(TrimSpace(std::string_view(name).substr(stem.size())))
               : std::string(platform::Fields(name).back());
  }
  std::vector<std::string> candidates;
  // "stem Launcher tier" is tried before the plain suffixes, and the first candidate in this order
  // that resolves wins.
  if (!tier.empty()) candidates.push_back(stem + " Launcher " + tier);
  for (std::string_view suffix : kLauncherSuffixes)
    candidates.push_back(stem + std::string(suffix));
  const std::map<std::string, std::int64_t> known = sde->ResolveNames(candidates);
  for (const std::string& c : candidates) {
    if (known.contains(c)) return c;
  }
  return {};
}

std::optional<double> ModuleLoad(const sde::SDE* sde, std::int64_t type_id, int attribute) {
  if (!UsableSDE(sde)) return std::nullopt;
  const std::map<std::int64_t, double> dogma = sde->GetDogma(type_id);
  auto it = dogma.find(attribute);
  if (it == dogma.end()) return std::nullopt;
  double value = it->second;
  const std::optional<std::int64_t> group = sde->GetGroupID(type_id);
  // Loads for these weapon groups are scaled down. For example, 100 power grid counts as 90, and
  // 100 CPU counts as 75.
  if (group && InTable(kWeaponGroupIDs, static_cast<int>(*group))) {
    if (attribute == kPowerGridAttribute) value *= 0.9;
    if (attribute == kCPUAttribute) value *= 0.75;
  }
  return value;
}

std::set<std::string> ModuleSizeTokens(std::string_view name) {
  std::set<std::string> out;
  for (const platform::RegexMatch& m : platform::FindAll(SizeWordPattern(), name)) {
    out.insert(platform::ToLower(m.Group(name, 1)));
  }
  return out;
}

// A name with no size word matches any candidate. Otherwise the two names must share at least one
// size word.
bool SameSizeClass(std::string_view name, std::string_view candidate) {
  const std::set<std::string> mine = ModuleSizeTokens(name);
  if (mine.empty()) return true;
  const std::set<std::string> theirs = ModuleSizeTokens(candidate);
  return std::any_of(mine.begin(), mine.end(),
                     [&](const std::string& t) { return theirs.contains(t); });
}

bool SameWeaponGroup(const sde::SDE* sde, std::string_view a, std::string_view b) {
  const std::optional<std::int64_t> ga = GroupOf(sde, a);
  const std::optional<std::int64_t> gb = GroupOf(sde, b);
  // Both names must resolve, share a group, and that group must be a weapon group.
  return ga && gb && *ga == *gb && InWeaponGroupsAll(ga);
}

FamilyAndSize DeriveFamilyAndSize(std::string_view name) {
  std::vector<std::string_view> words = platform::Fields(TrimSpace(name));
  while (!words.empty() && IsTierWord(words.back())) words.pop_back();
  if (words.empty()) return {};
  FamilyAndSize out;
  static const std::map<std::string, std::string> kFirstWordSizes = {
      {"small", "Small"},          {"medium", "Medium"}, {"large", "Large"},
      {"heavy", "Heavy"},          {"light", "Light"},   {"supratidal", "Supratidal"},
      {"ultratidal", "Ultratidal"}};
  // A leading size word sets the size and leaves the family.
  if (auto it = kFirstWordSizes.find(platform::ToLower(words.front()));
      it != kFirstWordSizes.end()) {
    out.size = it->second;
    words.erase(words.begin());
  }
  static const std::map<std::string, std::string> kThicknessSizes = {
      {"200mm", "Small"}, {"800mm", "Medium"}, {"1600mm", "Large"}};
  std::vector<std::string_view> family;
  // Thickness words never stay in the family, and they set the size only if no leading word did.
  // For example, "1600mm Steel Plates" with no tier word at its end gives size "Large" and family
  // "Steel Plates".
  for (std::string_view w : words) {
    auto it = kThicknessSizes.find(platform::ToLower(w));
    if (it == kThicknessSizes.end()) {
      family.push_back(w);
    } else if (out.size.empty()) {
      out.size = it->second;
    }
  }
  out.family = std::string(TrimSpace(platform::Join(family, " ")));
  return out;
}

std::vector<std::string> CandidateVariantsFor(const platform::Context& ctx, const tools::Deps* deps,
                                              std::string_view name) {
  const FamilyAndSize fs = DeriveFamilyAndSize(name);
  if (fs.family.empty()) return {};
  nlohmann::json args = {{"family", fs.family}};
  if (!fs.size.empty()) args["size"] = fs.size;
  // Asks the find_canonical_module tool and reads every "- name" line of its answer. No answer, or
  // an empty one, gives no candidates.
  tools::ToolResult answer = tools::ExecuteTool(ctx, deps, "find_canonical_module", args);
  if (!answer || answer->empty()) return {};
  std::vector<std::string> out;
  for (const platform::RegexMatch& m : platform::FindAll(VariantLinePattern(), *answer)) {
    out.emplace_back(TrimSpace(m.Group(*answer, 1)));
  }
  return out;
}

Variant PickCheapestFittingVariant(const sde::SDE* sde, std::string_view raw_name,
                                   const std::vector<std::string>& candidates, int attribute) {
  const std::string name(TrimSpace(raw_name));
  const std::optional<std::int64_t> id = ResolveTypeID(sde, name);
  if (!id) return {};
  const std::optional<double> own = ModuleLoad(sde, *id, attribute);
  if (!own) return {};
  const bool weapon = IsWeaponName(sde, name);
  const bool role_word = platform::MatchString(RoleWordPattern(), name);

  // Starting from the module's own load means only a strictly cheaper candidate can win. An
  // unchanged best keeps an empty name, and the function returns an empty Variant.
  Variant best{"", *own};
  for (const std::string& raw : candidates) {
    const std::string_view c = TrimSpace(raw);
    // Skips the module itself (ignoring case), role words the module lacks, faction and modified
    // names, other size classes, and for weapons other weapon groups.
    if (c.empty() || platform::EqualFold(c, name)) continue;
    if (!role_word && platform::MatchString(RoleWordPattern(), c)) continue;
    if (platform::MatchString(FactionPattern(), c) || platform::MatchString(ModifiedPattern(), c)) {
      continue;
    }
    if (!SameSizeClass(name, c)) continue;
    if (weapon && !SameWeaponGroup(sde, name, c)) continue;
    const std::optional<std::int64_t> cid = ResolveTypeID(sde, c);
    if (!cid) continue;
    const std::optional<double> load = ModuleLoad(sde, *cid, attribute);
    if (load && *load < best.load) best = {std::string(c), *load};
  }
  if (best.name.empty()) return {};
  return best;
}

int CountDDA(const std::vector<std::string>& entries) {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                        [](const std::string& e) { return Contains(e, kDDA); }));
}

// An exact, case-sensitive match against kDroneBonusedHulls.
bool IsDroneBonusedHull(std::string_view ship) { return InTable(kDroneBonusedHulls, ship); }

std::string WithoutDroneSuffix(std::string_view name) {
  // Only the first suffix that matches is removed, along with the blanks and tabs before it.
  for (std::string_view suffix : kDroneSuffixes) {
    if (platform::HasSuffix(name, suffix)) {
      name.remove_suffix(suffix.size());
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      return std::string(name);
    }
  }
  return std::string(name);
}

}  // namespace veskar::guards
