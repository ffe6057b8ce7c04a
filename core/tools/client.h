#ifndef VESKAR_CORE_TOOLS_CLIENT_H_
#define VESKAR_CORE_TOOLS_CLIENT_H_

// The tools' single outgoing HTTP path: one Client for the whole process, with a
// per-domain Throttle that keeps every outside service within its limits across all
// concurrent chats.
//
// Throttle: for each domain of `kDomainLimits`, at most max_concurrent requests between
// Acquire and release, and request starts at least min_interval apart. Each domain's
// semaphore, lock and last start time sit in an entry of their own, created when the
// throttle is built and never added to, so requests to different domains never wait
// for each other. A wait for a slot ends with the caller's context, and so does the
// spacing pause (at most min_interval), taken under the domain's lock so spacing is
// strictly serial per domain: a caller that has gone sends nothing and need not wait.
//
// Client, Throttle and the market cache are thread-safe; one Client is shared by every
// handler through the tools' Deps and must outlive every Permit it hands out.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tools/endpoints.h"
#include "core/tools/market_cache.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/semaphore.h"

namespace veskar::tools {

// One throttle domain's limits.
struct DomainConfig {
  std::int64_t max_concurrent = 1;           // requests in flight at once
  platform::Clock::Duration min_interval{};  // least time between starts; 0 = none
};

struct DomainLimit {
  std::string_view key;
  DomainConfig config;
};

// The throttle table, in the order DomainFor tests a URL against it.
extern const std::array<DomainLimit, 6> kDomainLimits;

// The throttle domain of `url`: the key of the first domain (table order) whose
// endpoint "host[:port]" occurs anywhere in the URL text, or "" (not throttled). A
// needle ending in a port does not match a longer port ("127.0.0.1:80" is not in
// "127.0.0.1:8080"). Only program-built URLs are passed here.
std::string DomainFor(const Endpoints& endpoints, std::string_view url);

class Throttle;
struct BattleCaches;

// One slot of a domain, given back when the Permit is released or destroyed (once).
// An empty Permit, for an unthrottled URL, gives back nothing. Move-only.
class Permit {
 public:
  Permit() = default;
  ~Permit() { Release(); }
  Permit(Permit&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;

  void Release();
  bool holds_slot() const { return sem_ != nullptr; }

 private:
  friend class Throttle;
  explicit Permit(platform::CtxSemaphore* sem) : sem_(sem) {}
  platform::CtxSemaphore* sem_ = nullptr;
};

class Throttle {
 public:
  // One entry per row of kDomainLimits, each matched by its endpoint's host and port.
  // `clock` spaces the starts and must outlive the throttle.
  explicit Throttle(const Endpoints& endpoints, platform::Clock& clock = platform::RealClock());
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // Waits for a slot of the URL's domain and then its spacing. An unthrottled URL gets an
  // empty Permit at once, without looking at the context. Otherwise a context that has
  // ended, or ends while waiting, gives its own error and nothing is held; even an
  // already-ended context fails when slots are free.
  platform::Result<Permit> Acquire(const platform::Context& ctx, std::string_view url) const;

  std::string DomainFor(std::string_view url) const;

  // Callers waiting for a slot of domain `key` now; for diagnostics and tests.
  std::size_t Waiting(std::string_view key) const;

 private:
  struct DomainState {
    explicit DomainState(DomainConfig c) : config(c), sem(c.max_concurrent) {}
    const DomainConfig config;
    platform::CtxSemaphore sem;
    std::mutex last_lock;                           // guards last_req only
    std::optional<platform::Clock::Time> last_req;  // never, until the first start
  };
  DomainState* Find(std::string_view key) const;

  // (needle, key) in table order; fixed at construction.
  std::vector<std::pair<std::string, std::string>> needles_;
  // Shape fixed at construction, so lookups need no lock.
  std::map<std::string, std::unique_ptr<DomainState>, std::less<>> domains_;
  platform::Clock& clock_;
};

struct ClientOptions {
  Endpoints endpoints;
  // Overall limit per request (connecting, headers and body), counted after Acquire.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // A body read whole above this fails with a kTooLarge error. Generous: the largest
  // reply the tools read, the sovereignty map, is about 1 MiB.
  std::size_t max_body_bytes = 32u << 20;
  // curl resolve entries ("host:port:address"), so tests can give fakes host names.
  std::vector<std::string> resolve;
  // Spaces the throttle and dates the market cache; must outlive the client.
  platform::Clock* clock = &platform::RealClock();
};

// The tools' HTTP client, throttle and market cache. No retries anywhere.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Follows redirects (http and https only) and decodes gzip transparently.
  const platform::HttpClient& HTTP() const { return http_; }
  // For requests that carry a key: follows no redirect, which would hand the key to
  // whatever host the redirect names, and asks for no compression.
  const platform::HttpClient& KeyedHTTP() const { return keyed_http_; }
  const Throttle& throttle() const { return throttle_; }
  const Endpoints& endpoints() const { return options_.endpoints; }
  MarketCache& market_cache() const { return market_cache_; }
  platform::Clock& clock() const { return *options_.clock; }
  // The battle reports' killmail and report caches, dated by clock().
  BattleCaches& battle_caches() const { return *battle_caches_; }

 private:
  ClientOptions options_;
  platform::HttpClient http_;
  platform::HttpClient keyed_http_;
  Throttle throttle_;
  mutable MarketCache market_cache_;
  std::unique_ptr<BattleCaches> battle_caches_;
};

// The whole result of one GET. Header names compare without regard to case.
struct HttpResp {
  std::string Body;
  int Status = 0;
  platform::HeaderMap Header;
};

// A plain throttled GET of `url` as given: Acquire, send, read the whole body, release.
// Non-200 statuses are not errors. Errors: the context's own (waiting or sending), a
// transport or time-out error, or a read error; a failed call returns no partial body.
platform::Result<HttpResp> DoGet(const platform::Context& ctx, const Client& client,
                                 const std::string& url);

// Merges `params` into the URL's query (each replaces that name's values), re-encodes
// the query with names in byte order and "+" for blanks, then GETs the final URL as
// DoGet does.
platform::Result<HttpResp> DoGetWithParamsFull(const platform::Context& ctx, const Client& client,
                                               const std::string& url,
                                               const std::map<std::string, std::string>& params);

// DoGetWithParamsFull without the reply headers.
platform::Result<HttpResp> DoGetWithParams(const platform::Context& ctx, const Client& client,
                                           const std::string& url,
                                           const std::map<std::string, std::string>& params);

// The URL with `params` merged into its query as DoGetWithParamsFull sends it.
platform::Result<std::string> MergeQuery(const std::string& url,
                                         const std::map<std::string, std::string>& params);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_CLIENT_H_
