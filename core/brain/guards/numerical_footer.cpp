// Says under an answer that quotes game numbers whether they came from this turn's
// tools, so a remembered price or kill count is never read as live data.

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_repair_loop.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "core/brain/guards/validation_footer.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

const RE2& NumberUnitPattern() {
  static const RE2 re(
      "(?i)\\b\\d[\\d.,]*\\s*(?:[KMB]\\s*ISK|(?:mil|bil)(?:lion)?\\s+ISK|ISK|tf|MW|GJ|m/s|m\xC2\xB3|"
      "km|jump(?:s)?|active\\s+pilots?|PCU|ADM|SDI|%\\s+(?:manufacturing|copying|research|"
      "invention|reaction)\\s+(?:index|cost))\\b");
  return re;
}

const RE2& LiveDataClaimPattern() {
  static const RE2 re(
      R"((?i)\b(owned\s+by\s+[A-Z][\w\s.\-']{1,40}?\s+(?:Federation|Alliance|Coalition|Corp(?:oration)?|Industries)|sovereignty\s+is\s+held\s+by|currently\s+(?:held|owned|controlled)\s+by|the\s+\w+\s+system\s+(?:has|had|saw)\s+\d|in\s+the\s+last\s+(?:24\s+hours|day|week|hour)))");
  return re;
}

[[maybe_unused]] const bool kPatternsCompiled =
    NumberUnitPattern().ok() && LiveDataClaimPattern().ok();

constexpr std::string_view kNumericalSourcedFooter =
    "\n\n---\n\xE2\x9C\x93 Numerical values above sourced from live EVE Online ESI tools "
    "(`get_market_price`, `get_jumps_between`, `get_ship_stats`, etc.) fetched this turn.";

constexpr std::string_view kNumericalUnverifiedFooter =
    "\n\n---\n\xE2\x9A\xA0\xEF\xB8\x8F **The values above were not verified via live tools.** "
    "For canonical numbers (ISK prices, kill counts, sovereignty status, system activity, ADM, "
    "route distances) ask explicitly \xE2\x80\x94 e.g. 'check current price', 'get ship stats', "
    "'how many jumps from X to Y', 'who holds sov over X', 'kills in X last 24h'.";

template <typename Table>
bool ContainsAny(const std::string& lower, const Table& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

// What the answer claims itself: without the guards' own texts, whose figures are the
// validator's (the refusal that replaced an answer, the validation warnings appended to
// it), and without its fit blocks, whose lines name modules rather than claim values.
std::string AnswerOwnText(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.find(kFitRepairHardBlockMarker) != std::string_view::npos) return {};
  std::string text(answer);
  for (std::string_view mark : {kFitValidationFailedMark, kNotInGameDataMark}) {
    const std::size_t footer = text.find("\n\n---\n" + std::string(mark));
    if (footer != std::string::npos) text.resize(footer);
  }
  for (const FitBlock& block : ReadFits(input, text)) {
    text = ReplaceBlockInResponse(text, block.text, "").answer;
  }
  return text;
}

}  // namespace

std::string MaybeNumericalGuardFooter(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.empty() || answer.find("## Sources") != std::string::npos) return answer;
  const std::string lower = platform::ToLower(answer);
  if (ContainsAny(lower, kLiveUnavailablePhrases)) return answer;
  const std::string own = AnswerOwnText(input);
  const bool has_number = platform::MatchString(NumberUnitPattern(), own);
  const bool has_live_claim = platform::MatchString(LiveDataClaimPattern(), own);
  if (!has_number && !has_live_claim) return answer;
  if (AnyToolSucceededThisTurn(input.Messages)) {
    if (ContainsAny(lower, kLiveClaimPhrases)) return answer;
    platform::DefaultLogger().Info("post_stream_numerical_attribution_added");
    return answer + std::string(kNumericalSourcedFooter);
  }
  platform::DefaultLogger().Info("post_stream_numerical_guard_triggered",
                                 {{"has_live_claim", has_live_claim}});
  return answer + std::string(kNumericalUnverifiedFooter);
}

}  // namespace veskar::guards
