#ifndef VESKAR_CORE_BRAIN_RETRIEVAL_INTERNAL_H_
#define VESKAR_CORE_BRAIN_RETRIEVAL_INTERNAL_H_

// The engine's retrieval steps for one question, apart so tests can drive them alone.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/retriever.h"
#include "platform/context.h"

namespace veskar::brain {

inline constexpr std::string_view kAuthoritativeHeader =
    "=== AUTHORITATIVE EVE WIKI SOURCE — copy the relevant list verbatim. Every list entry must "
    "appear EXACTLY as it does below — same names, same numbering, same wording. Do NOT merge "
    "similar-sounding entries (e.g. 'Capacitor Management' and 'Capacitor Systems Operation' are "
    "TWO separate skills, not one). ===";
// How much of a document goes ahead of a list question; more would crowd out the answer.
inline constexpr std::size_t kAuthoritativeMaxBytes = 8000;
inline constexpr int kAuthoritativeChunks = 10;

// Retrieval for one question: the context text ("" when nothing was found or retrieval
// failed, which is logged) and one {"title", "url"} source per result, in order.
struct RetrievedContext {
  std::string context;
  std::vector<nlohmann::json> sources;
};
RetrievedContext RetrieveContextWithSources(const platform::Context& ctx,
                                            const Retriever& retriever, std::string_view text);

// The block that replaces a list question: the named document's chunks (at most
// kAuthoritativeMaxBytes, cut on a character boundary) between the fixed header and
// end lines, then the question. The question as it is when the fetch fails (logged) or
// finds no document or no chunks.
std::string FetchAuthoritativeList(const platform::Context& ctx, const Retriever& retriever,
                                   std::string_view question);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_RETRIEVAL_INTERNAL_H_
