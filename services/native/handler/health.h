#ifndef VESKAR_SERVICES_NATIVE_HANDLER_HEALTH_H_
#define VESKAR_SERVICES_NATIVE_HANDLER_HEALTH_H_

// How the service reports on itself and on the hosted back end, besides /api/health
// (Handlers::Health):
//  - HealthView, the small HTML strip of GET /health;
//  - the page's status bar: the hosted back end's statistics, formatted and cached per
//    base URL for 30 seconds (failures too, so a dead back end costs one request per
//    30 seconds, not one per page).
// None of these ever fails: a back end that cannot be reached gives placeholders.
// Both use a plain HTTP client (no token, no product User-Agent) under a short limit.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "services/native/view/statusbar.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"

namespace veskar::native::handler {

using view::StatusbarData;

// The hosted back end's /health reply.
struct UpstreamHealth {
  std::string status;
  std::string backend;
  std::string model;
};

// The hosted back end's /v1/stats reply.
struct UpstreamStats {
  std::string runtime;
  std::int64_t tools_count = 0;
  std::string eval_pass_rate;
  std::string eval_total;
  std::string chat_model;
  std::string version;
};

// Typed decoding: the top level an object (or null); wrong member types fail.
platform::Result<UpstreamHealth> DecodeHealth(std::string_view body);
platform::Result<UpstreamStats> DecodeStats(std::string_view body);

// "degraded" and four em dashes.
StatusbarData PlaceholderStatusbar();
StatusbarData MapStats(const UpstreamStats& stats);
// "97% / 190 Q"; the rate alone when the total is empty or "—"; "—" without a rate.
std::string FormatEval(std::string_view rate, std::string_view total);
// Trimmed; "—" when empty; kept when it starts with "v" or "V"; else "v" in front.
std::string FormatVersion(std::string_view version);

// The status bar's cache. Its lock is held only to look up and to store, never while
// fetching, so two pages that miss at once may both fetch. Thread-safe.
class StatsCache {
 public:
  struct Options {
    const platform::Clock* clock = &platform::RealClock();
    std::chrono::milliseconds fetch_limit{2000};
    std::chrono::seconds fresh_for{30};
  };
  StatsCache();
  explicit StatsCache(Options options);

  // The base URL is trimmed and loses its trailing "/"; an empty one gives the
  // placeholder, uncached.
  StatusbarData FetchStatusbar(const platform::Context& ctx, std::string_view base_url);
  StatusbarData FetchStatusbarUncached(const platform::Context& ctx,
                                       std::string_view base_url) const;

 private:
  struct StatsCacheEntry {
    StatusbarData data;
    platform::Clock::Time fetched;
  };
  Options options_;
  platform::HttpClient http_;
  std::mutex mu_;
  std::map<std::string, StatsCacheEntry, std::less<>> entries_;
};

// The process's status-bar cache, as the page route uses it.
StatusbarData FetchStatusbar(const platform::Context& ctx, std::string_view base_url);

// GET /health: the status strip for the configured base URL and the service's version.
class HealthView {
 public:
  HealthView(std::string base_url, std::string version,
             std::chrono::milliseconds limit = std::chrono::seconds(3));
  void operator()(web::Request& r, web::ResponseWriter& w) const;

 private:
  std::string base_url_;
  std::string version_;
  std::chrono::milliseconds limit_;
  platform::HttpClient http_;
};

}  // namespace veskar::native::handler

#endif  // VESKAR_SERVICES_NATIVE_HANDLER_HEALTH_H_
