#ifndef VESKAR_CORE_TOOLS_HULL_TEXTS_INTERNAL_H_
#define VESKAR_CORE_TOOLS_HULL_TEXTS_INTERNAL_H_

// Pieces of the hull-facts and canonical-module answers that tests check on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace veskar::rag {
class QdrantRetriever;
}

namespace veskar::tools {

// "n/a" for an empty text, else the text.
std::string OrNA(std::string_view s);

// A trait's bonus amount in the unit the game shows it in: "7.5%" (percent, also when
// the data names no unit), "+10.0" (points), "5.0x" (a multiplier), "5000.0 m", or the
// bare number for a unit without a sign of its own. Pure.
std::string BonusAmount(double bonus, std::optional<std::int64_t> unit_id);

// The fence around untrusted text in a Markdown answer: three backticks, or one more
// than the longest run of backticks in the text, so the text cannot close it. Pure.
std::string CodeFence(std::string_view text);

// The best-scored workbench fit of the ship from the vector store, from its
// "[Ship," header line on when it has one, trimmed; "" when there is no retriever, no
// ship name, no fit, or the store fails (the caller's context included). Safe to call
// from many threads.
std::string FetchCommunityFitExample(const platform::Context& ctx,
                                     const rag::QdrantRetriever* retriever,
                                     const std::string& ship_name);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_HULL_TEXTS_INTERNAL_H_
