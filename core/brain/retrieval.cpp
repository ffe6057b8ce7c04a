/*
 * Runs the two vector-store lookups a question can need: passages for context along with their
 * sources, and the fetch of one named document that replaces a list question with an authoritative
 * block. Each one logs a failure and falls back, so the run does not fail.
 */
#include "core/brain/retrieval_internal.h"
#include "core/rag/retrieve.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::brain {

using nlohmann::json;
using platform::Context;
using platform::Result;

namespace {

platform::Logger Log() { return platform::DefaultLogger(); }

}  // namespace

RetrievedContext RetrieveContextWithSources(const Context& ctx, const Retriever& retriever,
                                            std::string_view text) {
  Result<std::vector<rag::RAGResult>> results = retriever.Retrieve(ctx, text);
  if (!results) {
    // An empty context with no sources lets the run go on as if nothing had been found.
    Log().Warn("engine: RAG retrieve failed — continuing without context",
               {{"error", results.error()}});
    return {};
  }
  RetrievedContext out;
  out.context = rag::FormatContext(*results);
  out.sources.reserve(results->size());
  for (const rag::RAGResult& r : *results) {
    out.sources.push_back(json{{"title", r.source}, {"url", r.url}});
  }
  return out;
}

std::string FetchAuthoritativeList(const Context& ctx, const Retriever& retriever,
                                   std::string_view question) {
  Result<rag::TitleChunks> fetched = retriever.ScrollByTitle(ctx, question, kAuthoritativeChunks);
  if (!fetched) {
    Log().Warn("engine: list_query_chunks_fetch_failed", {{"error", fetched.error()}});
    return std::string(question);
  }
  if (fetched->title.empty() || fetched->texts.empty()) return std::string(question);

  std::string joined = platform::Join(fetched->texts, "\n\n");
  // Example: 9,000 joined bytes are cut to at most 8,000 on a character boundary, and the marker
  // then makes the text slightly longer than kAuthoritativeMaxBytes.
  if (joined.size() > kAuthoritativeMaxBytes) {
    // A cut inside a character would leave invalid UTF-8 in every later request body.
    joined = std::string(platform::CutUTF8(joined, kAuthoritativeMaxBytes)) + "\n…[truncated]";
  }
  // total_chars holds the byte length after any cut, the marker included.
  Log().Info("engine: list_query_authoritative_inject", {{"title", fetched->title},
                                                         {"chunk_count", fetched->texts.size()},
                                                         {"total_chars", joined.size()}});
  std::string out(kAuthoritativeHeader);
  out += "\nPage: ";
  out += fetched->title;
  out += "\n\n";
  out += joined;
  // The question follows the end line, so the returned text still ends with the user's own words.
  out += "\n=== END AUTHORITATIVE SOURCE ===\n\nNow answer the user's question:\n\n";
  out += question;
  return out;
}

}  // namespace veskar::brain
