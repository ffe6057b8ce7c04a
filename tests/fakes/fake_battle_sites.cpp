/*
 * Serves canned replies from a loopback fake server through a single unrouted handler. Serve
 * stores a reply under an exact path, and Answer looks it up for each request. Non-GET methods and
 * unknown paths get a JSON 404. A hold stretches the delay of matching replies. The subclasses
 * build their site's paths, wrap JSON into 200 replies and register them through Serve. mu_ guards
 * replies_ and holds_, because tests write them while server threads read them.
 */
#include "tests/fakes/fake_battle_sites.h"

#include <utility>

namespace veskar::testing {

namespace {

// Long enough to outlast any test; ReleaseHolds ends it early.
constexpr std::chrono::minutes kHoldFor{10};

}  // namespace

FakeBattleSite::FakeBattleSite() {
  // The handler runs on the server's own threads, which is why Answer takes mu_.
  server_.HandleUnrouted(
      [this](const FakeRequest& request, FakeResponseWriter& w) { w.Reply(Answer(request)); });
}

void FakeBattleSite::Hold(std::string prefix) {
  std::lock_guard lock(mu_);
  holds_.push_back(std::move(prefix));
}

std::size_t FakeBattleSite::RequestsTo(const std::string& path) const {
  std::size_t n = 0;
  // Counts exact path matches only, unlike Hold, which matches by prefix.
  for (const auto& r : server_.Requests()) n += r.path == path ? 1 : 0;
  return n;
}

void FakeBattleSite::Serve(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mu_);
  // A later call for the same path replaces the earlier reply.
  replies_[path] = std::move(reply);
}

FakeReply FakeBattleSite::Answer(const FakeRequest& request) {
  std::lock_guard lock(mu_);
  auto it = replies_.find(request.path);
  // The stored reply is copied, so a hold's delay never sticks to it. A POST to a served path
  // still gets the 404.
  FakeReply reply = it == replies_.end() || request.method != "GET"
                        ? FakeReply::Json(404, R"({"error":"not found"})")
                        : it->second;
  // With Hold("/api/related/"), both "/api/related/a/b/" and an unknown path under that prefix are
  // delayed; the default "/" delays every request.
  for (const std::string& prefix : holds_) {
    if (request.path.compare(0, prefix.size(), prefix) == 0) reply.delay = kHoldFor;
  }
  return reply;
}

std::string FakeZKillboard::RelatedPath(const std::string& system, const std::string& timestamp) {
  return "/api/related/" + system + "/" + timestamp + "/";
}

void FakeZKillboard::SetRelated(const std::string& system, const std::string& timestamp,
                                const nlohmann::json& reply, Encoding encoding) {
  FakeReply r = FakeReply::Json(200, reply.dump());
  // kGzip leaves compression to the server's gzip flag. The capitals variant compresses the body
  // itself and sets its own header. kPlain sends the JSON as it is.
  if (encoding == Encoding::kGzip) {
    r.gzip = true;
  } else if (encoding == Encoding::kGzipHeaderInCapitals) {
    r.body = GzipCompress(r.body);
    r.content_type = "application/octet-stream";
    r.WithHeader("Content-Encoding", "GZIP");
  }
  SetRelatedReply(system, timestamp, std::move(r));
}

void FakeZKillboard::SetRelatedReply(const std::string& system, const std::string& timestamp,
                                     FakeReply reply) {
  Serve(RelatedPath(system, timestamp), std::move(reply));
}

std::string FakeEveTools::CompositionPath(const std::string& id) {
  return "/newapi/br/composition/" + id;
}

std::string FakeEveTools::ItemsPath(std::int64_t killmail_id) {
  return "/newapi/killmail/" + std::to_string(killmail_id);
}

void FakeEveTools::SetComposition(const std::string& id, const nlohmann::json& reply) {
  SetCompositionReply(id, FakeReply::Json(200, reply.dump()));
}

void FakeEveTools::SetCompositionReply(const std::string& id, FakeReply reply) {
  Serve(CompositionPath(id), std::move(reply));
}

void FakeEveTools::SetItems(std::int64_t killmail_id, const nlohmann::json& items) {
  // Wraps the items in an object under the "items" key.
  SetItemsReply(killmail_id, FakeReply::Json(200, nlohmann::json{{"items", items}}.dump()));
}

void FakeEveTools::SetItemsReply(std::int64_t killmail_id, FakeReply reply) {
  Serve(ItemsPath(killmail_id), std::move(reply));
}

std::string FakeWarBeacon::ReportPath(const std::string& uuid) { return "/api/br/report/" + uuid; }

void FakeWarBeacon::SetReport(const std::string& uuid, const nlohmann::json& reply) {
  SetReportReply(uuid, FakeReply::Json(200, reply.dump()));
}

void FakeWarBeacon::SetReportReply(const std::string& uuid, FakeReply reply) {
  Serve(ReportPath(uuid), std::move(reply));
}

}  // namespace veskar::testing
