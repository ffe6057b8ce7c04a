#ifndef VESKAR_CORE_RAG_TITLES_H_
#define VESKAR_CORE_RAG_TITLES_H_

// Matching a question against the known document titles. Pure functions; the title
// load and the whole-document fetch are QdrantRetriever::LoadTitles and ScrollByTitle.

#include <string>
#include <string_view>
#include <vector>

namespace veskar::rag {

// At most 5 titles the question names, best first: a token hit scores 1 per token
// (repeats count again), a whole-title mention scores 100, and the rank key is the
// title's byte length minus 100 x score, ascending. Equal keys keep the titles' order.
std::vector<std::string> LexicalTitleMatch(std::string_view question,
                                           const std::vector<std::string>& titles);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_TITLES_H_
