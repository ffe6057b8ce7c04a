#include "core/brain/guards/fit_lines.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/tables.h"
#include "core/sde/sde.h"
#include "core/tools/eft.h"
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

const RE2& RackLabelPattern() {
  static const RE2 re(
      "(?i)^[ \t]*(?:#{1,6}[ \t]*|\\*{1,2}[ \t]*|_{1,2}[ \t]*|-{2,}[ \t]*|={2,}[ \t]*|\\[[ "
      "\t]*)?" VESKAR_RACK VESKAR_RACK_COUNT
      "[ \t]*:?(?:[ \t]*(?:\\*{1,2}|_{1,2}|-{2,}|={2,}|\\]))?" VESKAR_RACK_COUNT "[ \t]*:?[ \t]*$");
  return re;
}
// "Low: Damage Control I": the label, then the line's item.
const RE2& LabelBesidePattern() {
  static const RE2 re("(?i)^(?:\\*{1,2}|_{1,2})?[ \t]*" VESKAR_RACK VESKAR_RACK_COUNT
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

// A line is still an item when the static data holds a name this close to it; prose such
// as "Overheat guns" stays below it. The typo repair's cut-off for words of the answer.
constexpr double kCloseItemCutoff = 0.75;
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
    "a",   "an",  "the", "to",   "at",   "in",   "on",  "of",   "for",  "with",
    "and", "or",  "but", "your", "you",  "it",   "is",  "are",  "by",   "from",
    "if",  "as",  "vs",  "this", "that", "when", "not", "into", "than", "then"};

// Words that fit titles name a role or a plan with ("Active Armor Tank", "Heavy Missile
// Kiter", "Fast Tackle") and item names do not (but for the salvager's tackle), as
// NameWordKey folds them.
constexpr std::array<std::string_view, 41> kTitleWords = {
    "tank",  "tanked",   "tanking", "kite",   "kiter",   "kiting",  "sniper",  "sniping",
    "brawl", "brawler",  "brawling", "setup", "build",   "boat",    "gang",    "solo",
    "pvp",   "pve",      "doctrine", "ratting", "budget", "cheap",  "option",  "alpha",
    "omega", "note",     "tip",     "fit",    "fitting", "role",    "dps",     "ehp",
    "version", "variant", "plan",   "style",  "roam",    "roaming", "hunter",  "bait",
    "tackle"};

bool IsTitleOrProseWord(std::string_view key) {
  return std::find(kProseWords.begin(), kProseWords.end(), key) != kProseWords.end() ||
         std::find(kTitleWords.begin(), kTitleWords.end(), key) != kTitleWords.end();
}

// A word of prose or of a fit's title stands in the name.
bool HoldsTitleOrProseWord(std::string_view name) {
  const std::vector<std::string_view> words = platform::Fields(name);
  return std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return IsTitleOrProseWord(sde::SDE::NameWordKey(w));
  });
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
    if (IsTitleOrProseWord(key)) return false;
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

// What the writing alone says of a line; `body` is set for a line only the names can
// settle.
struct Draft {
  LineReading reading;
  bool settled = true;
  std::vector<std::string> candidates;
  bool sentence = false;  // ends with a sentence mark, a comment in parentheses aside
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
  if (platform::MatchString(RackLabelPattern(), t)) {
    r.kind = LineKind::kLabel;
    return d;
  }
  if (HasPrefix(t, "[")) return d;
  std::string_view body = t;
  if (auto m = platform::FindFirst(LabelBesidePattern(), t)) body = TrimSpace(m->Group(t, 1));
  body = Unwrapped(body);
  r.kind = LineKind::kProse;
  if (body.empty() || MarkedAsProse(body) || IsKeyValue(body)) return d;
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

}  // namespace

bool IsRackLabel(std::string_view line) {
  return platform::MatchString(RackLabelPattern(), TrimSpace(line));
}

FitLineReader::FitLineReader(const sde::SDE* sde, platform::Context ctx)
    : sde_(sde), usable_(UsableSDE(sde)), ctx_(std::move(ctx)) {}

void FitLineReader::Remember(std::string_view line, const LineReading& reading) {
  remembered_[std::string(TrimSpace(line))] = reading;
}

std::vector<LineReading> FitLineReader::Read(const std::vector<std::string_view>& lines) {
  // What a reader of an ended request gives: structural lines, so no guard acts.
  const auto nothing = [&] { return std::vector<LineReading>(lines.size()); };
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
      drafts.push_back({it->second, true, {}, false});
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
  // Gyrostabilizer II") or be one with a level ("Drones V"): those names are asked only
  // for such lines, so a fit of known modules costs one query.
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    if (i % kLinesBetweenLooks == 0 && ctx_.Done()) return nothing();
    const Draft& d = drafts[i];
    if (d.settled || !usable_) continue;
    const bool read = std::any_of(d.items.begin(), d.items.end(), [&](const auto& item) {
      return known.count(std::string(item.name)) > 0;
    });
    if (read) continue;
    for (std::size_t k = 0; k < d.items.size(); ++k) {
      if (!d.tiered[k]) continue;
      const std::string_view name = d.items[k].name;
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
  std::vector<LineReading> out;
  out.reserve(drafts.size());
  for (Draft& d : drafts) {
    if (out.size() % kLinesBetweenLooks == 0 && ctx_.Done()) return nothing();
    if (d.settled) {
      out.push_back(std::move(d.reading));
      continue;
    }
    LineReading r;
    r.kind = LineKind::kProse;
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
      const tools::EFTItemLine& item = *best;
      r.kind = LineKind::kModule;
      r.name = std::string(item.name);
      r.type_id = known.at(r.name);
      r.item = ItemText(item, keeps_charge(item.charge));
      out.push_back(std::move(r));
      continue;
    }
    // Names the data does not know. One that ends with a known name mentions that item
    // ("Swap to Gyrostabilizer II"), and a known name with a level is a skill to train
    // ("Drones V"): neither is an invented module.
    const auto mentions_known = [&](std::string_view name) {
      const std::vector<std::string> suffixes = WordSuffixes(name);
      return is_known(WithoutLastWord(name)) ||
             std::any_of(suffixes.begin(), suffixes.end(), is_known);
    };
    // An invented module is made mostly of the words item names are made of ("Reactive
    // Hull Lattice", "Quantum Warp Scrambler II"); a title or a tip mostly of others ("Armor
    // Brawler", "Swap to Gyrostabilizer II"). A known name with a level stays a skill.
    const auto made_of_item_words = [&](std::string_view name) {
      if ((!WrittenAsItem(name) && !AllLowerCase(name)) || is_known(WithoutLastWord(name))) {
        return false;
      }
      if (item_words == nullptr) item_words = sde_->NameWords(FittableCategoryList());
      return MostlyItemWords(name, *item_words);
    };
    const tools::EFTItemLine* written = nullptr;
    for (std::size_t k = 0; k < d.items.size(); ++k) {
      const tools::EFTItemLine& item = d.items[k];
      const std::string_view name = item.name;
      const bool invented =
          d.tiered[k] ? !(usable_ && mentions_known(name)) || made_of_item_words(name)
                      : usable_ && made_of_item_words(name);
      if (!d.sentence && invented) {
        r.kind = LineKind::kModule;
        r.name = std::string(item.name);
        r.item = ItemText(item, keeps_charge(item.charge));
        break;
      }
      if (written == nullptr && WrittenAsItem(name)) written = &item;
    }
    if (r.kind == LineKind::kProse && written != nullptr && !d.sentence) {
      const tools::EFTItemLine& item = *written;
      // A count is a fit's, never a title's: "Hammerhead II Medium Drone x5".
      r.kind = usable_ && !item.has_quantity ? LineKind::kTitle : LineKind::kModule;
      r.name = std::string(item.name);
      r.item = ItemText(item, keeps_charge(item.charge));
    }
    out.push_back(std::move(r));
  }
  if (!usable_) return out;

  // Titles between two module lines are invented modules; so are titles close to a
  // published name (asked of the first few only: each search costs milliseconds). A title
  // at a rack's edge stays one: tips and headings sit there.
  const auto is_module = [&](std::size_t i) {
    return out[i].kind == LineKind::kModule || out[i].kind == LineKind::kFreeSlot;
  };
  const auto upgrade_sandwiched = [&] {
    for (std::size_t i = 0; i < out.size();) {
      if (out[i].kind != LineKind::kTitle) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < out.size() && out[end].kind == LineKind::kTitle) ++end;
      if (i > 0 && end < out.size() && is_module(i - 1) && is_module(end)) {
        for (std::size_t k = i; k < end; ++k) {
          if (platform::Fields(out[k].name).size() >= 2) out[k].kind = LineKind::kModule;
        }
      }
      i = end;
    }
  };
  upgrade_sandwiched();
  std::size_t searched = 0;
  for (LineReading& r : out) {
    // A title that says it is one ("Sensor Booster Sniper", "Pulse The Afterburner") is
    // not asked, however close its words come to an item's.
    if (r.kind != LineKind::kTitle || HoldsTitleOrProseWord(r.name)) continue;
    if (searched++ == kNamesSearched) break;
    if (ctx_.Done()) return nothing();
    // Close to something a fit holds: "Fast Tackle" is close to the skill "Fast Talk".
    const std::vector<sde::NamePair> close = sde_->FuzzyMatch(r.name, 3, kCloseItemCutoff);
    if (std::any_of(close.begin(), close.end(),
                    [&](const sde::NamePair& p) { return Fittable(sde_, p.type_id); })) {
      r.kind = LineKind::kModule;
    }
  }
  upgrade_sandwiched();
  return out;
}

Rack FitLineReader::RackOf(const LineReading& reading) {
  if (reading.kind == LineKind::kFreeSlot) {
    const std::vector<std::string_view> words =
        platform::Fields(TrimSpace(platform::TrimRunes(reading.item, "[]")));
    return words.size() >= 2 ? RackOfSlot(platform::AsciiToLower(words[1])) : Rack::kNone;
  }
  if (reading.kind != LineKind::kModule || reading.type_id == 0 || !usable_) return Rack::kNone;
  if (auto it = racks_.find(reading.type_id); it != racks_.end()) return it->second;
  if (racks_.size() >= kRacksAsked) return Rack::kNone;
  const std::optional<std::string> slot = sde_->GetModuleSlot(reading.type_id);
  const Rack rack = slot ? RackOfSlot(*slot) : Rack::kNone;
  racks_.emplace(reading.type_id, rack);
  return rack;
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
  return ItemsText(lines[header], below, Read(below));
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
