#ifndef VESKAR_CORE_TOOLS_APPRAISAL_TEXTS_INTERNAL_H_
#define VESKAR_CORE_TOOLS_APPRAISAL_TEXTS_INTERNAL_H_

// Pieces of the appraisal and ISK-to-currency answers that tests check on their own.
// Pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/tools/endpoints.h"

namespace veskar::tools {

// Euros per US dollar when the rate service cannot be read.
inline constexpr double kFallbackEuroRate = 0.92;

// 500 PLEX sell for 20 US dollars, so one dollar buys (PLEX price x 25) ISK.
inline constexpr double kPlexPerBundle = 500;
inline constexpr double kUsdPerBundle = 20;
inline double IskPerUsd(double plex_price) { return plex_price * kPlexPerBundle / kUsdPerBundle; }

// What stands in an echoed text where the appraisal key was.
inline constexpr std::string_view kKeyRemoved = "[appraisal key removed]";

// `text` with every spelling of `key` replaced by kKeyRemoved: the key as it is, in any
// letter case, URL-encoded once or twice (%XX, %25XX, hex digits in either case, "+" for a
// blank), JSON-escaped (\/, \", \\ and \uXXXX), and any mix of these within one key. Where
// spellings overlap, the leftmost goes, and the longest of those that start there. An
// empty key changes nothing.
//
// With `kept`, only what stands for the text's first `kept` bytes: a spelling that starts
// in them is replaced whole though it runs on past them, and the text is read no further
// than the longest spelling can reach. The work grows linearly with the bytes read, and
// per byte at most linearly with the key's length. A key too long to look for (many
// thousands of bytes) gives kKeyRemoved alone, so that nothing of the text is shown.
std::string WithoutKey(std::string_view text, std::string_view key,
                       std::size_t kept = std::string_view::npos);

// False when the text cannot travel as one header value: a control character other
// than a tab (a CR or LF would end the header early).
bool IsSendableHeaderValue(std::string_view value);

// The page of a finished appraisal: the Janice site, "/a/" and the code, escaped as a
// path segment because the code comes from the service's reply.
std::string JaniceAppraisalLink(const Endpoints& endpoints, std::string_view code);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_APPRAISAL_TEXTS_INTERNAL_H_
