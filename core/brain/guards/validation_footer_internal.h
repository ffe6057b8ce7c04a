#ifndef VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_INTERNAL_H_

// What validation_footer.h keeps apart for its tests: the rest of the tree uses
// validation_footer.h alone.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/guards/validation_footer.h"

namespace veskar::guards {

// A rule line, then the report's first violation and how many more there are, then how
// to ask for a fixed fit. `report` is an invalid report of the fitting validator. A
// violation that lists more than six names shows the first six and " (+ N more)".
std::string FormatInvalidWarning(std::string_view report, std::string_view ship);

// A note names at most this many lines of one fit: a fit of thousands of them would make
// it hundreds of kilobytes.
inline constexpr std::size_t kNotedLinesShown = 12;

// A rule line, then the note that names the lines of a fit for `ship` that name no item and
// that the guards read as notes rather than modules, each between apostrophes. A fit of
// more than kNotedLinesShown such lines names the first and counts the rest.
std::string FormatUnplacedNote(std::string_view ship, const std::vector<std::string>& lines);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_VALIDATION_FOOTER_INTERNAL_H_
