/*
 * Reads typed values out of a vector-store point payload without ever failing. Each reader finds
 * the key through Member, checks the JSON type, and falls back to empty text, 0, false or an empty
 * list. The integer readers go through NumberToInt64, which keeps JSON integers exact, saturates
 * unsigned values above the int64 maximum and hands floats to TruncateToInt64. PayloadToFitHit
 * builds a FitHit from these readers alone, so a malformed payload still gives a hit, with empty
 * fields.
 */
#include "core/rag/payload.h"

#include <cmath>
#include <limits>

#include "core/rag/payload_internal.h"

namespace veskar::rag {

using platform::Json;

namespace {

// A payload that is not an object (an array, null) has no members, so every reader falls back to
// its default. Unlike the retriever's own lookup, an explicit JSON null is returned here and then
// fails each type check.
const Json* Member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::int64_t NumberToInt64(const Json& value) {
  // Integers keep their exact value; only floats go through truncation.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  // Only unsigned values can exceed the int64 range. For example, 18446744073709551615 saturates
  // to 9223372036854775807.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  // Only floats reach this line. 3.9 gives 3 and -3.9 gives -3.
  return TruncateToInt64(value.get<double>());
}

}  // namespace

std::int64_t TruncateToInt64(double value) {
  // NaN must be caught first: both comparisons below are false for NaN, so it would otherwise
  // reach the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  // For example, 1e19 gives the int64 maximum. Exactly -2^63 takes the next branch, which yields
  // the same value the cast would.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string StrField(const Json& payload, std::string_view key) {
  const Json* v = Member(payload, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::vector<std::string> StrList(const Json& payload, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = Member(payload, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

bool BoolField(const Json& payload, std::string_view key) {
  const Json* v = Member(payload, key);
  // This is true only for a JSON boolean true; the string "true" or the number 1 reads as false.
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

double NumberField(const Json& payload, std::string_view key) {
  const Json* v = Member(payload, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

std::int64_t IntField(const Json& payload, std::string_view key) {
  const Json* v = Member(payload, key);
  return v != nullptr && v->is_number() ? NumberToInt64(*v) : 0;
}

std::vector<std::int64_t> IntList(const Json& payload, std::string_view key) {
  std::vector<std::int64_t> out;
  const Json* v = Member(payload, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (e.is_number()) out.push_back(NumberToInt64(e));
  }
  return out;
}

std::string LinkField(const Json& payload) {
  std::string link = StrField(payload, "source_url");
  // A "source_url" that is missing, not a string or empty all fall through to "url".
  return link.empty() ? StrField(payload, "url") : link;
}

PayloadScore PayloadScoreFloat(const Json& payload) {
  const Json* v = Member(payload, "score");
  // A missing or non-numeric score gives {0, false}, and retrieval reads that as absent rather
  // than zero.
  if (v == nullptr || !v->is_number()) return {};
  // Outside float's range the conversion is undefined; saturate instead.
  double d = v->get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  // For example, 1e39 gives FLT_MAX with present still true.
  if (d > kMax) return {std::numeric_limits<float>::max(), true};
  if (d < -kMax) return {std::numeric_limits<float>::lowest(), true};
  return {static_cast<float>(d), true};
}

FitHit PayloadToFitHit(const Json& payload) {
  FitHit hit;
  hit.source = StrField(payload, "source");
  hit.ship_name = StrField(payload, "ship_name");
  hit.fit_tags = StrList(payload, "fit_tags");
  // This score is read as a double with 0 when missing, unlike PayloadScoreFloat, which is used
  // for ranking.
  hit.score = NumberField(payload, "score");
  hit.text = StrField(payload, "text");
  hit.source_url = LinkField(payload);
  hit.killmail_ids = IntList(payload, "sample_killmail_ids");
  hit.fit_name = StrField(payload, "fit_name");
  hit.doc_kind = StrField(payload, "doc_kind");
  return hit;
}

}  // namespace veskar::rag
