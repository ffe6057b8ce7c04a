// Makes the fits of a non-streamed answer legal before the user sees them: rules first
// (no model call), then one request to the model to fix its own fits from the
// validator's reports. A reply replaces the answer only when it keeps the hulls and the
// drone boats' damage amplifiers and every fit of the answer comes back validated;
// when the reply's fits still fail, the answer becomes a refusal that says why.

#include "core/brain/guards/fit_repair_loop.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/brain/guards/eft_cleanup.h"
#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_repair.h"
#include "core/brain/guards/fit_repair_loop_internal.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "core/brain/guards/validator_report.h"
#include "core/sde/sde.h"
#include "core/tools/fit_report.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using platform::TrimSpace;

// Built once, on the first call, and matched case-insensitively anywhere in the user's message:
// "alpha clone", "alpha-skills", "alphaaccount" or "new player" each turn on validation for an
// alpha-clone account.
const RE2& AlphaClonePattern() {
  static const RE2 re(
      R"((?i)\balpha[ -]?clone\b|\balpha[ -]?skills?\b|\balpha[ -]?account\b|\bnew[ -]?player\b)");
  return re;
}
// Calling the pattern during static initialization builds it when the program loads rather than
// inside the first request; the stored flag itself is never read.
[[maybe_unused]] const bool kPatternsCompiled = AlphaClonePattern().ok();

// The one "%s" is replaced by the label, so one fit reads "The following fit failed validation."
// and three read "The following 3 fits failed validation."
constexpr std::string_view kRepairOpening = "The following %s failed validation. Validator output:";

// Builds the whole repair request: the opening with the label, the validator sections as given,
// then the numbered constraints, with rule 2's drone-bonused hulls joined with ", " from
// kDroneBonusedHulls so the prompt's list follows that table.
std::string RepairInstruction(std::string_view label, std::string_view sections) {
  std::string hulls;
  for (std::string_view h : kDroneBonusedHulls) {
    if (!hulls.empty()) hulls += ", ";
    hulls += h;
  }
  std::string opening(kRepairOpening);
  // The opening holds exactly one "%s", so find succeeds and the two characters of the placeholder
  // give way to the label.
  opening.replace(opening.find("%s"), 2, label);
  return opening + "\n\n" + std::string(sections) +
         "\n\n"
         "EDIT your previous response in place; do not rewrite it. Keep every piece of "
         "surrounding prose, every heading, list, comparison, recommended alternative and "
         "explanation exactly as it was, and replace only the flagged EFT blocks with corrected "
         "ones, under these constraints:\n"
         "1. PRESERVE the weapon class. Keep the weapon system of the failed fit; never swap "
         "one weapon system for another to save fitting.\n"
         "2. PRESERVE the hull archetype. On drone-bonused hulls (" +
         hulls +
         ") a fit that had Drone Damage Amplifiers keeps at least two of them in the low "
         "slots.\n"
         "3. Prefer downgrading module quality (T2 to meta or T1, faction to meta, deadspace to "
         "T2) over removing modules. Removing a module is the last resort.\n"
         "4. Fill every slot. Use a cheap utility module (Damage Control, a Power Diagnostic "
         "System, an Overdrive Injector, a Nanofiber Internal Structure, a cap battery, a "
         "Drone Link Augmentor) rather than leaving a slot empty.\n"
         "5. Replace every unresolved module with a real T1 or T2 item. Where the validator "
         "output lists \"Canonical SDE alternatives\", use one of those names verbatim.\n"
         "6. When the answer was a list or comparison that held the fit as one recommendation, "
         "keep all other recommendations and prose and keep the block where it stood. Call no "
         "tools.\n"
         "7. Slot and hardpoint overflow are hard limits. Remove or swap a module of the "
         "overflowing slot group (a downgrade changes no slot count) and keep each group within "
         "its slots. Turret and launcher hardpoints are a separate cap: a hull with 7 high slots "
         "and 6 launcher hardpoints takes 6 launchers and one non-weapon utility high. Read "
         "slot and hardpoint counts from `get_ship_stats` every time.\n"
         "8. For a CPU or PG overrun, downgrade the listed top consumers first: a Compact "
         "variant of a large weapon saves several tf and tens of MW, a heavy neutralizer's "
         "meta variant hundreds of MW, a large armour plate's lower tier over a hundred MW. Use "
         "`find_canonical_module` to look up Compact or Meta variants by family and size.\n"
         "9. Never write placeholder module names such as an empty-slot marker; the fitting "
         "import treats them as fabricated. Write drone names as bare type names, without size "
         "suffixes such as \" Heavy Drone\".";
}

// The names of an unknown-module line, each once, in order.
std::vector<std::string> DistinctUnknownNames(std::string_view line) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string& name : UnknownModuleNames(line)) {
    // insert reports false for a name already seen, so "A, B, A" yields A then B.
    if (seen.insert(name).second) out.push_back(std::move(name));
  }
  return out;
}

bool IsUnknownModuleLine(std::string_view line) {
  // Trims the line, drops leading "•" and "-" marks and trims again; the rest counts when it
  // contains "unknown module" in any letter case and also holds a colon, so "- Unknown module:
  // 'X'" qualifies and a bare "Unknown module" heading does not.
  const std::string_view rest = TrimSpace(platform::TrimLeftRunes(TrimSpace(line), "•-"));
  return platform::ToLower(rest).find("unknown module") != std::string::npos &&
         rest.find(':') != std::string_view::npos;
}

std::vector<std::string> SuggestedNames(const sde::SDE& sde, std::string_view name, int limit) {
  std::vector<std::string> out;
  // The drone size suffix is cut before the search, so "Hammerhead II Medium Drone" is looked up
  // as "Hammerhead II"; the names come back in the order SuggestCanonical gives, at most `limit`
  // of them.
  for (const sde::NamePair& p : sde.SuggestCanonical(WithoutDroneSuffix(name), limit)) {
    out.push_back(p.type_name);
  }
  return out;
}

// At most `n` bytes of the text, never ending inside a character.
std::string_view FirstBytes(std::string_view text, std::size_t n) {
  // Text no longer than n comes back whole; otherwise the cut moves back off UTF-8 continuation
  // bytes (top bits 10) so it falls just before a character's first byte.
  if (text.size() <= n) return text;
  std::size_t at = n;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(0, at);
}

std::string ListText(const std::vector<std::string>& items) {
  // Space-separated inside brackets for the log fields: ships A and B give "[A B]".
  return "[" + platform::Join(items, " ") + "]";
}

// Trimmed and lower-cased, so "Hull " and "hull" count as one hull in every map keyed by hull.
std::string HullKey(std::string_view ship) { return platform::ToLower(TrimSpace(ship)); }

// A fit as the validator reads it, whatever its name and however it is laid out: the hull
// apart from letter case and its item lines in sorted order.
std::string FitKey(const FitBlock& fit) {
  // The first line, the header, is dropped along with the blank lines, and the rest is sorted, so
  // two fits listing the same items in another order, or under another header name, give the same
  // key.
  std::vector<std::string_view> items = platform::SplitLines(fit.validator_text);
  if (!items.empty()) items.erase(items.begin());
  std::erase_if(items, [](std::string_view line) { return TrimSpace(line).empty(); });
  std::sort(items.begin(), items.end());
  return HullKey(fit.ship) + "\n" + platform::Join(items, "\n");
}

}  // namespace

// Copies the report line by line and, after each unknown-module line, adds close names from the
// static data for each distinct name on it; without usable static data the lines come back
// unchanged, joined with "\n".
std::string AugmentValidatorOutputWithSDESuggestions(const platform::Context& ctx,
                                                     std::string_view report, const sde::SDE* sde) {
  // An empty report is returned as it is, with nothing added.
  if (report.empty()) return std::string(report);
  const bool usable = UsableSDE(sde);
  std::vector<std::string> out;
  for (std::string_view line : platform::SplitLines(report)) {
    out.emplace_back(line);
    if (!usable || !IsUnknownModuleLine(line)) continue;
    const std::vector<std::string> names = DistinctUnknownNames(line);
    if (names.empty()) continue;
    out.emplace_back("  Canonical SDE alternatives (did you mean?):");
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string head = "    - " + platform::QuoteWithEscapes(names[i]) + " → ";
      // Names past the first kNamesSearched on one line, and every name once the context is done,
      // are marked as not looked up rather than searched.
      if (i >= kNamesSearched || ctx.Done()) {
        out.push_back(head + "(not looked up)");
        continue;
      }
      // Three suggestions at most here, joined with " / "; a name with none gets "(no close SDE
      // match)".
      const std::vector<std::string> suggested = SuggestedNames(*sde, names[i], 3);
      out.push_back(head + (suggested.empty() ? std::string("(no close SDE match)")
                                              : platform::Join(suggested, " / ")));
    }
  }
  return platform::Join(out, "\n");
}

std::string BuildFitRepairUserMessage(const platform::Context& ctx,
                                      const std::vector<InvalidFit>& fits, const sde::SDE* sde) {
  std::vector<std::string> sections;
  for (std::size_t i = 0; i < fits.size(); ++i) {
    // Sections are numbered from 1 and carry the ship name, so the second fit's section opens "Fit
    // #2 (<ship>):"; they are joined with a "---" rule.
    sections.push_back("Fit #" + std::to_string(i + 1) + " (" + fits[i].ShipName + "):\n" +
                       AugmentValidatorOutputWithSDESuggestions(ctx, fits[i].Result, sde));
  }
  const std::string label =
      fits.size() == 1 ? std::string("fit") : std::to_string(fits.size()) + " fits";
  return RepairInstruction(label, platform::Join(sections, "\n\n---\n\n"));
}

std::string FormatFitRepairHardBlockProse(const std::vector<InvalidFit>& fits,
                                          const sde::SDE* sde) {
  // The refusal is built from the first invalid fit's report alone; later fits are only named, and
  // an empty list gives an empty string.
  if (fits.empty()) return {};
  const std::string& ship = fits[0].ShipName;
  const ViolationBuckets b = ParseValidatorViolations(fits[0].Result);
  std::vector<std::string> lines;
  lines.push_back("I couldn't produce a valid **" + ship +
                  "** fit for that request. The validator caught the following problem(s) even "
                  "after one repair pass:");
  lines.emplace_back();

  if (!b.unknown.empty()) {
    std::vector<std::string> real;
    std::set<std::string> seen;
    bool commentary = false;
    for (const std::string& name : b.unknown) {
      // A name holding markdown marks ("###", "**", a backtick) or longer than 40 bytes is taken
      // as prose inside the block: it is not listed but triggers the commentary note; real names
      // are kept once each, in order.
      if (name.find("###") != std::string::npos || name.find("**") != std::string::npos ||
          name.find('`') != std::string::npos || name.size() > 40) {
        commentary = true;
      } else if (seen.insert(name).second) {
        real.push_back(name);
      }
    }
    if (!real.empty()) {
      // All names are quoted in the heading through ShownNames, but suggestions are fetched only
      // for the first kNamesShown.
      const std::size_t shown = std::min(real.size(), kNamesShown);
      std::vector<std::string> quoted;
      for (const std::string& name : real) quoted.push_back(platform::QuoteWithEscapes(name));
      lines.push_back("- **Unknown module name(s):** " + ShownNames(quoted) +
                      ". EVE Online does not have items by those exact names. The closest "
                      "published SDE items (per name) are:");
      const bool usable = UsableSDE(sde);
      for (std::size_t i = 0; i < shown; ++i) {
        const std::string head = "    - `" + real[i] + "` → ";
        if (!usable) {
          lines.push_back(head + "(SDE unavailable)");
          continue;
        }
        std::vector<std::string> ticked;
        // Four suggestions per name here, each in backticks and joined with ", ".
        for (const std::string& s : SuggestedNames(*sde, real[i], 4))
          ticked.push_back("`" + s + "`");
        lines.push_back(head + (ticked.empty() ? std::string("no close match in SDE")
                                               : platform::Join(ticked, ", ")));
      }
      lines.emplace_back(
          "  Use the canonical typeName from the suggestion above (or call `search_item_by_name` "
          "to verify) before listing a module.");
    }
    if (commentary) {
      lines.emplace_back(
          "- **Commentary leaked into the EFT block:** the fit contains markdown prose "
          "(headings, bullets, notes) between module lines, which EVE's import cannot parse. "
          "The EFT block must contain ONLY the ship header + module names + drone bay + ammo, "
          "separated by slot groups. Move all explanatory text outside the triple-backtick "
          "fence.");
    }
  }

  // The single-line buckets come in a fixed order, CPU, power grid, then the high, mid, low and
  // rig racks; empty ones are skipped.
  for (const std::string* line : {&b.cpu, &b.pg, &b.hi, &b.mid, &b.low, &b.rig}) {
    if (!line->empty()) lines.push_back("- **" + *line + "**");
  }
  for (const std::string& line : b.hardpoint) lines.push_back("- **" + line + "**");
  for (const std::string& line : b.maxGroup) {
    lines.push_back("- **" + line +
                    "** (some modules — Damage Control, Reactive Armor Hardener, Triage / Bastion "
                    "/ Mining Foreman Bursts — are limited to 1 per fit by EVE's `maxGroupFitted` "
                    "rule).");
  }
  // At most three of the unclassified lines are shown.
  for (std::size_t i = 0; i < b.other.size() && i < 3; ++i) lines.push_back("- " + b.other[i]);

  if (fits.size() > 1) {
    std::vector<std::string> others;
    // Only the second and third fits are named: with five invalid fits the line names two hulls.
    for (std::size_t i = 1; i < fits.size() && i < 3; ++i) {
      others.push_back(platform::QuoteWithEscapes(fits[i].ShipName));
    }
    lines.emplace_back();
    lines.push_back("Additional fit(s) had similar problems: " + platform::Join(others, ", ") +
                    ".");
  }

  // When the report fell into no bucket, the raw report stands in, without its STATUS: lines and
  // cut to 400 bytes at a character boundary with an ellipsis; a blank report gives the note about
  // unparsed fits instead.
  if (!b.HasAny()) {
    const std::string_view report = TrimSpace(fits[0].Result);
    if (!report.empty()) {
      std::vector<std::string_view> kept;
      for (std::string_view line : platform::SplitLines(report)) {
        if (!platform::HasPrefix(TrimSpace(line), "STATUS:")) kept.push_back(line);
      }
      std::string text = platform::Join(kept, "\n");
      if (text.size() > 400) text = std::string(FirstBytes(text, 400)) + "…";
      if (!text.empty()) {
        lines.emplace_back();
        lines.emplace_back("Raw validator output:");
        lines.emplace_back("```");
        lines.push_back(std::move(text));
        lines.emplace_back("```");
      }
    } else {
      lines.emplace_back(
          "- The validator returned no diagnostic detail. This usually means the fit couldn't "
          "even be parsed (empty EFT, malformed header, or modules entered as bullet points). "
          "Please paste the fit as a plain EFT block inside a triple-backtick fence with one "
          "module per line.");
    }
  }

  lines.emplace_back();
  lines.emplace_back("**Things to try:**");
  // Each tip follows a bucket that holds something: unknown names, a CPU or power-grid overrun, or
  // a slot or hardpoint overflow; the last tip, about another hull, is always added.
  if (!b.unknown.empty()) {
    lines.push_back("- Ask for a *community-verified* build instead: `popular " + ship +
                    " fit` or `meta " + ship +
                    " fit` pulls a known-good fit from the database via `get_fits`. Community "
                    "fits use canonical module names.");
  }
  if (!b.cpu.empty() || !b.pg.empty()) {
    lines.emplace_back(
        "- Relax the role: a less CPU/PG-hungry doctrine (e.g. shield buffer instead of active "
        "armor rep, or T1 / meta modules instead of T2 / faction) frees fitting headroom.");
  }
  if (!b.hi.empty() || !b.mid.empty() || !b.low.empty() || !b.hardpoint.empty()) {
    lines.push_back("- Check `get_ship_stats " + ship +
                    "` for the exact slot AND hardpoint counts — some hulls have more high slots "
                    "than turret/launcher hardpoints, so the extra hi-slot must be a non-weapon "
                    "utility (Drone Link Augmentor, Smartbomb, Salvager).");
  }
  lines.push_back("- If the " + ship +
                  " is too tight for your needs, ask about a similar hull in the same role (the "
                  "assistant can suggest alternatives with looser fitting budgets).");
  return platform::Join(lines, "\n");
}

std::string MaybeFitRepairLoop(const platform::Context& ctx, const GuardInput& input,
                               platform::Context::Clock::duration limit) {
  const platform::Logger log = platform::DefaultLogger();
  const std::string& incoming = input.Response;
  // Every early return hands back the answer untouched: empty, switched off (on by default),
  // already carrying the done or hard-block marker, following fits that get_fits returned this
  // turn, citing a community fit, holding no fits, or lacking tool dependencies or a chat client.
  if (incoming.empty() || !SwitchOn(input, kFitRepairLoopSwitch, true)) return incoming;
  // The markers are what this function appends, so an answer it has already handled is not
  // repaired twice.
  if (incoming.find(kFitRepairDoneMarker) != std::string::npos ||
      incoming.find(kFitRepairHardBlockMarker) != std::string::npos) {
    return incoming;
  }
  // Only fits that get_fits handed over are community fits; a fit the model wrote after
  // get_fits found nothing is its own and is checked.
  if (GetFitsReturnedFitsThisTurn(input.Messages)) {
    log.Info("fit_repair_skipped_get_fits_called");
    return incoming;
  }
  if (CitesCommunityFit(incoming)) {
    log.Info("fit_repair_skipped_community_fit_url_cited");
    return incoming;
  }
  const sde::SDE* sde = SDEOf(input);
  const std::vector<FitBlock> gate_blocks = ReadFits(input, incoming, ctx);
  if (gate_blocks.empty()) return incoming;
  const tools::Deps* deps = ToolsDepsOf(input);
  if (deps == nullptr) {
    log.Warn("fit_repair_skipped_no_deps");
    return incoming;
  }
  if (!input.Chat) {
    log.Warn("fit_repair_skipped_no_chat");
    return incoming;
  }
  // Validation runs as an alpha clone when the input says so or the user's message matches the
  // pattern.
  const bool alpha = input.AlphaClone || RE2::PartialMatch(input.UserMessage, AlphaClonePattern());

  // Pass 1: rule repairs, and prose out of the fits that pass.
  std::string answer = incoming;
  bool changed = false;
  // The reports of pass 1 by the text the validator read: a fit the rules left as it was
  // is not checked again.
  std::map<std::string, BlockValidation> checked;
  for (const FitBlock& block : gate_blocks) {
    // A request that has ended takes no answer, and its reader reads nothing more.
    if (ctx.Done()) return incoming;
    if (!block.IsFit()) continue;
    // Each fit is validated once here; an invalid one goes to the rules with this text and report,
    // so DeterministicFitRepair does not check it again.
    BlockValidation v = ValidateBlock(ctx, deps, block.validator_text, alpha);
    const bool valid = v.valid;
    const RepairedFit repaired =
        valid ? RepairedFit{}
              : DeterministicFitRepair(ctx, deps, block.text, alpha, block.in_fence,
                                       block.validator_text, &v);
    // The report moves into `checked` only after the repair has read it through the pointer; keyed
    // by the validator's text, it lets the second pass skip checking a block the rules left
    // unchanged.
    if (!v.report.empty()) checked.insert_or_assign(block.validator_text, std::move(v));
    if (!valid) {
      if (!repaired.ok) continue;
      // The block's original text is replaced in the answer; when that text cannot be found the
      // repair is dropped and the block stays as it was for the second pass.
      Replaced r = ReplaceBlockInResponse(answer, block.text, repaired.block);
      if (!r.replaced) continue;
      answer = std::move(r.answer);
      changed = true;
      log.Info("fit_repair_deterministic_ok", {{"ship", block.ship},
                                               {"before_chars", block.text.size()},
                                               {"after_chars", repaired.block.size()}});
      continue;
    }
    // The call comes before `|| changed` so it runs for every valid block; a block that loses
    // prose marks the answer changed.
    changed = StripFencedProse(answer, block) || changed;
  }

  // Pass 2: what is still invalid, fit by fit.
  if (ctx.Done()) return answer;
  std::vector<FitBlock> mended;
  // Once the answer has changed, its fits are read again from the new text, since the block texts
  // of the first reading no longer match it.
  if (changed) mended = ReadFits(input, answer, ctx);
  const std::vector<FitBlock>& blocks = changed ? mended : gate_blocks;
  if (blocks.empty()) return incoming;
  std::vector<InvalidFit> invalid;
  std::map<std::string, std::size_t> fits_per_hull;  // every fit the answer shows
  std::map<std::string, std::string> hull_names;
  std::set<std::string> shown;  // the answer's fits, for a reply that keeps one as it was
  for (const FitBlock& fit : blocks) {
    if (ctx.Done()) return answer;
    if (!fit.IsFit()) continue;
    // Every fit is recorded before validation, so a fit whose check fails here still has to come
    // back validated in a reply.
    shown.insert(FitKey(fit));
    ++fits_per_hull[HullKey(fit.ship)];
    // emplace keeps the first spelling seen for each hull key.
    hull_names.emplace(HullKey(fit.ship), fit.ship);
    const auto known = checked.find(fit.validator_text);
    // A first-pass report is moved out and erased, so a second identical block later in the answer
    // is validated afresh rather than reading a moved-from report.
    const BlockValidation v = known != checked.end()
                                  ? std::move(known->second)
                                  : ValidateBlock(ctx, deps, fit.validator_text, alpha);
    if (known != checked.end()) checked.erase(known);
    // A tool error with no report leaves the fit out of the invalid list; it is neither repaired
    // nor reported.
    if (!v.error.empty() && v.report.empty()) {
      log.Warn("fit_repair_validate_failed",
               {{"ship", fit.ship}, {"error", FirstChars(v.error, 200)}});
      continue;
    }
    // Only a report whose status reads invalid counts; any other status lets the fit stand.
    if (tools::ReadValidatorReport(v.report).status == tools::ReportStatus::kInvalid) {
      // The module count given to the model adds free slots to the modules read.
      invalid.push_back({fit.ship, fit.modules.size() + fit.free_slots, v.report});
    }
  }
  if (invalid.empty()) {
    // With nothing invalid and nothing changed the answer goes back as it came; otherwise the done
    // marker tells later passes to leave it.
    if (!changed) return answer;
    log.Info("fit_repair_resolved_deterministically");
    return answer + "\n\n" + std::string(kFitRepairDoneMarker);
  }

  // The model pass, for a request that still wants an answer.
  if (ctx.Done()) return answer;
  std::vector<std::string> ships;
  std::vector<std::string> counts;
  std::set<std::string> invalid_hulls;
  // The flagged fits for hulls the data lacks: a reply may name the hull right.
  std::vector<std::string> unknown_hulls;
  for (const InvalidFit& f : invalid) {
    ships.push_back(f.ShipName);
    counts.push_back(std::to_string(f.ModuleCount));
    invalid_hulls.insert(HullKey(f.ShipName));
    // Flagged fits whose hull the static data does not know are kept apart so a reply that names
    // the real hull can be matched to one of them.
    if (IsUnknownHull(sde, f.ShipName)) unknown_hulls.push_back(HullKey(f.ShipName));
  }
  log.Info("fit_repair_triggered", {{"ships", ListText(ships)}, {"modules", ListText(counts)}});
  std::vector<json> messages = input.Messages;
  // The model sees the conversation, its own answer as an assistant turn, then the repair request;
  // thinking is off and the reply is capped at 2048 tokens.
  messages.push_back({{"role", "assistant"}, {"content", answer}});
  messages.push_back({{"role", "user"}, {"content", BuildFitRepairUserMessage(ctx, invalid, sde)}});
  const json options = {{"chat_template_kwargs", {{"enable_thinking", false}}},
                        {"max_tokens", 2048}};
  // The call has its own deadline, `limit`, under the request's context; cancel runs right after
  // the call returns.
  auto [call_ctx, cancel] = platform::WithTimeout(ctx, limit);
  platform::Result<std::string> asked = AskModel(call_ctx, *input.Chat, messages, options);
  cancel();
  // A failed call keeps the first pass's rule repairs.
  if (!asked) {
    log.Warn("fit_repair_stream_failed", {{"error", FirstChars(asked.error().message(), 200)}});
    return answer;
  }
  // Trimmed, stripped of think blocks and with its EFT cleaned before its fits are read.
  const std::string reply = CleanEFTInResponse(StripThinkBlocks(TrimSpace(*asked)));
  if (reply.empty()) {
    log.Info("fit_repair_empty_reply");
    return answer;
  }
  const std::vector<FitBlock> reply_blocks = ReadFits(input, reply, ctx);
  if (reply_blocks.empty()) {
    log.Info("fit_repair_no_eft_in_reply");
    return answer;
  }

  std::size_t still_invalid = 0;
  std::map<std::string, std::size_t> validated_per_hull;
  for (const FitBlock& fit : reply_blocks) {
    if (ctx.Done()) return answer;
    if (!fit.IsFit()) continue;
    // The request asks to replace only the flagged fits, so a reply keeps the others as
    // they were; a fit for another hull that the answer did not show is no repair. One that
    // names another hull in place of a flagged hull the data lacks leaves that fit as it
    // failed: the answer's hull is no ship, and the reply's is not the one it showed.
    if (invalid_hulls.count(HullKey(fit.ship)) == 0 && shown.count(FitKey(fit)) == 0) {
      if (unknown_hulls.empty()) {
        log.Warn("fit_repair_hull_mismatch",
                 {{"originals", ListText(ships)}, {"repaired", fit.ship}});
        return answer;
      }
      log.Info("fit_repair_hull_renamed",
               {{"from", hull_names[unknown_hulls.back()]}, {"to", fit.ship}});
      unknown_hulls.pop_back();
      ++still_invalid;
      continue;
    }
    // A drone-bonused hull whose reply fit has no Drone Damage Amplifier at all rejects the whole
    // reply, not just that fit.
    if (IsDroneBonusedHull(fit.ship) && CountDDA(fit.modules) == 0) {
      log.Warn("fit_repair_no_dda", {{"hull", fit.ship}, {"count", 0}});
      return answer;
    }
    const BlockValidation v = ValidateBlock(ctx, deps, fit.validator_text, alpha);
    // Such a fit adds nothing to validated_per_hull, so its hull may come up short in the check
    // below.
    if (!v.error.empty() && v.report.empty()) {
      // Not checked is not repaired: the fit counts neither way.
      log.Warn("fit_repair_revalidate_failed",
               {{"ship", fit.ship}, {"error", FirstChars(v.error, 200)}});
      continue;
    }
    // The sizes logged compare the whole answer with the whole reply, not the one fit.
    const platform::Attr sizes[] = {
        {"ship", fit.ship}, {"before_chars", answer.size()}, {"after_chars", reply.size()}};
    if (!v.valid) {
      log.Info("fit_repair_partial", {sizes[0], sizes[1], sizes[2]});
      ++still_invalid;
    } else {
      log.Info("fit_repair_validated_ok", {sizes[0], sizes[1], sizes[2]});
      ++validated_per_hull[HullKey(fit.ship)];
    }
  }
  // One failing fit is enough: the reply is dropped and the answer becomes the refusal built from
  // the second pass's reports, with the hard-block marker so this function leaves it alone next
  // time.
  if (still_invalid > 0) {
    log.Warn("fit_repair_hard_block_still_invalid",
             {{"still_invalid", still_invalid}, {"ships", ListText(ships)}, {"attempt", 1}});
    return FormatFitRepairHardBlockProse(invalid, sde) + "\n\n" +
           std::string(kFitRepairHardBlockMarker);
  }
  // The reply replaces the whole answer, so every fit the answer showed must come back
  // checked: a reply that lost one, or validated nothing, is no repair.
  std::vector<std::string> missing;
  // Each hull must have as many validated fits in the reply as the answer showed; operator[] reads
  // zero for a hull with none, so two fits of one hull shown and one validated puts that hull in
  // the missing list.
  for (const auto& [hull, n] : fits_per_hull) {
    if (validated_per_hull[hull] < n) missing.push_back(hull_names[hull]);
  }
  if (!missing.empty()) {
    log.Warn("fit_repair_reply_dropped_fit", {{"missing", ListText(missing)}});
    return answer;
  }
  // The reply replaces the answer entirely and carries the done marker.
  return reply + "\n\n" + std::string(kFitRepairDoneMarker);
}

}  // namespace veskar::guards
