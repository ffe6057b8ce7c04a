#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_READING_INTERNAL_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_READING_INTERNAL_H_

// What fit_reading.h keeps apart for its tests: the rest of the tree uses
// fit_reading.h alone.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/brain/guards/fit_reading.h"

namespace veskar::guards {

// The first strict block of the text, or "".
std::string ExtractEFTBlock(std::string_view text);

// Every strict block in text order; a header that an earlier block swallowed gives none.
std::vector<std::string> ExtractAllEFTBlocks(std::string_view text);
// The same, each with the offset of its header in the text; with usable static data a
// header may also be one whose name's brackets do not pair up (see HeaderLineStarts).
std::vector<std::pair<std::size_t, std::string>> StrictBlocks(std::string_view text,
                                                              const sde::SDE* sde = nullptr);

// The offsets of the text's header lines, in order. Without usable static data these are
// the lines of the balanced header pattern. With it, a whole line "[Ship, name]" whose
// ship the data knows as a ship is a header too, whatever the brackets of its name, unless
// it holds two bracketed fits ("[Rifter, PvP] vs [Rifter, PvE]").
std::vector<std::size_t> HeaderLineStarts(std::string_view text, const sde::SDE* sde);

// Headings, bullets, quotes, bold lines and sentences of two or more words.
bool LooksLikeProseLine(std::string_view line);

// A tool message's content as text: a string trimmed, or the text parts of a list
// joined with " ".
std::string ToolContentText(const nlohmann::json& message);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_READING_INTERNAL_H_
