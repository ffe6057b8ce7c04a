#ifndef VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_
#define VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_

// The warning the validation footer appends for one fit the validator rejected. Pure.

#include <string>
#include <string_view>

namespace veskar::guards {

// The start of every warning; an answer that already shows it is not validated again.
inline constexpr std::string_view kFitValidationFailedMark = "⚠️ **Fit validation failed**";

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_
