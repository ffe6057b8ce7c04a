#ifndef VESKAR_CORE_TOOLS_BATTLE_CACHE_INTERNAL_H_
#define VESKAR_CORE_TOOLS_BATTLE_CACHE_INTERNAL_H_

// The battle reports' caches: fetched killboard killmails per battle, and finished
// EVE Tools report texts. Each holds at most `capacity` entries; storing into a full
// cache first drops the entry stored longest ago (even when the new entry replaces one
// of the same key). An entry is served while its age is within its time to live (the
// cache's, or a shorter one given when it was stored); an expired entry stays until it
// is dropped or replaced. Ages come from the Client's
// clock, so tests move time by hand. Thread-safe: each cache has its own lock, held only
// for the map access, never during a request.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tools/killmail.h"
#include "platform/clock.h"

namespace veskar::tools {

template <typename V>
class BoundedTtlCache {
 public:
  // `serve_at_ttl`: whether an entry exactly `ttl` old is still served.
  BoundedTtlCache(platform::Clock& clock, std::size_t capacity, platform::Clock::Duration ttl,
                  bool serve_at_ttl)
      : clock_(clock), capacity_(capacity), ttl_(ttl), serve_at_ttl_(serve_at_ttl) {}
  BoundedTtlCache(const BoundedTtlCache&) = delete;
  BoundedTtlCache& operator=(const BoundedTtlCache&) = delete;

  std::optional<V> Get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    const Entry& e = it->second;
    auto age = clock_.Now() - e.stored;
    if (serve_at_ttl_ ? age > e.ttl : age >= e.ttl) return std::nullopt;
    return e.value;
  }

  void Set(const std::string& key, V value) { Set(key, std::move(value), ttl_); }

  // Stores an entry that is served for at most `ttl` (never longer than the cache's own).
  void Set(const std::string& key, V value, platform::Clock::Duration ttl) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= capacity_ && !entries_.empty()) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.stored < oldest->second.stored) oldest = it;
      }
      entries_.erase(oldest);
    }
    entries_.insert_or_assign(key, Entry{clock_.Now(), std::min(ttl, ttl_), std::move(value)});
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  platform::Clock& clock_;
  const std::size_t capacity_;
  const platform::Clock::Duration ttl_;
  const bool serve_at_ttl_;
  struct Entry {
    platform::Clock::Time stored;
    platform::Clock::Duration ttl;
    V value;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// The killmails of one killboard battle and the side of each.
struct ZkillKMCacheEntry {
  std::vector<Killmail> killmails;
  SideLookup side_lookup;
  std::size_t listed = 0;  // killmails the battle lists with an id and a hash
};

inline constexpr std::size_t kBattleCacheEntries = 32;
inline constexpr std::chrono::minutes kBattleCacheTTL{30};
// A battle some of whose killmails could not be fetched is kept only briefly, so that a
// retry soon after gets the whole battle.
inline constexpr std::chrono::minutes kPartialBattleCacheTTL{2};

struct BattleCaches {
  explicit BattleCaches(platform::Clock& clock)
      // The killboard's killmails are served up to 30 minutes old inclusive, the EVE
      // Tools texts only while younger than that.
      : zkill_km_cache(clock, kBattleCacheEntries, kBattleCacheTTL, /*serve_at_ttl=*/true),
        eve_tools_cache(clock, kBattleCacheEntries, kBattleCacheTTL, /*serve_at_ttl=*/false) {}

  BoundedTtlCache<ZkillKMCacheEntry> zkill_km_cache;  // key "system:timestamp"
  BoundedTtlCache<std::string> eve_tools_cache;       // key "report id:full|summary"
};

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_BATTLE_CACHE_INTERNAL_H_
