// Typo repair: when the answer misspells a ship or item that the user named, or swaps
// it for a look-alike hull, the model is asked once to write the answer again with the
// name replaced, and the new answer is taken only when the replacement happened.

#include "core/brain/guards/typo_repair.h"

#include <re2/re2.h>

#include <cstdlib>
#include <map>
#include <set>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "core/brain/guards/typo_repair_internal.h"
#include "core/sde/sde.h"
#include "core/sde/similarity.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

constexpr double kHeaderCutoff = 0.6;
constexpr double kWordCutoff = 0.75;
constexpr double kSureRatio = 0.8;
constexpr std::size_t kMostLengthDifference = 4;
constexpr int kLooseDroppedWords = 5;

const RE2& CapitalisedPhrasePattern() {
  static const RE2 re(R"(\b[A-Z][A-Za-z]{3,18}(?:\s+[A-Z][A-Za-z']{1,18}){0,3}\b)");
  return re;
}
const RE2& FitHeaderShipPattern() {
  static const RE2 re(R"((?m)\[\s*([A-Z][A-Za-z\s']{2,30}),)");
  return re;
}
const RE2& TypoQuestionPattern() {
  static const RE2 re(
      R"((?i)(?:\bspelled\s+(?:correctly|right|properly)\b|\bcorrect\s+spelling\b|\b(?:a\s+)?typo\b|\bmisspell|\bmisspelt|\b(?:real|actual|legit|legitimate|valid|proper)\s+(?:eve\s+)?(?:ship|item|module|hull)(?:\s+name)?\b|\b(?:ship|item|module|hull)\s+name\b|\b(?:does|do)\b[^.?!]{0,40}\bexist\b))");
  return re;
}
[[maybe_unused]] const bool kPatternsCompiled = CapitalisedPhrasePattern().ok() &&
                                                FitHeaderShipPattern().ok() &&
                                                TypoQuestionPattern().ok();

std::string FirstWord(std::string_view text) {
  const std::vector<std::string_view> words = platform::Fields(text);
  return words.empty() ? std::string() : std::string(words.front());
}

// Non-overlapping occurrences of a non-empty needle.
int CountOccurrences(std::string_view text, std::string_view needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != text.npos; at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<std::string> UniqueMatches(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string_view m : platform::FindAllStrings(CapitalisedPhrasePattern(), text)) {
    std::string name(platform::TrimSpace(m));
    if (seen.insert(name).second) out.push_back(std::move(name));
  }
  return out;
}

// "Rifters" or "Vexors" for "Rifter" and "Vexor": the name itself, no typo to repair.
bool IsPluralOf(std::string_view word, std::string_view name) {
  const std::string w = platform::ToLower(word);
  const std::string n = platform::ToLower(name);
  return w == n + "s" || w == n + "es";
}

std::string RepairRequest(const TypoPair& p) {
  return "You wrote '" + p.wrong + "' in your previous answer, but the user asked about '" +
         p.correct + "'. '" + p.wrong +
         "' is not a real EVE Online ship or item. Re-output your previous answer with '" +
         p.correct + "' replacing every occurrence of '" + p.wrong +
         "'. Keep the rest of the answer identical — do not call any tools or change the "
         "structure.";
}

}  // namespace

double RatioOf(std::string_view a, std::string_view b) {
  const std::u32string ra = sde::DecodeRunes(a);
  const std::u32string rb = sde::DecodeRunes(b);
  const std::size_t total = ra.size() + rb.size();
  if (total == 0) return 0;
  return 2.0 * static_cast<double>(sde::CountMatchingRunes(ra, rb)) / static_cast<double>(total);
}

CloseMatch GetCloseMatch(std::string_view word, const std::vector<std::string>& candidates,
                         double cutoff) {
  const std::string lower = platform::ToLower(word);
  CloseMatch best;
  bool found = false;
  for (const std::string& candidate : candidates) {
    const double score = RatioOf(lower, platform::ToLower(candidate));
    if (score >= cutoff && (!found || score > best.score)) {
      best = {candidate, score};
      found = true;
    }
  }
  if (!found) return {"", cutoff - 1e-9};
  return best;
}

TypoPair DetectShipTypo(std::string_view user_text, std::string_view answer, const sde::SDE* sde) {
  if (!UsableSDE(sde)) return {};
  const std::vector<std::string> user_names = UniqueMatches(user_text);
  if (user_names.empty()) return {};

  // Every name the passes may ask about, resolved in one query: the answers are the same
  // as asking one by one.
  struct Header {
    std::string ship;
    std::string first_word;
  };
  std::vector<Header> headers;
  for (const platform::RegexMatch& m : platform::FindAll(FitHeaderShipPattern(), answer)) {
    std::string ship(platform::TrimSpace(m.Group(answer, 1)));
    headers.push_back({ship, FirstWord(ship)});
  }
  const std::vector<std::string> answer_words = UniqueMatches(answer);
  std::vector<std::string> asked = user_names;
  for (const Header& h : headers) {
    asked.push_back(h.ship);
    asked.push_back(h.first_word);
  }
  for (const std::string& w : answer_words) {
    asked.push_back(w);
    asked.push_back(FirstWord(w));
  }
  const std::map<std::string, std::int64_t> ids = sde->ResolveNames(asked);
  auto id_of = [&](const std::string& name) -> std::optional<std::int64_t> {
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  };

  std::vector<std::string> candidates;
  std::map<std::string, std::int64_t> known;
  for (const std::string& name : user_names) {
    if (auto id = id_of(name)) {
      candidates.push_back(name);
      known[name] = *id;
    }
  }
  if (candidates.empty()) {
    for (const std::string& name : user_names) {
      std::optional<sde::PhrasePair> hit = sde->ResolveNameLoose(name, kLooseDroppedWords);
      if (hit && known.emplace(hit->phrase, hit->type_id).second) candidates.push_back(hit->phrase);
    }
  }
  if (candidates.empty()) return {};

  // A header ship that names nothing, close to a name the user wrote.
  for (const Header& h : headers) {
    if (id_of(h.ship) || id_of(h.first_word)) continue;
    const CloseMatch m = GetCloseMatch(h.first_word, candidates, kHeaderCutoff);
    if (!m.candidate.empty() && m.candidate != h.first_word &&
        !IsPluralOf(h.first_word, m.candidate)) {
      return {h.first_word, m.candidate};
    }
  }

  // One named hull, and a header that names a look-alike of it: another real hull as close
  // to it as the header pass asks. A real ship further off (an Incursus offered beside
  // the Rifter asked about) is the model's own choice and is left alone.
  if (candidates.size() == 1) {
    const std::string& n = candidates.front();
    for (const Header& h : headers) {
      if (h.ship == n) continue;
      if (RatioOf(platform::ToLower(h.ship), platform::ToLower(n)) < kHeaderCutoff) continue;
      const std::optional<std::int64_t> id = id_of(h.ship);
      if (id && *id == known[n]) continue;
      if (id_of(h.first_word) && h.first_word != n && answer.find(n) != answer.npos) {
        return {h.first_word, n};
      }
    }
  }

  // A capitalised word of the prose that names nothing, close to a name the user wrote.
  for (std::string w : answer_words) {
    if (id_of(w)) continue;
    if (w.find_first_of(" \t\n\r\f\v") != std::string::npos) {
      std::string first = FirstWord(w);
      if (id_of(first)) continue;
      w = std::move(first);
    }
    const CloseMatch m = GetCloseMatch(w, candidates, kWordCutoff);
    if (m.candidate.empty() || m.candidate == w || IsPluralOf(w, m.candidate)) continue;
    const std::size_t diff = w.size() > m.candidate.size() ? w.size() - m.candidate.size()
                                                           : m.candidate.size() - w.size();
    if (diff > kMostLengthDifference) continue;
    const double r = RatioOf(platform::ToLower(w), platform::ToLower(m.candidate));
    const int c = CountOccurrences(answer, w);
    if ((r >= kSureRatio && c >= 1) || (r < kSureRatio && c >= 2)) return {w, m.candidate};
  }
  return {};
}

std::string MaybeTypoRepair(const platform::Context& ctx, const GuardInput& input,
                            platform::Context::Clock::duration limit) {
  const std::string& answer = input.Response;
  if (answer.empty() || input.UserMessage.empty() || !SwitchOn(input, kTypoRepairSwitch, true)) {
    return answer;
  }
  const platform::Logger log = platform::DefaultLogger();
  if (platform::MatchString(TypoQuestionPattern(), input.UserMessage)) {
    log.Info("typo_repair_skipped_diagnostic_intent",
             {{"message_preview", FirstChars(input.UserMessage, 100)}});
    return answer;
  }
  const sde::SDE* sde = SDEOf(input);
  if (!UsableSDE(sde)) {
    log.Warn("typo_repair_skipped_no_sde");
    return answer;
  }
  if (!input.Chat) {
    log.Warn("typo_repair_skipped_no_chat");
    return answer;
  }
  const TypoPair typo = DetectShipTypo(input.UserMessage, answer, sde);
  if (typo.wrong.empty()) return answer;
  log.Info("typo_repair_triggered", {{"wrong", typo.wrong}, {"correct", typo.correct}});

  std::vector<nlohmann::json> messages = input.Messages;
  messages.push_back({{"role", "assistant"}, {"content", answer}});
  messages.push_back({{"role", "user"}, {"content", RepairRequest(typo)}});
  // The user's answer is already written, so a request that ends now must not lose the
  // repair; the limit keeps a stalled model from holding the worker for ever.
  auto [call_ctx, cancel] = platform::WithTimeout(platform::WithoutCancel(ctx), limit);
  platform::Result<std::string> reply = AskModel(call_ctx, *input.Chat, messages, nullptr);
  cancel();
  if (!reply) {
    log.Warn("typo_repair_stream_failed", {{"error", FirstChars(reply.error().message(), 200)}});
    return answer;
  }
  std::string repaired = StripThinkBlocks(platform::TrimSpace(*reply));
  if (repaired.empty()) {
    log.Info("typo_repair_empty_reply");
    return answer;
  }
  if (repaired.find(typo.wrong) != std::string::npos ||
      repaired.find(typo.correct) == std::string::npos) {
    log.Info("typo_repair_didnt_apply", {{"wrong", typo.wrong}, {"correct", typo.correct}});
    return answer;
  }
  log.Info("typo_repair_applied", {{"wrong", typo.wrong},
                                   {"correct", typo.correct},
                                   {"before_chars", answer.size()},
                                   {"after_chars", repaired.size()}});
  return repaired;
}

}  // namespace veskar::guards
