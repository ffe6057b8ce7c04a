#ifndef VESKAR_CORE_RAG_EMBED_CLIENTS_INTERNAL_H_
#define VESKAR_CORE_RAG_EMBED_CLIENTS_INTERNAL_H_

// What embed_clients.h keeps apart for its tests: the rest of the tree uses
// embed_clients.h alone.

#include "core/rag/embed_clients.h"

namespace veskar::rag {

// The first `n` bytes of `text`, cut without regard to characters. A character cut in
// two is later sent as one U+FFFD per stray byte.
std::string_view CutBytes(std::string_view text, std::size_t n);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_EMBED_CLIENTS_INTERNAL_H_
