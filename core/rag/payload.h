#ifndef VESKAR_CORE_RAG_PAYLOAD_H_
#define VESKAR_CORE_RAG_PAYLOAD_H_

// Reading point payloads of the vector store. The collection is filled outside this
// program, so every reader is lenient: a key that is missing or holds a value of
// another type reads as empty text, 0, false or an empty list, never as an error.
// Numbers are read as JSON gives them and converted with clamping, so no payload
// value can cause undefined behaviour.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace veskar::rag {

// A JSON string, else "".
std::string StrField(const platform::Json& payload, std::string_view key);
// The string elements of a list, in order; other elements are skipped. Not a list: {}.
std::vector<std::string> StrList(const platform::Json& payload, std::string_view key);
// JSON true or false, else false.
bool BoolField(const platform::Json& payload, std::string_view key);
// Any number as a 64-bit float, else 0.
double NumberField(const platform::Json& payload, std::string_view key);
// Any number truncated toward zero, clamped to the int64 range, else 0.
std::int64_t IntField(const platform::Json& payload, std::string_view key);
// "source_url" when it is a non-empty string, else "url" (possibly empty).
std::string LinkField(const platform::Json& payload);

// The payload "score" as retrieval reads it: a 32-bit float, and whether it was a number
// at all (retrieval ranks a missing score differently from a score of 0).
struct PayloadScore {
  float value = 0.0f;
  bool present = false;
};
PayloadScore PayloadScoreFloat(const platform::Json& payload);

// One community fit as the tools read it.
struct FitHit {
  std::string source{};                      // "source"
  std::string ship_name{};                   // "ship_name"
  std::vector<std::string> fit_tags{};       // "fit_tags"
  double score = 0;                          // "score": quality, 0 when missing
  std::string text{};                        // "text": the fit in EFT form, maybe with more lines
  std::string source_url{};                  // "source_url", else "url"
  std::vector<std::int64_t> killmail_ids{};  // "sample_killmail_ids"
  std::string fit_name{};                    // "fit_name"
  std::string doc_kind{};                    // "doc_kind"

  bool operator==(const FitHit&) const = default;
};

FitHit PayloadToFitHit(const platform::Json& payload);

}  // namespace veskar::rag

#endif  // VESKAR_CORE_RAG_PAYLOAD_H_
