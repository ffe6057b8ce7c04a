#ifndef VESKAR_CORE_RAG_PAYLOAD_INTERNAL_H_
#define VESKAR_CORE_RAG_PAYLOAD_INTERNAL_H_

// What payload.h keeps apart for its tests: the rest of the tree uses
// payload.h alone.

#include "core/rag/payload.h"

namespace veskar::rag {

// The numeric elements of a list, each truncated toward zero and clamped; other
// elements are skipped. Not a list: {}.
std::vector<std::int64_t> IntList(const platform::Json& payload, std::string_view key);

// Truncates toward zero, clamping to the int64 range (NaN gives 0). A plain cast of an
// out-of-range double is undefined behaviour.
std::int64_t TruncateToInt64(double value);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_PAYLOAD_INTERNAL_H_
