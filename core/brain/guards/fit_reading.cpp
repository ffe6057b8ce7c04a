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
// The same line test for one line on its own.
const RE2& WholeHeaderLinePattern() {
  static const RE2 re("^[ \t]*" + std::string(kBracketedHeaderPattern) + "[ \t]*$");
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
    HeaderLinePattern().ok() && WholeHeaderLinePattern().ok() && GenerousStopPattern().ok() &&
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
// The close-name search costs a query per name, so lines that name no exact item ask it
// for their first names only: a fit's modules stand at its top, and a long text of prose
// under a header or after a fit must not cost a query per line.
constexpr std::size_t kCloseNamesAsked = 12;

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
// "Overheat guns" is not. Only the first kCloseNamesAsked names are tried for a close item.
bool NamesAnItem(const std::vector<std::string>& names,
                 const std::map<std::string, std::int64_t>& known, const sde::SDE& sde) {
  const auto is_known = [&](const std::string& n) { return known.count(n) > 0; };
  if (std::any_of(names.begin(), names.end(), is_known)) return true;
  const auto asked = names.begin() + std::min(names.size(), kCloseNamesAsked);
  return std::any_of(names.begin(), asked, [&](const std::string& n) {
    return !sde.FuzzyMatch(n, 1, kCloseItemCutoff).empty();
  });
}

// How many of a fit's lines stay when a fit outside a code fence is read group by group
// (the lines between blank lines): the header's own group, then every group that names
// an item the static data knows (or one close to it) or holds an "[Empty ... slot]"
// line, up to the first group that does neither. That group and all after it are prose,
// never modules: without a fence nothing else says where the fit ends.
std::size_t LinesOfItemGroups(const std::vector<std::string_view>& lines, const sde::SDE& sde) {
  struct Group {
    std::size_t begin;
    bool empty_slot = false;
    std::vector<std::string> names{};
  };
  std::vector<Group> groups;
  std::size_t i = 0;
  while (i < lines.size() && !IsBlank(lines[i])) ++i;  // the header's group
  std::vector<std::string> all;
  while (i < lines.size()) {
    if (IsBlank(lines[i])) {
      ++i;
      continue;
    }
    Group g{i};
    for (; i < lines.size() && !IsBlank(lines[i]); ++i) {
      if (StartsWithEmptySlot(TrimSpace(lines[i]))) g.empty_slot = true;
      std::string name = ItemName(lines[i]);
      if (name.empty()) continue;
      all.push_back(name);
      g.names.push_back(std::move(name));
    }
    groups.push_back(std::move(g));
  }
  if (groups.empty()) return lines.size();
  const std::map<std::string, std::int64_t> known = sde.ResolveNames(all);
  for (const Group& g : groups) {
    if (!g.empty_slot && !NamesAnItem(g.names, known, sde)) return g.begin;
  }
  return lines.size();
}

// Whether the block's lines [1, n) name an item as the group reader asks it, or hold an
// "[Empty ... slot]" line. A block whose modules are all misspelt or unknown but one is
// still a fit, so the guards still mend it.
bool BlockNamesAnItem(const std::vector<std::string_view>& lines, std::size_t n,
                      const sde::SDE& sde) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i < n; ++i) {
    if (StartsWithEmptySlot(TrimSpace(lines[i]))) return true;
    std::string name = ItemName(lines[i]);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return !names.empty() && NamesAnItem(names, sde.ResolveNames(names), sde);
}

// Whether the lines [0, n) read as a fit: always without usable static data, which cannot
// tell prose under a header from modules.
bool IsFitBlock(const std::vector<std::string_view>& lines, std::size_t n, const sde::SDE* sde) {
  return !UsableSDE(sde) || BlockNamesAnItem(lines, n, *sde);
}

// The fit's lines [0, n) as kept: an unfenced fit read by groups when the static data
// can judge them, else as the reader found it.
std::size_t KeptFitLines(std::string_view text, std::size_t at,
                         const std::vector<std::string_view>& lines, std::size_t n,
                         const sde::SDE* sde) {
  if (!UsableSDE(sde) || InsideFence(text, at)) return n;
  const std::vector<std::string_view> head(lines.begin(), lines.begin() + n);
  return LinesOfItemGroups(head, *sde);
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

std::string ExtractEFTBlock(std::string_view text) {
  if (text.empty()) return {};
  std::optional<platform::RegexMatch> header = platform::FindFirst(HeaderLinePattern(), text);
  if (!header) return {};
  const std::vector<std::string_view> lines = platform::SplitLines(text.substr(header->begin()));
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

std::vector<std::string> ExtractAllEFTBlocks(std::string_view text) {
  std::vector<std::string> blocks;
  for (auto& [at, block] : StrictBlocks(text)) blocks.push_back(std::move(block));
  return blocks;
}

std::vector<std::pair<std::size_t, std::string>> StrictBlocks(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> blocks;
  std::vector<std::pair<std::size_t, std::size_t>> covered;
  for (const platform::RegexMatch& m : platform::FindAll(HeaderLinePattern(), text)) {
    const std::size_t start = m.begin();
    const bool swallowed = std::any_of(covered.begin(), covered.end(), [&](const auto& range) {
      return start >= range.first && start < range.second;
    });
    if (swallowed) continue;
    std::string block = ExtractEFTBlock(text.substr(start));
    if (block.empty()) continue;
    covered.emplace_back(start, start + block.size());
    blocks.emplace_back(start, std::move(block));
  }
  return blocks;
}

std::vector<std::string> ExtractGenerousEFTBlocks(std::string_view text, const sde::SDE* sde) {
  std::vector<std::string> blocks;
  const std::vector<platform::RegexMatch> headers = platform::FindAll(HeaderLinePattern(), text);
  for (std::size_t h = 0; h < headers.size(); ++h) {
    const std::size_t from = headers[h].begin();
    const std::size_t to = h + 1 < headers.size() ? headers[h + 1].begin() : text.size();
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
    kept = KeptFitLines(text, from, lines, kept, sde);
    if (!IsFitBlock(lines, kept, sde)) continue;
    std::string block = JoinWithoutTrailingBlanks(lines, kept);
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<std::string> ExtractFitBlocks(std::string_view text, const sde::SDE* sde) {
  std::vector<std::string> out;
  for (const auto& [at, strict] : StrictBlocks(text)) {
    const std::vector<std::string_view> lines = platform::SplitLines(strict);
    std::size_t begin = 0;
    std::size_t offset = at;  // of line `begin` in the text
    while (begin < lines.size()) {
      std::size_t end = begin + 1;
      std::size_t next = offset + lines[begin].size() + 1;
      while (end < lines.size() && !platform::MatchString(WholeHeaderLinePattern(), lines[end])) {
        next += lines[end].size() + 1;
        ++end;
      }
      std::vector<std::string_view> fit(lines.begin() + begin, lines.begin() + end);
      const std::size_t kept = KeptFitLines(text, offset, fit, LinesBeforeClosingFence(fit), sde);
      std::string block = IsFitBlock(fit, kept, sde) ? JoinWithoutTrailingBlanks(fit, kept) : "";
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
  int dropped = 0;
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = TrimSpace(line);
    // A quantity line is kept unless it reads as prose, like any other line, so only
    // prose that the static data does not know is dropped.
    const bool keep = t.empty() || HasPrefix(t, "//") || HasPrefix(t, "[") ||
                      known.count(NormalizeModuleName(line)) > 0 || !LooksLikeProseLine(line);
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
