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
#include "core/tools/dispatch.h"
#include "core/tools/fit_report.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

// A fit as the guards' reader reads it, for comparing two texts of one fit: the hull
// apart from letter case, and the entry lines without fence lines.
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

// The fits that a validate_fitting call of this turn found VALID.
std::vector<FitKey> FitsValidatedThisTurn(const std::vector<nlohmann::json>& messages) {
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
    FitKey key = KeyOf(text);
    if (!key.hull.empty()) out.push_back(std::move(key));
  }
  return out;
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
      first = std::string(platform::TrimSpace(v));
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

std::string MaybeValidateFittingFooter(const platform::Context& ctx, const GuardInput& input) {
  const platform::Logger log = platform::DefaultLogger();
  std::string answer = input.Response;
  if (answer.empty() || answer.find(kFitValidationFailedMark) != std::string::npos) return answer;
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
  const std::vector<std::string> gate_blocks = ExtractFitBlocks(answer, sde);
  if (gate_blocks.empty()) return answer;
  const tools::Deps* deps = ToolsDepsOf(input);
  if (deps == nullptr) {
    log.Warn("post_stream_validate_skipped_no_deps");
    return answer;
  }

  bool stripped = false;
  for (const std::string& block : ExtractGenerousEFTBlocks(answer, sde)) {
    const std::string clean = StripIntraEFTProse(block, sde);
    if (clean == block) continue;
    Replaced r = ReplaceBlockInResponse(answer, block, clean);
    if (!r.replaced) continue;
    answer = std::move(r.answer);
    stripped = true;
  }

  // A fit the model itself validated is shown as checked; one it validated and showed
  // although the report said INVALID, or never validated, is checked here.
  const std::vector<FitKey> validated = FitsValidatedThisTurn(input.Messages);
  std::string warnings;
  // The blocks are read again only when the prose strip changed the answer.
  for (const std::string& block : stripped ? ExtractFitBlocks(answer, sde) : gate_blocks) {
    const HeaderAndEntries fit = ParseEFTHeader(block);
    if (!CountsAsFit(fit)) continue;
    if (std::find(validated.begin(), validated.end(), KeyOf(block)) != validated.end()) {
      log.Info("post_stream_validate_skipped_already_validated", {{"ship", fit.ship}});
      continue;
    }
    tools::ToolResult report =
        tools::ExecuteTool(ctx, deps, "validate_fitting",
                           nlohmann::json{{"eft_block", block}, {"alpha_clone", input.AlphaClone}});
    if (!report) {
      log.Warn("post_stream_validate_failed",
               {{"ship", fit.ship}, {"error", FirstChars(report.error().message(), 200)}});
      continue;
    }
    if (report->empty()) continue;
    switch (tools::ReadValidatorReport(*report).status) {
      case tools::ReportStatus::kValid:
        log.Info("post_stream_validate_silent_pass", {{"ship", fit.ship}});
        break;
      case tools::ReportStatus::kNotAReport:
        log.Info("post_stream_validate_unrecognised",
                 {{"ship", fit.ship}, {"preview", FirstChars(*report, 120)}});
        break;
      case tools::ReportStatus::kInvalid:
        log.Info("post_stream_validate_invalid",
                 {{"ship", fit.ship}, {"modules", fit.entries.size()}});
        warnings += FormatInvalidWarning(*report, fit.ship);
        break;
    }
  }
  return answer + warnings;
}

}  // namespace veskar::guards
