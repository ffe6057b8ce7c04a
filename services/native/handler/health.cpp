#include "services/native/handler/health.h"

#include <utility>

#include "platform/json.h"
#include "platform/text.h"
#include "services/native/client/backend_paths.h"
#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/view/html.h"

namespace veskar::native::handler {
namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014

platform::Result<platform::Json> TopLevelObject(std::string_view body, std::string_view want) {
  auto parsed = platform::ParseJson(body);
  if (!parsed) return parsed.error();
  if (!parsed->is_null() && !parsed->is_object()) {
    return platform::JsonDecodeError("", want, platform::JsonTypeName(*parsed));
  }
  return std::move(*parsed);
}

std::string JsonString(std::string_view text) {
  return platform::DumpSafe(platform::Json(std::string(text)));
}

}  // namespace

platform::Result<UpstreamHealth> DecodeHealth(std::string_view body) {
  auto j = TopLevelObject(body, "a health object");
  if (!j) return j.error();
  UpstreamHealth h;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"status", &h.status},
                            {"backend", &h.backend},
                            {"model", &h.model}}) {
    auto v = platform::GetString(*j, key);
    if (!v) return v.error();
    *field = std::move(*v);
  }
  return h;
}

platform::Result<UpstreamStats> DecodeStats(std::string_view body) {
  auto j = TopLevelObject(body, "a stats object");
  if (!j) return j.error();
  UpstreamStats s;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"runtime", &s.runtime},
                            {"eval_pass_rate", &s.eval_pass_rate},
                            {"eval_total", &s.eval_total},
                            {"chat_model", &s.chat_model},
                            {"version", &s.version}}) {
    auto v = platform::GetString(*j, key);
    if (!v) return v.error();
    *field = std::move(*v);
  }
  auto tools = platform::GetInt64(*j, "tools_count");
  if (!tools) return tools.error();
  s.tools_count = *tools;
  return s;
}

StatusbarData PlaceholderStatusbar() {
  return StatusbarData{"degraded", std::string(kDash), std::string(kDash), std::string(kDash),
                       std::string(kDash)};
}

StatusbarData MapStats(const UpstreamStats& s) {
  StatusbarData d;
  d.Runtime = s.runtime.empty() ? "degraded" : s.runtime;
  d.Tools = s.tools_count > 0 ? std::to_string(s.tools_count) : std::string(kDash);
  d.Model = s.chat_model.empty() ? std::string(kDash) : s.chat_model;
  d.Eval = FormatEval(s.eval_pass_rate, s.eval_total);
  d.Version = FormatVersion(s.version);
  return d;
}

std::string FormatEval(std::string_view rate, std::string_view total) {
  rate = platform::TrimSpace(rate);
  total = platform::TrimSpace(total);
  if (rate.empty() || rate == kDash) return std::string(kDash);
  if (total.empty() || total == kDash) return std::string(rate);
  return std::string(rate) + " / " + std::string(total) + " Q";
}

std::string FormatVersion(std::string_view version) {
  version = platform::TrimSpace(version);
  if (version.empty()) return std::string(kDash);
  if (version.front() == 'v' || version.front() == 'V') return std::string(version);
  return "v" + std::string(version);
}

StatsCache::StatsCache() : StatsCache(Options{}) {}

StatsCache::StatsCache(Options options) : options_(options) {}

StatusbarData StatsCache::FetchStatusbar(const platform::Context& ctx, std::string_view base_url) {
  const std::string base(platform::TrimRightRunes(platform::TrimSpace(base_url), "/"));
  if (base.empty()) return PlaceholderStatusbar();
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(base);
    if (it != entries_.end() && options_.clock->Now() - it->second.fetched < options_.fresh_for) {
      return it->second.data;  // a copy: callers change theirs
    }
  }
  StatusbarData data = FetchStatusbarUncached(ctx, base);
  std::lock_guard lock(mu_);
  entries_[base] = StatsCacheEntry{data, options_.clock->Now()};
  return data;
}

StatusbarData StatsCache::FetchStatusbarUncached(const platform::Context& ctx,
                                                 std::string_view base_url) const {
  auto [limited, cancel] = platform::WithTimeout(ctx, options_.fetch_limit);
  platform::HttpRequest request;
  request.method = "GET";
  request.url = std::string(base_url) + std::string(client::kStatsPath);
  request.headers.Set("Accept", "application/json");
  auto response = http_.Do(limited, request);
  cancel();
  if (!response || response->status != 200) return PlaceholderStatusbar();
  auto stats = DecodeStats(response->body);
  if (!stats) return PlaceholderStatusbar();
  return MapStats(*stats);
}

StatusbarData FetchStatusbar(const platform::Context& ctx, std::string_view base_url) {
  static StatsCache* const cache = new StatsCache();  // lives as long as the process
  return cache->FetchStatusbar(ctx, base_url);
}

HealthView::HealthView(std::string base_url, std::string version, std::chrono::milliseconds limit)
    : base_url_(std::move(base_url)), version_(std::move(version)), limit_(limit) {}

void HealthView::operator()(web::Request& r, web::ResponseWriter& w) const {
  auto [limited, cancel] = platform::WithTimeout(r.ctx, limit_);
  platform::HttpRequest request;
  request.method = "GET";
  request.url = base_url_ + std::string(client::kHealthPath);
  auto response = http_.Do(limited, request);
  cancel();
  UpstreamHealth health{"down", "", ""};
  if (response && response->status == 200) {
    if (auto decoded = DecodeHealth(response->body)) health = std::move(*decoded);
  }
  std::string html = "<div class=\"status-strip\">";
  auto pair = [&html](std::string_view key, std::string_view value) {
    html += "<span class=\"key\">" + std::string(key) + "</span><span class=\"val\">" +
            std::string(value) + "</span>";
  };
  pair("native", "ok");
  pair("api-py", view::EscapeHTML(health.status));
  pair("backend", view::EscapeHTML(health.backend));
  pair("model", view::EscapeHTML(health.model));
  pair("version", view::EscapeHTML(version_));
  html += "</div>";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(html);
}

bool IsLoopbackHostHeader(std::string_view host) {
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = name.substr(1, close - 1);
    return name == "::1";
  }
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = name.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

void Handlers::Health(web::Request& r, web::ResponseWriter& w) const {
  w.headers().Set("Content-Type", "application/json");
  std::string body;
  auto reply = API->Get(r.ctx, client::kHealthPath);
  if (!reply) {
    body = R"({"native":"ok","api":{"status":"down","error":)" +
           JsonString(reply.error().message()) + "}}";
  } else if (IsLoopbackHostHeader(r.host)) {
    // A loopback caller sees the back end's reply as it came, JSON or not.
    body = R"({"native":"ok","api":)" + reply->body + R"(,"api_status":)" +
           std::to_string(reply->status) + "}";
  } else {
    std::string status = "unknown";
    if (auto parsed = platform::ParseJson(reply->body); parsed && parsed->is_object()) {
      auto it = parsed->find("status");
      if (it != parsed->end() && it->is_string()) status = it->get<std::string>();
    }
    body = R"({"api":{"status":)" + JsonString(status) + R"(},"native":"ok"})";
  }
  w.WriteHeader(200);
  (void)w.Write(body);
}

void AddHealthRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers,
                     std::string base_url, std::string version) {
  auto strip = std::make_shared<const HealthView>(std::move(base_url), std::move(version));
  router.Handle("GET", "/health",
                [strip](web::Request& r, web::ResponseWriter& w) { (*strip)(r, w); });
  router.Handle("GET", "/api/health",
                [handlers](web::Request& r, web::ResponseWriter& w) { handlers->Health(r, w); });
}

}  // namespace veskar::native::handler
