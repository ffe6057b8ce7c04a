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

// The bracketed header is the guards' header line, so a heading that only looks like one
// ("### [Rifter, PvP] vs [Rifter, PvE]") keeps its marks. A mark before the header makes the
// line decorated, pictographs may stand among the marks, and a "\r" of a Windows line end
// goes with them. Pictographs alone beside a header are no marks: the line stays as it is,
// and the readers read the header beside them.
const RE2& DecoratedHeaderPattern() {
  static const RE2 re([] {
    const std::string pictograph(kPictographPattern);
    const std::string decoration = "(?:(?:[#*`]|" + pictograph + ")[ \t]*)";
    return "(?m)^[ \t]*(?:" + pictograph + "[ \t]*)*[#*`][ \t]*" + decoration + "*(" +
           std::string(kBracketedHeaderPattern) + ")[ \t]*" + decoration + "*[ \t\r]*$";
  }());
  return re;
}

const RE2& BoldHeaderPattern() {
  static const RE2 re([] {
    const std::string pictographs = "(?:" + std::string(kPictographPattern) + "[ \t]*)*";
    return R"((?m)^([ \t]*)\*{2}[ \t]*)" + pictographs +
           R"(([A-Z][A-Za-z0-9 ]+,[ \t]+[^*\n]+?)[ \t]*)" + pictographs + R"(\*{2}[ \t]*)" +
           pictographs + R"(\r?$)";
  }());
  return re;
}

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
    cleaned = platform::ReplaceAllString(DecoratedHeaderPattern(), cleaned, "${1}");
  }
  return ReplaceBoldEFTHeaders(cleaned);
}

}  // namespace veskar::guards
