/*
 * Holds the system prompt's fixed paragraphs and the regular expressions that read a question, and
 * assembles the system prompt for one run. Each pattern is built by Compile behind a
 * function-local static, and a namespace-scope initializer calls every accessor so all of them
 * compile while the program loads. ShouldThink and StripThinkTriggers share the think-trigger
 * pattern, and DetectFitIntent tries the retrieval side's intent rules before the slang table.
 * BuildSystem combines the think choice, the fit intent and the retrieved context into one text.
 */
#include "core/brain/prompt/prompt.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/brain/prompt/prompt_internal.h"
#include "core/rag/fit_intent.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::prompt {

// Adjacent literals join with nothing between them, so the trailing blank of each piece is the
// only space between its last word and the next piece's first.
const std::string_view kPvEParagraph =
    "FIT INTENT: PVE. The user wants a fit for PvE content: missions, anomalies, ratting, abyssal "
    "deadspace or exploration sites. Build it for survival and sustained damage: a tank that holds "
    "against the site's rats for the whole run, and damage application that suits its targets. "
    "Leave tackle out (no warp scrambler, warp disruptor or stasis webifier) unless the user asks "
    "for it. Prefer the damage amplifiers of the hull's weapon system. Tank with armor or shield, "
    "as "
    "the hull's bonuses direct. Add capacitor modules when the fit is not cap-stable. Match active "
    "hardeners to the rats' damage type.";

const std::string_view kPvPParagraph =
    "FIT INTENT: PVP. The user wants a fit for fighting other pilots: faction warfare, low-sec, "
    "null-sec, gate fights, roaming, solo or small gang. Fit at least one tackle module: Warp "
    "Scrambler II at brawling range or Warp Disruptor II at kiting range. Put damage modules in "
    "the "
    "lows, beside the tank on armor hulls. Give solo brawlers active repairs and the capacitor to "
    "run "
    "them. Fit a propulsion module sized to the hull: an Afterburner II to brawl, a Microwarpdrive "
    "II "
    "to kite. Never fit a passive, mission-style tank.";

namespace {

// Never freed: patterns live as long as the process and are shared by every thread.
const re2::RE2* Compile(std::string_view name, std::string_view text) {
  // RE2::Quiet keeps RE2 from logging its own error, so the line printed below is the only report
  // before the process aborts.
  auto* re = new re2::RE2(text, re2::RE2::Quiet);
  if (!re->ok()) {
    std::fprintf(stderr, "prompt pattern %.*s does not compile: %s\n",
                 static_cast<int>(name.size()), name.data(), re->error().c_str());
    std::abort();
  }
  return re;
}

// Case-insensitive matching in RE2 folds Unicode (K matches the Kelvin sign), as the
// patterns were written to expect; the source is UTF-8 and RE2 stays in UTF-8 mode.
constexpr std::string_view kThinkTriggerText =
    R"pattern((?i)(?:^|\s)(?:/think\b|ultrathink\b|think\s+(?:hard|harder|deeply|thoroughly|carefully|more|step.by.step)))pattern";

constexpr std::string_view kDeepRequestText =
    R"pattern((?i)(?:^|\b)(?:(?:make|give|generate|build|show|create|design)\s+(?:me\s+)?(?:a|an|some)?\s*(?:cheap\s+|alpha-?clone\s+\w*\s+)?(?:fit|fitting|doctrine|build|setup|loadout)|(?:fit|fitting|loadout|doctrine)\s+(?:for|under|with|to|of|that|differently)|(?:cheap|alpha-?clone)\s+\w+\s+(?:fit|fitting|doctrine)|(?:fix|correct)\s+(?:it|this|the\s+fit)|working\s+version|replace\s+(?:one|a|the)?\s*module|what\s+(?:likely\s+)?went\s+wrong|how\s+(?:should|do|can)\s+(?:I|you|we)|why\s+(?:does|did|is|was|would|should)|based\s+on\s+(?:common|the)|compared?\s+(?:with|to|against)|vs\s+\w+|explain\s+(?:the|why|how)|recommend(?:ed|ation)?|differen(?:tly|ce)\s+(?:next|between)|counter[-\s]?composition|breakdown\s+of|per[-\s]?weapon|weapons?\s+(?:damage|breakdown|each\s+side|by\s+(?:type|side))|damage\s+(?:breakdown|per[-\s]?weapon|by\s+(?:type|weapon|side))|modules?\s+(?:were\s+)?(?:most\s+)?destroyed|most\s+destroyed\s+modules?|fleet\s+doctrine|what\s+killed|killing\s+blow|breakdown\s+for\s+(?:that|the)\s+(?:battle|fight)|(?:daj|zbuduj|zr[oó]b|stw[oó]rz|wygeneruj|poka[zż])\s+(?:mi\s+)?(?:fit|fitting|loadout|doktryn|setup|build|składk)|(?:fit|loadout|doktryn|składk\w*)\s+(?:do|dla|na|pod)|jak\s+(?:powinienem|powinnam|mam|mog[eę])|co\s+poszło\s+nie\s+tak|co\s+(?:zrobi[lł]em|zrobi[lł]am)\s+źle|por[oó]wnaj|wyja[sś]nij|jaka(?:\s+\w+)?\s+doktryn|co\s+zniszczy[lł]o|breakdown\s+(?:bitwy|walki)|rozbicie\s+(?:obra[zż]e[nń]|broni)|(?:mach|bau|gib|zeig|erstell)\s+mir\s+(?:einen?|ein|eine)?\s*(?:Fit|Doktrin|Build|Loadout|Setup|Aufbau)|(?:Fit|Loadout|Doktrin|Aufbau)\s+f[üu]r|wie\s+sollte?\s+ich|was\s+(?:lief|ist)\s+schief|vergleich|erkl[äa]r|(?:\x{0434}\x{0430}\x{0439}|\x{0441}\x{0434}\x{0435}\x{043b}\x{0430}\x{0439}|\x{043f}\x{043e}\x{0441}\x{0442}\x{0440}\x{043e}\x{0439}|\x{0441}\x{043e}\x{0431}\x{0435}\x{0440}\x{0438}|\x{043f}\x{043e}\x{043a}\x{0430}\x{0436}\x{0438}|\x{0441}\x{0433}\x{0435}\x{043d}\x{0435}\x{0440}\x{0438}\x{0440}\x{0443}\x{0439})\s+(?:\x{043c}\x{043d}\x{0435}\s+)?(?:\x{0444}\x{0438}\x{0442}|\x{0441}\x{0431}\x{043e}\x{0440}\x{043a}|\x{0434}\x{043e}\x{043a}\x{0442}\x{0440}\x{0438}\x{043d}|\x{043b}\x{043e}\x{0430}\x{0434}\x{0430}\x{0443}\x{0442}|\x{0441}\x{0435}\x{0442}\x{0430}\x{043f}|\x{043a}\x{043e}\x{043d}\x{0444}\x{0438}\x{0433})|(?:\x{0444}\x{0438}\x{0442}|\x{0441}\x{0431}\x{043e}\x{0440}\x{043a}\w*|\x{0434}\x{043e}\x{043a}\x{0442}\x{0440}\x{0438}\x{043d}\w*)\s+(?:\x{0434}\x{043b}\x{044f}|\x{043f}\x{043e}\x{0434}|\x{043d}\x{0430})|\x{043a}\x{0430}\x{043a}\s+(?:\x{043c}\x{043d}\x{0435}|\x{044f}\s+\x{0434}\x{043e}\x{043b}\x{0436}\x{0435}\x{043d}|\x{0441}\x{043b}\x{0435}\x{0434}\x{0443}\x{0435}\x{0442})|\x{0447}\x{0442}\x{043e}\s+\x{043f}\x{043e}\x{0448}\x{043b}\x{043e}\s+\x{043d}\x{0435}\s+\x{0442}\x{0430}\x{043a}|\x{0441}\x{0440}\x{0430}\x{0432}\x{043d}\x{0438}|\x{043e}\x{0431}\x{044a}\x{044f}\x{0441}\x{043d}\x{0438})\b)pattern";

// Any one alternative is enough: "what are the magic 14 skills" matches both the magic 14 branch
// and the what are the branch, and "list all frigates" matches list\s+(?:of|the|all)\s+\w+.
constexpr std::string_view kListQueryText =
    R"pattern((?i)\bmagic\s+(?:14|fourteen)\b|\bcore\s+skills\b|\bcapital\s+ship\s+construction\b|\bwhat\s+(?:is|are)\s+(?:the|all)\s+\w+|\blist\s+(?:of|the|all)\s+\w+|\bname\s+(?:the|all)\s+\w+|\bwhich\s+\w+\s+(?:are|is)\s+(?:the|in|part)\b)pattern";

struct SlangText {
  std::string_view pattern;
  std::string_view category;
};
// DetectFitIntent returns the first entry that matches in table order, not text order, so "snek
// krabbing" gives "pvp" because the snek entry comes before the krab entry.
constexpr std::array<SlangText, kFitSlangCount> kSlangTexts = {{
    {R"pattern((?i)\bpovertilla\b|\bpoverty\s+fit\b)pattern", "pve"},
    {R"pattern((?i)\bsnek\b)pattern", "pvp"},
    {R"pattern((?i)\bkrab(?:bing|ber)?\b)pattern", "pve"},
    {R"pattern((?i)\bratt(?:er|ing)\b)pattern", "pve"},
    {R"pattern((?i)\bfrig(?:ate)?\s+roam\b)pattern", "pvp"},
    {R"pattern((?i)\bbelt\s+ratt)pattern", "pve"},
    {R"pattern((?i)\bsolo\s+(?:ganker|brawler|kiter)\b)pattern", "pvp"},
}};

// Only blanks and tabs, never line breaks, so StripThinkTriggers can collapse runs inside a line
// and still split the text into lines afterwards.
const re2::RE2& BlankRunPattern() {
  static const re2::RE2* re = Compile("blank run", "[ \t]+");
  return *re;
}

// Compiling at load time stops the program at start on a broken pattern, not on the
// first question.
[[maybe_unused]] const bool kCompiledAtLoad = [] {
  ThinkTriggerPattern();
  DeepRequestPattern();
  ListQueryPattern();
  FitSlang();
  BlankRunPattern();
  return true;
}();

}  // namespace

// A function-local static is initialized once even under concurrent first calls, so every thread
// reads the same compiled pattern.
const re2::RE2& ThinkTriggerPattern() {
  static const re2::RE2* re = Compile("thinkTrigger", kThinkTriggerText);
  return *re;
}

const re2::RE2& DeepRequestPattern() {
  static const re2::RE2* re = Compile("deepRequest", kDeepRequestText);
  return *re;
}

const re2::RE2& ListQueryPattern() {
  static const re2::RE2* re = Compile("listQuery", kListQueryText);
  return *re;
}

// The lambda runs once. Every entry compiles under the single name "fitSlang", so an abort message
// does not say which entry failed.
const std::array<SlangEntry, kFitSlangCount>& FitSlang() {
  static const std::array<SlangEntry, kFitSlangCount> table = [] {
    std::array<SlangEntry, kFitSlangCount> out{};
    for (std::size_t i = 0; i < kFitSlangCount; ++i) {
      out[i] = SlangEntry{Compile("fitSlang", kSlangTexts[i].pattern), kSlangTexts[i].category};
    }
    return out;
  }();
  return table;
}

// The think triggers are tried first. A deep request alone also turns thinking on: "explain the
// Rifter's bonuses" matches explain\s+(?:the|why|how).
bool ShouldThink(std::string_view text) {
  return platform::MatchString(ThinkTriggerPattern(), text) ||
         platform::MatchString(DeepRequestPattern(), text);
}

bool ResolveThinking(std::string_view text) { return ShouldThink(text); }

// Example: "please think hard about it" loses " think hard" together with its leading blank and
// becomes "please  about it", which the blank-run pass turns into "please about it". A trigger at
// the start, as in "/think why", becomes " why", and the final trim leaves "why".
std::string StripThinkTriggers(std::string_view text) {
  if (text.empty()) return {};
  const std::string spaced = platform::ReplaceAllLiteral(ThinkTriggerPattern(), text, " ");
  const std::string collapsed = platform::ReplaceAllLiteral(BlankRunPattern(), spaced, " ");
  std::vector<std::string_view> lines = platform::SplitLines(collapsed);
  // Trimming each line removes the blank that a replacement leaves before a line break; a trim of
  // the whole text would only reach its two ends.
  for (std::string_view& line : lines) line = platform::TrimRightRunes(line, " \t");
  const std::string joined = platform::Join(lines, "\n");
  // This also drops the empty first line left by a trigger on its own line: "/think\nquestion"
  // becomes " \nquestion", then "\nquestion", then "question".
  return std::string(platform::TrimSpace(joined));
}

bool IsListQuery(std::string_view text) { return platform::MatchString(ListQueryPattern(), text); }

std::string MaybeInjectAuthoritativeList(std::string_view text, const ListFetch& fetch) {
  // The empty check runs before the pattern, and a missing fetch leaves even a list question as it
  // came.
  if (text.empty() || !IsListQuery(text) || !fetch) return std::string(text);
  return fetch(text);
}

std::string DetectFitIntent(std::string_view text) {
  // Any non-empty activity the shared rules give is returned before the slang table is consulted.
  std::string category = rag::DetectFitIntent(text).activity;
  if (!category.empty()) return category;
  // A question that names both kinds of activity is ambiguous; slang would only guess.
  if (rag::MatchesFitIntent(rag::FitIntentPattern::kPvE, text) &&
      rag::MatchesFitIntent(rag::FitIntentPattern::kPvP, text)) {
    return {};
  }
  for (const SlangEntry& entry : FitSlang()) {
    if (platform::MatchString(*entry.pattern, text)) return std::string(entry.category);
  }
  return {};
}

std::string BuildSystem(std::string_view user, std::string_view context) {
  std::string out(kSystemPrompt);
  // The marker is removed only when thinking is wanted and the prompt starts with it; erase(0,
  // size) drops exactly its bytes, trailing blank included.
  if (ShouldThink(user) && platform::HasPrefix(out, kNoThinkMarker)) {
    out.erase(0, kNoThinkMarker.size());
  }
  // Any category other than "pve" or "pvp", including "", adds no paragraph.
  const std::string category = DetectFitIntent(user);
  if (category == "pve") {
    out += "\n\n";
    out += kPvEParagraph;
  } else if (category == "pvp") {
    out += "\n\n";
    out += kPvPParagraph;
  }
  // The context always goes last, after any intent paragraph; kContextHeader supplies its own
  // leading blank line.
  if (!context.empty()) {
    out += kContextHeader;
    out += context;
  }
  return out;
}

}  // namespace veskar::prompt
