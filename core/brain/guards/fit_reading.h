#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_READING_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_READING_H_

// The text toolkit of the answer guards: finding EFT fit blocks in a Markdown answer,
// reading a block's ship and entries, telling module lines from prose inside a block,
// removing think sections, swapping one block of the answer for another, name lookups
// in the static data, and the scans of the turn's messages and of the answer's cited
// sources.
//
// Two block readers: the strict blocks (fit_reading_internal.h), which run from a header
// line until a stop line or two blank lines and may swallow a second fit, and the fit
// blocks that every fit guard reads, one per fit. Every block is a verbatim substring of the text
// it came from, so ReplaceBlockInResponse can find it again. No reader reads past an HTML comment
// line (the guards' markers).
//
// A fit block runs from its header to its last module line and the lines not placed right
// below it (fit_lines.h says what a module line is and how far a fit runs), reading past
// what a model writes between the lines of a fit: blank lines, rack and role labels,
// titles, sentences, "Key: value" lines. What may hold the fit ends at the next header, the
// closing fence of a fenced header, a stop line ("## Sources", "Sources:", "Source:", a bare
// "---", "_run", "⚠️"), and outside a fence at two blank lines in a row. The lines of a fit
// that the reading could not place are named by the block (`unplaced`) and stay out of what
// the validator reads.
//
// All functions are pure apart from the static-data lookups, never fail (bad input gives
// an empty result or the input unchanged) and are safe from any thread. Static data
// counts as usable only when the handle is present and answers a ping now; otherwise
// every lookup finds nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace veskar::sde {
class SDE;
}

namespace veskar::guards {

// Name searches in the static data (close names, suggestions) cost about 5 ms each, so a
// reader or repair asks them of this many names of a block, group or fit at most: a fit's
// modules stand at its top, and a long text of prose or invented names must not cost a
// search per line.
inline constexpr std::size_t kNamesSearched = 12;

// ---- Blocks ----
// A header line is a whole line "[Hull, Fit name]" with only blanks around it: the hull
// holds no bracket or comma, the fit name may hold commas, and brackets only in pairs one
// level deep ("[Rifter, [Solo] Brawler]"). So "[Rifter, PvP] vs [Rifter, PvE]" is prose.
// With usable static data, a whole line "[Hull, name]" whose hull the data knows as a ship
// is a header too, whatever the brackets of its name ("[Rifter, [Cheap Tackle]"), unless
// it names two fits; so a second fit never runs into the one above it.
//
// A block holds at least one module or free-slot line: a header over titles, sentences or
// "Key: value" lines alone gives no block, so no guard strips, repairs or validates them.

// The bracketed header without anchors, for every pattern that finds one.
inline constexpr std::string_view kBracketedHeaderPattern =
    R"(\[[^\n\[\],]+,(?:[^\n\[\]]|\[[^\n\[\]]*\])+\])";
// One pictograph or what joins, varies or tones one ("\u2694\ufe0f", "\U0001f6e1\ufe0f"), or a
// keycap ("1\ufe0f\u20e3"), as models set them beside a header. A header line may have runs of
// them, and blanks, around its bracketed header; its fit then starts at the "[".
inline constexpr std::string_view kPictographPattern =
    R"((?:[\p{So}\x{1F3FB}-\x{1F3FF}\x{200D}\x{FE0F}\x{20E3}]|[0-9#*]\x{FE0F}?\x{20E3}))";

// One fit as the guards read it.
struct FitBlock {
  std::string text;        // the header line to the fit's last module line, as in the answer
  std::size_t offset = 0;  // of the header line in the answer
  bool in_fence = false;   // the header stands inside a code fence
  std::string ship;        // as ParseEFTHeader reads the header; "" when it reads none
  std::vector<std::string> modules;  // the names of the fit's module lines, in order
  std::size_t free_slots = 0;        // its "[Empty ... slot]" lines
  // Its lines that name no item and that the reading could not place (fit_lines.h), as a
  // note quotes them, in order: no module of the fit, kept as written.
  std::vector<std::string> unplaced;
  // The fit as the validator should read it, from the reading that found the fit: what
  // ValidatorText gives for `text`.
  std::string validator_text;
  // For a fit in a fence, from the same reading: `text` without its prose and title lines
  // as StripIntraEFTProse gives it, and how many lines that drops (0: `text` itself).
  std::string prose_free;
  std::size_t prose_lines = 0;
  // A fit to check: a ship and at least two module or free-slot lines.
  bool IsFit() const { return !ship.empty() && modules.size() + free_slots >= 2; }
};
// Once `ctx` has ended no more fits are read (fit_lines.h).
std::vector<FitBlock> ReadFitBlocks(std::string_view text, const sde::SDE* sde,
                                    const platform::Context& ctx = platform::Context::Background());

// What one run of the guards has read of fits, so that every guard works from one reading:
// a fit whose header and lines were read before is not read again, whatever the answer
// around it has become (a footer appended, another fit mended). The hulls and racks it
// looked up are kept as well. Used by one thread at a time, the run's worker; it reads
// with the static data and the context it was made with.
class FitReadings {
 public:
  FitReadings(const sde::SDE* sde, platform::Context ctx);
  ~FitReadings();
  FitReadings(const FitReadings&) = delete;
  FitReadings& operator=(const FitReadings&) = delete;

  // ReadFitBlocks of `text` over this reading's data.
  std::vector<FitBlock> Blocks(std::string_view text);
  const sde::SDE* Data() const { return sde_; }
  // How many fits it has read: one per fit however many guards asked.
  std::size_t Reads() const { return reads_; }

 private:
  struct Kept;
  const sde::SDE* sde_;
  std::unique_ptr<Kept> kept_;
  std::size_t reads_ = 0;
};

// The texts of ReadFitBlocks. The generous and the fit blocks are one reading: a fit block
// keeps the prose between its lines and never runs into the next fit.
std::vector<std::string> ExtractGenerousEFTBlocks(std::string_view text,
                                                  const sde::SDE* sde = nullptr);
std::vector<std::string> ExtractFitBlocks(std::string_view text, const sde::SDE* sde = nullptr);

// A block as the validator should read it: its header and its module and free-slot lines,
// comments, labels and marks taken off, a blank line between racks (FitLineReader).
std::string ValidatorText(std::string_view block, const sde::SDE* sde,
                          const platform::Context& ctx = platform::Context::Background());

struct HeaderAndEntries {
  std::string ship;  // "" when the block has no usable header
  std::vector<std::string> entries;
};
// The first "[" line holding a comma is the header, even when its ship is empty; every
// later line that is not blank, a "//" comment or a "[" line (other than "[empty ...")
// gives the text before its first comma. Quantity suffixes and fence lines stay.
HeaderAndEntries ParseEFTHeader(std::string_view block);
// A block is a fit when it has a ship and at least two entries.
bool CountsAsFit(const HeaderAndEntries& fit);

struct ShipAndModules {
  std::string ship;
  std::vector<std::string> modules;
};
// The hull reader: the header "[Ship," and the module names of the later lines, without
// quantity suffixes, fences, comments, "[" lines or names starting with a backtick.
ShipAndModules ParseEFT(std::string_view block);

// The line's module name: trimmed, cut at the first comma, without the count that stands
// at the end of the line or before the charge ("200mm AutoCannon II x3, EMP S").
std::string NormalizeModuleName(std::string_view line);
// Keeps the first of each run of blank lines and drops trailing blank lines.
std::vector<std::string> CollapseBlankRuns(const std::vector<std::string>& lines);
// The block without the lines under its header that are sentences or titles; modules,
// labels, free slots and structural lines stay, and where lines went a run of blank lines
// keeps its first. A block without such lines comes back as it is. For fits in a code
// fence only: outside one the prose is the answer's. Logs "fit_repair_prose_stripped" when
// lines were dropped.
std::string StripIntraEFTProse(std::string_view block, const sde::SDE* sde,
                               const platform::Context& ctx = platform::Context::Background());

// The answer with the prose of `block`, one of its fits, stripped (its prose_free text)
// when the fit stands in a code fence, where EVE's import reads the lines; outside one the
// prose is the answer's own text. Logs "fit_repair_prose_stripped" and gives true when the
// answer changed.
bool StripFencedProse(std::string& answer, const FitBlock& block);

// The text without its "<think>...</think>" sections (an unclosed one drops the rest),
// trimmed.
std::string StripThinkBlocks(std::string_view text);

struct Replaced {
  std::string answer;
  bool replaced = false;
};
// The answer with the first occurrence of `old_block` replaced by `new_block`.
Replaced ReplaceBlockInResponse(std::string_view answer, std::string_view old_block,
                                std::string_view new_block);

// ---- Static data ----

// Present and answering a ping.
bool UsableSDE(const sde::SDE* sde);
// The type id of a type named `name` apart from letter case.
std::optional<std::int64_t> ResolveTypeID(const sde::SDE* sde, std::string_view name);
bool ResolvesInSDE(const sde::SDE* sde, std::string_view name);
// The type is something a fit holds besides its hull: a module, charge, drone, subsystem
// or fighter (kFittableCategories).
bool Fittable(const sde::SDE* sde, std::int64_t type_id);

// ---- The turn's messages ----
// "This turn" is the messages after the user's last question; the tool loop's nudge
// message does not end the turn.

// Whether an assistant message of this turn called `tool` (exact name).
bool NamedToolCalledThisTurn(const std::vector<nlohmann::json>& messages, std::string_view tool);
// Whether a tool of this turn got its data: a tool message of this turn that carries the
// engine's mark set to true. Tool texts are never read for it.
bool AnyToolSucceededThisTurn(const std::vector<nlohmann::json>& messages);
// The messages as a model is sent them: without the engine's own marks.
std::vector<nlohmann::json> WithoutEngineMarks(const std::vector<nlohmann::json>& messages);
// One tool call of this turn with the text its tool message answered.
struct TurnToolCall {
  std::string name;
  nlohmann::json arguments;           // the call's argument object; {} when unreadable
  std::optional<std::string> result;  // the answering tool message's text, when there is one
};
// The calls of this turn's assistant messages in order, each paired with its tool message
// by id, or by position for calls without one.
std::vector<TurnToolCall> ToolCallsThisTurn(const std::vector<nlohmann::json>& messages);
// Whether a get_fits call of this turn returned community fits (its result begins
// "FOUND " or "NOTE: ").
bool GetFitsReturnedFitsThisTurn(const std::vector<nlohmann::json>& messages);

// ---- Sources ----

struct SourcesSplit {
  std::string body;     // the text before "## Sources", trailing blanks removed
  std::string sources;  // from the heading on, trimmed; "" when there is none
};
SourcesSplit SplitSourcesBlock(std::string_view answer);

struct CitedSource {
  std::string Label;  // "" for a bare URL
  std::string URL;
  bool operator==(const CitedSource&) const = default;
};
// Markdown links first, then bare http(s) URLs that no link already cites, each once.
std::vector<CitedSource> ExtractCitedSources(std::string_view text);

// ---- Community fits ----

// Whether the answer quotes a community fit: it names a community-fit host or a
// killboard kill page.
bool CitesCommunityFit(std::string_view answer);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_READING_H_
