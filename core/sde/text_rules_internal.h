#ifndef VESKAR_CORE_SDE_TEXT_RULES_INTERNAL_H_
#define VESKAR_CORE_SDE_TEXT_RULES_INTERNAL_H_

// Small text rules the lookups share: how a charge name is recognised and cut back to
// its family, how a ship's bonus text loses its markup, and how the loosely typed
// numbers of the trait table are read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::sde {

// The name, trimmed and lower-cased, is "charge" or ends with " charge", " charge i",
// " charge ii" or " charge iii".
bool IsChargeName(std::string_view name);

// The trimmed name without its first matching suffix of " Charge III", " Charge II",
// " Charge I", " Charge" (exact case), trimmed again.
std::string StripChargeSuffix(std::string_view name);

// A bonus text without markup: links become their inner text, other tags go.
std::string CleanTraitText(std::string_view text);

// The number at the start of a text: an optional sign, digits with an optional point,
// an optional exponent; whatever follows is ignored. No "inf", "nan" or hex forms.
std::optional<double> ParseFloat(std::string_view text);

// A trait column read as text: NULL, blank or "none" (any case) give nullopt,
// otherwise the leading number; the integer form drops the fraction.
std::optional<double> SafeFloatText(const std::optional<std::string>& text);
std::optional<std::int64_t> SafeIntText(const std::optional<std::string>& text);

// First byte upper case, the rest lower case: "medium" -> "Medium", "X-Large" -> "X-large".
std::string Capitalize(std::string_view text);

}  // namespace veskar::sde

#endif  // VESKAR_CORE_SDE_TEXT_RULES_INTERNAL_H_
