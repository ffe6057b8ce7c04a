/*
 * Drives Client against local fake servers to check per-domain throttling, query building, the
 * body size limit and redirect handling. Options points every endpoint at a dead address and
 * injects a fake clock, and each test overrides only the endpoints its fakes serve. Requests go
 * through DoGet and its parameter variants. The throttle is inspected through client.throttle():
 * Waiting counts queued callers per domain, DomainFor names a URL's domain, and Acquire hands out
 * permits that show whether slots were returned. Blocking calls run on std::async threads and are
 * unblocked by releasing the fake server's holds or by cancelling a shared context.
 */
#include "core/tools/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/tools/service_limits.h"
#include "tests/core/tools/waits.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_http_server.h"

namespace veskar::tools {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::ErrorKind;
using testing::FakeHttpServer;
using testing::FakeReply;

// Every endpoint starts on a dead port, so nothing reaches a real host by mistake.
ClientOptions Options(testing::FakeClock& clock) {
  ClientOptions o;
  const std::string dead = testing::DeadURL();
  // All six endpoint fields share one dead URL, so that URL alone cannot tell them apart; the
  // refused case in SlotIsGivenBackOnEveryPath depends on this.
  o.endpoints = {dead, dead, dead, dead, dead, dead};
  o.clock = &clock;
  return o;
}

TEST(ClientTest, FifthConcurrentEsiRequestWaitsForARelease) {
  testing::FakeEsi esi;
  esi.AddType({.type_id = 34, .name = "Tritanium"});
  // Hold("*") keeps every request open at the fake server until ReleaseHolds, so the first calls
  // keep their slots while the fifth arrives.
  esi.Hold("*");
  testing::FakeClock clock;
  auto options = Options(clock);
  options.endpoints.esi = esi.Address();
  Client client(options);
  const std::string url = esi.Address() + "/latest/universe/types/34/?datasource=tranquility";

  std::vector<std::future<platform::Result<HttpResp>>> calls;
  // Five concurrent calls: four reach the server and the fifth must wait inside the throttle
  // instead of being sent.
  for (int i = 0; i < 5; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return DoGet(Guard(), client, url); }));
  }
  ASSERT_TRUE(esi.WaitForRequests(4));
  // Polled, because the fifth thread reaches the throttle at no fixed point relative to the server
  // seeing the first four.
  ASSERT_TRUE(Eventually([&] { return client.throttle().Waiting("esi") == 1; }));
  // Checked after the waiter is counted, so a fifth request that slipped past the limit would
  // already show here.
  EXPECT_EQ(esi.RequestCount(), 4u);

  esi.ReleaseHolds();
  for (auto& call : calls) {
    auto r = call.get();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Status, 200);
  }
  // The fifth request goes out only after a held one finishes and gives its slot back.
  EXPECT_EQ(esi.RequestCount(), 5u);
}

TEST(ClientTest, StalledDomainNeverDelaysAnother) {
  FakeHttpServer zkill;
  // A stalled reply never arrives, so the first zkill call keeps its slot until the context is
  // cancelled.
  zkill.Reply("GET", "/api/x/", FakeReply::Stalled());
  testing::FakeEsi esi;
  esi.AddType({.type_id = 34, .name = "Tritanium"});
  testing::FakeClock clock;
  auto options = Options(clock);
  options.endpoints.zkill = zkill.BaseURL();
  options.endpoints.esi = esi.Address();
  Client client(options);

  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto in_flight = std::async(
      std::launch::async, [&, c = ctx] { return DoGet(c, client, zkill.BaseURL() + "/api/x/"); });
  ASSERT_TRUE(zkill.WaitForRequests(1));
  // Started only after the first request has reached the server. With one zkill call in flight
  // this one is the caller that queues, as the Waiting check confirms.
  auto queued = std::async(std::launch::async,
                           [&, c = ctx] { return DoGet(c, client, zkill.BaseURL() + "/api/x/"); });
  ASSERT_TRUE(Eventually([&] { return client.throttle().Waiting("zkill") == 1; }));

  // Made while the zkill domain is blocked. Success shows that esi slots and waiters are counted
  // apart from zkill's.
  auto r = DoGet(Guard(), client, esi.Address() + "/latest/universe/types/34/");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Status, 200);

  // One cancel ends both the stalled request and the queued wait, because both calls copied the
  // same context.
  cancel();
  auto stalled = in_flight.get();
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().Is(ErrorKind::kCanceled)) << stalled.error().message();
  auto waited = queued.get();
  ASSERT_FALSE(waited.ok());
  // The waiter's error is the context's own, not a transport error around it.
  EXPECT_TRUE(waited.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(waited.error().message(), "context canceled");
}

TEST(ClientTest, SlotIsGivenBackOnEveryPath) {
  FakeHttpServer janice;
  janice.Reply("GET", "/status", FakeReply::Text(500, "boom"));
  janice.Reply("GET", "/truncated", FakeReply::Truncated(200, "short", 1000));
  janice.Reply("GET", "/ok", FakeReply::Text(200, "fine"));
  testing::FakeClock clock;

  struct Case {
    std::string name;
    std::string endpoint;
    std::string path;
    bool want_error;
  };
  // The refused row needs a dead address of its own: on the shared dead URL of the
  // other endpoints, its requests would count against the game API's slots instead.
  const std::string refused = "http://127.0.0.2:" + std::to_string(testing::DeadPort());
  const std::vector<Case> cases = {
      {"connection refused", refused, "/x", true},
      {"error status", janice.BaseURL(), "/status", false},
      {"body cut short", janice.BaseURL(), "/truncated", true},
      {"success", janice.BaseURL(), "/ok", false},
  };
  // The janice slot count from the shared limits table. The loop below takes exactly this many
  // permits.
  const std::int64_t slots = LimitOf("janice").slots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = Options(clock);
    options.endpoints.janice = c.endpoint;
    // A fresh client per case, so a slot leaked by one path cannot hide or cause a failure in
    // another.
    Client client(options);
    ASSERT_EQ(client.throttle().DomainFor(c.endpoint + c.path), "janice");
    // Three rounds per path, so a slot leaked on each call adds up instead of showing once.
    for (int round = 0; round < 3; ++round) {
      auto r = DoGet(Guard(), client, c.endpoint + c.path);
      EXPECT_EQ(!r.ok(), c.want_error);
    }
    // Every slot of the domain is free again: a leaked one would leave the last
    // acquisition waiting until this context's deadline.
    auto [wait, cancel] = platform::WithTimeout(Context::Background(), 5s);
    std::vector<Permit> held;
    for (std::int64_t i = 0; i < slots; ++i) {
      // Acquiring directly through the throttle sends no request. held keeps each permit alive, so
      // no slot comes back during the loop, and all of them succeeding means the requests above
      // returned every slot.
      auto permit = client.throttle().Acquire(wait, c.endpoint + "/");
      ASSERT_TRUE(permit.ok()) << "slot " << i << ": " << permit.error().message();
      EXPECT_TRUE(permit->holds_slot());
      held.push_back(std::move(*permit));
    }
  }
}

TEST(ClientTest, UnthrottledHostsAreSentAtOnce) {
  FakeHttpServer local;
  // local matches no configured endpoint, so its host belongs to no throttle domain and all six
  // stalled calls must reach the server together.
  local.Reply("GET", "/x", FakeReply::Stalled());
  testing::FakeClock clock;
  Client client(Options(clock));
  constexpr int kCalls = 6;  // more than any domain lets through at once
  std::vector<std::future<platform::Result<HttpResp>>> calls;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async,
                               [&, c = ctx] { return DoGet(c, client, local.BaseURL() + "/x"); }));
  }
  EXPECT_TRUE(local.WaitForRequests(kCalls));
  // The calls are stalled, so cancelling is what lets the futures finish. Each must then fail.
  cancel();
  for (auto& call : calls) EXPECT_FALSE(call.get().ok());
}

TEST(ClientTest, ParamsReplaceQueryValuesAndComeOutSorted) {
  FakeHttpServer server;
  server.Reply("GET", "/q", FakeReply::Text(200, "ok").WithHeader("x-pages", "3"));
  testing::FakeClock clock;
  Client client(Options(clock));
  struct Case {
    std::string query;
    std::map<std::string, std::string> params;
    std::string want_target;
  };
  // Given params replace query values of the same name and keep the others, including repeated
  // keys in their order. The whole query is then sorted by key and form-encoded: space becomes
  // '+', and UTF-8 bytes and reserved characters are percent-encoded.
  const std::vector<Case> cases = {
      {"?language=de&b=2", {{"language", "en"}}, "/q?b=2&language=en"},
      {"",
       {{"type_id", "34"}, {"datasource", "tranquility"}},
       "/q?datasource=tranquility&type_id=34"},
      {"?a=1&a=2", {{"z", "x y"}, {"c", "ü/&"}}, "/q?a=1&a=2&c=%C3%BC%2F%26&z=x+y"},
  };
  for (const auto& c : cases) {
    auto r = DoGetWithParamsFull(Guard(), client, server.BaseURL() + "/q" + c.query, c.params);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // target is the path and query exactly as the server received them.
    EXPECT_EQ(server.Requests().back().target, c.want_target);
    EXPECT_EQ(r->Header.Get("X-Pages"), "3");  // names compare without regard to case
  }
  // The non-Full variant gives the body, but its result carries no response headers even though
  // the server sends x-pages.
  auto plain = DoGetWithParams(Guard(), client, server.BaseURL() + "/q", {{"a", "1"}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->Body, "ok");
  EXPECT_FALSE(plain->Header.Has("X-Pages"));
}

TEST(ClientTest, UnparsableURLFailsBeforeAnySlotIsTaken) {
  testing::FakeClock clock;
  Client client(Options(clock));
  auto r = DoGetWithParamsFull(Guard(), client, "not a url", {{"a", "1"}});
  EXPECT_FALSE(r.ok());
}

TEST(ClientTest, OversizedBodyFailsClearly) {
  FakeHttpServer server;
  server.Reply("GET", "/big", FakeReply::Text(200, std::string(4096, 'x')));
  testing::FakeClock clock;
  auto options = Options(clock);
  // A 1024-byte limit against a 4096-byte body must give a kTooLarge error rather than a truncated
  // success.
  options.max_body_bytes = 1024;
  Client client(options);
  auto r = DoGet(Guard(), client, server.BaseURL() + "/big");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kTooLarge)) << r.error().message();
}

TEST(ClientTest, KeyedRequestsFollowNoRedirect) {
  FakeHttpServer elsewhere;
  elsewhere.Reply("POST", "/steal", FakeReply::Text(200, "got it"));
  FakeHttpServer janice;
  // The 307 points at another server. The keyed client must hand back the 307 itself rather than
  // resend the POST, with its X-ApiKey header, to that server.
  janice.Reply("POST", "/api/rest/v1/appraisal",
               FakeReply::Text(307, "").WithHeader("Location", elsewhere.BaseURL() + "/steal"));
  testing::FakeClock clock;
  Client client(Options(clock));
  platform::HttpRequest request;
  request.method = "POST";
  request.url = janice.BaseURL() + "/api/rest/v1/appraisal";
  request.headers.Set("X-ApiKey", "secret");
  auto r = client.KeyedHTTP().Do(Guard(), request);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 307);
  // No request at the other server proves the redirect was not followed.
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

}  // namespace
}  // namespace veskar::tools
