#ifndef VESKAR_CORE_BRAIN_PROMPT_PROMPT_H_
#define VESKAR_CORE_BRAIN_PROMPT_PROMPT_H_

// The engine's system prompt and the rules that read a question before the model sees
// it: whether the model may think at length, how explicit think triggers are removed,
// which fit intent adds a PVE or PVP paragraph, and whether the question asks for a list
// that must be copied from an authoritative wiki page.
//
// Every pattern is compiled once when the program loads (a pattern that does not compile
// stops it there) and only read afterwards; every function is pure and thread-safe.

#include <functional>
#include <string>
#include <string_view>

namespace veskar::prompt {

// The fixed system prompt, 70 lines ending in a line break. Its first bytes are
// kNoThinkMarker, which BuildSystem removes when thinking is wanted.
extern const std::string_view kSystemPrompt;
inline constexpr std::string_view kNoThinkMarker = "/no_think ";

// Appended by BuildSystem after a blank line, by the question's fit intent.
extern const std::string_view kPvEParagraph;  // starts "FIT INTENT: PVE."
extern const std::string_view kPvPParagraph;  // starts "FIT INTENT: PVP."

inline constexpr std::string_view kContextHeader = "\n\nEVE University Wiki context:\n\n";

// The engine's name for ShouldThink: thinking mode wanted for this question.
bool ResolveThinking(std::string_view text);

// Each trigger becomes one blank, runs of blanks and tabs collapse to one, every line
// loses its trailing blanks and tabs, and the whole text its surrounding white space.
std::string StripThinkTriggers(std::string_view text);

// Builds the authoritative block for a list question; the engine supplies it.
using ListFetch = std::function<std::string(std::string_view question)>;

// fetch(text) for a non-empty list question when a fetch is given; else the text as is.
std::string MaybeInjectAuthoritativeList(std::string_view text, const ListFetch& fetch);

// "pve", "pvp", "hauler", "exploration", "mining" or "": the retrieval side's intent
// rules over the shared fit-intent patterns, then the slang table when they find
// nothing and the question does not name both PvE and PvP activity.
std::string DetectFitIntent(std::string_view text);

// The system prompt for one run; `user` is the question with its triggers stripped.
// Without a think wish the "/no_think " marker stays; a PVE or PVP intent appends its
// paragraph; a non-empty context is appended under kContextHeader.
std::string BuildSystem(std::string_view user, std::string_view context);

}  // namespace veskar::prompt

#endif  // VESKAR_CORE_BRAIN_PROMPT_PROMPT_H_
