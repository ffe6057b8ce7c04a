#ifndef VESKAR_CORE_TOOLS_MARKET_CACHE_H_
#define VESKAR_CORE_TOOLS_MARKET_CACHE_H_

// The market tool's answers per type id, so a repeated question within five minutes
// sends no request. One map under one lock, held only for the map access. Entries are
// never evicted, only overwritten by the next store (one per type id ever priced).
// Owned by the process's one Client, so its lifetime and clock are the client's.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"

namespace veskar::tools {

inline constexpr std::chrono::seconds kMarketCacheTTL{300};

struct MarketCacheEntry {
  double price = 0;       // kept beside the text; the market tool stores 0
  std::string formatted;  // the complete answer text
  platform::Clock::Time expires_at;
};

struct MarketPriceHit {
  std::string text;
  bool found = false;
  double price = 0;
};

class MarketCache {
 public:
  explicit MarketCache(platform::Clock& clock) : clock_(clock) {}

  // Found while the current time is not after the entry's expires_at.
  MarketPriceHit GetMarketPriceCached(std::int64_t type_id) const;
  // Stores or replaces the entry, expiring kMarketCacheTTL from now.
  void SetMarketPriceCache(std::int64_t type_id, std::string text, double price);

 private:
  platform::Clock& clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, MarketCacheEntry> entries_;
};

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_MARKET_CACHE_H_
