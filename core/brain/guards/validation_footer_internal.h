#ifndef VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_INTERNAL_H_

// What validation_footer.h keeps apart for its tests: the rest of the tree uses
// validation_footer.h alone.

#include "core/brain/guards/validation_footer.h"

namespace veskar::guards {

// A rule line, then the report's first violation and how many more there are, then how
// to ask for a fixed fit. `report` is an invalid report of the fitting validator. A
// violation that lists more than six names shows the first six and " (+ N more)".
std::string FormatInvalidWarning(std::string_view report, std::string_view ship);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_INTERNAL_H_
