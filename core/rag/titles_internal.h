#ifndef VESKAR_CORE_RAG_TITLES_INTERNAL_H_
#define VESKAR_CORE_RAG_TITLES_INTERNAL_H_

// What titles.h keeps apart for its tests: the rest of the tree uses
// titles.h alone.

#include "core/rag/titles.h"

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

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_TITLES_INTERNAL_H_
