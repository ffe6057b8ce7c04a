/*
 * Implements the fit browser's search. BuildFitSearchConditions splits the query into hard and
 * soft conditions, and SearchFits requires both at once. RunFitSearch fetches candidates, either
 * by vector similarity or by a plain scroll, turns each payload into a hit and has RankAndTrim cut
 * the list to the limit. When the soft conditions leave nothing, a second run with the hard ones
 * alone may supply the hits, and the result then reports itself as relaxed, with the dropped
 * labels. The ToJson methods write both types for the page.
 */
#include "core/rag/fit_search.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "core/rag/fit_search_internal.h"
#include "core/rag/fit_sources.h"
#include "core/rag/payload.h"
#include "core/rag/qdrant_retriever.h"
#include "platform/text.h"

namespace veskar::rag {

using platform::Context;
using platform::Json;
using platform::OrderedJson;
using platform::Result;

namespace {

constexpr int kDefaultSearchLimit = 24;
constexpr int kMaxSearchLimit = 50;
// Ranking looks at a few candidates per shown fit.
constexpr int kCandidatesPerHit = 4;

}  // namespace

OrderedJson FitSearchHit::ToJson() const {
  OrderedJson out;
  out["ship_name"] = ship_name;
  out["fit_name"] = fit_name;
  out["source"] = source;
  out["source_url"] = source_url;
  // A missing tag list is written as null rather than [], so the page can tell "no list" from
  // "empty list".
  out["tags"] = tags ? OrderedJson(*tags) : OrderedJson(nullptr);
  out["views"] = views;
  out["score"] = score;
  out["tested"] = tested;
  out["video"] = video;
  out["alpha"] = alpha;
  out["eft"] = eft;
  out["relevance"] = relevance;
  return out;
}

OrderedJson FitSearchResult::ToJson() const {
  OrderedJson out;
  out["total"] = total;
  out["relaxed"] = relaxed;
  out["dropped"] = dropped ? OrderedJson(*dropped) : OrderedJson(nullptr);
  OrderedJson list = OrderedJson::array();
  for (const auto& hit : hits) list.push_back(hit.ToJson());
  out["hits"] = std::move(list);
  return out;
}

FitSearchConditions BuildFitSearchConditions(const FitSearchQuery& query) {
  FitSearchConditions c;
  // Every search carries a source condition: the one named source, or any of the defaults.
  c.hard.push_back(query.source.empty() ? QdrantCondition::AnyOf("source", kDefaultFitSources)
                                        : QdrantCondition::Equals("source", query.source));
  if (!query.ship_name.empty()) {
    c.hard.push_back(QdrantCondition::Equals("ship_name", query.ship_name));
  }
  // Any clone value other than exactly "alpha" or "omega" adds no condition.
  if (query.clone == "alpha") c.hard.push_back(QdrantCondition::Equals("is_alpha", true));
  if (query.clone == "omega") c.hard.push_back(QdrantCondition::Equals("is_alpha", false));

  // An empty value is skipped. Each kept one adds a condition and a label such as "activity=pvp".
  // Three of them share the key "fit_tags" and differ only in value.
  auto soft = [&](std::string key, std::string_view label, const std::string& value) {
    if (value.empty()) return;
    c.soft.push_back(QdrantCondition::Equals(std::move(key), value));
    c.soft_labels.push_back(std::string(label) + "=" + value);
  };
  soft("fit_tags", "activity", query.activity);
  soft("fit_tags", "tag", query.tag);
  soft("fit_tags", "cost_class", query.cost_class);
  soft("filament_type", "filament_type", query.filament_type);
  return c;
}

FitSearchHit PayloadToFitSearchHit(const Json& payload) {
  FitSearchHit hit;
  hit.ship_name = StrField(payload, "ship_name");
  hit.fit_name = StrField(payload, "fit_name");
  if (hit.fit_name.empty()) hit.fit_name = StrField(payload, "doc_kind");
  hit.source = StrField(payload, "source");
  hit.source_url = LinkField(payload);
  if (payload.is_object()) {
    auto it = payload.find("fit_tags");
    // Tags stay nullopt unless "fit_tags" is a JSON array.
    if (it != payload.end() && it->is_array()) hit.tags = StrList(payload, "fit_tags");
  }
  hit.views = IntField(payload, "views");
  hit.score = NumberField(payload, "score");
  hit.tested = BoolField(payload, "is_tested");
  hit.video = BoolField(payload, "has_video");
  hit.alpha = BoolField(payload, "is_alpha");
  hit.eft = StrField(payload, "text");
  return hit;
}

double CompositeScore(const FitSearchHit& hit) {
  // For example, score 0 with 0 views gives 0.1 x (1 + ln 1) = 0.1, and 0.115 if the fit is
  // tested.
  double base = hit.score > 0 ? hit.score : 0.1;
  double views = static_cast<double>(std::max<std::int64_t>(hit.views, 0));
  double value = base * (1 + std::log(1 + views));
  if (hit.tested) value *= 1.15;
  if (hit.video) value *= 1.05;
  return value;
}

std::vector<FitSearchHit> RankAndTrim(std::vector<FitSearchHit> hits, int limit) {
  std::vector<double> composite(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) composite[i] = CompositeScore(hits[i]);
  std::vector<std::size_t> order(hits.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indexes lets each composite score be computed once rather than at every comparison.
  // Being stable, equal keys keep the store's reply order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (hits[a].relevance != hits[b].relevance) return hits[a].relevance > hits[b].relevance;
    return composite[a] > composite[b];
  });
  std::vector<FitSearchHit> ranked;
  // A negative limit keeps nothing; a limit above the hit count keeps every hit.
  const std::size_t keep = std::min(order.size(), static_cast<std::size_t>(std::max(limit, 0)));
  ranked.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) ranked.push_back(std::move(hits[order[i]]));
  return ranked;
}

Result<std::vector<FitSearchHit>> QdrantRetriever::RunFitSearch(const Context& ctx,
                                                                const std::string& free_text,
                                                                const QdrantFilter& filter,
                                                                int limit) const {
  // For example, the default limit of 24 asks the store for 96 candidates.
  const int candidates = kCandidatesPerHit * limit;
  std::vector<QdrantHit> found;
  bool semantic = false;
  // A semantic search needs both free text and an embedder; otherwise the scroll below runs.
  if (!free_text.empty() && embed_ != nullptr) {
    // An embedding failure is not the search's failure: it ranks by quality instead.
    auto vector = embed_->Embed(ctx, free_text);
    if (vector) {
      auto searched = Search(ctx, *vector, candidates, filter);
      // A failed vector search is returned as an error, unlike a failed embedding.
      if (!searched) return searched.error();
      found = std::move(*searched);
      semantic = true;
    }
  }
  if (!semantic) {
    auto scrolled = ScrollFitsRaw(ctx, filter, candidates);
    if (!scrolled) return scrolled.error();
    found = std::move(*scrolled);
  }

  std::vector<FitSearchHit> hits;
  hits.reserve(found.size());
  for (const auto& candidate : found) {
    FitSearchHit hit = PayloadToFitSearchHit(candidate.payload);
    // A fit without a hull cannot be shown or opened.
    if (platform::TrimSpace(hit.ship_name).empty()) continue;
    // On the scroll path, relevance is the composite score, so the sort's first key and its
    // tie-break are the same value.
    hit.relevance = semantic ? static_cast<double>(candidate.score) : CompositeScore(hit);
    hits.push_back(std::move(hit));
  }
  return RankAndTrim(std::move(hits), limit);
}

Result<FitSearchResult> QdrantRetriever::SearchFits(const Context& ctx,
                                                    const FitSearchQuery& query) const {
  FitSearchConditions conditions = BuildFitSearchConditions(query);
  QdrantFilter filter{conditions.hard};
  // The first run requires the hard conditions and the soft ones together.
  filter.must.insert(filter.must.end(), conditions.soft.begin(), conditions.soft.end());
  // For example, 0 becomes 24 and 80 becomes 50.
  int limit = query.limit <= 0 ? kDefaultSearchLimit : std::min(query.limit, kMaxSearchLimit);

  auto hits = RunFitSearch(ctx, query.q, filter, limit);
  if (!hits) return hits.error();
  FitSearchResult result;
  result.hits = std::move(*hits);
  // If the relaxed run is empty too, the result stays empty, with relaxed false and dropped null.
  if (result.hits.empty() && !conditions.soft.empty()) {
    auto relaxed = RunFitSearch(ctx, query.q, QdrantFilter{conditions.hard}, limit);
    if (!relaxed) return relaxed.error();
    if (!relaxed->empty()) {
      result.hits = std::move(*relaxed);
      result.relaxed = true;
      result.dropped = conditions.soft_labels;
    }
  }
  // Counts the hits returned after trimming, not the matches in the store.
  result.total = static_cast<std::int64_t>(result.hits.size());
  return result;
}

}  // namespace veskar::rag
