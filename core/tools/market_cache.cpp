/*
 * Reads and writes the per-type entries under the one mutex. The clock is read before locking, so
 * the lock covers only the map access. A read past expires_at misses but leaves the entry in
 * place.
 */
#include "core/tools/market_cache.h"

#include <utility>

namespace veskar::tools {

MarketPriceHit MarketCache::GetMarketPriceCached(std::int64_t type_id) const {
  auto now = clock_.Now();
  std::lock_guard lock(mu_);
  auto it = entries_.find(type_id);
  if (it == entries_.end() || now > it->second.expires_at) return {};
  return {it->second.formatted, true, it->second.price};
}

void MarketCache::SetMarketPriceCache(std::int64_t type_id, std::string text, double price) {
  auto expires = clock_.Now() + kMarketCacheTTL;
  std::lock_guard lock(mu_);
  entries_[type_id] = MarketCacheEntry{price, std::move(text), expires};
}

}  // namespace veskar::tools
