/*
 * Serves the fit tools' exact-filter queries. ScrollFits builds a source-and-ship base, adds one
 * "fit_tags" condition per tag filter, scrolls, applies the per-source quality floor, and, for a
 * named ship with tags, retries once without the tags. The listing tools share BuildListFitFilter,
 * so a count and a page always use the same conditions.
 */
#include "core/rag/fits.h"

#include <algorithm>
#include <utility>

#include "core/rag/fit_sources.h"
#include "core/rag/fits_internal.h"
#include "core/rag/qdrant_retriever.h"

namespace veskar::rag {

using platform::Context;
using platform::Result;

namespace {

// Each asked-for fit is picked by the tool from a few candidates, so the scroll
// fetches five per wanted fit.
constexpr int kScrollPerWantedFit = 5;
constexpr int kDefaultFitLimit = 5;
constexpr int kMaxFitLimit = 10;
constexpr int kDefaultListLimit = 50;
constexpr int kMaxListLimit = 200;

template <typename Range>
QdrantCondition SourceCondition(const std::string& source, const Range& defaults) {
  if (!source.empty()) return QdrantCondition::Equals("source", source);
  return QdrantCondition::AnyOf("source", defaults);
}

}  // namespace

bool PassesQualityFloor(const FitHit& hit) {
  // The tracker's scores run higher than the fit site's, hence its higher floor.
  if (hit.source == "workbench") return hit.score >= 0.1;
  // For example, a workbench fit scoring 0.05 or a tracker fit scoring 0.15 fails; other sources
  // pass at any score.
  if (hit.source == "abysstracker") return hit.score >= 0.2;
  return true;
}

std::vector<FitHit> FilterQuality(std::vector<FitHit> hits) {
  // erase_if keeps the surviving hits in their original order.
  std::erase_if(hits, [](const FitHit& hit) { return !PassesQualityFloor(hit); });
  return hits;
}

std::vector<QdrantCondition> BuildListFitFilter(const ListFitQuery& query) {
  std::vector<QdrantCondition> conditions{SourceCondition(query.source, kDefaultListFitSources)};
  if (!query.ship_name.empty()) {
    conditions.push_back(QdrantCondition::Equals("ship_name", query.ship_name));
  }
  if (!query.tag.empty()) conditions.push_back(QdrantCondition::Equals("fit_tags", query.tag));
  if (!query.filament_type.empty()) {
    conditions.push_back(QdrantCondition::Equals("filament_type", query.filament_type));
  }
  return conditions;
}

Result<FitScrollResult> QdrantRetriever::ScrollFits(const Context& ctx,
                                                    const FitQuery& query) const {
  // The base is kept apart so that the relaxed scroll can reuse it without the tag conditions.
  std::vector<QdrantCondition> base{SourceCondition(query.source, kDefaultFitSources)};
  if (!query.ship_name.empty()) {
    base.push_back(QdrantCondition::Equals("ship_name", query.ship_name));
  }

  std::vector<FitTagFilter> tag_filters;
  auto add_tag = [&](const char* key, const std::string& value) {
    if (!value.empty()) tag_filters.push_back({key, value});
  };
  add_tag("activity", query.activity);
  add_tag("context", query.context);
  add_tag("cost_class", query.cost_class);
  add_tag("combat_role", query.combat_role);
  // The alpha flag becomes a tag filter whose value is "alpha-clone".
  if (query.alpha_clone) tag_filters.push_back({"alpha_clone", "alpha-clone"});

  // For example, 0 becomes 5 and 12 becomes 10; with a limit of 3, the fetch is 15.
  int limit = query.limit < 1 ? kDefaultFitLimit : std::min(query.limit, kMaxFitLimit);
  const int fetch = kScrollPerWantedFit * limit;

  std::vector<QdrantCondition> conditions = base;
  for (const auto& f : tag_filters) {
    conditions.push_back(QdrantCondition::Equals("fit_tags", f.value));
  }
  auto hits = ScrollFitHits(ctx, conditions, fetch);
  if (!hits) return hits.error();
  FitScrollResult result;
  // The floor runs after the fetch, so fewer than `fetch` hits may remain. A page where every hit
  // falls below its floor counts as empty and can trigger the relaxed scroll.
  result.hits = FilterQuality(std::move(*hits));
  // Relaxation needs three things: an empty result, at least one tag filter and a named ship.
  if (!result.hits.empty() || tag_filters.empty() || query.ship_name.empty()) return result;

  // Nothing for this ship with these tags: offer its fits without them, saying so.
  auto relaxed = ScrollFitHits(ctx, base, fetch);
  if (!relaxed) return relaxed.error();
  result.hits = FilterQuality(std::move(*relaxed));
  // The tags are reported as dropped only when dropping them found something.
  if (!result.hits.empty()) {
    result.relaxed = true;
    result.dropped_filters = std::move(tag_filters);
  }
  return result;
}

Result<std::int64_t> QdrantRetriever::CountFits(const Context& ctx,
                                                const ListFitQuery& query) const {
  return Count(ctx, BuildListFitFilter(query));
}

Result<ListFitScrollResult> QdrantRetriever::ScrollListFits(const Context& ctx,
                                                            const ListFitQuery& query) const {
  const std::vector<QdrantCondition> conditions = BuildListFitFilter(query);
  // The count and the page are separate requests with the same conditions, so `total` can exceed
  // the number of points returned.
  auto total = Count(ctx, conditions);
  if (!total) return total.error();
  // For example, 0 becomes 50 and 500 becomes 200.
  int limit = query.limit <= 0 ? kDefaultListLimit : std::min(query.limit, kMaxListLimit);
  auto points = ScrollFitHits(ctx, conditions, limit);
  if (!points) return points.error();
  return ListFitScrollResult{*total, std::move(*points)};
}

}  // namespace veskar::rag
