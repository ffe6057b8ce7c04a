/*
 * Serves the fit endpoints: GET /api/fits/search ranks fits through the corpus retriever, and POST
 * /api/fits/detail lays out one fit. Both first offer the request to ProxyFitsToCloud. When the
 * page asks for hosted data and DataURL is set, that proxy forwards the method, path, query and
 * body to the data origin. It streams the answer back as it arrives and turns redirects, interim
 * statuses and transport failures into a 502. Otherwise each handler checks its dependencies, then
 * its per-address limiter, then parses its input with ParseIntOr or ParseFitDetailRequest.
 */
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "core/rag/fit_search.h"
#include "core/rag/qdrant_retriever.h"
#include "core/sde/sde.h"
#include "core/tools/fit_detail.h"
#include "platform/http_byte_stream.h"
#include "platform/json.h"
#include "platform/text.h"
#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/handler/json_body.h"

namespace veskar::native::handler {

const platform::HttpClient& SharedDataProxyHTTP() {
  // A function-local static is built once, on first use, and shared by every request; the language
  // makes its initialization thread-safe.
  static const platform::HttpClient client([] {
    platform::HttpClientOptions o;
    o.timeout = kDataProxyTimeout;
    // A redirect would take the request, body and all, wherever the origin points.
    o.follow_redirects = false;
    return o;
  }());
  return client;
}

// "+12" gives 12, while "+", "+-3", "12x", " 12" and a value outside int all give the fallback.
int ParseIntOr(std::string_view text, int fallback) {
  if (text.empty()) return fallback;
  std::string_view digits = text;
  // from_chars takes a minus but not a plus.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return fallback;
  }
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // `end` must reach the last byte, so a number followed by anything is refused rather than read
  // in part.
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

platform::Result<FitDetailRequest> ParseFitDetailRequest(std::string_view body) {
  auto j = DecodeFirstValue(body);
  if (!j) return j.error();
  // A member of the wrong type ends the parse with GetString's or GetBool's error.
  if (!j->is_object()) return platform::Error("fit detail body is not an object");
  FitDetailRequest req;
  auto eft = platform::GetString(*j, "eft");
  if (!eft) return eft.error();
  req.eft = std::move(*eft);
  auto cost = platform::GetBool(*j, "cost");
  if (!cost) return cost.error();
  req.cost = *cost;
  return req;
}

bool Handlers::ProxyFitsToCloud(web::ResponseWriter& w, web::Request& r) const {
  // The header must be exactly "cloud". Returning false leaves the response unwritten so the
  // caller serves the request locally.
  if (r.headers.Get("X-Data-Mode") != "cloud" || DataURL.empty()) return false;
  std::string target = DataURL;
  while (!target.empty() && target.back() == '/') target.pop_back();
  target += r.path;
  if (!r.raw_query.empty()) target += "?" + r.raw_query;

  platform::HttpRequest out;
  out.method = r.method;
  out.url = target;
  // Not capped here: the origin sets its own limits.
  auto body = web::ReadBody(r, std::numeric_limits<std::size_t>::max() - 1);
  if (!body) {
    web::ReplyError(w, 502, "data proxy build: " + body.error().message());
    return true;
  }
  out.body = std::move(*body);
  // Only these: the page's cookies and credentials stay here.
  const std::string content_type = r.headers.Get("Content-Type");
  // Content-Type is passed on only when the page sent one, so the origin can parse the body as the
  // page meant.
  if (!content_type.empty()) out.headers.Set("Content-Type", content_type);
  out.headers.Set("Accept", "application/json");
  out.headers.Set("User-Agent", std::string(kDataProxyUserAgent));

  // The reply is passed on as it arrives, so memory stays bounded whatever its size.
  int unrelayable_status = 0;
  // Set when a write to the page fails; the relay then stops, and the disconnect is only logged.
  bool client_gone = false;
  platform::ByteStreamHandlers relay;
  relay.on_headers = [&](int status, const platform::HeaderMap&) {
    // A redirect is not followed, and an interim status standing as the last one has no
    // reply after it that could be passed on.
    if (status < 200 || (status >= 300 && status < 400)) {
      unrelayable_status = status;
      return true;  // its body is dropped unread
    }
    // Content-Type is fixed to JSON, not copied from the origin, and no other origin header is
    // passed on.
    w.headers().Set("Content-Type", "application/json");
    w.headers().Set("X-Data-Mode", "cloud");
    w.WriteHeader(status);
    return true;
  };
  relay.on_bytes = [&](std::string_view bytes) {
    if (unrelayable_status != 0) return false;
    // Every transport sends on once its own small buffer fills: no flush needed here.
    if (!w.Write(bytes)) {
      client_gone = true;
      return false;
    }
    return true;
  };
  // Headers and bytes reach the page from inside this call, so by its return the status may
  // already be out.
  auto reply = platform::DoStreamBytes(*DataHTTP, r.ctx, out, relay);
  // Checked first: in this case nothing has been written to the page, so a plain 502 can still go
  // out.
  if (unrelayable_status != 0) {
    const std::string code = std::to_string(unrelayable_status);
    std::string what = "a redirect";
    std::string why = "the origin answered " + code + ", a redirect, which is not followed";
    // 302 reports "a redirect", 101 "an interim status" and 304 "not modified".
    if (unrelayable_status < 200) {
      what = "an interim status";
      why = "the origin answered " + code + ", an interim status, as its last";
    } else if (unrelayable_status == 304) {
      what = "not modified";
      why = "the origin answered 304, not modified, to a request that asked for no cache check";
    }
    Log.Warn("fits_cloud_proxy_failed", {{"target", target}, {"error", why}});
    web::ReplyError(w, 502,
                    "community-fits data source (cloud) answered " + what + " (HTTP " + code + ")");
    return true;
  }
  if (!reply) {
    Log.Warn("fits_cloud_proxy_failed", {{"target", target}, {"error", reply.error()}});
    // A reply cut short never passes for whole: while the transport still holds all of it,
    // the page gets the 502 instead; once bytes are out, the response ends broken.
    if (w.Abort()) {
      // The proxy marker is removed so the 502 does not claim to come from the cloud source.
      w.headers().Del("X-Data-Mode");
      web::ReplyError(w, 502, "community-fits data source (cloud) unavailable");
    }
    return true;
  }
  // A page that left early is not a proxy failure; the request still counts as answered.
  if (client_gone) Log.Debug("client_disconnect", {{"target", target}});
  return true;
}

void Handlers::FitsSearch(web::Request& r, web::ResponseWriter& w) const {
  if (r.method != "GET") {
    web::ReplyError(w, 405, "method not allowed");
    return;
  }
  // The proxy runs before the corpus and limiter checks, so hosted requests work without a local
  // corpus and are not counted by the local limiter.
  if (ProxyFitsToCloud(w, r)) return;
  if (!CoreDeps || !CoreDeps->Retriever) {
    web::ReplyError(w, 503, "fit search unavailable (corpus not loaded)");
    return;
  }
  if (!Limits.FitSearch || !Limits.FitSearch->Allow(r.remote_addr)) {
    web::ReplyError(w, 429, "too many requests, slow down");
    return;
  }
  const platform::URLValues params = r.Query();
  std::string ship(platform::TrimSpace(params.Get("ship")));
  const auto& sde = CoreDeps->Tools.SDE;
  if (!ship.empty() && sde && sde->Available()) {
    // Only a resolved name replaces the typed one; an unknown ship is searched as given.
    if (auto canonical = sde->ResolveShipName(ship)) ship = std::move(*canonical);
  }
  rag::FitSearchQuery query;
  query.activity = params.Get("activity");
  query.tag = params.Get("tag");
  query.ship_name = std::move(ship);
  query.filament_type = params.Get("filament");
  query.cost_class = params.Get("cost");
  query.source = params.Get("source");
  query.clone = params.Get("clone");
  query.q = params.Get("q");
  // A missing or malformed limit becomes kDefaultFitLimit; any other value, zero or negative
  // included, is passed on as it is.
  query.limit = ParseIntOr(params.Get("limit"), kDefaultFitLimit);

  auto result = CoreDeps->Retriever->SearchFits(r.ctx, query);
  if (!result) {
    Log.Warn("fit_search_failed", {{"error", result.error()}});
    web::ReplyError(w, 502, "fit search failed");
    return;
  }
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(platform::DumpSafe(result->ToJson()) + "\n");
}

void Handlers::FitsDetail(web::Request& r, web::ResponseWriter& w) const {
  if (r.method != "POST") {
    web::ReplyError(w, 405, "method not allowed");
    return;
  }
  if (ProxyFitsToCloud(w, r)) return;
  // Only CoreDeps is required here, while search also requires the retriever.
  if (!CoreDeps) {
    web::ReplyError(w, 503, "fit detail unavailable (SDE not loaded)");
    return;
  }
  if (!Limits.FitDetail || !Limits.FitDetail->Allow(r.remote_addr)) {
    web::ReplyError(w, 429, "too many requests, slow down");
    return;
  }
  // Unlike the proxy path, the local body is capped at kFitDetailBodyCap bytes.
  auto body = web::ReadBody(r, kFitDetailBodyCap);
  if (!body) {
    web::ReplyError(w, 400, "invalid request body");
    return;
  }
  auto req = ParseFitDetailRequest(*body);
  if (!req) {
    web::ReplyError(w, 400, "invalid request body");
    return;
  }
  // Never fails: what cannot be laid out comes back as notes in the record.
  const tools::FitDetail detail =
      tools::BuildFitDetail(r.ctx, &CoreDeps->Tools, req->eft, req->cost);
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(platform::DumpSafe(detail.ToJSON()) + "\n");
}

void AddFitsRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers) {
  router.Handle("GET", "/api/fits/search", [handlers](web::Request& r, web::ResponseWriter& w) {
    handlers->FitsSearch(r, w);
  });
  router.Handle("POST", "/api/fits/detail", [handlers](web::Request& r, web::ResponseWriter& w) {
    handlers->FitsDetail(r, w);
  });
}

}  // namespace veskar::native::handler
