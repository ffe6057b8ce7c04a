/*
 * Matches a free-text question against the retriever's list of document titles and, when one title
 * is named outright, fetches that document's chunks. The question becomes lower-cased Latin or
 * Cyrillic tokens with stop words removed. Each title scores one per token it contains, or at
 * least 100 when the whole title appears in the question, and LexicalTitleMatch ranks these
 * candidates. ScrollByTitle then rechecks the candidates in ranked order, keeps the first one the
 * question contains, and scrolls its chunks through ScrollTextsBySource. No match at either stage
 * gives an empty TitleChunks rather than an error.
 */
#include "core/rag/titles.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/rag/qdrant_retriever.h"
#include "core/rag/titles_internal.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::rag {

using platform::Context;
using platform::Error;
using platform::Result;

namespace {

constexpr std::array<std::string_view, 70> kQueryStopwords = {
    // English
    "what", "is", "the", "and", "for", "with", "you", "are", "this", "that", "how", "why", "who",
    "where", "when", "explain", "give", "make", "show", "tell", "have", "has", "can", "could",
    "would", "should", "about", "from", "into", "onto", "than", "then", "but", "not", "all", "some",
    "any", "out", "off", "via", "in", "on", "at", "of", "to", "an", "a",
    // Polish
    "co", "jest", "jak", "dlaczego", "kto", "kiedy", "gdzie", "wyjaśnij", "wytłumacz", "powiedz",
    "daj", "zrób", "pokaż",
    // German
    "was", "wie", "warum", "wer", "wann", "wo", "erklär", "mach", "gib", "zeig"};

// Latin or Cyrillic (А to я, without Ё and ё) letters; any other letter ends a token.
const re2::RE2& TokenPattern() {
  // A letter followed by two or more letters, digits, underscores or hyphens, so every token is at
  // least three characters: "ai" never matches, "a-1" does.
  static const re2::RE2 re("[A-Za-zА-Яа-я][A-Za-zА-Яа-я0-9_-]{2,}");
  return re;
}
// Compiles the pattern during static initialisation, so the first question finds it already built.
[[maybe_unused]] const re2::RE2& kTokenPatternAtLoad = TokenPattern();

// A mention of the whole title weighs as much as a hundred token hits.
constexpr std::int64_t kMentionScore = 100;
constexpr std::size_t kMaxTitleMatches = 5;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Exact byte comparison over the whole array, so callers must lower-case first, as
// ExtractQueryTokens does.
bool IsQueryStopword(std::string_view word) {
  return std::find(kQueryStopwords.begin(), kQueryStopwords.end(), word) != kQueryStopwords.end();
}

std::vector<std::string> ExtractQueryTokens(std::string_view question) {
  std::vector<std::string> tokens;
  for (std::string_view match : platform::FindAllStrings(TokenPattern(), question)) {
    // Lower-casing comes before the stop-word check, so "What" is dropped just like "what".
    std::string token = platform::ToLower(match);
    if (!IsQueryStopword(token)) tokens.push_back(std::move(token));
  }
  return tokens;
}

bool IsUpperTitle(std::string_view title) {
  bool has_upper = false;
  while (!title.empty()) {
    platform::DecodedRune r = platform::DecodeRune(title);
    // Digits, spaces and punctuation neither pass nor fail the test: "API 2" is an upper title,
    // "123" is not, and "Api" fails at its first lower-case letter.
    if (platform::IsLowerRune(r.rune)) return false;
    if (platform::IsUpperRune(r.rune)) has_upper = true;
    title.remove_prefix(r.size);
  }
  return has_upper;
}

std::vector<std::string> LexicalTitleMatch(std::string_view question,
                                           const std::vector<std::string>& titles) {
  if (titles.empty()) return {};
  const std::vector<std::string> tokens = ExtractQueryTokens(question);
  const std::string lower_question = platform::ToLower(question);

  struct Candidate {
    const std::string* title;
    std::int64_t score;
  };
  std::vector<Candidate> scored;
  for (const std::string& title : titles) {
    const std::string lower = platform::ToLower(title);
    std::int64_t score = 0;
    for (const auto& token : tokens) {
      if (Contains(lower, token)) ++score;
    }
    // RuneCount counts characters, not bytes, so a four-letter Cyrillic title qualifies. Shorter
    // titles can only score through token hits.
    if (platform::RuneCount(title) >= 4) {
      bool mentioned = false;
      // Titles with a space or underscore match case-insensitively, with spaces also tried as
      // underscores: "drone guide" is mentioned by a question containing "drone_guide". Any title
      // of four or more characters that is still unmentioned can match on the next line, but only
      // when it is all upper case and appears with exact case.
      if (Contains(lower, " ") || Contains(lower, "_")) {
        mentioned = Contains(lower_question, lower) ||
                    Contains(lower_question, platform::ReplaceAll(lower, " ", "_"));
      }
      if (!mentioned && IsUpperTitle(title) && Contains(question, title)) mentioned = true;
      // std::max keeps a token count above 100 rather than lowering it to the mention score.
      if (mentioned) score = std::max(score, kMentionScore);
    }
    // The stored pointers point into `titles`, which is not changed during the call.
    if (score > 0) scored.push_back({&title, score});
  }

  // Each score point outweighs 100 bytes of length, so score decides the order unless lengths
  // differ by more than 100 bytes; among equal scores the shorter title ranks first. Example:
  // "Mining Guide" (12 bytes, score 2) keys at 12 - 200 = -188 and ranks ahead of "Mining" (6
  // bytes, score 1) at 6 - 100 = -94.
  auto key = [](const Candidate& c) {
    return static_cast<std::int64_t>(c.title->size()) - kMentionScore * c.score;
  };
  // Stable, so titles with equal keys keep their first-seen order.
  std::stable_sort(scored.begin(), scored.end(),
                   [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && i < kMaxTitleMatches; ++i) {
    out.push_back(*scored[i].title);
  }
  return out;
}

Result<TitleChunks> QdrantRetriever::ScrollByTitle(const Context& ctx, std::string_view question,
                                                   int limit) const {
  const std::vector<std::string> candidates = LexicalTitleMatch(question, titles_);
  if (candidates.empty()) return TitleChunks{};
  const std::string lower_question = platform::ToLower(question);
  const std::string* chosen = nullptr;
  // This check is stricter than the ranking: the title itself must appear in the lower-cased
  // question, so a title that matched only through tokens is never fetched. The first candidate in
  // rank order that passes wins.
  for (const auto& candidate : candidates) {
    const std::string lower = platform::ToLower(candidate);
    // "The Fundamentals" is named by a question about "fundamentals".
    if (Contains(lower_question, lower) ||
        (lower.size() > 3 && platform::HasPrefix(lower, "the ") &&
         Contains(lower_question, std::string_view(lower).substr(4)))) {
      chosen = &candidate;
      break;
    }
  }
  if (chosen == nullptr) return TitleChunks{};
  // `limit` is passed through unchanged; the chosen title is the source whose chunks are scrolled.
  auto texts = ScrollTextsBySource(ctx, *chosen, limit);
  if (!texts) {
    return Error::Wrap(fmt::format("scroll chunks for {}", platform::QuoteWithEscapes(*chosen)),
                       texts.error());
  }
  return TitleChunks{std::move(*texts), *chosen};
}

}  // namespace veskar::rag
