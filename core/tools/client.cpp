/*
 * Sends the tools' outgoing GETs. A URL is mapped to a throttle domain by finding an endpoint's
 * host and port in its text, then Throttle::Acquire takes that domain's semaphore slot and start
 * spacing, and the request goes out on the Client's plain HTTP client. Client builds its two HTTP
 * clients from one set of options, differing only in redirects and gzip, and dates the throttle
 * and caches with the one clock in those options.
 */
#include "core/tools/client.h"

#include <cctype>

#include "core/tools/battle_cache_internal.h"
#include "platform/url.h"

namespace veskar::tools {

using platform::Error;
using platform::Result;
using namespace std::chrono_literals;

// Each key is looked up both as an endpoint address and as a throttle entry. A zero interval, as
// for frankfurter, makes Acquire skip the spacing lock and timestamp entirely.
const std::array<DomainLimit, 6> kDomainLimits = {{
    {"esi", {4, 250ms}},
    {"zkill", {1, 500ms}},
    {"janice", {2, 100ms}},
    {"frankfurter", {1, 0ms}},
    {"warbeacon", {2, 100ms}},
    {"evetools", {2, 100ms}},
}};

namespace {

// Built in table order, so when two rows' host:port both occur in a URL, the earlier row wins.
std::vector<std::pair<std::string, std::string>> Needles(const Endpoints& endpoints) {
  std::vector<std::pair<std::string, std::string>> needles;
  for (const auto& row : kDomainLimits) {
    needles.emplace_back(HostPortOf(endpoints.AddressOf(row.key)), std::string(row.key));
  }
  return needles;
}

std::string FirstMatch(const std::vector<std::pair<std::string, std::string>>& needles,
                       std::string_view url) {
  for (const auto& [needle, key] : needles) {
    if (ContainsHost(url, needle)) return key;
  }
  // An empty key means unthrottled: Find returns null for it, since no table row has an empty key.
  return "";
}

platform::HttpClientOptions HttpOptions(const ClientOptions& o, bool keyed) {
  platform::HttpClientOptions h;
  h.timeout = o.timeout;
  h.max_body_bytes = o.max_body_bytes;
  h.resolve = o.resolve;
  h.follow_redirects = !keyed;
  h.accept_gzip = !keyed;
  return h;
}

}  // namespace

std::string DomainFor(const Endpoints& endpoints, std::string_view url) {
  return FirstMatch(Needles(endpoints), url);
}

Permit& Permit::operator=(Permit&& other) noexcept {
  // Self-move guard: without it, Release would give back the slot this permit is keeping, leaving
  // it empty.
  if (this != &other) {
    Release();
    sem_ = std::exchange(other.sem_, nullptr);
  }
  return *this;
}

void Permit::Release() {
  // sem_ is cleared before releasing, so a later Release or the destructor gives back nothing.
  if (sem_ != nullptr) std::exchange(sem_, nullptr)->Release();
}

Throttle::Throttle(const Endpoints& endpoints, platform::Clock& clock)
    : needles_(Needles(endpoints)), clock_(clock) {
  for (const auto& row : kDomainLimits) {
    domains_.emplace(std::string(row.key), std::make_unique<DomainState>(row.config));
  }
}

Throttle::DomainState* Throttle::Find(std::string_view key) const {
  auto it = domains_.find(key);
  return it == domains_.end() ? nullptr : it->second.get();
}

std::string Throttle::DomainFor(std::string_view url) const { return FirstMatch(needles_, url); }

std::size_t Throttle::Waiting(std::string_view key) const {
  DomainState* d = Find(key);
  return d == nullptr ? 0 : d->sem.Waiting();
}

Result<Permit> Throttle::Acquire(const platform::Context& ctx, std::string_view url) const {
  DomainState* d = Find(DomainFor(url));
  if (d == nullptr) return Permit();
  // The slot is taken before the spacing pause, so at most max_concurrent callers per domain
  // contend for last_lock.
  if (auto st = d->sem.Acquire(ctx); !st) return st.error();
  // From here the permit owns the slot, so every early return below gives it back through the
  // destructor.
  Permit permit(&d->sem);
  // Example for esi (250 ms): if the last start was 100 ms ago, this caller sleeps 150 ms under
  // the lock, then stamps Now.
  if (d->config.min_interval > platform::Clock::Duration::zero()) {
    std::lock_guard lock(d->last_lock);
    if (d->last_req) {
      auto elapsed = clock_.Now() - *d->last_req;
      // A caller that has gone sends nothing, so it need not wait its turn: the pause
      // ends with its context, and the permit goes back with it.
      if (elapsed < d->config.min_interval &&
          !clock_.SleepFor(ctx, d->config.min_interval - elapsed)) {
        // If the sleep ends early while the context reports no error, execution falls through and
        // the start is stamped as usual.
        if (auto err = ctx.Err()) return *err;
      }
    }
    d->last_req = clock_.Now();
  }
  return permit;
}

// options_ is declared first, so the later members read the moved-in options_, not the moved-from
// parameter.
Client::Client(ClientOptions options)
    : options_(std::move(options)),
      http_(HttpOptions(options_, /*keyed=*/false)),
      keyed_http_(HttpOptions(options_, /*keyed=*/true)),
      throttle_(options_.endpoints, *options_.clock),
      market_cache_(*options_.clock),
      battle_caches_(std::make_unique<BattleCaches>(*options_.clock)) {}

Client::~Client() = default;

Result<HttpResp> DoGet(const platform::Context& ctx, const Client& client, const std::string& url) {
  auto permit = client.throttle().Acquire(ctx, url);
  if (!permit) return permit.error();
  platform::HttpRequest request;
  request.url = url;
  auto response = client.HTTP().Do(ctx, request);
  if (!response) return response.error();
  // The permit is released only on return, after the whole body has been read.
  return HttpResp{std::move(response->body), response->status, std::move(response->headers)};
}

Result<std::string> MergeQuery(const std::string& url,
                               const std::map<std::string, std::string>& params) {
  auto parsed = platform::URL::Parse(url);
  if (!parsed) return Error::Wrap("build request", parsed.error());
  platform::URLValues query = parsed->Query();
  // Set replaces every existing value of the name: "?a=1&a=2" with {a:"3"} gives "a=3".
  for (const auto& [name, value] : params) query.Set(name, value);
  parsed->SetQuery(query);
  return parsed->String();
}

Result<HttpResp> DoGetWithParamsFull(const platform::Context& ctx, const Client& client,
                                     const std::string& url,
                                     const std::map<std::string, std::string>& params) {
  auto final_url = MergeQuery(url, params);
  if (!final_url) return final_url.error();
  return DoGet(ctx, client, *final_url);
}

Result<HttpResp> DoGetWithParams(const platform::Context& ctx, const Client& client,
                                 const std::string& url,
                                 const std::map<std::string, std::string>& params) {
  auto response = DoGetWithParamsFull(ctx, client, url, params);
  // Headers are cleared only on success; errors pass through unchanged.
  if (response) response->Header = platform::HeaderMap();
  return response;
}

}  // namespace veskar::tools
