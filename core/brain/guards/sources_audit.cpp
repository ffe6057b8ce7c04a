// Flags the cited sources of an answer that the retrieved context does not hold, since
// a model invents plausible wiki links.

#include <re2/re2.h>

#include <string>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

// At most five unverified sources are listed in the footer, but the log records the full count.
constexpr std::size_t kMostListed = 5;
// Labels this short ("Wiki", "EVE") occur in any context.
constexpr std::size_t kShortestCheckedLabel = 4;

const RE2& URLSchemePattern() {
  static const RE2 re(R"((?i)^https?://)");
  return re;
}

// The context arrives already lower-cased, and each needle is lower-cased here, so every test
// ignores case. Three tests run in order: the full URL, then the URL without its scheme and
// trailing slashes, then the label.
bool Verified(const CitedSource& source, const std::string& context) {
  // An empty URL is skipped because finding an empty string always succeeds, which would verify
  // every label-only source.
  if (!source.URL.empty() && context.find(platform::ToLower(source.URL)) != std::string::npos) {
    return true;
  }
  std::string bare = platform::ReplaceAllLiteral(URLSchemePattern(), source.URL, "");
  bare = std::string(platform::TrimRightRunes(bare, "/"));
  if (!bare.empty() && context.find(platform::ToLower(bare)) != std::string::npos) return true;
  // The label length is counted in bytes. A three-byte label such as "EVE" can never verify a
  // source on its own.
  return source.Label.size() >= kShortestCheckedLabel &&
         context.find(platform::ToLower(source.Label)) != std::string::npos;
}

}  // namespace

// Without retrieved context there is nothing to check against, so the answer passes unchanged. The
// footer is added only when a sources block yields at least one cited source that all three tests
// miss.
std::string MaybeSourcesAuditFooter(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.empty() || input.RAGContext.empty()) return answer;
  const SourcesSplit split = SplitSourcesBlock(answer);
  if (split.sources.empty()) return answer;
  const std::vector<CitedSource> cited = ExtractCitedSources(split.sources);
  if (cited.empty()) return answer;
  const std::string context = platform::ToLower(input.RAGContext);
  std::vector<std::string> unverified;
  for (const CitedSource& source : cited) {
    if (Verified(source, context)) continue;
    // A label is escaped because it goes into markdown. A source with no label is shown by its raw
    // URL.
    unverified.push_back(source.Label.empty() ? source.URL : EscapeMarkdownTitle(source.Label));
  }
  if (unverified.empty()) return answer;
  platform::DefaultLogger().Info("post_stream_sources_audit_unverified",
                                 {{"n_unverified", unverified.size()}});
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < unverified.size() && i < kMostListed; ++i) {
    lines.push_back("  - " + unverified[i]);
  }
  return answer +
         "\n\n---\n⚠️ **Some cited sources could not be verified against the retrieved RAG "
         "context:**\n" +
         platform::Join(lines, "\n") +
         "\nThese citations may be hallucinated — ask the question again with more specific "
         "keywords if you need authoritative references.";
}

}  // namespace veskar::guards
