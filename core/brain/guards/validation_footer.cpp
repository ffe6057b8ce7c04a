// Validates every fit the answer still shows and appends one warning per fit the
// validator rejects. Runs for streamed answers too, where the repair loop does not, so
// it is the only check a page answer gets. It also takes prose lines out of the fit
// blocks, because EVE's import cannot read them, whether or not a warning follows. A fit
// that the model's own validate_fitting call of this turn found VALID is not checked again.

#include "core/brain/guards/validation_footer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "core/brain/guards/validation_footer_internal.h"
#include "core/brain/guards/validator_report.h"
#include "core/tools/fit_report.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

// A fit as the validator reads it, for comparing two texts of one fit: the hull apart
// from letter case, and the entry lines without fence lines.
struct FitKey {
  std::string hull;
  std::vector<std::string> entries;
  bool operator==(const FitKey&) const = default;
};

FitKey KeyOf(std::string_view block) {
  HeaderAndEntries fit = ParseEFTHeader(block);
  FitKey key{platform::ToLower(platform::TrimSpace(fit.ship)), {}};
  for (std::string& e : fit.entries) {
    if (!platform::HasPrefix(e, "```")) key.entries.push_back(std::move(e));
  }
  return key;
}

// The fits that a validate_fitting call of this turn found VALID, each as the validator
// read it.
std::vector<FitKey> FitsValidatedThisTurn(const std::vector<nlohmann::json>& messages,
                                          const sde::SDE* sde) {
  std::vector<FitKey> out;
  for (const TurnToolCall& call : ToolCallsThisTurn(messages)) {
    if (call.name != "validate_fitting" || !call.result) continue;
    if (tools::ReadValidatorReport(*call.result).status != tools::ReportStatus::kValid) continue;
    std::string text;
    for (const char* key : {"eft_text", "eft_block"}) {
      auto it = call.arguments.find(key);
      if (text.empty() && it != call.arguments.end() && it->is_string()) {
        text = it->get<std::string>();
      }
    }
    FitKey key = KeyOf(ValidatorText(text, sde));
    if (!key.hull.empty()) out.push_back(std::move(key));
  }
  return out;
}

std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> out;
  for (std::string_view name : platform::Split(list, ", ")) out.emplace_back(name);
  return out;
}

// The violation with its list of names cut to kNamesShown: the Remove list of a slot
// line ("'A', 'B' x2, ..."), the names a group-limit line found ("found 9 (A, B, ...)"), or
// the names after the "): " of an unknown-name or alpha-clone line.
std::string ShortenedViolation(std::string_view v) {
  if (const std::size_t at = v.find("Remove: '"); at != std::string_view::npos) {
    const std::size_t from = at + 8;
    std::string_view list = v.substr(from);
    const bool dot = platform::HasSuffix(list, ".");
    if (dot) list.remove_suffix(1);
    std::vector<std::string> names;
    for (std::string_view part : platform::Split(list, ", '")) {
      names.push_back(names.empty() ? std::string(part) : "'" + std::string(part));
    }
    if (names.size() <= kNamesShown) return std::string(v);
    return std::string(v.substr(0, from)) + ShownNames(names) + (dot ? "." : "");
  }
  if (const std::size_t at = v.find("; found "); at != std::string_view::npos) {
    const std::size_t open = v.find(" (", at);
    if (open == std::string_view::npos || !platform::HasSuffix(v, ")")) return std::string(v);
    const std::vector<std::string> names = SplitNames(v.substr(open + 2, v.size() - open - 3));
    if (names.size() <= kNamesShown) return std::string(v);
    return std::string(v.substr(0, open + 2)) + ShownNames(names) + ")";
  }
  if (const std::size_t at = v.find("): "); at != std::string_view::npos) {
    const std::vector<std::string> names = SplitNames(v.substr(at + 3));
    if (names.size() <= kNamesShown) return std::string(v);
    return std::string(v.substr(0, at + 3)) + ShownNames(names);
  }
  return std::string(v);
}

}  // namespace

std::string FormatInvalidWarning(std::string_view report, std::string_view ship) {
  const tools::ValidatorReport read = tools::ReadValidatorReport(report);
  std::string first;
  std::size_t more = 0;
  for (const std::string& v : read.violations) {
    if (!first.empty()) {
      ++more;
    } else {
      first = ShortenedViolation(platform::TrimSpace(v));
    }
  }
  std::string count;
  if (more == 1) {
    count = " (+1 more violation)";
  } else if (more > 1) {
    count = " (+" + std::to_string(more) + " more violations)";
  }
  return "\n\n---\n" + std::string(kFitValidationFailedMark) + " — " + std::string(ship) + ": " +
         first + count + "\n_Run `/ask fix it` for a corrected version._";
}

std::string FormatUnplacedNote(std::string_view ship, const std::vector<std::string>& lines) {
  std::vector<std::string> quoted;
  for (std::size_t i = 0; i < lines.size() && i < kNotedLinesShown; ++i) {
    quoted.push_back("'" + lines[i] + "'");
  }
  const bool one = lines.size() == 1;
  std::string note = "\n\n---\n" + std::string(kNotInGameDataMark) + " — " + std::string(ship) +
                     ": " + platform::Join(quoted, ", ") + ". Read as " +
                     (one ? "a note, not as a module: no item has this name."
                          : "notes, not as modules: no item has these names.");
  if (lines.size() > kNotedLinesShown) {
    note +=
        " " + std::to_string(lines.size() - kNotedLinesShown) + " more such lines are not listed.";
  }
  return note;
}

std::string MaybeValidateFittingFooter(const platform::Context& ctx, const GuardInput& input) {
  const platform::Logger log = platform::DefaultLogger();
  std::string answer = input.Response;
  if (answer.empty() || answer.find(kFitValidationFailedMark) != std::string::npos ||
      answer.find(kNotInGameDataMark) != std::string::npos) {
    return answer;
  }
  // Only fits that get_fits handed over are community fits; a fit the model wrote after
  // get_fits found nothing is its own and is checked.
  if (GetFitsReturnedFitsThisTurn(input.Messages)) {
    log.Info("post_stream_validate_skipped_get_fits_called");
    return answer;
  }
  if (CitesCommunityFit(answer)) {
    log.Info("post_stream_validate_skipped_community_fit_url_cited");
    return answer;
  }
  const sde::SDE* sde = SDEOf(input);
  const std::vector<FitBlock> gate_blocks = ReadFits(input, answer, ctx);
  if (gate_blocks.empty()) return answer;
  const tools::Deps* deps = ToolsDepsOf(input);
  if (deps == nullptr) {
    log.Warn("post_stream_validate_skipped_no_deps");
    return answer;
  }

  for (const FitBlock& block : gate_blocks) StripFencedProse(answer, block);

  // A fit the model itself validated is shown as checked; one it validated and showed
  // although the report said INVALID, or never validated, is checked here.
  const std::vector<FitKey> validated = FitsValidatedThisTurn(input.Messages, sde);
  std::string warnings;
  // The fits are checked as they were written: the prose the strip took may have been what
  // told a line's place ("🛡️ Tank:" above an unknown name), and the strip takes nothing else.
  for (const FitBlock& block : gate_blocks) {
    // Once the request has ended the reader reads nothing, so no fit is checked any more.
    if (ctx.Done()) break;
    if (!block.IsFit()) continue;
    // Lines no item has that may be titles or invented modules are the model's own words:
    // shown as written, counted nowhere, and named, whatever the validator says of the rest.
    const std::string note =
        block.unplaced.empty() ? std::string() : FormatUnplacedNote(block.ship, block.unplaced);
    if (!note.empty()) {
      log.Info("post_stream_validate_unplaced_noted",
               {{"ship", block.ship}, {"lines", block.unplaced.size()}});
    }
    const std::string& fit_text = block.validator_text;
    if (std::find(validated.begin(), validated.end(), KeyOf(fit_text)) != validated.end()) {
      log.Info("post_stream_validate_skipped_already_validated", {{"ship", block.ship}});
      warnings += note;
      continue;
    }
    const BlockValidation checked = ValidateBlock(ctx, deps, fit_text, input.AlphaClone);
    if (!checked.error.empty()) {
      log.Warn("post_stream_validate_failed",
               {{"ship", block.ship}, {"error", FirstChars(checked.error, 200)}});
      warnings += note;
      continue;
    }
    const std::string& report = checked.report;
    if (report.empty()) {
      warnings += note;
      continue;
    }
    switch (tools::ReadValidatorReport(report).status) {
      case tools::ReportStatus::kValid:
        log.Info("post_stream_validate_silent_pass", {{"ship", block.ship}});
        break;
      case tools::ReportStatus::kNotAReport:
        log.Info("post_stream_validate_unrecognised",
                 {{"ship", block.ship}, {"preview", FirstChars(report, 120)}});
        break;
      case tools::ReportStatus::kInvalid:
        log.Info("post_stream_validate_invalid",
                 {{"ship", block.ship}, {"modules", block.modules.size() + block.free_slots}});
        warnings += FormatInvalidWarning(report, block.ship);
        break;
    }
    warnings += note;
  }
  return answer + warnings;
}

}  // namespace veskar::guards
