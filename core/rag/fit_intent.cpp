/*
 * Reads what kind of fit a question asks for, using twelve RE2 patterns that are compiled once
 * into a function-local static. FitIntentPatterns hands out an array of raw pointers, while a
 * second array owns the compiled objects for the life of the program. A namespace-scope reference
 * forces that compilation during static initialization. DetectFitIntent asks MatchesFitIntent
 * about one pattern at a time. Cost class and alpha are read for every question; an activity is
 * read only when the question is a fit request that is neither a validation nor an abyssal one.
 */
#include "core/rag/fit_intent.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace veskar::rag {

// The order of the entries must follow the enum, because callers index this array with the enum's
// value: entry 9 is the bling pattern because kBling is 9. Each text starts with (?i), so matching
// ignores case.
const std::array<std::string_view, kFitIntentPatternCount> kFitIntentPatternTexts = {
    // fit request
    R"re((?i)(?:\b(?:fit|fitting|loadout|doctrine|setup)\b|\b(?:make|build|give|generate|show|create|design|need|recommend)\s+(?:me\s+)?\w+\s+\w+))re",
    // validation request
    R"re((?i)\b(?:is\s+this|is\s+the\s+following|valid(?:ate|ity)?|check\s+(?:this|my)|review\s+this)\b)re",
    // PvE activity
    R"re((?i)\b(?:mission|missions|L[1-5]\b|anomaly|anomalies|anom|ratting|abyss|abyssal|filament|exotic\b|electrical\b|firestorm|gamma\b|DED|escalation|incursion|sleeper|PvE|PVE|wormhole\s+ratting|c[1-6]\s+ratting|ratting\s+in\s+c[1-6]|planetary\s+interaction)\b)re",
    // hauler
    R"re((?i)\b(?:hauler|hauling|industrial(?:\s+ship)?|freighter|transport(?:\s+ship)?|blockade[-\s]?runner|jump\s+freighter|deep[-\s]?space\s+transport)\b)re",
    // exploration
    R"re((?i)\b(?:exploration|relic\s+site|data\s+site|hacking\s+fit|scanner\s+fit|probing\s+fit|covert\s+ops\s+fit|sisters\s+probe|scout\s+fit)\b)re",
    // combat site
    R"re((?i)\bcombat\s+(?:exploration|site|sites|anomaly|anomalies)\b)re",
    // mining
    R"re((?i)\b(?:mining(?:\s+fit|\s+barge)?|asteroid\s+mining|gas\s+harvesting|ice\s+mining|moon\s+mining|huffing)\b)re",
    // PvP activity
    R"re((?i)\b(?:PvP|PVP|FW\b|faction\s+warfare|gate(?:camp(?:ing|er)?)?|roaming|fleet\s+fight|brawl|kiting|solo\s+(?:pvp|frigate|cruiser|frig)|small[-\s]?gang|tackle|camp(?:ing|er))\b)re",
    // cheap
    R"re((?i)\b(?:cheap(?:est)?|low[-\s]?budget|affordable|budget(?:\s+fit)?|starter(?:\s+fit)?|newbro(?:\s+fit)?|new\s+player\s+fit|first\s+ship(?:\s+fit)?|t1[-\s]?only|meta[-\s]?only)\b)re",
    // bling
    R"re((?i)\b(?:bling(?:y|ed)?|expensive(?:\s+fit)?|deadspace|officer\s+(?:fit|modules)|faction\s+(?:fit|modules)|pimp(?:ed)?|top[-\s]?tier|max[-\s]?bling)\b)re",
    // alpha clone
    R"re((?i)\b(?:alpha[-\s]?clone|alpha[-\s]?friendly|alpha[-\s]?usable|alpha[-\s]?account|f2p|free[-\s]?to[-\s]?play|alpha\s+(?:fit|fitting|loadout))\b)re",
    // abyss
    R"re((?i)\b(?:abyss|abyssal|filament|exotic\s+(?:T[1-6]|abyss)|T[1-6]\s+(?:abyss|exotic|electrical|firestorm|gamma|dark)|electrical\s+(?:T[1-6]|abyss)|firestorm\s+(?:T[1-6]|abyss)|gamma\s+(?:T[1-6]|abyss)|dark\s+(?:T[1-6]|abyss))\b)re",
};

namespace {

// `owned` keeps each compiled RE2 alive for the whole program; `view` is the array callers index,
// so the unique_ptrs are never exposed.
struct CompiledPatterns {
  std::array<std::unique_ptr<const re2::RE2>, kFitIntentPatternCount> owned;
  std::array<const re2::RE2*, kFitIntentPatternCount> view{};
};

CompiledPatterns Compile() {
  CompiledPatterns compiled;
  for (std::size_t i = 0; i < kFitIntentPatternCount; ++i) {
    // Quiet keeps RE2 from logging on its own; the error is printed below instead, before the
    // abort.
    auto re = std::make_unique<const re2::RE2>(kFitIntentPatternTexts[i], re2::RE2::Quiet);
    if (!re->ok()) {
      std::fprintf(stderr, "fit intent pattern %zu does not compile: %s\n", i, re->error().c_str());
      std::abort();
    }
    // The raw pointer is taken before the move; moving the unique_ptr leaves the pointed-to object
    // where it is.
    compiled.view[i] = re.get();
    compiled.owned[i] = std::move(re);
  }
  return compiled;
}

// Compiling at load time makes a broken pattern stop the program at start, not on the
// first question.
[[maybe_unused]] const auto& kCompiledAtLoad = FitIntentPatterns();

}  // namespace

const std::array<const re2::RE2*, kFitIntentPatternCount>& FitIntentPatterns() {
  // A function-local static is initialized once and its initialization is thread-safe, so
  // kCompiledAtLoad and every later caller share this one compilation.
  static const CompiledPatterns compiled = Compile();
  return compiled.view;
}

bool MatchesFitIntent(FitIntentPattern pattern, std::string_view text) {
  const re2::RE2* re = FitIntentPatterns()[static_cast<std::size_t>(pattern)];
  // PartialMatch is unanchored, so a match anywhere in the text counts.
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

std::vector<std::string> RequiredTags(const FitIntent& intent) {
  std::vector<std::string> tags;
  // Empty fields are skipped. For example, activity "", cost "cheap" and alpha true give {"cheap",
  // "alpha-clone"}.
  if (!intent.activity.empty()) tags.push_back(intent.activity);
  if (!intent.cost_class.empty()) tags.push_back(intent.cost_class);
  if (intent.alpha) tags.push_back("alpha-clone");
  return tags;
}

FitIntent DetectFitIntent(std::string_view question) {
  FitIntent intent;
  // An empty question returns the default intent, with no tags set.
  if (question.empty()) return intent;
  auto matches = [&](FitIntentPattern p) { return MatchesFitIntent(p, question); };
  using P = FitIntentPattern;

  // Bling is tested first, so a question that matches both cost patterns is tagged "blingy".
  if (matches(P::kBling)) {
    intent.cost_class = "blingy";
  } else if (matches(P::kCheap)) {
    intent.cost_class = "cheap";
  }
  // Alpha is set even when the question turns out not to be a fit request below.
  intent.alpha = matches(P::kAlpha);

  // Abyssal runs are their own fit family; an activity tag would filter them away.
  const bool is_fit_request =
      !matches(P::kValidation) && matches(P::kFitRequest) && !matches(P::kAbyss);
  // Cost class and alpha are already set at this point, so a validation question still keeps them.
  if (!is_fit_request) return intent;

  // Both flags feed only the last two branches. When a question matches both PvP and PvE, activity
  // stays empty.
  const bool pvp = matches(P::kPvP);
  const bool pve = matches(P::kPvE);
  // The branch order decides ties. "combat exploration" also matches the exploration pattern, but
  // the combat-site test comes first, so it yields "pve".
  if (matches(P::kHauler)) {
    intent.activity = "hauler";
  } else if (matches(P::kCombatSite)) {
    intent.activity = "pve";
  } else if (matches(P::kExploration)) {
    intent.activity = "exploration";
  } else if (matches(P::kMining)) {
    intent.activity = "mining";
  } else if (pvp && !pve) {
    intent.activity = "pvp";
  } else if (pve && !pvp) {
    intent.activity = "pve";
  }
  return intent;
}

}  // namespace veskar::rag
