/*
 * Implements the shared text rules. Charge names are recognised lower-cased but cut back only by
 * exact-case suffixes, and trait markup is removed by two RE2 passes. Trait numbers are read by a
 * hand-written prefix scanner that passes only the scanned span to from_chars. SafeIntText builds
 * on SafeFloatText, which builds on ParseFloat, so all three read the same leading number.
 */
#include "core/sde/text_rules_internal.h"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace veskar::sde {

using platform::HasSuffix;
using platform::TrimSpace;

bool IsChargeName(std::string_view name) {
  const std::string lower = platform::ToLower(TrimSpace(name));
  return lower == "charge" || HasSuffix(lower, " charge") || HasSuffix(lower, " charge i") ||
         HasSuffix(lower, " charge ii") || HasSuffix(lower, " charge iii");
}

std::string StripChargeSuffix(std::string_view name) {
  // Longest first, so " Charge II" is not cut as " Charge I" plus a stray "I".
  static constexpr std::array<std::string_view, 4> kSuffixes = {" Charge III", " Charge II",
                                                                " Charge I", " Charge"};
  std::string_view trimmed = TrimSpace(name);
  for (std::string_view suffix : kSuffixes) {
    if (HasSuffix(trimmed, suffix)) {
      // The part before the suffix is trimmed again, so "Ion  Charge II" gives "Ion".
      return std::string(TrimSpace(trimmed.substr(0, trimmed.size() - suffix.size())));
    }
  }
  return std::string(trimmed);
}

std::string CleanTraitText(std::string_view text) {
  static const RE2 kLink("<a[^>]*>([^<]*)</a>");
  static const RE2 kTag("<[^>]+>");
  std::string out(TrimSpace(text));
  // Links are replaced before the general tag pass, so their inner text survives it: "<a
  // href=x>Hull</a> bonus" becomes "Hull bonus".
  RE2::GlobalReplace(&out, kLink, "\\1");
  RE2::GlobalReplace(&out, kTag, "");
  return std::string(TrimSpace(out));
}

std::optional<double> ParseFloat(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken here and applied at the end, since from_chars rejects a leading "+". `start`
  // lies past it.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t start = i;
  auto digits = [&] {
    std::size_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++n;
    return n;
  };
  std::size_t count = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    count += digits();
  }
  // A lone sign or "." has no digits and gives nullopt, while ".5" and "5." both count.
  if (count == 0) return std::nullopt;
  // An exponent counts only when it has digits: "5e" reads as 5.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t k = j;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    if (k > j) i = k;
  }
  // Only the scanned span is parsed, so "12.5 m/s" gives 12.5.
  std::string number(text.substr(start, i - start));
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // As strtod would: "1e999" is huge, "1e-999" is zero, rather than no number.
    value = number.find("e-") != std::string::npos || number.find("E-") != std::string::npos
                ? 0.0
                : HUGE_VAL;
  } else if (ec != std::errc() || ptr != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> SafeFloatText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = TrimSpace(*text);
  if (trimmed.empty() || platform::EqualFold(trimmed, "none")) return std::nullopt;
  return ParseFloat(trimmed);
}

std::optional<std::int64_t> SafeIntText(const std::optional<std::string>& text) {
  std::optional<double> value = SafeFloatText(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  const double whole = std::trunc(*value);
  // 2^63 as a double: values at or above it do not fit int64, while -2^63 does. "1e19" gives
  // nullopt, and "-3.7" truncates to -3.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::string Capitalize(std::string_view text) {
  if (text.empty()) return {};
  std::string out = platform::AsciiToUpper(text.substr(0, 1));
  out += platform::ToLower(text.substr(1));
  return out;
}

}  // namespace veskar::sde
