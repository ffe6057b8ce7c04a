#ifndef VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_
#define VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_

// The warning the validation footer appends for one fit the validator rejected. Pure.

#include <string>
#include <string_view>

namespace veskar::guards {

// The start of every warning; an answer that already shows it is not validated again.
inline constexpr std::string_view kFitValidationFailedMark = "⚠️ **Fit validation failed**";

// A rule line, then the report's first violation and how many more there are, then how
// to ask for a fixed fit. `report` is an invalid report of the fitting validator.
std::string FormatInvalidWarning(std::string_view report, std::string_view ship);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_
