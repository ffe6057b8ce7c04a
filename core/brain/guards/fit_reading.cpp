#include "core/brain/guards/fit_reading.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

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
  static const RE2 re("(?m)^[ \t]*" + std::string(kBracketedHeaderPattern) + "[ \t]*$");
  return re;
}
// A closing bracket, then later one that opens a "ship," title: a line such as
// "[Rifter, PvP] vs [Rifter, PvE]" names two fits, however its brackets pair up.
const RE2& SecondTitlePattern() {
  static const RE2 re(R"(\][^\n]*\[[^\n\[\],]*,)");
  return re;
}
const RE2& GenerousStopPattern() {
  static const RE2 re(
      "(?i)^\\s*(?:##\\s*sources\\b|sources:|source:|---|_run\\b|\xE2\x9A\xA0\xEF\xB8\x8F)");
  return re;
}
const RE2& HullHeaderPattern() {
  static const RE2 re(R"(^\[(.+?),)");
  return re;
}
const RE2& SourcesHeadingPattern() {
  static const RE2 re(R"((?m)^[ \t]*##\s*Sources\b.*$)");
  return re;
}
const RE2& MarkdownLinkPattern() {
  static const RE2 re(R"(\[([^\]]+)\]\((https?://[^\s)]+)\))");
  return re;
}
const RE2& BareURLPattern() {
  static const RE2 re(R"(https?://[A-Za-z0-9._/\-?=&%#]+)");
  return re;
}

[[maybe_unused]] const bool kPatternsCompiled =
    HeaderLinePattern().ok() && SecondTitlePattern().ok() && GenerousStopPattern().ok() &&
    HullHeaderPattern().ok() && SourcesHeadingPattern().ok() && MarkdownLinkPattern().ok() &&
    BareURLPattern().ok();

constexpr std::string_view kWarningSign = "\xE2\x9A\xA0\xEF\xB8\x8F";  // ⚠️

constexpr std::array<std::string_view, 8> kStrictStopPrefixes = {
    "## ", "**", "_Run ", kWarningSign, "Note:", "Source:", "Sources:", "---"};

constexpr std::array<std::string_view, 9> kProsePrefixes = {
    "#",           "- ", "-\t", "* ", "*\t", "> ", "\xE2\x80\xA2" /* • */, "\xE2\x80\x93" /* – */,
    "\xE2\x80\x94" /* — */};

// A line with an unknown name is still an item when the static data holds a name this
// close to it; prose such as "Overheat guns" stays below it. The typo repair's cut-off for
// words of the answer.
constexpr double kCloseItemCutoff = 0.75;

bool IsBlank(std::string_view line) { return TrimSpace(line).empty(); }

bool IsFenceLine(std::string_view line) { return HasPrefix(TrimSpace(line), "```"); }

// The guards' own markers are HTML comments; no fit reads past one.
bool IsHTMLCommentLine(std::string_view line) { return HasPrefix(TrimSpace(line), "<!--"); }

// Whether the text before `at` leaves a code fence open.
bool InsideFence(std::string_view text, std::size_t at) {
  bool open = false;
  for (std::string_view line : platform::SplitLines(text.substr(0, at))) {
    if (IsFenceLine(line)) open = !open;
  }
  return open;
}

// The item a line names as the validator reads it: trimmed, without " /OFFLINE", the
// quantity and what follows the first comma; "" for a line that names none.
std::string ItemName(std::string_view line) {
  const tools::EFTFit fit =
      tools::ParseEFT("[Ship, Fit]\n" + std::string(tools::StripOfflineSuffix(line)));
  if (fit.entries.empty() || fit.entries[0].empty_slot) return {};
  return fit.entries[0].name;
}

bool StartsWithEmptySlot(std::string_view t) {
  return HasPrefix(platform::AsciiToLower(t.substr(0, 6)), "[empty");
}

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

// How many leading lines of a block stay when it ends before a closing fence that
// follows at least one entry.
std::size_t LinesBeforeClosingFence(const std::vector<std::string_view>& lines) {
  bool saw_entry = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (IsFenceLine(lines[i])) {
      if (saw_entry) return i;
      continue;
    }
    if (!IsBlank(lines[i])) saw_entry = true;
  }
  return lines.size();
}

// Whether one of the names is an item the static data knows (`known` holds what
// ResolveNames found of them) or close to one: a misspelt module is still a module,
// "Overheat guns" is not. Only the first kNamesSearched names are tried for a close item.
bool NamesAnItem(const std::vector<std::string>& names,
                 const std::map<std::string, std::int64_t>& known, const sde::SDE& sde) {
  const auto is_known = [&](const std::string& n) { return known.count(n) > 0; };
  if (std::any_of(names.begin(), names.end(), is_known)) return true;
  const auto asked = names.begin() + std::min(names.size(), kNamesSearched);
  return std::any_of(names.begin(), asked, [&](const std::string& n) {
    return !sde.FuzzyMatch(n, 1, kCloseItemCutoff).empty();
  });
}

// ---- How a block line is written ----

// Blank, "//", fence and "[" lines are neither items nor sentences.
bool IsStructuralLine(std::string_view t) {
  return t.empty() || HasPrefix(t, "//") || HasPrefix(t, "```") || HasPrefix(t, "[");
}

// "1. Fit the plate" or "2) Orbit": a numbered list.
bool StartsWithListNumber(std::string_view t) {
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0 || digits == t.size() || (t[digits] != '.' && t[digits] != ')')) return false;
  return digits + 1 == t.size() ||
         platform::IsSpaceRune(platform::DecodeRune(t.substr(digits + 1)).rune);
}

// Prose marks, a list number or a table row: a sentence whatever names it holds.
bool MarkedAsSentence(std::string_view t) {
  return LooksLikeProseLine(t) || StartsWithListNumber(t) || HasPrefix(t, "|");
}

// A count word written inside a part ("EMP S x2" after a count before the charge).
bool IsCountWord(std::string_view w) {
  return w.size() > 1 && (w[0] == 'x' || w[0] == 'X') &&
         std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The case rule for one comma part.
bool PartWrittenAsItem(std::string_view part) {
  part = TrimSpace(part);
  if (part.empty()) return false;
  const char last = part.back();
  if (last == '.' || last == '!' || last == '?' || last == ':') return false;
  // Item names capitalise their words ("Small Armor Repairer II", "EMP S"); sentences
  // mostly do not ("Orbit at 500m", "Keep transversal high").
  int upper = 0;
  int lower = 0;
  for (std::string_view word : platform::Fields(part)) {
    if (IsCountWord(word)) continue;
    const char32_t first = platform::DecodeRune(word).rune;
    if (platform::IsUpperRune(first)) ++upper;
    if (platform::IsLowerRune(first)) ++lower;
  }
  return lower < upper;
}

// The line's comma parts: the module, then the charge's parts.
std::vector<std::string_view> ItemParts(std::string_view line) {
  const tools::EFTItemLine item = tools::ReadEFTItemLine(tools::StripOfflineSuffix(line));
  std::vector<std::string_view> parts;
  if (item.name.empty()) return parts;
  parts.push_back(item.name);
  if (item.charge.empty()) return parts;
  for (std::string_view part : platform::Split(item.charge, ",")) {
    part = TrimSpace(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The kinds of one block's lines. Lines whose writing leaves it open are asked of the
// static data in batches as they are read, so reading stops costing queries where the
// reader stops. One per block read.
class BlockLineKinds {
 public:
  BlockLineKinds(const std::vector<std::string_view>& lines, const sde::SDE* sde);
  LineKind operator[](std::size_t i);

 private:
  static constexpr std::size_t kFirstBatch = 16;
  static constexpr std::size_t kMaxBatch = 4096;
  struct Line {
    LineKind kind = LineKind::kStructural;
    bool settled = true;
    std::vector<std::string> unsure;  // parts only the static data can call items
  };
  void Settle(std::size_t from);

  bool usable_;
  const sde::SDE* sde_;
  std::vector<Line> lines_;
  std::size_t batch_ = kFirstBatch;
};

BlockLineKinds::BlockLineKinds(const std::vector<std::string_view>& lines, const sde::SDE* sde)
    : usable_(UsableSDE(sde)), sde_(sde), lines_(lines.size()) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines_[i];
    const std::string_view t = TrimSpace(lines[i]);
    if (IsStructuralLine(t)) {
      line.kind = LineKind::kStructural;
      continue;
    }
    if (MarkedAsSentence(t)) {
      line.kind = LineKind::kSentence;
      continue;
    }
    const std::vector<std::string_view> parts = ItemParts(t);
    if (parts.empty()) {
      line.kind = LineKind::kSentence;
      continue;
    }
    for (std::string_view part : parts) {
      if (!PartWrittenAsItem(part)) line.unsure.emplace_back(part);
    }
    if (line.unsure.empty()) {
      line.kind = LineKind::kItem;
    } else if (!usable_) {
      line.kind = LineKind::kSentence;
    } else {
      line.settled = false;  // only the static data can still call it an item
    }
  }
}

LineKind BlockLineKinds::operator[](std::size_t i) {
  if (!lines_[i].settled) Settle(i);
  return lines_[i].kind;
}

void BlockLineKinds::Settle(std::size_t from) {
  // Doubling batches: prose that ends a fit at its first line costs one small query, a
  // long block a handful of queries.
  std::vector<std::string> names;
  std::size_t to = from;
  for (std::size_t lines = 0; to < lines_.size() && lines < batch_; ++to) {
    if (lines_[to].settled) continue;
    for (const std::string& part : lines_[to].unsure) names.push_back(part);
    ++lines;
  }
  batch_ = std::min<std::size_t>(batch_ * 2, kMaxBatch);
  const std::map<std::string, std::int64_t> known = sde_->ResolveNames(names);
  for (std::size_t i = from; i < to; ++i) {
    Line& line = lines_[i];
    if (line.settled) continue;
    const bool all_known = std::all_of(line.unsure.begin(), line.unsure.end(),
                                       [&](const std::string& p) { return known.count(p) > 0; });
    line.kind = all_known ? LineKind::kItem : LineKind::kSentence;
    line.settled = true;
  }
}

// How many of a fit's lines stay when a fit outside a code fence is read: the header's
// own group, then every group (the lines between blank lines) that, with usable static
// data, names an item the data knows (or one close to it) or holds an "[Empty ... slot]"
// line, up to the first group that does neither. Without a fence nothing else says where
// the fit ends, so a line that reads as a sentence ends it too: it and all after it are
// prose, never modules.
std::size_t UnfencedFitLines(const std::vector<std::string_view>& lines, BlockLineKinds& kinds,
                             const sde::SDE* sde) {
  std::size_t i = 1;
  for (; i < lines.size() && !IsBlank(lines[i]); ++i) {
    if (kinds[i] == LineKind::kSentence) return i;
  }
  const bool usable = UsableSDE(sde);
  while (i < lines.size()) {
    if (IsBlank(lines[i])) {
      ++i;
      continue;
    }
    // The group's lines up to its first sentence.
    const std::size_t begin = i;
    bool empty_slot = false;
    bool sentence = false;
    std::vector<std::string> names;
    for (; i < lines.size() && !IsBlank(lines[i]); ++i) {
      if (kinds[i] == LineKind::kSentence) {
        sentence = true;
        break;
      }
      if (StartsWithEmptySlot(TrimSpace(lines[i]))) empty_slot = true;
      std::string name = ItemName(lines[i]);
      if (!name.empty()) names.push_back(std::move(name));
    }
    if (i == begin) return begin;
    const bool joins = !usable || empty_slot ||
                       (!names.empty() && NamesAnItem(names, sde->ResolveNames(names), *sde));
    if (!joins) return begin;
    if (sentence) return i;
  }
  return lines.size();
}

// Whether the lines [0, n) read as a fit: one of them is written as an item, or is an
// "[Empty ... slot]" line. A header over sentences alone is no fit, with or without
// static data, so no guard strips, repairs or validates them.
bool IsFitBlock(const std::vector<std::string_view>& lines, std::size_t n, BlockLineKinds& kinds) {
  for (std::size_t i = 1; i < n; ++i) {
    if (StartsWithEmptySlot(TrimSpace(lines[i])) || kinds[i] == LineKind::kItem) return true;
  }
  return false;
}

// The fit's lines [0, n) as kept: an unfenced fit is read line by line and group by group,
// a fenced one runs to its fence.
std::size_t KeptFitLines(std::string_view text, std::size_t at,
                         const std::vector<std::string_view>& lines, std::size_t n,
                         BlockLineKinds& kinds, const sde::SDE* sde) {
  if (InsideFence(text, at)) return n;
  const std::vector<std::string_view> head(lines.begin(), lines.begin() + n);
  return UnfencedFitLines(head, kinds, sde);
}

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

std::string_view TextField(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The index of this turn's first message.
std::size_t TurnStart(const std::vector<json>& messages) {
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (EndsTurn(messages[i - 1])) return i;
  }
  return 0;
}

struct CallRef {
  std::string id;
  std::string name;
};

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

std::string_view WithoutBlanksAndTabs(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// "[Ship, name]" as a whole line whose name's brackets need not pair up; the ship, or ""
// when the line is not so shaped or holds two bracketed fits.
std::string_view ShipOfLooseHeader(std::string_view line) {
  const std::string_view t = WithoutBlanksAndTabs(line);
  if (t.size() < 4 || t.front() != '[' || t.back() != ']') return {};
  const std::size_t comma = t.find(',');
  if (comma == std::string_view::npos || comma + 2 > t.size() - 1) return {};
  const std::string_view ship = t.substr(1, comma - 1);
  if (ship.find_first_of("[]\n") != std::string_view::npos || TrimSpace(ship).empty()) return {};
  if (TrimSpace(t.substr(comma + 1, t.size() - comma - 2)).empty()) return {};
  if (platform::FindFirst(SecondTitlePattern(), t)) return {};
  return TrimSpace(ship);
}

}  // namespace

std::vector<std::size_t> HeaderLineStarts(std::string_view text, const sde::SDE* sde) {
  std::vector<std::size_t> starts;
  for (const platform::RegexMatch& m : platform::FindAll(HeaderLinePattern(), text)) {
    starts.push_back(m.begin());
  }
  if (!UsableSDE(sde) || text.find('[') == std::string_view::npos) return starts;
  // Lines shaped like a header that the balanced pattern refuses, with their ships.
  std::vector<std::pair<std::size_t, std::string>> loose;
  std::size_t at = 0;
  for (std::string_view line : platform::SplitLines(text)) {
    const std::string_view ship = ShipOfLooseHeader(line);
    if (!ship.empty() && !std::binary_search(starts.begin(), starts.end(), at)) {
      loose.emplace_back(at, std::string(ship));
    }
    at += line.size() + 1;
  }
  if (loose.empty()) return starts;
  std::vector<std::string> ships;
  for (const auto& [offset, ship] : loose) ships.push_back(ship);
  const std::map<std::string, std::int64_t> known = sde->ResolveNames(ships);
  std::map<std::int64_t, bool> is_ship;  // one category query per type
  for (const auto& [offset, ship] : loose) {
    auto it = known.find(ship);
    if (it == known.end()) continue;
    auto [kind, added] = is_ship.try_emplace(it->second, false);
    if (added) kind->second = sde->GetCategoryID(it->second) == kShipCategoryID;
    if (kind->second) starts.push_back(offset);
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

std::string ExtractEFTBlock(std::string_view text) {
  if (text.empty()) return {};
  std::optional<platform::RegexMatch> header = platform::FindFirst(HeaderLinePattern(), text);
  if (!header) return {};
  return StrictBlockFrom(text.substr(header->begin()));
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

std::vector<std::string> ExtractGenerousEFTBlocks(std::string_view text, const sde::SDE* sde) {
  std::vector<std::string> blocks;
  const std::vector<std::size_t> headers = HeaderLineStarts(text, sde);
  for (std::size_t h = 0; h < headers.size(); ++h) {
    const std::size_t from = headers[h];
    const std::size_t to = h + 1 < headers.size() ? headers[h + 1] : text.size();
    const std::vector<std::string_view> lines = platform::SplitLines(text.substr(from, to - from));
    const std::size_t fence = LinesBeforeClosingFence(lines);
    std::size_t kept = 0;
    bool previous_blank = false;
    for (std::size_t i = 0; i < fence; ++i) {
      const std::string_view line = lines[i];
      if (IsBlank(line)) {
        if (previous_blank) break;
        previous_blank = true;
      } else {
        if (IsHTMLCommentLine(line)) break;
        if (i > 0 && platform::MatchString(GenerousStopPattern(), line)) break;
        previous_blank = false;
      }
      ++kept;
    }
    BlockLineKinds kinds(lines, sde);
    kept = KeptFitLines(text, from, lines, kept, kinds, sde);
    if (!IsFitBlock(lines, kept, kinds)) continue;
    std::string block = JoinWithoutTrailingBlanks(lines, kept);
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<std::string> ExtractFitBlocks(std::string_view text, const sde::SDE* sde) {
  std::vector<std::string> out;
  const std::vector<std::size_t> headers = HeaderLineStarts(text, sde);
  for (const auto& [at, strict] : StrictBlocksAt(text, headers)) {
    const std::vector<std::string_view> lines = platform::SplitLines(strict);
    std::size_t begin = 0;
    std::size_t offset = at;  // of line `begin` in the text
    while (begin < lines.size()) {
      std::size_t end = begin + 1;
      std::size_t next = offset + lines[begin].size() + 1;
      while (end < lines.size() && !std::binary_search(headers.begin(), headers.end(), next)) {
        next += lines[end].size() + 1;
        ++end;
      }
      std::vector<std::string_view> fit(lines.begin() + begin, lines.begin() + end);
      BlockLineKinds kinds(fit, sde);
      const std::size_t kept =
          KeptFitLines(text, offset, fit, LinesBeforeClosingFence(fit), kinds, sde);
      std::string block = IsFitBlock(fit, kept, kinds) ? JoinWithoutTrailingBlanks(fit, kept) : "";
      if (!block.empty()) out.push_back(std::move(block));
      begin = end;
      offset = next;
    }
  }
  return out;
}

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
    if (HasPrefix(t, "[") && !StartsWithEmptySlot(t)) continue;
    const std::string_view entry = TrimSpace(BeforeComma(t));
    if (!entry.empty()) out.entries.emplace_back(entry);
  }
  return out;
}

bool CountsAsFit(const HeaderAndEntries& fit) {
  return !fit.ship.empty() && fit.entries.size() >= 2;
}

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
    if (HasPrefix(t, "[") && !StartsWithEmptySlot(t)) continue;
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

LineKind ReadBlockLine(std::string_view line, const sde::SDE* sde) {
  BlockLineKinds kinds({line}, sde);
  return kinds[0];
}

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

std::string StripIntraEFTProse(std::string_view block, const sde::SDE* sde) {
  if (block.empty()) return std::string(block);
  const std::vector<std::string_view> lines = platform::SplitLines(block);
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (HasPrefix(t, "[") && t.find(',') != std::string_view::npos && t.back() == ']' &&
        !StartsWithEmptySlot(t)) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return std::string(block);

  // One lookup for every name of the block: the answers are the same as one by one.
  std::map<std::string, std::int64_t> known;
  if (UsableSDE(sde)) {
    std::vector<std::string> names;
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
      std::string name = NormalizeModuleName(lines[i]);
      if (!name.empty()) names.push_back(std::move(name));
    }
    if (!names.empty()) known = sde->ResolveNames(names);
  }

  std::vector<std::string> kept(lines.begin(), lines.begin() + header + 1);
  BlockLineKinds kinds(lines, sde);
  int dropped = 0;
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A line that reads as a sentence goes, unless the static data knows the module it
    // starts with: a model's "Damage Control II, for the tank." is still that module.
    const bool keep = known.count(NormalizeModuleName(line)) > 0 || kinds[i] != LineKind::kSentence;
    if (keep) {
      kept.emplace_back(line);
    } else {
      ++dropped;
    }
  }
  if (dropped > 0) {
    platform::DefaultLogger().Info("fit_repair_prose_stripped", {{"lines_dropped", dropped}});
  }
  return platform::Join(CollapseBlankRuns(kept), "\n");
}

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
  const std::size_t at = old_block.empty() ? std::string_view::npos : answer.find(old_block);
  if (at == std::string_view::npos) return {std::string(answer), false};
  std::string out(answer.substr(0, at));
  out.append(new_block);
  out.append(answer.substr(at + old_block.size()));
  return {std::move(out), true};
}

// ---- Static data ----

bool UsableSDE(const sde::SDE* sde) { return sde != nullptr && sde->Available(); }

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

// ---- The turn's messages ----

std::string ToolContentText(const json& message) {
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
    auto mark = messages[i].find(kGotDataKey);
    if (mark != messages[i].end() && mark->is_boolean() && mark->get<bool>()) return true;
  }
  return false;
}

std::vector<json> WithoutEngineMarks(const std::vector<json>& messages) {
  std::vector<json> out = messages;
  for (json& message : out) {
    if (message.is_object()) message.erase(std::string(kGotDataKey));
  }
  return out;
}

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

bool GetFitsReturnedFitsThisTurn(const std::vector<json>& messages) {
  for (const TurnToolCall& call : ToolCallsThisTurn(messages)) {
    if (call.name != "get_fits" || !call.result) continue;
    if (HasPrefix(*call.result, "FOUND ") || HasPrefix(*call.result, "NOTE: ")) return true;
  }
  return false;
}

// ---- Sources ----

SourcesSplit SplitSourcesBlock(std::string_view answer) {
  std::optional<platform::RegexMatch> m = platform::FindFirst(SourcesHeadingPattern(), answer);
  if (!m) return {std::string(answer), ""};
  std::string_view body = answer.substr(0, m->begin());
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r' ||
                           body.back() == '\n')) {
    body.remove_suffix(1);
  }
  return {std::string(body), std::string(TrimSpace(answer.substr(m->begin())))};
}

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
