#ifndef VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_
#define VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_

// The marks of what the validation footer appends: a warning for a fit the validator
// rejected, a note for a fit's lines the guards could not place.

#include <string>
#include <string_view>

namespace veskar::guards {

// The start of every warning; an answer that already shows it is not validated again.
inline constexpr std::string_view kFitValidationFailedMark = "⚠️ **Fit validation failed**";
// The start of the note that names a fit's lines the guards could not place.
inline constexpr std::string_view kNotInGameDataMark = "ℹ️ **Not in the game data**";

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_H_
