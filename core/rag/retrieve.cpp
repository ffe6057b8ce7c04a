#include "core/rag/retrieve.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "core/rag/fit_intent.h"
#include "core/rag/fit_sources.h"
#include "core/rag/payload.h"
#include "core/rag/qdrant_retriever.h"
#include "core/rag/retrieve_internal.h"
#include "core/rag/titles.h"

namespace veskar::rag {

using platform::Context;
using platform::Error;
using platform::Json;
using platform::Result;

namespace {

// Every threshold and weight is a float literal: the store reports similarity in 32
// bits, and 0.35f widened to double is below 0.35, so a double comparison would drop
// a hit the store scored exactly at the floor.
constexpr int kTitleSearchLimit = 2;
constexpr int kAbyssTrackerLimit = 5;
constexpr int kWorkbenchLimit = 3;
constexpr int kUIGuideLimit = 3;
constexpr float kFitSimilarityFloor = 0.35f;
constexpr float kUIGuideSimilarityFloor = 0.3f;
constexpr float kQualityFloor = 0.1f;
constexpr int kFallbackScrollLimit = 5;
constexpr std::size_t kFallbackKept = 5;
constexpr float kSimilarityWeight = 0.6f;
constexpr float kQualityWeight = 0.4f;
constexpr float kMissingQuality = 0.5f;

std::string SourceOf(const QdrantHit& hit) { return StrField(hit.payload, "source"); }

// The payload score for the quality sorts, where a missing score counts as 0.
float QualityOrZero(const QdrantHit& hit) { return PayloadScoreFloat(hit.payload).value; }

// Stable sort by `key`, highest first, each key computed once (reading a payload score
// is a JSON lookup).
template <typename Key>
void StableSortDescending(std::vector<QdrantHit>& hits, Key key) {
  std::vector<float> keys(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) keys[i] = key(hits[i]);
  std::vector<std::size_t> order(hits.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
  std::vector<QdrantHit> sorted;
  sorted.reserve(hits.size());
  for (std::size_t i : order) sorted.push_back(std::move(hits[i]));
  hits = std::move(sorted);
}

void StableSortByQuality(std::vector<QdrantHit>& hits) {
  StableSortDescending(hits, QualityOrZero);
}

// Point ids already kept. Ids compare by kind and value, so 5 and "5" differ.
class SeenIds {
 public:
  bool Has(const Json& id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  void Mark(const Json& id) {
    if (!Has(id)) ids_.push_back(id);
  }

 private:
  std::vector<Json> ids_;
};

QdrantFilter FitFilter(std::string_view source, const std::vector<std::string>& tags) {
  QdrantFilter filter;
  filter.must.push_back(QdrantCondition::Equals("source", std::string(source)));
  for (const auto& tag : tags) filter.must.push_back(QdrantCondition::Equals("fit_tags", tag));
  return filter;
}

}  // namespace

bool PassesQuality(const QdrantHit& hit) {
  if (!IsQualityGatedSource(SourceOf(hit))) return true;
  return PayloadScoreFloat(hit.payload).value >= kQualityFloor;
}

void FinalRank(std::vector<QdrantHit>& hits) {
  StableSortDescending(hits, [](const QdrantHit& hit) {
    PayloadScore quality = PayloadScoreFloat(hit.payload);
    float q = quality.present ? quality.value : kMissingQuality;
    return kSimilarityWeight * hit.score + kQualityWeight * q;
  });
}

std::vector<QdrantHit> SelectDefaultFits(const std::vector<QdrantHit>& ranked_fits) {
  if (ranked_fits.empty()) return {};
  std::vector<QdrantHit> rest(ranked_fits.begin() + 1, ranked_fits.end());
  StableSortByQuality(rest);
  std::vector<QdrantHit> chosen{ranked_fits.front()};
  for (std::size_t i = 0; i < rest.size() && i < 2; ++i) chosen.push_back(std::move(rest[i]));
  return chosen;
}

std::vector<RAGResult> ToResults(const std::vector<QdrantHit>& hits) {
  std::vector<RAGResult> results;
  results.reserve(hits.size());
  for (const auto& hit : hits) {
    results.push_back(RAGResult{StrField(hit.payload, "source"), LinkField(hit.payload),
                                StrField(hit.payload, "text"), hit.score});
  }
  return results;
}

std::string FormatContext(const std::vector<RAGResult>& results) {
  auto source = [](const RAGResult& r) -> std::string_view {
    if (r.source.empty()) return "unknown";
    return r.source;
  };
  auto url = [](const RAGResult& r) -> std::string_view {
    if (r.url.empty()) return "no-url";
    return r.url;
  };
  // Sized once: growing the text block by block would copy it over and over.
  std::size_t size = 0;
  for (const RAGResult& r : results)
    size += 4 + source(r).size() + 3 + url(r).size() + 2 + r.text.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RAGResult& r = results[i];
    if (i > 0) out += "\n\n";
    out += "### ";
    out += source(r);
    out += " (";
    out += url(r);
    out += ")\n";
    out += r.text;
  }
  return out;
}

Result<std::vector<RAGResult>> QdrantRetriever::Retrieve(const Context& ctx,
                                                         std::string_view question) const {
  if (embed_ == nullptr) return Error("embed failed: no embedder configured");
  auto vector = embed_->Embed(ctx, question);
  if (!vector) return Error::Wrap("embed failed", vector.error());

  const FitIntent intent = DetectFitIntent(question);
  const std::vector<std::string> tags = RequiredTags(intent);
  SeenIds seen;

  // Nearest neighbours: the one search whose failure fails the whole retrieval.
  auto nearest = Search(ctx, *vector, top_k_, std::nullopt);
  if (!nearest) return nearest.error();
  std::vector<QdrantHit> kept = std::move(*nearest);
  for (const auto& hit : kept) seen.Mark(hit.id);

  // Keeps the hits of one search that are new and pass `accept`; a failed search adds
  // nothing.
  auto keep_new = [&](const Result<std::vector<QdrantHit>>& found, auto accept) {
    std::size_t added = 0;
    if (!found) return added;
    for (const auto& hit : *found) {
      if (seen.Has(hit.id) || !accept(hit)) continue;
      seen.Mark(hit.id);
      kept.push_back(hit);
      ++added;
    }
    return added;
  };
  auto any_hit = [](const QdrantHit&) { return true; };
  auto gated_fit = [](const QdrantHit& hit) {
    return hit.score >= kFitSimilarityFloor && PassesQuality(hit);
  };

  for (const auto& title : LexicalTitleMatch(question, titles_)) {
    QdrantFilter filter{{QdrantCondition::Equals("source", title)}};
    keep_new(Search(ctx, *vector, kTitleSearchLimit, filter), any_hit);
  }

  std::size_t fits_found = keep_new(
      Search(ctx, *vector, kAbyssTrackerLimit, FitFilter("abysstracker", tags)), gated_fit);
  fits_found +=
      keep_new(Search(ctx, *vector, kWorkbenchLimit, FitFilter("workbench", tags)), gated_fit);

  keep_new(Search(ctx, *vector, kUIGuideLimit,
                  QdrantFilter{{QdrantCondition::Equals("source_type", "ui_guide")}}),
           [](const QdrantHit& hit) { return hit.score >= kUIGuideSimilarityFloor; });

  // The question asks for a kind of fit the searches did not find near it: take the
  // best-rated fits with those tags regardless of similarity.
  if (!intent.activity.empty() && fits_found == 0) {
    std::vector<QdrantHit> fallback;
    for (std::string_view source : {"workbench", "abysstracker"}) {
      auto scrolled = ScrollFitsRaw(ctx, FitFilter(source, tags), kFallbackScrollLimit);
      if (!scrolled) continue;
      for (auto& hit : *scrolled) {
        if (seen.Has(hit.id) || !PassesQuality(hit)) continue;
        seen.Mark(hit.id);
        fallback.push_back(std::move(hit));
      }
    }
    StableSortByQuality(fallback);
    if (fallback.size() > kFallbackKept) fallback.resize(kFallbackKept);
    for (auto& hit : fallback) kept.push_back(std::move(hit));
  }

  FinalRank(kept);
  std::vector<QdrantHit> passages;
  std::vector<QdrantHit> fits;
  for (auto& hit : kept) {
    (IsQualityGatedSource(SourceOf(hit)) ? fits : passages).push_back(std::move(hit));
  }
  for (auto& fit : SelectDefaultFits(fits)) passages.push_back(std::move(fit));
  return ToResults(passages);
}

}  // namespace veskar::rag
