#include "core/brain/guards/eft_cleanup.h"

#include <re2/re2.h>

#include "core/brain/guards/eft_cleanup_internal.h"
#include "core/brain/guards/fit_reading.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

constexpr std::size_t kBodyWindowBytes = 800;
constexpr std::size_t kBodyLinesChecked = 12;
constexpr int kBodyMarkedLinesNeeded = 3;

// Pictographs and what joins or varies them ("⚔️", "🛡️"), which models set beside
// a header.
#define VESKAR_EMOJI R"([\p{So}\p{Sk}\x{200D}\x{FE0F}\x{20E3}])"
// A run of heading, bold and code marks and pictographs, blanks between them.
#define VESKAR_DECORATION R"((?:(?:[#*`]|)" VESKAR_EMOJI R"()[ \t]*))"

// The bracketed header is the guards' header line, so a heading that only looks like one
// ("### [Rifter, PvP] vs [Rifter, PvE]") keeps its marks. The marks stand before the header,
// or pictographs after it; a "\r" of a Windows line end goes with them.
const RE2& DecoratedHeaderPattern() {
  static const RE2 re(R"((?m)^[ \t]*(?:)" VESKAR_DECORATION R"(+()" +
                      std::string(kBracketedHeaderPattern) + R"()[ \t]*)" VESKAR_DECORATION
                      R"(*|()" + std::string(kBracketedHeaderPattern) +
                      R"()[ \t]*)" VESKAR_DECORATION R"(+)[ \t\r]*$)");
  return re;
}

const RE2& BoldHeaderPattern() {
  static const RE2 re(R"((?m)^([ \t]*)\*{2}[ \t]*(?:)" VESKAR_EMOJI
                      R"([ \t]*)*([A-Z][A-Za-z0-9 ]+,[ \t]+[^*\n]+?)[ \t]*(?:)" VESKAR_EMOJI
                      R"([ \t]*)*\*{2}[ \t]*(?:)" VESKAR_EMOJI R"([ \t]*)*\r?$)");
  return re;
}
#undef VESKAR_DECORATION
#undef VESKAR_EMOJI

// Compiled when the library starts, so a broken pattern is found at once.
[[maybe_unused]] const bool kPatternsCompiled =
    DecoratedHeaderPattern().ok() && BoldHeaderPattern().ok();

bool HasMarker(std::string_view line) {
  for (std::string_view marker : kEftBodyMarkers) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool LooksLikeEFTBody(std::string_view text) {
  std::size_t kept = 0;
  int marked = 0;
  for (std::string_view line : platform::Split(text, "\n")) {
    if (platform::TrimSpace(line).empty()) continue;
    if (HasMarker(line)) ++marked;
    if (++kept == kBodyLinesChecked) break;
  }
  return kept >= 3 && marked >= kBodyMarkedLinesNeeded;
}

std::string ReplaceBoldEFTHeaders(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (const platform::RegexMatch& m : platform::FindAll(BoldHeaderPattern(), text)) {
    std::string_view window = text.substr(m.end(), kBodyWindowBytes);
    if (!LooksLikeEFTBody(window)) continue;
    out.append(text.substr(copied, m.begin() - copied));
    out.append(m.Group(text, 1));
    out.append("[");
    out.append(platform::TrimSpace(m.Group(text, 2)));
    out.append("]");
    copied = m.end();
  }
  out.append(text.substr(copied));
  return out;
}

std::string CleanEFTInResponse(std::string_view text) {
  if (text.empty()) return std::string();
  std::string cleaned(text);
  if (cleaned.find('[') != std::string::npos) {
    cleaned = platform::ReplaceAllString(DecoratedHeaderPattern(), cleaned, "${1}${2}");
  }
  return ReplaceBoldEFTHeaders(cleaned);
}

}  // namespace veskar::guards
