#ifndef VESKAR_CORE_BRAIN_GUARDS_EFT_CLEANUP_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_EFT_CLEANUP_INTERNAL_H_

// What eft_cleanup.h keeps apart for its tests: the rest of the tree uses
// eft_cleanup.h alone.

#include "core/brain/guards/eft_cleanup.h"

namespace veskar::guards {

// "**Ship, Label**" lines followed (within 800 bytes) by an EFT body become
// "[Ship, Label]", indentation kept.
std::string ReplaceBoldEFTHeaders(std::string_view text);

// Whether at least 3 of the first 12 non-blank lines hold a module marker.
bool LooksLikeEFTBody(std::string_view text);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_EFT_CLEANUP_INTERNAL_H_
