/*
 * Finds fit blocks in a model's answer and reads them, and gathers what the guards need from the
 * current turn's messages and cited sources. Header lines are found by a balanced pattern and,
 * with usable static data, also by a looser shape whose ship the data must know as a ship. From
 * each header a strict block runs to the first stop prefix or double blank, while ReadBlocks lets
 * a FitLineReader decide how far the fit runs and which lines are modules, free slots, unplaced
 * names or prose. FitReadings keeps one reader and its readings across calls, keyed by each fit's
 * trimmed text, so a repeated fit is read once. The turn helpers look only at messages from
 * TurnStart on, pairing tool results with calls by id or by position.
 */
#include "core/brain/guards/fit_reading.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/brain/guards/fit_lines.h"
#include "core/brain/guards/fit_reading_internal.h"
#include "core/brain/guards/tables.h"
#include "core/rag/fit_sources.h"
#include "core/sde/sde.h"
#include "core/tools/eft.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using platform::HasPrefix;
using platform::TrimSpace;

// A whole line "[Hull, Fit name]" with only blanks around it. The line must end at the
// header's closing bracket, so a link such as "[Rifter, a frigate](https://...)" is prose,
// and the name's brackets must pair up, so two headers on one line are prose too.
const RE2& HeaderLinePattern() {
  // Pictographs may stand around it, and a "\r" of a Windows line end before the break.
  static const RE2 re([] {
    // Zero or more pictographs, each with the blanks after it, may stand on either side of the
    // bracketed header; (?m) makes ^ and $ match at every line, so FindAll gives one match per
    // header line.
    const std::string pictographs = "(?:" + std::string(kPictographPattern) + "[ \t]*)*";
    return "(?m)^[ \t]*" + pictographs + std::string(kBracketedHeaderPattern) + "[ \t]*" +
           pictographs + "[ \t\r]*$";
  }());
  return re;
}
// A closing bracket, then later one that opens a "ship," title: a line such as
// "[Rifter, PvP] vs [Rifter, PvE]" names two fits, however its brackets pair up.
const RE2& SecondTitlePattern() {
  // The title part after the second "[" may hold no bracket or comma before its own comma, so
  // "[Rifter, PvP] vs [Rifter, PvE]" matches from the first "]" through "[Rifter,".
  static const RE2 re(R"(\][^\n]*\[[^\n\[\],]*,)");
  return re;
}
// Case-insensitive and anchored after leading blanks: a "## Sources" heading, a "Source:" or
// "Sources:" line, a line opening with "---", a "_Run" line or the sequence kWarningSign holds;
// IsStopLine lets "---" rack labels through.
const RE2& GenerousStopPattern() {
  static const RE2 re(
      "(?i)^\\s*(?:##\\s*sources\\b|sources:|source:|---|_run\\b|\xE2\x9A\xA0\xEF\xB8\x8F)");
  return re;
}
const RE2& HullHeaderPattern() {
  // The ship is everything from the leading "[" up to the first comma, matched lazily, so
  // "[Rifter, PvP, v2]" gives "Rifter".
  static const RE2 re(R"(^\[(.+?),)");
  return re;
}
const RE2& SourcesHeadingPattern() {
  // Matches from the start of the first line whose text opens with "##", blanks and "Sources" as a
  // word; SplitSourcesBlock cuts the answer there.
  static const RE2 re(R"((?m)^[ \t]*##\s*Sources\b.*$)");
  return re;
}
const RE2& MarkdownLinkPattern() {
  // Group 1 is the label and group 2 an http or https URL, which stops at the first blank or ")".
  static const RE2 re(R"(\[([^\]]+)\]\((https?://[^\s)]+)\))");
  return re;
}
const RE2& BareURLPattern() {
  // A ")" or a blank ends the URL; this also matches URLs inside markdown links, which
  // ExtractCitedSources then skips.
  static const RE2 re(R"(https?://[A-Za-z0-9._/\-?=&%#]+)");
  return re;
}

// Calling each accessor here builds every pattern during static initialisation instead of on first
// use; the value itself is never read.
[[maybe_unused]] const bool kPatternsCompiled =
    HeaderLinePattern().ok() && SecondTitlePattern().ok() && GenerousStopPattern().ok() &&
    HullHeaderPattern().ok() && SourcesHeadingPattern().ok() && MarkdownLinkPattern().ok() &&
    BareURLPattern().ok();

constexpr std::string_view kWarningSign = "\xE2\x9A\xA0\xEF\xB8\x8F";  // ⚠️

// A trimmed non-empty line starting with any of these ends a strict block; "**" stops it at any
// bold line, bold rack labels included.
constexpr std::array<std::string_view, 8> kStrictStopPrefixes = {
    "## ", "**", "_Run ", kWarningSign, "Note:", "Source:", "Sources:", "---"};

bool IsBlank(std::string_view line) { return TrimSpace(line).empty(); }

bool IsFenceLine(std::string_view line) { return HasPrefix(TrimSpace(line), "```"); }

// The guards' own markers are HTML comments; no fit reads past one.
bool IsHTMLCommentLine(std::string_view line) { return HasPrefix(TrimSpace(line), "<!--"); }

// Joins the first `count` lines with "\n" and no trailing newline; `count` must not exceed
// lines.size().
std::string JoinLines(const std::vector<std::string_view>& lines, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// The kept lines [0, n) without trailing blank lines, joined.
std::string JoinWithoutTrailingBlanks(const std::vector<std::string_view>& lines, std::size_t n) {
  while (n > 0 && IsBlank(lines[n - 1])) --n;
  return JoinLines(lines, n);
}

// The text before the first comma, or all of it: "200mm AutoCannon II, EMP S" gives "200mm
// AutoCannon II".
std::string_view BeforeComma(std::string_view t) {
  const std::size_t comma = t.find(',');
  return comma == std::string_view::npos ? t : t.substr(0, comma);
}

// The module a trimmed line names, read as the validator reads it: without the count,
// which models write after the charge ("200mm AutoCannon II, EMP S x3") or before it
// ("200mm AutoCannon II x3, EMP S"), and without the charge.
std::string_view ModuleNameOf(std::string_view t) { return tools::ReadEFTItemLine(t).name; }

// A user message other than the tool loop's nudge: the start of this turn.
bool EndsTurn(const json& message) {
  // A non-object, a message without a string role, or another role starts no turn; a user message
  // counts unless its content is exactly the nudge text.
  if (!message.is_object()) return false;
  auto role = message.find("role");
  if (role == message.end() || !role->is_string() || *role != "user") return false;
  auto content = message.find("content");
  return !(content != message.end() && content->is_string() &&
           content->get_ref<const std::string&>() == kNudgeMessage);
}

std::string_view RoleOf(const json& message) {
  if (!message.is_object()) return {};
  auto role = message.find("role");
  if (role == message.end() || !role->is_string()) return {};
  return role->get_ref<const std::string&>();
}

// Gives "" for a non-object, a missing key or a non-string value; a non-empty result views the
// JSON's own string, so the JSON must outlive it.
std::string_view TextField(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The index of this turn's first message.
std::size_t TurnStart(const std::vector<json>& messages) {
  // Scans backwards for the last user message that is no nudge and returns the index after it: for
  // [system, user, assistant, tool] it gives 2. Without one the whole list is the turn.
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (EndsTurn(messages[i - 1])) return i;
  }
  return 0;
}

struct CallRef {
  std::string id;
  std::string name;
};

// One entry per object in "tool_calls", in order, with an empty id or name wherever the call lacks
// a string one; non-object entries are skipped.
std::vector<CallRef> CallsOf(const json& assistant) {
  std::vector<CallRef> out;
  auto calls = assistant.find("tool_calls");
  if (calls == assistant.end() || !calls->is_array()) return out;
  for (const json& call : *calls) {
    if (!call.is_object()) continue;
    CallRef ref;
    ref.id = std::string(TextField(call, "id"));
    auto function = call.find("function");
    if (function != call.end()) ref.name = std::string(TextField(*function, "name"));
    out.push_back(std::move(ref));
  }
  return out;
}

}  // namespace

// ---- Blocks ----

namespace {

// The strict block of a text that starts at its header line.
std::string StrictBlockFrom(std::string_view from_header) {
  // Keeps lines until a non-blank one starts with a stop prefix or an HTML comment, or a second
  // blank follows a first. Example: "[Rifter, PvP]\nHeat Sink II\n\n\nLow:" keeps three lines,
  // stopping at the second blank, and the trailing blank is then dropped, leaving two.
  const std::vector<std::string_view> lines = platform::SplitLines(from_header);
  std::size_t kept = 0;
  bool previous_blank = false;
  for (std::string_view line : lines) {
    const std::string_view t = TrimSpace(line);
    if (!t.empty()) {
      const bool stop = IsHTMLCommentLine(t) ||
                        std::any_of(kStrictStopPrefixes.begin(), kStrictStopPrefixes.end(),
                                    [&](std::string_view p) { return HasPrefix(t, p); });
      if (stop) break;
      previous_blank = false;
    } else {
      if (previous_blank) break;
      previous_blank = true;
    }
    ++kept;
  }
  return JoinWithoutTrailingBlanks(lines, kept);
}

std::vector<std::pair<std::size_t, std::string>> StrictBlocksAt(
    std::string_view text, const std::vector<std::size_t>& headers) {
  std::vector<std::pair<std::size_t, std::string>> blocks;
  std::vector<std::pair<std::size_t, std::size_t>> covered;
  // Headers arrive sorted, so one that falls inside a block already taken belongs to that block
  // and makes none of its own: a 40-byte block at 0 covers [0, 40), swallowing a header at 25.
  for (const std::size_t start : headers) {
    const bool swallowed = std::any_of(covered.begin(), covered.end(), [&](const auto& range) {
      return start >= range.first && start < range.second;
    });
    if (swallowed) continue;
    std::string block = StrictBlockFrom(text.substr(start));
    if (block.empty()) continue;
    covered.emplace_back(start, start + block.size());
    blocks.emplace_back(start, std::move(block));
  }
  return blocks;
}

// Where a header starts in its line: the line's start, or its "[" when pictographs stand
// before it, so that its fit reads as one whose first line is the header.
std::size_t BeforeHeader(std::string_view line) {
  // For "  [Rifter, PvP]" only blanks stand before the bracket, so 0, the line's start, is kept;
  // with a pictograph before it the bracket's offset is returned.
  const std::size_t bracket = line.find('[');
  if (bracket == std::string_view::npos) return 0;
  const std::string_view before = line.substr(0, bracket);
  return before.find_first_not_of(" \t") == std::string_view::npos ? 0 : bracket;
}

std::string_view WithoutLineBlanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // A trailing "\r" goes too, so a line with a Windows line end still ends in "]" for the shape
  // check below.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// "[Ship, name]" as a whole line whose name's brackets need not pair up; the ship, or ""
// when the line is not so shaped or holds two bracketed fits.
std::string_view ShipOfLooseHeader(std::string_view line) {
  const std::string_view t = WithoutLineBlanks(line);
  // The shape needs "[", a ship character, a comma and "]"; the comma test then demands a
  // character between comma and "]": "[A,]" fails, "[A,b]" passes.
  if (t.size() < 4 || t.front() != '[' || t.back() != ']') return {};
  const std::size_t comma = t.find(',');
  if (comma == std::string_view::npos || comma + 2 > t.size() - 1) return {};
  const std::string_view ship = t.substr(1, comma - 1);
  // The ship may hold no bracket or newline and must not be blank, and the title part must not be
  // blank, though its brackets need not pair.
  if (ship.find_first_of("[]\n") != std::string_view::npos || TrimSpace(ship).empty()) return {};
  if (TrimSpace(t.substr(comma + 1, t.size() - comma - 2)).empty()) return {};
  if (platform::FindFirst(SecondTitlePattern(), t)) return {};
  return TrimSpace(ship);
}

}  // namespace

std::vector<std::size_t> HeaderLineStarts(std::string_view text, const sde::SDE* sde) {
  std::vector<std::size_t> starts;
  // Each match is moved from its line's start to its "[" when pictographs lead, so offsets point
  // at the header itself; FindAll yields them in text order, which the binary_search below relies
  // on.
  for (const platform::RegexMatch& m : platform::FindAll(HeaderLinePattern(), text)) {
    starts.push_back(m.begin() + BeforeHeader(text.substr(m.begin(), m.end() - m.begin())));
  }
  // Without usable data or any "[" only balanced headers are returned.
  if (!UsableSDE(sde) || text.find('[') == std::string_view::npos) return starts;
  // Lines shaped like a header that the balanced pattern refuses, with their ships.
  std::vector<std::pair<std::size_t, std::string>> loose;
  std::size_t at = 0;
  for (std::string_view line : platform::SplitLines(text)) {
    const std::string_view ship = ShipOfLooseHeader(line);
    if (!ship.empty() && !std::binary_search(starts.begin(), starts.end(), at)) {
      loose.emplace_back(at, std::string(ship));
    }
    // Offsets assume each split line was followed by one newline character.
    at += line.size() + 1;
  }
  if (loose.empty()) return starts;
  std::vector<std::string> ships;
  for (const auto& [offset, ship] : loose) ships.push_back(ship);
  // All loose ships are resolved in one query, and each distinct type is asked for its category
  // once; only a ship-category type adds its line's offset.
  const std::map<std::string, std::int64_t> known = sde->ResolveNames(ships);
  std::map<std::int64_t, bool> is_ship;  // one category query per type
  for (const auto& [offset, ship] : loose) {
    auto it = known.find(ship);
    if (it == known.end()) continue;
    auto [kind, added] = is_ship.try_emplace(it->second, false);
    if (added) kind->second = sde->GetCategoryID(it->second) == kShipCategoryID;
    if (kind->second) starts.push_back(offset);
  }
  // Loose headers were appended after the balanced ones, so the list is sorted back into text
  // order for StrictBlocksAt and ReadBlocks.
  std::sort(starts.begin(), starts.end());
  return starts;
}

// Uses only the first balanced header; loose headers are not searched for, and "" comes back when
// no header matches.
std::string ExtractEFTBlock(std::string_view text) {
  if (text.empty()) return {};
  std::optional<platform::RegexMatch> header = platform::FindFirst(HeaderLinePattern(), text);
  if (!header) return {};
  const std::size_t at =
      header->begin() + BeforeHeader(text.substr(header->begin(), header->end() - header->begin()));
  return StrictBlockFrom(text.substr(at));
}

std::vector<std::string> ExtractAllEFTBlocks(std::string_view text) {
  std::vector<std::string> blocks;
  for (auto& [at, block] : StrictBlocks(text)) blocks.push_back(std::move(block));
  return blocks;
}

std::vector<std::pair<std::size_t, std::string>> StrictBlocks(std::string_view text,
                                                              const sde::SDE* sde) {
  return StrictBlocksAt(text, HeaderLineStarts(text, sde));
}

namespace {

// A line that ends every fit: the guards' footers and markers, a source list, a bare rule
// ("---", but not "--- Low ---", which labels a rack).
bool IsStopLine(std::string_view line) {
  // HTML comments always stop; "--- Low ---" matches the stop pattern but, as a rack label, does
  // not stop.
  if (IsHTMLCommentLine(line)) return true;
  return platform::MatchString(GenerousStopPattern(), line) && !IsRackLabel(line);
}

// Appends to `kept` the lines of `below` that are no sentence or title, as `readings` read
// them, and gives how many it left out. A module stays however it is written, and so do
// labels, which a later reading needs to tell the racks apart.
std::size_t KeepAllButProse(std::vector<std::string>& kept, std::span<const std::string_view> below,
                            std::span<const LineReading> readings) {
  // `readings` must hold an entry for each line of `below`; structural, unplaced, label, module
  // and free-slot lines are all kept.
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < below.size(); ++i) {
    const LineKind kind = readings[i].kind;
    if (kind == LineKind::kProse || kind == LineKind::kTitle) {
      ++dropped;
    } else {
      kept.emplace_back(below[i]);
    }
  }
  return dropped;
}

// Reads the fit under `header` from the lines `below` it; `region` is their text, the
// header's line included, for a reading that keeps what it read.
using FitReader = std::function<FitLines(std::string_view header, std::string_view region,
                                         const std::vector<std::string_view>& below)>;

// For each header, bounds the lines its fit may use, lets read_fit decide how far the fit runs,
// and builds a FitBlock from the lines up to that point.
std::vector<FitBlock> ReadBlocks(std::string_view text, const sde::SDE* sde,
                                 const FitReader& read_fit) {
  std::vector<FitBlock> out;
  const std::vector<std::size_t> headers = HeaderLineStarts(text, sde);
  if (headers.empty()) return out;
  const std::vector<std::string_view> lines = platform::SplitLines(text);
  // Where each line starts, and whether a code fence is open at it.
  std::vector<std::size_t> starts(lines.size());
  std::vector<bool> fenced(lines.size());
  std::size_t at = 0;
  bool open = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    starts[i] = at;
    fenced[i] = open;
    if (IsFenceLine(lines[i])) open = !open;
    at += lines[i].size() + 1;
  }
  // A header starts at its line's start, or within it after pictographs.
  std::vector<std::size_t> header_lines;
  for (std::size_t offset : headers) {
    header_lines.push_back(static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1));
  }

  for (std::size_t k = 0; k < header_lines.size(); ++k) {
    const std::size_t h = header_lines[k];
    const std::size_t next = k + 1 < header_lines.size() ? header_lines[k + 1] : lines.size();
    const bool in_fence = fenced[h];
    // The lines a fit may run over: to the next header, the closing fence, a stop line,
    // or, outside a fence, two blank lines or a second fence line.
    std::size_t end = h + 1;
    int blanks = 0;
    int fences = 0;
    // Inside a fence blank runs are allowed and the first fence line closes the range; outside,
    // the first fence line is passed and the second ends it. A non-blank line resets the blank
    // count, so only two blanks in a row end the range.
    for (; end < next; ++end) {
      const std::string_view t = TrimSpace(lines[end]);
      if (t.empty()) {
        if (!in_fence && ++blanks == 2) break;
        continue;
      }
      blanks = 0;
      if (HasPrefix(t, "```")) {
        if (in_fence || ++fences == 2) break;
        continue;
      }
      if (IsStopLine(lines[end])) break;
    }
    const std::vector<std::string_view> below(lines.begin() + h + 1, lines.begin() + end);
    // The header line from the header on: pictographs before it are the answer's.
    const std::string_view header = lines[h].substr(headers[k] - starts[h]);
    // The region runs from the header to the end of the last line in range, or to the header
    // line's end when none follows; FitReadings keys its cache by this text.
    const std::size_t region_end =
        end == h + 1 ? starts[h] + lines[h].size() : starts[end - 1] + lines[end - 1].size();
    const FitLines fit = read_fit(header, text.substr(headers[k], region_end - headers[k]), below);
    const std::vector<LineReading>& readings = fit.lines;
    const std::size_t last = fit.last;

    FitBlock block;
    // Only the first `last` readings belong to the fit; later lines count for nothing even when
    // read as modules.
    for (std::size_t i = 0; i < last; ++i) {
      if (readings[i].kind == LineKind::kModule) block.modules.push_back(readings[i].name);
      if (readings[i].kind == LineKind::kFreeSlot) ++block.free_slots;
      if (readings[i].kind == LineKind::kUnplaced) block.unplaced.push_back(readings[i].name);
    }
    // A fit holding no line makes no block, though read_fit was still called for it.
    if (last == 0) continue;
    block.validator_text =
        ItemsText(header, std::span(below).first(last), std::span(readings).first(last));
    const std::size_t to = starts[h + last] + lines[h + last].size();
    block.offset = headers[k];
    block.text = std::string(text.substr(block.offset, to - block.offset));
    block.in_fence = in_fence;
    block.ship = ParseEFTHeader(block.text).ship;
    // Only fenced fits get a prose-free copy for StripFencedProse: the header, then every line
    // except prose and titles, blank runs collapsed; when nothing was dropped it is the block text
    // itself.
    if (in_fence) {
      std::vector<std::string> kept = {std::string(header)};
      block.prose_lines =
          KeepAllButProse(kept, std::span(below).first(last), std::span(readings).first(last));
      block.prose_free =
          block.prose_lines == 0 ? block.text : platform::Join(CollapseBlankRuns(kept), "\n");
    }
    out.push_back(std::move(block));
  }
  return out;
}

}  // namespace

std::vector<FitBlock> ReadFitBlocks(std::string_view text, const sde::SDE* sde,
                                    const platform::Context& ctx) {
  // Each fit gets a fresh reader, so no rack, hull or remembered reading carries from one fit to
  // the next; the region goes unused.
  const auto read_fit = [&](std::string_view header, std::string_view,
                            const std::vector<std::string_view>& below) {
    FitLineReader reader(sde, ctx);
    return reader.ReadFit(header, below);
  };
  return ReadBlocks(text, sde, read_fit);
}

// Outlives each Blocks call; fits maps a fit's region text, trailing blanks cut, to what ReadFit
// gave for it.
struct FitReadings::Kept {
  FitLineReader reader;
  std::unordered_map<std::string, FitLines> fits;  // by the text of the fit's lines
};

// sde_ is kept for the header search in ReadBlocks; the reader is built once and owned through
// kept_.
FitReadings::FitReadings(const sde::SDE* sde, platform::Context ctx)
    : sde_(sde), kept_(std::make_unique<Kept>(Kept{FitLineReader(sde, std::move(ctx)), {}})) {}

FitReadings::~FitReadings() = default;

std::vector<FitBlock> FitReadings::Blocks(std::string_view text) {
  const auto read_fit = [&](std::string_view header, std::string_view region,
                            const std::vector<std::string_view>& below) {
    // Blank lines after a fit read as nothing: a fit with a footer cut off below it is the
    // same fit.
    auto [it, added] =
        kept_->fits.try_emplace(std::string(platform::TrimRightRunes(region, " \t\r\n")));
    // Only a region not seen before is read and counted in reads_; a repeated region returns the
    // FitLines stored at its first reading, even if Remember has since changed how its lines would
    // read.
    if (added) {
      ++reads_;
      it->second = kept_->reader.ReadFit(header, below);
    }
    return it->second;
  };
  return ReadBlocks(text, sde_, read_fit);
}

// Same result as ExtractFitBlocks: the text of every fit ReadFitBlocks finds, fenced or not.
std::vector<std::string> ExtractGenerousEFTBlocks(std::string_view text, const sde::SDE* sde) {
  return ExtractFitBlocks(text, sde);
}

std::vector<std::string> ExtractFitBlocks(std::string_view text, const sde::SDE* sde) {
  std::vector<std::string> out;
  for (FitBlock& block : ReadFitBlocks(text, sde)) out.push_back(std::move(block.text));
  return out;
}

std::string ValidatorText(std::string_view block, const sde::SDE* sde,
                          const platform::Context& ctx) {
  // A fresh reader, so its lookups and remembered lines last only for this call.
  FitLineReader reader(sde, ctx);
  return reader.ValidatorText(block);
}

// The header is the first trimmed line opening "[" with a comma, and the ship is the trimmed text
// before that comma; no header or an empty ship gives an empty result. Entries are the text before
// each later line's comma, skipping blanks, "//" comments and bracketed lines that
// tools::StartsWithEmptySlot refuses, and stopping at an HTML comment.
HeaderAndEntries ParseEFTHeader(std::string_view block) {
  HeaderAndEntries out;
  const std::vector<std::string_view> lines = platform::SplitLines(TrimSpace(block));
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (HasPrefix(t, "[") && t.find(',') != std::string_view::npos) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return out;
  const std::string_view h = TrimSpace(lines[header]);
  std::string ship(TrimSpace(h.substr(1, h.find(',') - 1)));
  if (ship.empty()) return out;
  out.ship = std::move(ship);
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (IsHTMLCommentLine(t)) break;
    if (t.empty() || HasPrefix(t, "//")) continue;
    if (HasPrefix(t, "[") && !tools::StartsWithEmptySlot(t)) continue;
    const std::string_view entry = TrimSpace(BeforeComma(t));
    if (!entry.empty()) out.entries.emplace_back(entry);
  }
  return out;
}

bool CountsAsFit(const HeaderAndEntries& fit) {
  // A fit needs a ship and at least two entries, so a header over a single module line does not
  // count.
  return !fit.ship.empty() && fit.entries.size() >= 2;
}

// If no line matches HullHeaderPattern, i ends at lines.size() and the module loop never runs,
// leaving ship and modules empty. Module names come from ReadEFTItemLine, so counts and charges
// are dropped, and a name opening with a backtick is skipped.
ShipAndModules ParseEFT(std::string_view block) {
  ShipAndModules out;
  const std::vector<std::string_view> lines = platform::SplitLines(block);
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::optional<platform::RegexMatch> m =
        platform::FindFirst(HullHeaderPattern(), TrimSpace(lines[i]));
    if (m) {
      out.ship = std::string(TrimSpace(m->Group(TrimSpace(lines[i]), 1)));
      break;
    }
  }
  for (++i; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (IsHTMLCommentLine(t)) break;
    if (t.empty() || HasPrefix(t, "```") || HasPrefix(t, "//")) continue;
    if (HasPrefix(t, "[") && !tools::StartsWithEmptySlot(t)) continue;
    const std::string_view name = ModuleNameOf(t);
    if (!name.empty() && !HasPrefix(name, "`")) out.modules.emplace_back(name);
  }
  return out;
}

std::string NormalizeModuleName(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (t.empty()) return {};
  return std::string(ModuleNameOf(t));
}

// "Heat Sink II." ends in a stop and has three words, so it is prose; "Done." has one word and is
// not; any line opening in bold is prose.
bool LooksLikeProseLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (t.empty()) return false;
  for (std::string_view prefix : kProsePrefixes) {
    if (HasPrefix(t, prefix)) return true;
  }
  if (HasPrefix(t, "**")) return true;
  const char last = t.back();
  if (last == '.' || last == '!' || last == '?' || last == ':') {
    return platform::Fields(t).size() >= 2;
  }
  return false;
}

// Keeps the first blank of each run and drops trailing blanks, while leading blanks stay: ["", "",
// "a", "", "", "b", ""] gives ["", "a", "", "b"].
std::vector<std::string> CollapseBlankRuns(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool previous_blank = false;
  for (const std::string& line : lines) {
    const bool blank = IsBlank(line);
    if (blank && previous_blank) continue;
    previous_blank = blank;
    out.push_back(line);
  }
  while (!out.empty() && IsBlank(out.back())) out.pop_back();
  return out;
}

// The header must also end in "]" and not be an empty slot; lines above it are kept as written.
// With no header, or no line read as prose or title, the block returns unchanged rather than
// rejoined.
std::string StripIntraEFTProse(std::string_view block, const sde::SDE* sde,
                               const platform::Context& ctx) {
  if (block.empty()) return std::string(block);
  const std::vector<std::string_view> lines = platform::SplitLines(block);
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (HasPrefix(t, "[") && t.find(',') != std::string_view::npos && t.back() == ']' &&
        !tools::StartsWithEmptySlot(t)) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return std::string(block);

  std::vector<std::string> kept(lines.begin(), lines.begin() + header + 1);
  const std::vector<std::string_view> below(lines.begin() + header + 1, lines.end());
  FitLineReader reader(sde, ctx);
  const std::vector<LineReading> readings = reader.ReadFit(lines[header], below).lines;
  const std::size_t dropped = KeepAllButProse(kept, below, readings);
  if (dropped == 0) return std::string(block);
  platform::DefaultLogger().Info("fit_repair_prose_stripped", {{"lines_dropped", dropped}});
  return platform::Join(CollapseBlankRuns(kept), "\n");
}

// Rewrites only a fenced block with dropped lines, and only where its exact text still appears in
// the answer; returns whether the answer changed.
bool StripFencedProse(std::string& answer, const FitBlock& block) {
  if (!block.in_fence || block.prose_lines == 0) return false;
  Replaced r = ReplaceBlockInResponse(answer, block.text, block.prose_free);
  if (!r.replaced) return false;
  platform::DefaultLogger().Info("fit_repair_prose_stripped",
                                 {{"lines_dropped", block.prose_lines}});
  answer = std::move(r.answer);
  return true;
}

// Each "<think>" to "</think>" span is removed, 7 and 8 being the tags' lengths; an unclosed
// "<think>" drops everything after it, and the rest is trimmed.
std::string StripThinkBlocks(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("<think>", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find("</think>", open + 7);
    if (close == std::string_view::npos) break;
    at = close + 8;
  }
  return std::string(TrimSpace(out));
}

Replaced ReplaceBlockInResponse(std::string_view answer, std::string_view old_block,
                                std::string_view new_block) {
  // Only the first occurrence is replaced; an empty old block never matches, giving back the
  // answer with replaced false.
  const std::size_t at = old_block.empty() ? std::string_view::npos : answer.find(old_block);
  if (at == std::string_view::npos) return {std::string(answer), false};
  std::string out(answer.substr(0, at));
  out.append(new_block);
  out.append(answer.substr(at + old_block.size()));
  return {std::move(out), true};
}

// ---- Static data ----

bool UsableSDE(const sde::SDE* sde) { return sde != nullptr && sde->Available(); }

// One name per query; the returned map must hold the name exactly as given as a key.
std::optional<std::int64_t> ResolveTypeID(const sde::SDE* sde, std::string_view name) {
  if (name.empty() || !UsableSDE(sde)) return std::nullopt;
  const std::map<std::string, std::int64_t> found = sde->ResolveNames({std::string(name)});
  auto it = found.find(std::string(name));
  if (it == found.end()) return std::nullopt;
  return it->second;
}

bool ResolvesInSDE(const sde::SDE* sde, std::string_view name) {
  return ResolveTypeID(sde, name).has_value();
}

// Expects a non-null sde; a type with no category is not fittable.
bool Fittable(const sde::SDE* sde, std::int64_t type_id) {
  const std::optional<std::int64_t> category = sde->GetCategoryID(type_id);
  return category && std::find(kFittableCategories.begin(), kFittableCategories.end(), *category) !=
                         kFittableCategories.end();
}

// ---- The turn's messages ----

std::string ToolContentText(const json& message) {
  // String content is trimmed; in a list each object part gives its "text", else its "content",
  // and the parts are joined with spaces.
  if (!message.is_object()) return {};
  auto content = message.find("content");
  if (content == message.end()) return {};
  if (content->is_string()) return std::string(TrimSpace(content->get_ref<const std::string&>()));
  if (!content->is_array()) return {};
  std::vector<std::string_view> parts;
  for (const json& part : *content) {
    if (!part.is_object()) continue;
    std::string_view text = TextField(part, "text");
    if (text.empty()) text = TextField(part, "content");
    parts.push_back(text);
  }
  return std::string(TrimSpace(platform::Join(parts, " ")));
}

// Counts a call in any of this turn's assistant messages, answered or not.
bool NamedToolCalledThisTurn(const std::vector<json>& messages, std::string_view tool) {
  for (std::size_t i = TurnStart(messages); i < messages.size(); ++i) {
    if (RoleOf(messages[i]) != "assistant") continue;
    for (const CallRef& call : CallsOf(messages[i])) {
      if (call.name == tool) return true;
    }
  }
  return false;
}

bool AnyToolSucceededThisTurn(const std::vector<json>& messages) {
  for (std::size_t i = TurnStart(messages); i < messages.size(); ++i) {
    if (RoleOf(messages[i]) != "tool") continue;
    // A tool message counts only when kGotDataKey holds a boolean true.
    auto mark = messages[i].find(kGotDataKey);
    if (mark != messages[i].end() && mark->is_boolean() && mark->get<bool>()) return true;
  }
  return false;
}

std::vector<json> WithoutEngineMarks(const std::vector<json>& messages) {
  // Works on a copy, so the caller's messages keep their marks; non-object messages pass
  // unchanged.
  std::vector<json> out = messages;
  for (json& message : out) {
    if (message.is_object()) message.erase(std::string(kGotDataKey));
  }
  return out;
}

// Lists each call of this turn in order, with arguments given as an object or as a string that
// parses to one, else {}, then attaches each tool message's content as its result.
std::vector<TurnToolCall> ToolCallsThisTurn(const std::vector<json>& messages) {
  std::vector<TurnToolCall> out;
  std::map<std::string, std::size_t> index_by_id;
  std::size_t open_from = 0;  // the last assistant message's first call, for id-less results
  std::size_t answered = 0;
  for (std::size_t i = TurnStart(messages); i < messages.size(); ++i) {
    const std::string_view role = RoleOf(messages[i]);
    if (role == "assistant") {
      open_from = out.size();
      answered = 0;
      auto calls = messages[i].find("tool_calls");
      if (calls == messages[i].end() || !calls->is_array()) continue;
      for (const json& call : *calls) {
        if (!call.is_object()) continue;
        TurnToolCall turn{"", json::object(), std::nullopt};
        auto function = call.find("function");
        if (function != call.end() && function->is_object()) {
          turn.name = std::string(TextField(*function, "name"));
          auto args = function->find("arguments");
          if (args != function->end() && args->is_object()) {
            turn.arguments = *args;
          } else if (args != function->end() && args->is_string()) {
            platform::Result<json> parsed =
                platform::ParseJson(args->get_ref<const std::string&>());
            if (parsed && parsed->is_object()) turn.arguments = std::move(*parsed);
          }
        }
        const std::string id(TextField(call, "id"));
        if (!id.empty()) index_by_id[id] = out.size();
        out.push_back(std::move(turn));
      }
      continue;
    }
    if (role != "tool") continue;
    std::optional<std::size_t> index;
    const std::string_view id = TextField(messages[i], "tool_call_id");
    // A known tool_call_id picks its call; otherwise the result takes the next position among the
    // last assistant message's calls. Example: calls A (id "1") and B (no id); the result with id
    // "1" fills A, then an id-less one takes open_from + 1, which is B. Every tool message
    // advances the position, and a call keeps only its first result.
    if (auto it = index_by_id.find(std::string(id)); !id.empty() && it != index_by_id.end()) {
      index = it->second;
    } else if (open_from + answered < out.size()) {
      index = open_from + answered;
    }
    ++answered;
    if (index && !out[*index].result) out[*index].result = ToolContentText(messages[i]);
  }
  return out;
}

// A get_fits call counts once its result starts "FOUND " or "NOTE: "; calls without a result are
// passed over.
bool GetFitsReturnedFitsThisTurn(const std::vector<json>& messages) {
  for (const TurnToolCall& call : ToolCallsThisTurn(messages)) {
    if (call.name != "get_fits" || !call.result) continue;
    if (HasPrefix(*call.result, "FOUND ") || HasPrefix(*call.result, "NOTE: ")) return true;
  }
  return false;
}

// ---- Sources ----

SourcesSplit SplitSourcesBlock(std::string_view answer) {
  // Without the heading the whole answer is the body and sources are "". Otherwise the body loses
  // trailing blanks and newlines, and the sources part starts at "##", trimmed.
  std::optional<platform::RegexMatch> m = platform::FindFirst(SourcesHeadingPattern(), answer);
  if (!m) return {std::string(answer), ""};
  std::string_view body = answer.substr(0, m->begin());
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r' ||
                           body.back() == '\n')) {
    body.remove_suffix(1);
  }
  return {std::string(body), std::string(TrimSpace(answer.substr(m->begin())))};
}

// Markdown links come first, deduplicated by label and URL; then bare URLs with an empty label,
// skipping any equal to a link's URL as written and deduplicated by URL.
std::vector<CitedSource> ExtractCitedSources(std::string_view text) {
  std::vector<CitedSource> out;
  std::set<std::pair<std::string, std::string>> seen_links;
  std::set<std::string> link_urls;
  for (const platform::RegexMatch& m : platform::FindAll(MarkdownLinkPattern(), text)) {
    CitedSource source{std::string(TrimSpace(m.Group(text, 1))),
                       std::string(TrimSpace(m.Group(text, 2)))};
    link_urls.insert(std::string(m.Group(text, 2)));
    if (seen_links.insert({source.Label, source.URL}).second) out.push_back(std::move(source));
  }
  std::set<std::string> seen_bare;
  for (std::string_view url : platform::FindAllStrings(BareURLPattern(), text)) {
    if (link_urls.count(std::string(url)) > 0) continue;
    std::string trimmed(TrimSpace(url));
    if (seen_bare.insert(trimmed).second) out.push_back({"", std::move(trimmed)});
  }
  return out;
}

bool CitesCommunityFit(std::string_view answer) {
  return rag::NamesCommunityFitHost(answer) || rag::NamesKillboardKillPage(answer);
}

}  // namespace veskar::guards
