#ifndef VESKAR_CORE_RAG_TITLES_H_
#define VESKAR_CORE_RAG_TITLES_H_

// Matching a question against the known document titles. Pure functions; the title
// load and the whole-document fetch are QdrantRetriever::LoadTitles and ScrollByTitle.

#include <string>
#include <string_view>
#include <vector>

namespace veskar::rag {

// Words dropped from question tokens: 47 English, 13 Polish and 10 German. Some can
// never be a token (too short, or holding a letter outside the token alphabet); they
// belong to the set all the same.
bool IsQueryStopword(std::string_view word);

// Latin or Cyrillic words of three or more characters, lower-cased, stop words
// removed, in order with repeats.
std::vector<std::string> ExtractQueryTokens(std::string_view question);

// At least one upper-case letter and no lower-case letter (Unicode categories).
bool IsUpperTitle(std::string_view title);

// At most 5 titles the question names, best first: a token hit scores 1 per token
// (repeats count again), a whole-title mention scores 100, and the rank key is the
// title's byte length minus 100 x score, ascending. Equal keys keep the titles' order.
std::vector<std::string> LexicalTitleMatch(std::string_view question,
                                           const std::vector<std::string>& titles);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_TITLES_H_
