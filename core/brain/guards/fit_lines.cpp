#include "core/brain/guards/fit_lines.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/tables.h"
#include "core/sde/sde.h"
#include "core/tools/eft.h"
#include "core/tools/saturating_add.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

using platform::HasPrefix;
using platform::TrimSpace;

// The rack words and what may stand around them, shared by the label patterns.
#define VESKAR_RACK                                                                         \
  "(?:high|hi|mid|med|medium|middle|low|rig|sub|subsystem|drone|cargo|charge|ammo|fighter)" \
  "s?(?:[ \t-]+(?:power|slot|bay|hold)s?)*"
// What a label may say of its rack in brackets: a count ("(3)", "(3/4)"), a role ("(tank)",
// "(DPS)") or that it goes on ("(cont.)").
#define VESKAR_RACK_COUNT "(?:[ \t]*\\([^()\n]{1,32}\\))?"

// Pictographs that models set before a label ("🛡️ Low slots:").
std::string LeadingPictographs() { return "(?:" + std::string(kPictographPattern) + "[ \t]*)*"; }

const RE2& RackLabelPattern() {
  static const RE2 re(
      "(?i)^[ \t]*" + LeadingPictographs() +
      "(?:#{1,6}[ \t]*|\\*{1,2}[ \t]*|_{1,2}[ \t]*|-{2,}[ \t]*|={2,}[ \t]*|\\[[ \t]*)?" +
      LeadingPictographs() +
      "(" VESKAR_RACK ")" VESKAR_RACK_COUNT
      "[ \t]*:?(?:[ \t]*(?:\\*{1,2}|_{1,2}|-{2,}|={2,}|\\]))?" VESKAR_RACK_COUNT "[ \t]*:?[ \t]*$");
  return re;
}
// "Low: Damage Control I": the label, then the line's item.
const RE2& LabelBesidePattern() {
  static const RE2 re("(?i)^" + LeadingPictographs() +
                      "(?:\\*{1,2}|_{1,2})?[ \t]*" VESKAR_RACK VESKAR_RACK_COUNT
                      "[ \t]*:[ \t]*(?:\\*{1,2}|_{1,2})?[ \t]*(\\S.*)$");
  return re;
}
#undef VESKAR_RACK
#undef VESKAR_RACK_COUNT

// "2x Heat Sink II", "3 x Hobgoblin II".
const RE2& CountFirstPattern() {
  static const RE2 re("^(\\d{1,9})[ \t]?[xX\u00D7][ \t]+(\\S.*)$");
  return re;
}
// Comments models write after a name, each cut where it starts.
const RE2& ParenTailPattern() {
  static const RE2 re("[ \t]*\\([^()]*\\)[ \t]*[.!]?[ \t]*$");
  return re;
}
const RE2& MarkTailPattern() {
  static const RE2 re("[ \t]+(?://|#|<-+|\u2190|--+|\u2014|\u2013)");
  return re;
}
const RE2& DashTailPattern() {
  static const RE2 re("[ \t]+-[ \t]+");
  return re;
}

const RE2& LeadingPictographsPattern() {
  static const RE2 re("^" + LeadingPictographs());
  return re;
}

[[maybe_unused]] const bool kPatternsCompiled =
    RackLabelPattern().ok() && LabelBesidePattern().ok() && CountFirstPattern().ok() &&
    ParenTailPattern().ok() && MarkTailPattern().ok() && DashTailPattern().ok() &&
    LeadingPictographsPattern().ok();

// A name as a note quotes it: without the pictographs a model set before it.
std::string NoteName(std::string_view name) {
  std::string_view t = TrimSpace(name);
  if (auto m = platform::FindFirst(LeadingPictographsPattern(), t)) {
    t = TrimSpace(t.substr(m->end()));
  }
  return std::string(t);
}

constexpr std::array<std::string_view, 10> kTierWords = {"i",  "ii",  "iii",  "iv", "v",
                                                         "vi", "vii", "viii", "ix", "x"};

// The most names of one lookup: SQLite binds at most some thousands of values at once.
constexpr std::size_t kNamesPerLookup = 1000;
// Lines read by their writing between two looks at the request.
constexpr std::size_t kLinesBetweenLooks = 1024;
// A fit holds a few dozen types; more distinct types than this are not asked their rack.
constexpr std::size_t kRacksAsked = 256;
// How many ways of taking comments off one line are tried.
constexpr std::size_t kMostCandidates = 12;

// "1. Fit the plate" or "2) Orbit": a numbered list.
bool StartsWithListNumber(std::string_view t) {
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0 || digits == t.size() || (t[digits] != '.' && t[digits] != ')')) return false;
  return digits + 1 == t.size() ||
         platform::IsSpaceRune(platform::DecodeRune(t.substr(digits + 1)).rune);
}

// A count word written inside a part ("EMP S x2" after a count before the charge).
bool IsCountWord(std::string_view w) {
  return w.size() > 1 && (w[0] == 'x' || w[0] == 'X') &&
         std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWithSentenceMark(std::string_view t) {
  return !t.empty() && (t.back() == '.' || t.back() == '!' || t.back() == '?');
}

// Item names capitalise their words ("Small Armor Repairer II", "EMP S"); sentences
// mostly do not ("Orbit at 500m", "Keep transversal high").
bool WrittenAsItem(std::string_view part) {
  part = TrimSpace(part);
  if (part.empty()) return false;
  const char last = part.back();
  if (last == '.' || last == '!' || last == '?' || last == ':') return false;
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

bool IsTierWord(std::string_view word) {
  const std::string lower = platform::AsciiToLower(word);
  return std::find(kTierWords.begin(), kTierWords.end(), lower) != kTierWords.end();
}

// Two words or more, the last a tier: how invented modules are written.
bool EndsWithTier(std::string_view name) {
  const std::vector<std::string_view> words = platform::Fields(name);
  return words.size() >= 2 && IsTierWord(words.back());
}

// The name without its last word: "Drones" of the skill line "Drones V".
std::string WithoutLastWord(std::string_view name) {
  std::vector<std::string_view> words = platform::Fields(name);
  if (!words.empty()) words.pop_back();
  return platform::Join(words, " ");
}

// The name's proper word suffixes of two words or more: "Swap to Gyrostabilizer II" is
// a sentence about a module, not an invented one.
std::vector<std::string> WordSuffixes(std::string_view name) {
  const std::vector<std::string_view> words = platform::Fields(name);
  std::vector<std::string> out;
  for (std::size_t from = 1; from + 2 <= words.size() && from <= 6; ++from) {
    out.push_back(
        platform::Join(std::vector<std::string_view>(
                           words.begin() + static_cast<std::ptrdiff_t>(from), words.end()),
                       " "));
  }
  return out;
}

const std::vector<std::int64_t>& FittableCategoryList() {
  static const std::vector<std::int64_t> list(kFittableCategories.begin(),
                                              kFittableCategories.end());
  return list;
}

// Every word starts with a small letter: the all-lower-case way some models write fits.
bool AllLowerCase(std::string_view part) {
  const std::vector<std::string_view> words = platform::Fields(part);
  return !words.empty() && std::all_of(words.begin(), words.end(), [](std::string_view w) {
    return platform::IsLowerRune(platform::DecodeRune(w).rune);
  });
}

// Words of English that titles and tips are written with and item names are not.
constexpr std::array<std::string_view, 30> kProseWords = {
    "a",   "an", "the", "to",   "at",   "in",   "on",  "of",   "for",  "with",
    "and", "or", "but", "your", "you",  "it",   "is",  "are",  "by",   "from",
    "if",  "as", "vs",  "this", "that", "when", "not", "into", "than", "then"};

// Words that fit titles name a role or a plan with ("Active Armor Tank", "Heavy Missile
// Kiter", "Fast Tackle") and item names do not (but for the salvager's tackle), as
// NameWordKey folds them.
constexpr std::array<std::string_view, 41> kTitleWords = {
    "tank",     "tanked",   "tanking", "kite",  "kiter",  "kiting",  "sniper",  "sniping", "brawl",
    "brawler",  "brawling", "setup",   "build", "boat",   "gang",    "solo",    "pvp",     "pve",
    "doctrine", "ratting",  "budget",  "cheap", "option", "alpha",   "omega",   "note",    "tip",
    "fit",      "fitting",  "role",    "dps",   "ehp",    "version", "variant", "plan",    "style",
    "roam",     "roaming",  "hunter",  "bait",  "tackle"};

bool IsTitleOrProseWord(std::string_view key) {
  return std::find(kProseWords.begin(), kProseWords.end(), key) != kProseWords.end() ||
         std::find(kTitleWords.begin(), kTitleWords.end(), key) != kTitleWords.end();
}

// A word as written, in lower case and without the marks around it; unlike NameWordKey,
// no plural is folded.
std::string WrittenWord(std::string_view word) {
  return platform::AsciiToLower(platform::TrimRunes(word, "'\"()[],.:;!?*`"));
}

// Whether a word, as written, is one of prose or of a fit's title: the key folds plurals
// ("Tips"), and the word as it stands keeps "This" from folding to another.
bool IsTitleOrProseWordOf(std::string_view word) {
  return IsTitleOrProseWord(sde::SDE::NameWordKey(word)) || IsTitleOrProseWord(WrittenWord(word));
}

// A word of prose stands in the name.
bool HoldsProseWord(std::string_view name) {
  const std::vector<std::string_view> words = platform::Fields(name);
  return std::any_of(words.begin(), words.end(), [](std::string_view w) {
    const std::string key = WrittenWord(w);
    return std::find(kProseWords.begin(), kProseWords.end(), key) != kProseWords.end();
  });
}

// Verbs that tips open with ("Keep Transversal High", "Use Light Drones", "Orbit Close"):
// a name of the fit is no order, and no item name holds one of them as a word.
constexpr std::array<std::string_view, 46> kTipVerbs = {
    "keep",   "use",  "stay",  "fly",      "orbit", "overheat", "avoid",  "align",
    "kite",   "hold", "watch", "swap",     "train", "try",      "run",    "bring",
    "pick",   "get",  "go",    "aim",      "fight", "engage",   "land",   "apply",
    "let",    "make", "save",  "spam",     "check", "manage",   "recall", "launch",
    "deploy", "dock", "dive",  "drop",     "pull",  "push",     "reload", "bump",
    "shoot",  "kill", "burn",  "approach", "lock",  "skip"};

// The name is an order: two words or more, the first a verb tips open with.
bool OpensWithTipVerb(std::string_view name) {
  const std::vector<std::string_view> words = platform::Fields(name);
  if (words.size() < 2) return false;
  return std::find(kTipVerbs.begin(), kTipVerbs.end(), WrittenWord(words[0])) != kTipVerbs.end();
}

// More than half of the name's words, and at least two, are words item names are made
// of, and none is a word of prose or of a fit's title. Marks between words ("-", "/") and
// counts ("x5") are no words.
bool MostlyItemWords(std::string_view name, const std::unordered_set<std::string>& item_words) {
  std::size_t total = 0;
  std::size_t items = 0;
  for (std::string_view word : platform::Fields(name)) {
    if (IsCountWord(word)) continue;
    const std::string key = sde::SDE::NameWordKey(word);
    if (std::none_of(key.begin(), key.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 static_cast<unsigned char>(c) >= 0x80;
        })) {
      continue;
    }
    if (IsTitleOrProseWordOf(word)) return false;
    ++total;
    if (item_words.count(key) > 0) ++items;
  }
  return total >= 2 && 2 * items > total;
}

// "**X**", "__X__", "`X`", "*X*" and "_X_" give X.
std::string_view Unwrapped(std::string_view t) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view mark : {"**", "__", "`", "*", "_"}) {
      if (t.size() > 2 * mark.size() && HasPrefix(t, mark) && platform::HasSuffix(t, mark)) {
        t = TrimSpace(t.substr(mark.size(), t.size() - 2 * mark.size()));
        again = true;
        break;
      }
    }
  }
  return t;
}

// Prose marks, a "+" bullet, a list number or a table row.
bool MarkedAsProse(std::string_view t) {
  if (HasPrefix(t, "**") || HasPrefix(t, "+ ") || HasPrefix(t, "|") || StartsWithListNumber(t)) {
    return true;
  }
  return std::any_of(kProsePrefixes.begin(), kProsePrefixes.end(),
                     [&](std::string_view p) { return HasPrefix(t, p); });
}

// "Role: Solo Frigate PvP", "DPS: 210 with Hail": a short key, a colon, a value.
bool IsKeyValue(std::string_view t) {
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= t.size()) return false;
  if (!platform::IsSpaceRune(platform::DecodeRune(t.substr(colon + 1)).rune)) return false;
  const std::string_view key = TrimSpace(t.substr(0, colon));
  return !key.empty() && platform::Fields(key).size() <= 4 && !EndsWithSentenceMark(key);
}

// The ways to read a line with comments taken off, the line as written first.
std::vector<std::string> Candidates(std::string_view body) {
  std::string first(tools::StripOfflineSuffix(body));
  // "3x Name, Charge // note" counts the module: the count goes after the name of every
  // reading, once the comments are off.
  std::string count;
  if (auto m = platform::FindFirst(CountFirstPattern(), first)) {
    count = " x" + std::string(m->Group(first, 1));
    first = std::string(m->Group(first, 2));
  }
  std::vector<std::string> out = {first};
  for (std::size_t at = 0; at < out.size() && out.size() < kMostCandidates; ++at) {
    const std::string c = out[at];
    std::vector<std::string> cut;
    for (const RE2* re : {&ParenTailPattern(), &MarkTailPattern()}) {
      if (auto m = platform::FindFirst(*re, c))
        cut.emplace_back(TrimSpace(c.substr(0, m->begin())));
    }
    // A subsystem's name holds " - " itself, so a note after it is cut at a later dash.
    for (const platform::RegexMatch& m : platform::FindAll(DashTailPattern(), c)) {
      cut.emplace_back(TrimSpace(c.substr(0, m.begin())));
    }
    std::string_view undotted = platform::TrimRightRunes(c, ".!");
    cut.emplace_back(TrimSpace(undotted));
    for (std::string& k : cut) {
      if (!k.empty() && std::find(out.begin(), out.end(), k) == out.end() &&
          out.size() < kMostCandidates) {
        out.push_back(std::move(k));
      }
    }
  }
  if (!count.empty()) {
    for (std::string& c : out) c.insert(std::min(c.find(','), c.size()), count);
  }
  return out;
}

// The item text of a line read as `item`, its charge kept or not.
std::string ItemText(const tools::EFTItemLine& item, bool keep_charge) {
  const std::string count = item.has_quantity ? " x" + std::to_string(item.quantity) : "";
  std::string out(item.name);
  const bool charge = keep_charge && !item.charge.empty();
  if (item.quantity_before_charge || !charge) out += count;
  if (charge) {
    out += ", ";
    out.append(item.charge);
    if (!item.quantity_before_charge) out += count;
  }
  return out;
}

Rack RackOfSlot(std::string_view slot) {
  if (slot == "high" || slot == "hi") return Rack::kHigh;
  if (slot == "mid" || slot == "med" || slot == "medium") return Rack::kMid;
  if (slot == "low") return Rack::kLow;
  if (slot == "rig") return Rack::kRig;
  if (slot == "subsystem") return Rack::kSubsystem;
  return Rack::kNone;
}

// A word of a label's note in brackets that is prose: "Low slots (if you can fly T2):"
// offers alternatives, "Low slots (tank):" labels a rack.
bool NoteHoldsProse(std::string_view t) {
  for (std::size_t open = t.find('('); open != std::string_view::npos;
       open = t.find('(', open + 1)) {
    const std::size_t close = t.find(')', open);
    if (close == std::string_view::npos) break;
    for (std::string_view w : platform::Fields(t.substr(open + 1, close - open - 1))) {
      const std::string key = platform::AsciiToLower(platform::TrimRunes(w, ".,;:!?"));
      if (std::find(kProseWords.begin(), kProseWords.end(), key) != kProseWords.end()) return true;
    }
  }
  return false;
}

// What the writing alone says of a line; `body` is set for a line only the names can
// settle.
struct Draft {
  LineReading reading;
  bool settled = true;
  std::vector<std::string> candidates;
  bool sentence = false;    // ends with a sentence mark, a comment in parentheses aside
  bool emphasised = false;  // in bold or italic marks, as headings are
  // Each candidate read as an item line, and whether its name ends with a tier: read once,
  // since every pass over the drafts asks. The views point into `candidates`.
  std::vector<tools::EFTItemLine> items;
  std::vector<bool> tiered;
};

Draft ReadWriting(std::string_view line) {
  Draft d;
  const std::string_view t = TrimSpace(line);
  LineReading& r = d.reading;
  if (t.empty() || HasPrefix(t, "```") || HasPrefix(t, "//") || HasPrefix(t, "<-") ||
      HasPrefix(t, "\xE2\x86\x90" /* ← */)) {
    return d;
  }
  if (tools::StartsWithEmptySlot(t)) {
    r.kind = LineKind::kFreeSlot;
    r.item = std::string(t);
    return d;
  }
  const bool label = platform::MatchString(RackLabelPattern(), t);
  if (label && !NoteHoldsProse(t)) {
    r.kind = LineKind::kLabel;
    return d;
  }
  if (HasPrefix(t, "[")) return d;
  std::string_view body = t;
  if (auto m = platform::FindFirst(LabelBesidePattern(), t)) body = TrimSpace(m->Group(t, 1));
  const std::string_view marked = body;
  body = Unwrapped(body);
  d.emphasised = body.size() < marked.size() && !HasPrefix(marked, "`");
  r.kind = LineKind::kProse;
  if (label || body.empty() || MarkedAsProse(body) || IsKeyValue(body)) {
    r.ends_with_colon = !body.empty() && body.back() == ':';
    return d;
  }
  if (body.back() == ':') {
    r.ends_with_colon = true;
    return d;
  }
  d.settled = false;
  d.candidates = Candidates(body);
  std::string_view plain = body;
  if (auto m = platform::FindFirst(ParenTailPattern(), plain)) plain = plain.substr(0, m->begin());
  d.sentence = EndsWithSentenceMark(TrimSpace(plain));
  return d;
}

// The first word starts with a capital and every later one with a small letter or a digit:
// "Small armor booster", as a model writes a name in a sentence's case.
bool SentenceCase(std::string_view part) {
  const std::vector<std::string_view> words = platform::Fields(part);
  if (words.size() < 2 || !platform::IsUpperRune(platform::DecodeRune(words[0]).rune)) {
    return false;
  }
  return std::none_of(words.begin() + 1, words.end(), [](std::string_view w) {
    return platform::IsUpperRune(platform::DecodeRune(w).rune);
  });
}

// Written as a name may be: as items are, or as a model writes one in a sentence's case or
// in lower case ("Ferrogel hull weave"), a sentence mark aside.
bool WrittenAsName(std::string_view name) {
  if (WrittenAsItem(name)) return true;
  const std::string_view t = TrimSpace(name);
  return !t.empty() && !EndsWithSentenceMark(t) && t.back() != ':' &&
         platform::Fields(t).size() >= 2 && (SentenceCase(t) || AllLowerCase(t));
}

// The name's last word is a plural of a word of `below`, the module under it: a heading
// names the modules it stands over ("Heavy Ion Blasters" over "Light Ion Blaster II"), and
// module names are singular.
bool NamesInPlural(std::string_view name, std::string_view below) {
  const std::vector<std::string_view> words = platform::Fields(name);
  if (words.empty()) return false;
  const std::string last = platform::AsciiToLower(words.back());
  if (last.size() <= 3 || last.back() != 's') return false;
  const std::string singular = sde::SDE::NameWordKey(last);
  for (std::string_view w : platform::Fields(below)) {
    const std::string word = platform::AsciiToLower(w);
    if (word == singular && word != last) return true;
  }
  return false;
}

constexpr std::size_t RackIndex(Rack rack) { return static_cast<std::size_t>(rack); }
constexpr std::size_t kRackCount = RackIndex(Rack::kSubsystem) + 1;

// Hull attributes: its slots, and the subsystem slots of a strategic cruiser, whose other
// slots its subsystems give.
constexpr std::int64_t kHighSlots = 14;
constexpr std::int64_t kMidSlots = 13;
constexpr std::int64_t kLowSlots = 12;
constexpr std::int64_t kRigSlots = 1137;
constexpr std::int64_t kMaxSubsystems = 1367;
// What a subsystem adds to its hull's high, mid and low slots.
constexpr std::array<std::int64_t, 3> kSubsystemSlotModifiers = {1374, 1375, 1376};

}  // namespace

struct FitLineReader::Line {
  LineReading reading;
  std::int64_t copies = 1;  // a module's count
  // kUnplaced: what may make it a module between two of one rack. Its words are those item
  // names are made of, or it is an item whose tier it dropped ("Small Salvage Tackle"), the
  // item's type; 0 when none. A name in bold has neither.
  bool module_by_words = false;
  std::int64_t untiered_of = 0;
};

struct FitLineReader::Hull {
  // Slots by rack, where the data knows them: a hull the data lacks knows none, and a
  // strategic cruiser only its rigs and subsystems.
  std::array<std::optional<std::int64_t>, kRackCount> slots;
  // A strategic cruiser's own high, mid and low slots, to which its subsystems add theirs.
  bool strategic = false;
  std::array<std::int64_t, 3> base{};
  std::optional<std::int64_t> SlotsOf(Rack rack) const { return slots[RackIndex(rack)]; }
};

bool IsRackLabel(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  return platform::MatchString(RackLabelPattern(), t) && !NoteHoldsProse(t);
}

FitLineReader::FitLineReader(const sde::SDE* sde, platform::Context ctx)
    : sde_(sde), usable_(UsableSDE(sde)), ctx_(std::move(ctx)) {}

void FitLineReader::Remember(std::string_view line, const LineReading& reading) {
  remembered_[std::string(TrimSpace(line))] = reading;
}

namespace {

// The readings, each line not placed named as a note quotes it.
std::vector<LineReading> Readings(std::vector<FitLineReader::Line>& lines) {
  std::vector<LineReading> out;
  out.reserve(lines.size());
  for (FitLineReader::Line& line : lines) {
    if (line.reading.kind == LineKind::kUnplaced) line.reading.name = NoteName(line.reading.name);
    out.push_back(std::move(line.reading));
  }
  return out;
}

}  // namespace

std::vector<LineReading> FitLineReader::Read(const std::vector<std::string_view>& lines) {
  std::vector<Line> read = ReadLines(lines);
  return Readings(read);
}

std::vector<FitLineReader::Line> FitLineReader::ReadLines(
    const std::vector<std::string_view>& lines) {
  // What a reader of an ended request gives: structural lines, so no guard acts.
  const auto nothing = [&] { return std::vector<Line>(lines.size()); };
  std::vector<Draft> drafts;
  drafts.reserve(lines.size());
  // The names the lines may stand for, each once, and those not yet looked up. A long fit
  // asks for hundreds of thousands: they are kept in one arena, freed at once at the end.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_set<std::pmr::string> asked(&arena);
  std::vector<std::string_view> names;  // into `asked`, whose entries never move
  const auto ask = [&](std::string_view name) {
    if (name.empty()) return;
    if (auto [it, added] = asked.emplace(name); added) names.emplace_back(*it);
  };
  for (std::string_view line : lines) {
    if (drafts.size() % kLinesBetweenLooks == 0 && ctx_.Done()) return nothing();
    if (auto it = remembered_.find(std::string(TrimSpace(line))); it != remembered_.end()) {
      Draft& d = drafts.emplace_back();
      d.reading = it->second;
      continue;
    }
    // In place: the reserve keeps each draft where it is, so its items' views hold.
    Draft& d = drafts.emplace_back(ReadWriting(line));
    if (d.settled) continue;
    for (const std::string& c : d.candidates) {
      d.items.push_back(tools::ReadEFTItemLine(c));
      d.tiered.push_back(EndsWithTier(d.items.back().name));
    }
    if (!usable_) continue;
    for (const tools::EFTItemLine& item : d.items) {
      if (item.name.empty()) continue;
      ask(std::string(item.name));
      ask(std::string(tools::ReadEFTItemLine(item.charge).name));
    }
  }
  std::map<std::string, std::int64_t> known;
  // False once the request has ended.
  const auto resolve = [&] {
    for (std::size_t from = 0; from < names.size(); from += kNamesPerLookup) {
      if (ctx_.Done()) return false;
      const std::size_t to = std::min(names.size(), from + kNamesPerLookup);
      // An item the game removed (unpublished) is no reading of a line: such a line is read
      // as a name the data does not know, so the validator hears it whole.
      std::map<std::string, std::int64_t> found = sde_->ResolvePublishedNames(
          std::vector<std::string>(names.begin() + from, names.begin() + to), nullptr);
      known.merge(found);
    }
    names.clear();
    return true;
  };
  if (!resolve()) return nothing();
  // A line none of whose readings the data knows may still end with a known name ("Swap to
  // Gyrostabilizer II"), be one with a level ("Drones V") or one without its tier ("Small
  // Salvage Tackle"): those names are asked only for such lines, so a fit of known modules
  // costs one query.
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    if (i % kLinesBetweenLooks == 0 && ctx_.Done()) return nothing();
    const Draft& d = drafts[i];
    if (d.settled || d.sentence || !usable_) continue;
    const bool read = std::any_of(d.items.begin(), d.items.end(), [&](const auto& item) {
      return known.count(std::string(item.name)) > 0;
    });
    if (read) continue;
    for (std::size_t k = 0; k < d.items.size(); ++k) {
      const std::string_view name = d.items[k].name;
      if (name.empty()) continue;
      if (!d.tiered[k]) {
        // A module's name holds no word of prose, so a line with one drops no tier.
        if (!HoldsProseWord(name)) {
          ask(std::string(name) + " I");
          ask(std::string(name) + " II");
        }
        continue;
      }
      for (std::string& suffix : WordSuffixes(name)) ask(std::move(suffix));
      ask(WithoutLastWord(name));
    }
  }
  if (!resolve()) return nothing();
  const auto is_known = [&](std::string_view name) { return known.count(std::string(name)) > 0; };
  // A charge after a comma stays when it is one; a comma part such as "for survivability."
  // is a comment.
  const auto keeps_charge = [&](std::string_view charge) {
    return !charge.empty() &&
           (is_known(tools::ReadEFTItemLine(charge).name) || WrittenAsItem(charge));
  };

  std::shared_ptr<const std::unordered_set<std::string>> item_words;
  std::vector<Line> out;
  out.reserve(drafts.size());
  for (Draft& d : drafts) {
    if (out.size() % kLinesBetweenLooks == 0 && ctx_.Done()) return nothing();
    Line& line = out.emplace_back();
    if (d.settled) {
      line.reading = std::move(d.reading);
      if (line.reading.kind == LineKind::kModule) {
        const tools::EFTItemLine item = tools::ReadEFTItemLine(line.reading.item);
        line.copies = item.has_quantity ? std::max<std::int64_t>(item.quantity, 1) : 1;
      }
      continue;
    }
    LineReading& r = line.reading;
    r.kind = LineKind::kProse;
    const auto take = [&](const tools::EFTItemLine& item, LineKind kind) {
      r.kind = kind;
      r.name = std::string(item.name);
      r.item = ItemText(item, keeps_charge(item.charge));
      line.copies = item.has_quantity ? std::max<std::int64_t>(item.quantity, 1) : 1;
    };
    // The longest reading the data knows: a subsystem's " - " is part of its name. Of
    // readings with one name, one whose charge is known ("EMP S", not "EMP S (close)").
    const tools::EFTItemLine* best = nullptr;
    std::pair<std::size_t, bool> best_rank{0, false};
    for (const tools::EFTItemLine& item : d.items) {
      if (item.name.empty() || !is_known(item.name)) continue;
      const std::pair<std::size_t, bool> rank{
          item.name.size(),
          item.charge.empty() || is_known(tools::ReadEFTItemLine(item.charge).name)};
      if (rank > best_rank) {
        best = &item;
        best_rank = rank;
      }
    }
    if (best != nullptr) {
      take(*best, LineKind::kModule);
      r.type_id = known.at(r.name);
      continue;
    }
    // Names the data does not know. One that ends with a known name mentions that item
    // ("Swap to Gyrostabilizer II"), and a known name with a level is a skill to train
    // ("Drones V"): neither is an invented module.
    const auto mentions_known = [&](std::string_view name) {
      const std::vector<std::string> suffixes = WordSuffixes(name);
      return std::any_of(suffixes.begin(), suffixes.end(), is_known);
    };
    // Made mostly of the words item names are made of ("Reactive Hull Lattice", "Quantum
    // Warp Scrambler II"), as an invented module is, and written as a name is, in a
    // sentence's case or all in lower case.
    const auto made_of_item_words = [&](std::string_view name) {
      if (!WrittenAsItem(name) && !AllLowerCase(name) && !SentenceCase(name)) return false;
      if (OpensWithTipVerb(name)) return false;
      if (item_words == nullptr) item_words = sde_->NameWords(FittableCategoryList());
      return MostlyItemWords(name, *item_words);
    };
    const auto untiered_of = [&](std::string_view name) -> std::int64_t {
      for (std::string_view tier : {" I", " II"}) {
        if (auto it = known.find(std::string(name) + std::string(tier)); it != known.end()) {
          return it->second;
        }
      }
      return 0;
    };
    // A known name with a level is a skill to train ("Weapon Upgrades V").
    const auto skill = [&](std::size_t k) {
      return d.tiered[k] && usable_ && is_known(WithoutLastWord(d.items[k].name));
    };
    const tools::EFTItemLine* written = nullptr;
    bool written_skill = false;
    for (std::size_t k = 0; k < d.items.size() && !d.sentence; ++k) {
      const tools::EFTItemLine& item = d.items[k];
      const std::string_view name = item.name;
      if (name.empty()) continue;
      if (d.tiered[k] && !skill(k) &&
          (!usable_ || !mentions_known(name) || made_of_item_words(name))) {
        take(item, LineKind::kModule);
        break;
      }
      if (!d.tiered[k] && usable_ && made_of_item_words(name)) {
        // A count or a charge is a fit's, never a title's: "Hammerhead II Medium Drone x5".
        if (item.has_quantity || keeps_charge(item.charge)) {
          take(item, LineKind::kModule);
          break;
        }
        take(item, LineKind::kUnplaced);
        // In bold it is written as a heading is: never a module.
        if (!d.emphasised) {
          line.module_by_words = true;
          line.untiered_of = untiered_of(name);
        }
        break;
      }
      if (written == nullptr && (usable_ ? WrittenAsName(name) : WrittenAsItem(name))) {
        written = &item;
        written_skill = skill(k);
      }
    }
    if (r.kind != LineKind::kProse || written == nullptr) continue;
    const tools::EFTItemLine& item = *written;
    if (!usable_ || item.has_quantity || keeps_charge(item.charge)) {
      take(item, LineKind::kModule);
      continue;
    }
    // A skill to train, a name with a word of prose ("Why This Works"), an order ("Keep
    // Transversal High") and one that ends with a tier after all (a sentence about a known
    // item) are sure to be no module.
    if (written_skill || HoldsProseWord(item.name) || EndsWithTier(item.name) ||
        OpensWithTipVerb(item.name)) {
      take(item, LineKind::kTitle);
      continue;
    }
    // Not made of item words: a module only as an item of the rack whose tier it dropped.
    take(item, LineKind::kUnplaced);
    line.untiered_of = untiered_of(item.name);
  }
  return out;
}

Rack FitLineReader::RackOfType(std::int64_t type_id) {
  if (type_id == 0 || !usable_) return Rack::kNone;
  if (auto it = racks_.find(type_id); it != racks_.end()) return it->second;
  if (racks_.size() >= kRacksAsked) return Rack::kNone;
  const std::optional<std::string> slot = sde_->GetModuleSlot(type_id);
  const Rack rack = slot ? RackOfSlot(*slot) : Rack::kNone;
  racks_.emplace(type_id, rack);
  return rack;
}

Rack FitLineReader::RackOf(const LineReading& reading) {
  if (reading.kind == LineKind::kFreeSlot) {
    const std::vector<std::string_view> words =
        platform::Fields(TrimSpace(platform::TrimRunes(reading.item, "[]")));
    return words.size() >= 2 ? RackOfSlot(platform::AsciiToLower(words[1])) : Rack::kNone;
  }
  if (reading.kind != LineKind::kModule) return Rack::kNone;
  return RackOfType(reading.type_id);
}

const FitLineReader::Hull& FitLineReader::HullOf(std::string_view header) {
  const std::string_view t = TrimSpace(header);
  const std::size_t open = t.find('[');
  const std::size_t comma = t.find(',');
  std::string ship;
  if (open != std::string_view::npos && comma != std::string_view::npos && open < comma) {
    ship = std::string(TrimSpace(t.substr(open + 1, comma - open - 1)));
  }
  auto& kept = hulls_[ship];
  if (kept != nullptr) return *kept;
  auto hull = std::make_shared<Hull>();
  if (usable_ && !ship.empty() && !ctx_.Done()) {
    const std::map<std::string, std::int64_t> found = sde_->ResolvePublishedNames({ship}, nullptr);
    auto it = found.find(ship);
    if (it != found.end() && sde_->GetCategoryID(it->second) == kShipCategoryID) {
      const std::map<std::int64_t, double> dogma = sde_->GetDogma(it->second);
      const auto count = [&](std::int64_t attribute) -> std::int64_t {
        auto a = dogma.find(attribute);
        return a == dogma.end() ? 0 : static_cast<std::int64_t>(a->second);
      };
      const std::int64_t subsystems = count(kMaxSubsystems);
      hull->slots[RackIndex(Rack::kRig)] = count(kRigSlots);
      hull->slots[RackIndex(Rack::kSubsystem)] = subsystems;
      hull->base = {count(kHighSlots), count(kMidSlots), count(kLowSlots)};
      hull->strategic = subsystems > 0;
      if (!hull->strategic) {
        hull->slots[RackIndex(Rack::kHigh)] = hull->base[0];
        hull->slots[RackIndex(Rack::kMid)] = hull->base[1];
        hull->slots[RackIndex(Rack::kLow)] = hull->base[2];
      }
    }
  }
  kept = std::move(hull);
  return *kept;
}

const std::array<std::int64_t, 3>& FitLineReader::SubsystemSlots(std::int64_t type_id) {
  static const std::array<std::int64_t, 3> kNone{};
  if (type_id == 0 || !usable_) return kNone;
  if (auto it = subsystem_slots_.find(type_id); it != subsystem_slots_.end()) return it->second;
  if (subsystem_slots_.size() >= kRacksAsked) return kNone;
  const std::map<std::int64_t, double> dogma = sde_->GetDogma(type_id);
  std::array<std::int64_t, 3> slots{};
  for (std::size_t k = 0; k < slots.size(); ++k) {
    auto a = dogma.find(kSubsystemSlotModifiers[k]);
    if (a != dogma.end()) slots[k] = static_cast<std::int64_t>(a->second);
  }
  return subsystem_slots_.emplace(type_id, slots).first->second;
}

namespace {

// Words by which a line ending with ":" (or a rack label's note) offers something other
// than the fit's own modules: alternatives ("If you can fly T2, swap to:", "Mids (faction
// upgrade):") or notes ("Notes:").
constexpr std::array<std::string_view, 32> kIntroducingWords = {
    "if",          "or",           "instead",       "swap",     "swaps",
    "alternative", "alternatives", "alternatively", "option",   "options",
    "optional",    "upgrade",      "upgrades",      "upgraded", "replace",
    "replacement", "replacements", "cheaper",       "budget",   "prefer",
    "preferred",   "consider",     "later",         "once",     "note",
    "notes",       "tip",          "tips",          "summary",  "pros",
    "cons",        "skills"};

bool IsIntroducingWord(std::string_view word) {
  const std::string key = WrittenWord(word);
  return std::find(kIntroducingWords.begin(), kIntroducingWords.end(), key) !=
         kIntroducingWords.end();
}

// A rack label's note in brackets offers alternatives: "Mid slots (faction upgrade):".
bool LabelOffers(std::string_view t) {
  for (std::size_t open = t.find('('); open != std::string_view::npos;
       open = t.find('(', open + 1)) {
    const std::size_t close = t.find(')', open);
    if (close == std::string_view::npos) break;
    const std::vector<std::string_view> words =
        platform::Fields(t.substr(open + 1, close - open - 1));
    if (std::any_of(words.begin(), words.end(), IsIntroducingWord)) return true;
  }
  return false;
}

// A line ending with ":" that names a part of the fit ("**Utility high:**", "**Neut:**",
// "🛡️ Tank:", "**Propulsion & Tackle:**"): a few words, none of prose and none that offers
// or introduces something else. "If you can fly T2, swap to:" and "Notes:" are none.
bool IsRoleLabel(std::string_view t) {
  std::size_t words = 0;
  for (std::string_view w : platform::Fields(t)) {
    const std::string key = WrittenWord(w);
    if (std::none_of(key.begin(), key.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
      continue;  // "&", "-", a pictograph
    }
    if (IsIntroducingWord(w) ||
        std::find(kProseWords.begin(), kProseWords.end(), key) != kProseWords.end()) {
      return false;
    }
    ++words;
  }
  return words >= 1 && words <= 4;
}

// What has stood since the fit's last module line.
struct Boundary {
  bool blank = false;       // a blank line
  bool label = false;       // a rack label or a role label: what follows is the fit's
  bool prose = false;       // a sentence or title
  bool introduces = false;  // ... that ends with ":" and offers or introduces something else
  bool Any() const { return blank || label || prose; }
};

// Whether a module line after a boundary belongs to the fit. After a label every module
// does, unless something since offers alternatives or introduces notes: then only a rack
// the fit has not had. Otherwise a module of a rack the fit has not had yet belongs, and so
// do items that take no rack (drones, charges) and names the data does not know; after a
// blank line, so does one of the rack it is filling, and after a sentence only when the
// sentence stands right between its lines.
bool JoinsFit(Rack rack, const Boundary& b, const std::set<Rack>& seen, Rack current) {
  const bool had = seen.count(rack) > 0;
  if (b.introduces) return !had && rack != Rack::kNone;
  if (!b.Any() || b.label) return true;
  if (rack == Rack::kNone || !had) return true;
  if (b.prose) return rack == current && !b.blank;
  return rack == current;
}

}  // namespace

std::size_t FitLineReader::Extent(const std::vector<std::string_view>& below,
                                  const std::vector<Line>& lines) {
  const auto kind = [&](std::size_t i) { return lines[i].reading.kind; };
  const auto blank = [&](std::size_t i) {
    return kind(i) == LineKind::kStructural && TrimSpace(below[i]).empty();
  };
  // A label that opens what follows to the fit, whichever rack.
  const auto opens = [&](std::size_t i) {
    const std::string_view t = TrimSpace(below[i]);
    if (kind(i) == LineKind::kLabel) return !LabelOffers(t);
    return kind(i) == LineKind::kProse && lines[i].reading.ends_with_colon && IsRoleLabel(t);
  };
  std::size_t last = 0;
  std::set<Rack> seen;
  Rack current = Rack::kNone;
  Boundary boundary;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineReading& r = lines[i].reading;
    const std::string_view t = TrimSpace(below[i]);
    if (r.kind == LineKind::kStructural && HasPrefix(t, "```") && last > 0) break;
    switch (r.kind) {
      case LineKind::kStructural:
        if (t.empty()) boundary.blank = true;
        continue;
      case LineKind::kUnplaced:
        // A title, perhaps: what follows goes on as after a title.
        boundary.prose = true;
        continue;
      case LineKind::kLabel:
      case LineKind::kProse:
      case LineKind::kTitle:
        if (opens(i)) {
          boundary.label = true;
        } else if (r.kind == LineKind::kLabel || r.ends_with_colon) {
          boundary.introduces = true;
        } else {
          boundary.prose = true;
        }
        continue;
      case LineKind::kModule:
      case LineKind::kFreeSlot:
        break;
    }
    const Rack rack = RackOf(r);
    // After an introducing line, a name of no known rack joins as the rack of the known
    // module it heads ("Rigs (upgrade):", an invented rig, then the rigs).
    Rack joins = rack;
    if (rack == Rack::kNone && boundary.introduces && r.type_id == 0) {
      for (std::size_t k = i + 1; k < lines.size(); ++k) {
        if (kind(k) == LineKind::kUnplaced) continue;
        if (kind(k) != LineKind::kModule) break;
        if (lines[k].reading.type_id != 0) {
          joins = RackOf(lines[k].reading);
          break;
        }
      }
    }
    if (last > 0 && !JoinsFit(joins, boundary, seen, current)) break;
    last = i + 1;
    boundary = {};
    if (rack != Rack::kNone) {
      seen.insert(rack);
      current = rack;
    }
  }
  if (last == 0) return 0;
  // The lines not placed right below the fit's last module line stand in it, and so does
  // each group of them alone after it, under its blank line or label, unless the group
  // heads something other than a blank line or a fence: prose, or a module the fit did
  // not take.
  std::size_t end = last;
  for (;;) {
    std::size_t from = end;
    while (from < lines.size() && (blank(from) || opens(from))) ++from;
    std::size_t to = from;
    while (to < lines.size() && kind(to) == LineKind::kUnplaced) ++to;
    if (to == from) break;
    const bool closed = to == lines.size() || kind(to) == LineKind::kStructural;
    if (from != end && !closed) break;
    end = to;
  }
  return end;
}

void FitLineReader::Place(std::vector<Line>& lines, std::size_t end, const Hull& hull) {
  const auto is_module = [&](std::size_t i) {
    const LineKind k = lines[i].reading.kind;
    return k == LineKind::kModule || k == LineKind::kFreeSlot;
  };
  // What the fit's modules fill of each rack, and what a strategic cruiser's subsystems
  // give it.
  std::array<std::int64_t, kRackCount> filled{};
  std::array<std::int64_t, 3> given = hull.base;
  for (std::size_t i = 0; i < end; ++i) {
    if (!is_module(i)) continue;
    const Rack rack = RackOf(lines[i].reading);
    filled[RackIndex(rack)] = tools::SaturatingAdd(filled[RackIndex(rack)], lines[i].copies);
    if (hull.strategic && rack == Rack::kSubsystem) {
      const std::array<std::int64_t, 3>& adds = SubsystemSlots(lines[i].reading.type_id);
      for (std::size_t k = 0; k < given.size(); ++k) {
        given[k] = tools::SaturatingAdd(given[k], adds[k] * lines[i].copies);
      }
    }
  }
  const auto slots = [&](Rack rack) -> std::optional<std::int64_t> {
    if (hull.strategic && (rack == Rack::kHigh || rack == Rack::kMid || rack == Rack::kLow)) {
      return given[rack == Rack::kHigh ? 0 : rack == Rack::kMid ? 1 : 2];
    }
    return hull.SlotsOf(rack);
  };
  // Between two modules of one rack, names made of the words its item names are made of,
  // or items of the rack whose tier they dropped, are its modules while the rack has room
  // for them; a heading that names the modules below it in plural is none.
  for (std::size_t a = 1; a < end;) {
    if (lines[a].reading.kind != LineKind::kUnplaced || !is_module(a - 1)) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < end && lines[b].reading.kind == LineKind::kUnplaced) ++b;
    if (b == end || !is_module(b)) {
      a = b;
      continue;
    }
    const Rack rack = RackOf(lines[a - 1].reading);
    const auto takes = [&](const Line& line) {
      if (line.untiered_of != 0) return RackOfType(line.untiered_of) == rack;
      return line.module_by_words && !NamesInPlural(line.reading.name, lines[b].reading.name);
    };
    const std::optional<std::int64_t> room = slots(rack);
    const auto n = static_cast<std::int64_t>(b - a);
    if (rack != Rack::kNone && RackOf(lines[b].reading) == rack &&
        (!room || filled[RackIndex(rack)] + n <= *room) &&
        std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(a),
                    lines.begin() + static_cast<std::ptrdiff_t>(b), takes)) {
      for (std::size_t i = a; i < b; ++i) {
        lines[i].reading.kind = LineKind::kModule;
      }
      filled[RackIndex(rack)] += n;
    }
    a = b;
  }
  // Past the fit, what was not placed is a title.
  for (std::size_t i = end; i < lines.size(); ++i) {
    if (lines[i].reading.kind == LineKind::kUnplaced) lines[i].reading.kind = LineKind::kTitle;
  }
}

FitLines FitLineReader::ReadFit(std::string_view header,
                                const std::vector<std::string_view>& below) {
  std::vector<Line> lines = ReadLines(below);
  FitLines out;
  out.last = Extent(below, lines);
  if (usable_ && !ctx_.Done()) Place(lines, out.last, HullOf(header));
  out.lines = Readings(lines);
  return out;
}

std::string FitLineReader::ValidatorText(std::string_view block) {
  const std::vector<std::string_view> lines = platform::SplitLines(block);
  std::size_t header = 0;
  while (header < lines.size()) {
    const std::string_view t = TrimSpace(lines[header]);
    if (HasPrefix(t, "[") && t.find(',') != std::string_view::npos) break;
    ++header;
  }
  if (header == lines.size()) return std::string(block);
  const std::vector<std::string_view> below(lines.begin() + header + 1, lines.end());
  return ItemsText(lines[header], below, ReadFit(lines[header], below).lines);
}

std::string ItemsText(std::string_view header, std::span<const std::string_view> below,
                      std::span<const LineReading> readings) {
  std::string out(TrimSpace(header));
  bool any = false;
  bool gap = false;
  for (std::size_t i = 0; i < below.size(); ++i) {
    const LineReading& r = readings[i];
    switch (r.kind) {
      case LineKind::kModule:
      case LineKind::kFreeSlot:
        if (any && gap) out += '\n';
        out += '\n';
        out += r.item;
        any = true;
        gap = false;
        break;
      case LineKind::kLabel:
        gap = true;
        break;
      case LineKind::kStructural:
        if (TrimSpace(below[i]).empty()) gap = true;
        break;
      case LineKind::kTitle:
      case LineKind::kProse:
      case LineKind::kUnplaced:
        break;
    }
  }
  return out;
}

LineReading ReadBlockLine(std::string_view line, const sde::SDE* sde) {
  FitLineReader reader(sde);
  return reader.Read({line})[0];
}

}  // namespace veskar::guards
