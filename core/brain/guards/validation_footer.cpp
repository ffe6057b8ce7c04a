// Validates every fit the answer still shows and appends one warning per fit the
// validator rejects. Runs for streamed answers too, where the repair loop does not, so
// it is the only check a page answer gets. It also takes prose lines out of the fit
// blocks, because EVE's import cannot read them, whether or not a warning follows.

#include "core/brain/guards/validation_footer.h"

#include <nlohmann/json.hpp>
#include <string>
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
  if (NamedToolCalledThisTurn(input.Messages, "validate_fitting")) {
    log.Info("post_stream_validate_skipped_already_validated");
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
  if (ExtractFitBlocks(answer).empty()) return answer;
  const tools::Deps* deps = ToolsDepsOf(input);
  if (deps == nullptr) {
    log.Warn("post_stream_validate_skipped_no_deps");
    return answer;
  }

  const sde::SDE* sde = SDEOf(input);
  for (const std::string& block : ExtractGenerousEFTBlocks(answer)) {
    const std::string clean = StripIntraEFTProse(block, sde);
    if (clean != block) answer = ReplaceBlockInResponse(answer, block, clean).answer;
  }

  std::string warnings;
  for (const std::string& block : ExtractFitBlocks(answer)) {
    const HeaderAndEntries fit = ParseEFTHeader(block);
    if (!CountsAsFit(fit)) continue;
    tools::ToolResult report = tools::ExecuteTool(
        ctx, deps, "validate_fitting",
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
