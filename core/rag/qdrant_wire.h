#ifndef VESKAR_CORE_RAG_QDRANT_WIRE_H_
#define VESKAR_CORE_RAG_QDRANT_WIRE_H_

// The vector store's filter and hit records. Conditions are JSON values built through
// the JSON library, so a value taken from a tool argument or a page query is always
// one JSON string and can never change the filter's structure.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace veskar::rag {

// One payload test: {"key": K, "match": {"value": V}} or {"key": K, "match": {"any": [..]}}.
// For a list-valued payload key, "value" holds when the list contains V.
struct QdrantCondition {
  std::string key{};
  platform::Json match{};

  static QdrantCondition Equals(std::string key, std::string value);
  // Without this overload a string literal would pick the bool one.
  static QdrantCondition Equals(std::string key, const char* value) {
    return Equals(std::move(key), std::string(value));
  }
  static QdrantCondition Equals(std::string key, bool value);
  static QdrantCondition Any(std::string key, std::vector<std::string> values);
  template <typename Range>
  static QdrantCondition AnyOf(std::string key, const Range& values) {
    return Any(std::move(key), std::vector<std::string>(values.begin(), values.end()));
  }

  platform::Json ToJson() const;
  bool operator==(const QdrantCondition&) const = default;
};

// Every condition of `must` holds. Written {"must": [...]}, "must" left out when empty.
struct QdrantFilter {
  std::vector<QdrantCondition> must{};

  platform::Json ToJson() const;
};

// One search or scroll result. The id stays the store's own JSON value (an unsigned
// 64-bit number or a UUID text) so it round-trips exactly and never collides across
// kinds; ids compare by kind and value.
struct QdrantHit {
  platform::Json id{};
  float score = 0.0f;  // similarity, as the store reports it in 32 bits
  platform::Json payload = platform::Json::object();
};

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_QDRANT_WIRE_H_
