#include "core/brain/guards/fit_lines.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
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

[[maybe_unused]] const bool kPatternsCompiled =
    RackLabelPattern().ok() && LabelBesidePattern().ok() && CountFirstPattern().ok() &&
    ParenTailPattern().ok() && MarkTailPattern().ok() && DashTailPattern().ok();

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

// A word of prose or of a fit's title stands in the name.
bool HoldsTitleOrProseWord(std::string_view name) {
  const std::vector<std::string_view> words = platform::Fields(name);
  return std::any_of(words.begin(), words.end(), IsTitleOrProseWordOf);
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

// The rack a label names ("Mid slots (tackle):" the mids); kNone for drones, cargo and
// charges.
Rack RackOfLabelWord(std::string_view word) {
  const std::string w = platform::AsciiToLower(word);
  if (HasPrefix(w, "hi")) return Rack::kHigh;
  if (HasPrefix(w, "mid") || HasPrefix(w, "med")) return Rack::kMid;
  if (HasPrefix(w, "low")) return Rack::kLow;
  if (HasPrefix(w, "rig")) return Rack::kRig;
  if (HasPrefix(w, "sub")) return Rack::kSubsystem;
  return Rack::kNone;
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

// Sizes that names of every rack carry: they say nothing of a line's rack.
constexpr std::array<std::string_view, 5> kSizeWords = {"small", "medium", "large", "capital",
                                                        "micro"};

std::uint8_t SlotBitOf(Rack rack) {
  switch (rack) {
    case Rack::kHigh:
      return sde::SlotBit("high");
    case Rack::kMid:
      return sde::SlotBit("mid");
    case Rack::kLow:
      return sde::SlotBit("low");
    case Rack::kRig:
      return sde::SlotBit("rig");
    case Rack::kSubsystem:
      return sde::SlotBit("subsystem");
    case Rack::kNone:
      break;
  }
  return 0;
}

// Whether `name` opens with the size word `module` opens with: "Medium Launcher Tuning
// Array" below "Medium Core Defense Field Extender I" goes on with its rack.
bool SharesSize(std::string_view name, std::string_view module) {
  const std::vector<std::string_view> a = platform::Fields(name);
  const std::vector<std::string_view> b = platform::Fields(module);
  if (a.size() < 2 || b.empty()) return false;
  const std::string key = sde::SDE::NameWordKey(a[0]);
  return key == sde::SDE::NameWordKey(b[0]) &&
         std::find(kSizeWords.begin(), kSizeWords.end(), key) != kSizeWords.end();
}

// Of the name's words that stand in names of modules (sizes aside), how many stand in
// names of a rack's modules, and how many in any.
struct RackWords {
  int of_rack = 0;
  int of_any = 0;
};
RackWords WordsOfRack(std::string_view name, std::uint8_t rack_bit,
                      const std::unordered_map<std::string, std::uint8_t>& words) {
  RackWords out;
  for (std::string_view word : platform::Fields(name)) {
    const std::string key = sde::SDE::NameWordKey(word);
    if (std::find(kSizeWords.begin(), kSizeWords.end(), key) != kSizeWords.end()) continue;
    auto it = words.find(key);
    if (it == words.end() || it->second == 0) continue;
    ++out.of_any;
    if ((it->second & rack_bit) != 0) ++out.of_rack;
  }
  return out;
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

}  // namespace

// How sure a line's own reading is, and so what its fit may still change of it.
enum class Doubt {
  kNone,        // it stands: a known item, a name written as an invented one, prose, a label
  kPlace,       // an unknown name written as an item: where it stands decides
  kTitleWords,  // a title by its own words: a module only between two modules
  kSkill,       // a known name with a level: a skill wherever it stands
};

struct FitLineReader::Line {
  LineReading reading;
  Doubt doubt = Doubt::kNone;
  std::int64_t copies = 1;  // a module's count
  bool counted = false;     // the line writes its count
  // kPlace: what its own words say (made of item words), and the type of the item whose
  // tier it dropped ("Small Salvage Tackle"), 0 when none.
  bool module_by_words = false;
  std::int64_t untiered_of = 0;
};

struct FitLineReader::Hull {
  // Slots by rack, where the data knows them: a hull the data lacks knows none, and a
  // strategic cruiser only its rigs and subsystems.
  std::array<std::optional<std::int64_t>, kRackCount> slots;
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

std::vector<LineReading> FitLineReader::Read(const std::vector<std::string_view>& lines) {
  std::vector<LineReading> out;
  out.reserve(lines.size());
  for (Line& line : ReadLines(lines)) out.push_back(std::move(line.reading));
  return out;
}

std::vector<FitLineReader::Line> FitLineReader::ReadLines(
    const std::vector<std::string_view>& lines) {
  // What a reader of an ended request gives: structural lines, so no guard acts.
  const auto nothing = [&] { return std::vector<Line>(lines.size()); };
  std::vector<Draft> drafts;
  drafts.reserve(lines.size());
  // The names the lines may stand for, each once.
  std::vector<std::string> names;
  std::unordered_set<std::string> asked;
  const auto ask = [&](std::string name) {
    if (!name.empty() && asked.insert(name).second) names.push_back(std::move(name));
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
        line.counted = item.has_quantity;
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
      line.counted = item.has_quantity;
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
        // A count is a fit's, never a title's: "Hammerhead II Medium Drone x5".
        if (item.has_quantity) {
          take(item, LineKind::kModule);
          break;
        }
        take(item, d.emphasised ? LineKind::kTitle : LineKind::kModule);
        line.doubt = d.emphasised ? Doubt::kTitleWords : Doubt::kPlace;
        line.module_by_words = true;
        line.untiered_of = untiered_of(name);
        break;
      }
      if (written == nullptr && WrittenAsItem(name)) {
        written = &item;
        written_skill = skill(k);
      }
    }
    if (r.kind != LineKind::kProse || written == nullptr) continue;
    const tools::EFTItemLine& item = *written;
    if (!usable_ || item.has_quantity) {
      take(item, LineKind::kModule);
      continue;
    }
    take(item, LineKind::kTitle);
    line.untiered_of = untiered_of(item.name);
    if (written_skill) {
      line.doubt = Doubt::kSkill;
    } else if (line.untiered_of != 0) {
      line.doubt = Doubt::kPlace;
    } else if (platform::Fields(item.name).size() < 2 || HoldsTitleOrProseWord(item.name) ||
               d.emphasised || EndsWithTier(item.name)) {
      line.doubt = Doubt::kTitleWords;
    } else {
      line.doubt = Doubt::kPlace;
    }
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
      if (subsystems == 0) {
        hull->slots[RackIndex(Rack::kHigh)] = count(kHighSlots);
        hull->slots[RackIndex(Rack::kMid)] = count(kMidSlots);
        hull->slots[RackIndex(Rack::kLow)] = count(kLowSlots);
      }
    }
  }
  kept = std::move(hull);
  return *kept;
}

namespace {

// What has stood since the fit's last module line.
struct Boundary {
  bool blank = false;  // a blank line
  bool label = false;  // a rack label
  bool prose = false;  // a sentence or title
  bool colon = false;  // ... that ends with ":"
  bool offer = false;  // a label that opens again a rack the hull already fills
  bool Any() const { return blank || label || prose; }
};

// Whether a module line after a boundary belongs to the fit. A label opens a rack, so what
// follows it does, unless it opens again a rack the hull already fills. What a line ending
// with ":" introduces ("If you can fly T2, swap to:") is a list of alternatives unless it
// opens a rack the fit has not had; so is what such a label introduces. Otherwise a module
// of a rack the fit has not had yet belongs, and so do items that take no rack (drones,
// charges) and names the data does not know; after a blank line, so does one of the rack
// it is filling, and after a sentence only when the sentence stands right between its
// lines.
bool JoinsFit(Rack rack, const Boundary& b, const std::set<Rack>& seen, Rack current) {
  const bool had = seen.count(rack) > 0;
  if (b.offer || b.colon) return !had && rack != Rack::kNone;
  if (!b.Any() || b.label) return true;
  if (rack == Rack::kNone || !had) return true;
  if (b.prose) return rack == current && !b.blank;
  return rack == current;
}

}  // namespace

std::size_t FitLineReader::Extent(const std::vector<std::string_view>& below,
                                  const std::vector<Line>& lines, const Hull& hull,
                                  bool doubtful_as_modules) {
  std::size_t last = 0;
  std::set<Rack> seen;
  std::array<std::int64_t, kRackCount> filled{};
  Rack current = Rack::kNone;
  Boundary boundary;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const LineReading& r = line.reading;
    const std::string_view t = TrimSpace(below[i]);
    LineKind kind = r.kind;
    if (doubtful_as_modules && line.doubt == Doubt::kPlace) kind = LineKind::kModule;
    if (kind == LineKind::kStructural) {
      if (t.empty()) boundary.blank = true;
      if (HasPrefix(t, "```") && last > 0) break;  // the fence the fit stood in ends
      continue;
    }
    if (kind == LineKind::kLabel) {
      boundary.label = true;
      std::string word;
      if (RE2::PartialMatch(t, RackLabelPattern(), &word)) {
        const Rack rack = RackOfLabelWord(word);
        const std::optional<std::int64_t> slots = hull.SlotsOf(rack);
        boundary.offer = rack != Rack::kNone && seen.count(rack) > 0 && slots &&
                         filled[RackIndex(rack)] >= *slots;
      }
      continue;
    }
    if (kind == LineKind::kProse || kind == LineKind::kTitle) {
      boundary.prose = true;
      boundary.colon = boundary.colon || r.ends_with_colon;
      continue;
    }
    const Rack rack = kind == r.kind ? RackOf(r) : Rack::kNone;
    // After an introducing line, a name of no known rack joins as the rack of the known
    // module it heads ("🎯 Tackle & Prop:", an unknown name, then the rack's modules).
    Rack joins = rack;
    if (rack == Rack::kNone && (boundary.colon || boundary.offer) && r.type_id == 0) {
      for (std::size_t k = i + 1; k < lines.size(); ++k) {
        const Line& on = lines[k];
        const bool open = doubtful_as_modules && on.doubt == Doubt::kPlace;
        if (on.reading.kind != LineKind::kModule && !open) break;
        if (!open && on.reading.type_id != 0) {
          joins = RackOf(on.reading);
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
      filled[RackIndex(rack)] = tools::SaturatingAdd(filled[RackIndex(rack)], line.copies);
    }
  }
  return last;
}

void FitLineReader::Settle(std::vector<Line>& lines, std::size_t end, const Hull& hull) {
  const auto words = sde_->SlotNameWords();
  const auto is_settled_module = [&](std::size_t i) {
    const LineKind k = lines[i].reading.kind;
    return lines[i].doubt == Doubt::kNone && (k == LineKind::kModule || k == LineKind::kFreeSlot);
  };
  const auto is_open = [&](std::size_t i) {
    return lines[i].doubt != Doubt::kNone && (lines[i].reading.kind == LineKind::kModule ||
                                              lines[i].reading.kind == LineKind::kTitle);
  };
  // What the fit's sure lines fill of each rack.
  std::array<std::int64_t, kRackCount> filled{};
  for (std::size_t i = 0; i < end; ++i) {
    if (!is_settled_module(i)) continue;
    const std::size_t rack = RackIndex(RackOf(lines[i].reading));
    filled[rack] = tools::SaturatingAdd(filled[rack], lines[i].copies);
  }
  // For each line, the first sure module from it on (`end` when none) and one past the
  // last before it (0 when none), so that no group looks far for its neighbours.
  std::vector<std::size_t> first_sure_from(end + 1, end);
  std::vector<std::size_t> last_sure_before(end + 1, 0);
  for (std::size_t i = end; i-- > 0;) {
    first_sure_from[i] = is_settled_module(i) ? i : first_sure_from[i + 1];
  }
  for (std::size_t i = 0; i < end; ++i) {
    last_sure_before[i + 1] = is_settled_module(i) ? i + 1 : last_sure_before[i];
  }
  const auto room = [&](Rack rack, std::int64_t more) {
    const std::optional<std::int64_t> slots = hull.SlotsOf(rack);
    return !slots || filled[RackIndex(rack)] + more <= *slots;
  };
  const auto set = [&](std::size_t i, bool module) {
    lines[i].reading.kind = module ? LineKind::kModule : LineKind::kTitle;
    lines[i].doubt = Doubt::kNone;
  };
  // Whether an open line may stand in `rack`: it is an item of the rack with its tier
  // dropped, or its words name items of the rack, most of them (`most`, at a rack's edge,
  // where tips such as "Shield Hardener Heat" follow a fit's rigs) or any (in a rack the
  // fit lacks).
  const auto fits_rack = [&](const Line& line, Rack rack, bool most) {
    if (line.untiered_of != 0) return RackOfType(line.untiered_of) == rack;
    const RackWords w = WordsOfRack(line.reading.name, SlotBitOf(rack), *words);
    return most ? 2 * w.of_rack > w.of_any : w.of_rack > 0;
  };
  // A line right above prose (a list, a sentence) heads it.
  const auto heads_prose = [&](std::size_t i) {
    return i + 1 < lines.size() && lines[i + 1].reading.kind == LineKind::kProse;
  };
  // Whether the lines [a, b) stand between sure modules of two racks that, in a fit's
  // order of racks, have between them one the hull has and the fit lacks.
  const auto fills_gap = [&](std::size_t a, std::size_t b) {
    const auto order = [](Rack rack) {
      switch (rack) {
        case Rack::kLow:
          return 0;
        case Rack::kMid:
          return 1;
        case Rack::kHigh:
          return 2;
        case Rack::kRig:
          return 3;
        case Rack::kSubsystem:
          return 4;
        case Rack::kNone:
          break;
      }
      return -1;
    };
    if (last_sure_before[a] == 0 || first_sure_from[b] == end) return false;
    const int up = order(RackOf(lines[last_sure_before[a] - 1].reading));
    const int down = order(RackOf(lines[first_sure_from[b]].reading));
    if (up < 0 || down < 0) return false;
    for (Rack rack : {Rack::kLow, Rack::kMid, Rack::kHigh, Rack::kRig, Rack::kSubsystem}) {
      const int o = order(rack);
      const std::optional<std::int64_t> slots = hull.SlotsOf(rack);
      if (o > std::min(up, down) && o < std::max(up, down) && slots && *slots > 0 &&
          filled[RackIndex(rack)] == 0) {
        return true;
      }
    }
    return false;
  };
  // The lines of `run`, nearest first, at the edge of a group whose sure module there,
  // `next`, takes a rack; `more_follow`: the fit goes on past them (always so above).
  const auto edge = [&](const std::vector<std::size_t>& run, std::size_t next, bool above,
                        bool labelled, bool counted_group, bool more_follow) {
    const Rack rack = RackOf(lines[next].reading);
    const bool known_item = lines[next].reading.type_id != 0;
    bool stop = false;
    std::int64_t taken = 0;
    for (std::size_t i : run) {
      Line& line = lines[i];
      if (!stop) {
        if (line.doubt != Doubt::kPlace) {
          stop = true;
        } else if (counted_group && !line.counted) {
          stop = true;
        } else if (above && labelled) {
          set(i, true);
          continue;
        } else if (rack == Rack::kNone) {
          // Beside a drone or a charge, an uncounted line is none; beside an invented name
          // its own words decide.
          stop = known_item || !line.module_by_words;
          if (!stop) {
            set(i, true);
            continue;
          }
        } else if ((above && (!room(rack, taken + 1) ||
                              NamesInPlural(line.reading.name, lines[next].reading.name))) ||
                   (!above && heads_prose(i)) ||
                   !((room(rack, taken + 1) && rack != Rack::kRig &&
                      (line.module_by_words || more_follow)) ||
                     (room(rack, taken + 1) &&
                      SharesSize(line.reading.name, lines[next].reading.name)) ||
                     fits_rack(line, rack, true))) {
          // A heading stands above a rack the hull fills, and above the prose it heads.
          // Above a rack with room, or below one the fit goes on past, a name is its
          // module; at the fit's end, one made of item words. Rigs are often left with
          // room, so there, and below a full rack, only a name of the rack's size or made
          // mostly of its own words goes on with it: tips follow a fit.
          stop = true;
        } else {
          set(i, true);
          ++taken;
          continue;
        }
      }
      set(i, false);
    }
  };
  for (std::size_t a = 0; a < end;) {
    if (!is_settled_module(a) && !is_open(a)) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < end && (is_settled_module(b) || is_open(b))) ++b;
    const bool labelled = a > 0 && lines[a - 1].reading.kind == LineKind::kLabel;
    // A line of prose that introduces the group ("🛡️ Tank:") labels it as a rack does.
    const bool introduced = labelled || (a > 0 && lines[a - 1].reading.kind == LineKind::kProse &&
                                         lines[a - 1].reading.ends_with_colon);
    const bool more_follow = first_sure_from[b] < end;
    std::vector<std::size_t> sure;
    bool counted_group = true;
    for (std::size_t i = a; i < b; ++i) {
      if (!is_settled_module(i)) continue;
      sure.push_back(i);
      if (lines[i].reading.kind != LineKind::kModule || !lines[i].counted) counted_group = false;
    }
    if (sure.empty()) {
      // A group of its own: a rack the hull has and the fit lacks, or a title.
      for (std::size_t i = a; i < b; ++i) {
        Line& line = lines[i];
        bool module = false;
        if (line.doubt == Doubt::kPlace) {
          if (labelled) {
            module = true;
          } else if (!heads_prose(b - 1)) {
            bool any_slots = false;
            for (Rack rack : {Rack::kLow, Rack::kMid, Rack::kHigh, Rack::kRig, Rack::kSubsystem}) {
              const std::optional<std::int64_t> slots = hull.SlotsOf(rack);
              if (!slots) continue;
              any_slots = true;
              if (*slots > 0 && filled[RackIndex(rack)] == 0 && fits_rack(line, rack, false)) {
                module = true;
              }
            }
            if (!any_slots) module = line.module_by_words;
            // Between the racks around a rack the hull has and the fit lacks, it is that
            // rack's, whatever its words.
            if (any_slots && !module) module = fills_gap(a, b);
          }
        }
        set(i, module);
      }
      a = b;
      continue;
    }
    // Above the group's first sure module, nearest first.
    std::vector<std::size_t> run;
    for (std::size_t i = sure.front(); i-- > a;) run.push_back(i);
    edge(run, sure.front(), true, introduced, counted_group, true);
    // Between two sure modules: one of a rack is its module; between two racks it stands
    // above the lower one.
    for (std::size_t k = 0; k + 1 < sure.size(); ++k) {
      if (sure[k + 1] == sure[k] + 1) continue;
      const Rack up = RackOf(lines[sure[k]].reading);
      const Rack down = RackOf(lines[sure[k + 1]].reading);
      if (up == down || up == Rack::kNone || down == Rack::kNone) {
        for (std::size_t i = sure[k] + 1; i < sure[k + 1]; ++i) {
          set(i, lines[i].doubt != Doubt::kSkill &&
                     platform::Fields(lines[i].reading.name).size() >= 2);
        }
        continue;
      }
      run.clear();
      for (std::size_t i = sure[k + 1]; i-- > sure[k] + 1;) run.push_back(i);
      edge(run, sure[k + 1], true, false, false, true);
    }
    // Below the group's last sure module, nearest first.
    run.clear();
    for (std::size_t i = sure.back() + 1; i < b; ++i) run.push_back(i);
    edge(run, sure.back(), false, false, counted_group, more_follow);
    a = b;
  }
  // Past the fit, nothing open is a module.
  for (std::size_t i = end; i < lines.size(); ++i) {
    if (is_open(i)) set(i, false);
  }
}

FitLines FitLineReader::ReadFit(std::string_view header,
                                const std::vector<std::string_view>& below) {
  std::vector<Line> lines = ReadLines(below);
  FitLines out;
  const Hull& hull = HullOf(header);
  if (!usable_ || ctx_.Done()) {
    out.last = Extent(below, lines, hull, false);
    for (Line& line : lines) out.lines.push_back(std::move(line.reading));
    return out;
  }
  // The open lines read as modules first, so the fit runs as far as they may take it;
  // settled there, it may end sooner, and is settled again on what it then holds, so that
  // the fit's own lines read alone read the same.
  std::size_t end = Extent(below, lines, hull, true);
  std::vector<Line> settled;
  for (int round = 0; round < 3; ++round) {
    settled = lines;
    Settle(settled, end, hull);
    out.last = Extent(below, settled, hull, false);
    if (out.last == end) break;
    end = out.last;
  }
  out.lines.reserve(settled.size());
  for (Line& line : settled) out.lines.push_back(std::move(line.reading));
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
