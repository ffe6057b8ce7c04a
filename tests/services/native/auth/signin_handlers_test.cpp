// The sign-in routes in memory, over a router, against the loopback fake provider: the
// login redirect and its cookies, every callback outcome, /auth/me and logout, and
// start-up's decision on whether the routes exist.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/url.h"
#include "services/native/auth/jwt.h"
#include "services/native/auth/oidc.h"
#include "services/native/auth/session.h"
#include "services/native/auth/signin.h"
#include "services/native/config/config.h"
#include "services/native/web/recorder.h"
#include "services/native/web/router.h"
#include "tests/fakes/fake_oidc.h"
#include "tests/support/fake_clock.h"

namespace veskar::native::auth {
namespace {

using platform::Context;
using testing::FakeOIDC;
using testing::TestBrowser;
using IDToken = FakeOIDC::IDToken;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kRedirect = "http://127.0.0.1:8090/auth/callback";

std::string Removal(std::string_view name) {
  return std::string(name) + "=; Path=/auth; Max-Age=0; HttpOnly; Secure; SameSite=Lax";
}

config::Config ConfigFor(const FakeOIDC& fake) {
  config::Config cfg;
  cfg.OIDCIssuer = fake.Issuer();
  cfg.OIDCClientID = fake.options().client_id;
  cfg.OIDCClientSecret = fake.options().client_secret;
  cfg.OIDCRedirectURL = std::string(kRedirect);
  cfg.SessionKey = std::string(kKey);
  return cfg;
}

// The provider hop of a sign-in, as the browser makes it.
struct Flow {
  TestBrowser browser;   // the service's cookies after /auth/login
  std::string auth_url;  // where /auth/login sent the browser
  std::string code;      // from the provider's redirect back
  std::string state;
  std::string error;

  std::string CallbackTarget() const {
    platform::URLValues q;
    if (!code.empty()) q.Set("code", code);
    if (!state.empty()) q.Set("state", state);
    if (!error.empty()) q.Set("error", error);
    return "/auth/callback?" + q.Encode();
  }
};

class SignIn : public ::testing::Test {
 protected:
  void Build(FakeOIDC::Options options = {}) {
    fake_ = std::make_unique<FakeOIDC>(options);
    cfg_ = ConfigFor(*fake_);
    auto provider = NewProvider(Context::Background(), cfg_);
    ASSERT_TRUE(provider.ok()) << provider.error().message();
    provider_ = std::move(*provider);
    Mount(std::string(kKey));
  }

  // Routes over a store with `key` (a "restart" with another key builds them again).
  void Mount(std::string key) {
    SessionStore store(std::move(key), std::chrono::hours(12), true, clock_);
    web::Router router;
    MountSignIn(router, std::make_shared<const Handlers>(cfg_, provider_.OAuth2, provider_.Verifier,
                                                         store, capture_.logger()));
    handler_ = router.Build();
  }

  std::unique_ptr<web::ResponseRecorder> Get(std::string_view target, TestBrowser& browser,
                                             Context ctx = Context::Background()) {
    web::Request request = web::NewRequest("GET", target);
    request.ctx = ctx;
    if (!browser.CookieHeader().empty()) request.headers.Set("Cookie", browser.CookieHeader());
    auto recorder = std::make_unique<web::ResponseRecorder>();
    web::Serve(handler_, request, *recorder);
    browser.TakeCookies(recorder->sent_headers().Values("Set-Cookie"));
    return recorder;
  }

  Flow StartFlow() {
    Flow flow;
    auto login = Get("/auth/login", flow.browser);
    EXPECT_EQ(login->status(), 302);
    flow.auth_url = login->sent_headers().Get("Location");
    TestBrowser provider_side;
    auto back = provider_side.Get(flow.auth_url);
    EXPECT_TRUE(back.ok());
    EXPECT_EQ(back->status, 302);
    const std::string location = back->headers.Get("Location");
    EXPECT_EQ(location.rfind(std::string(kRedirect) + "?", 0), 0u) << location;
    flow.code = testing::QueryParam(location, "code");
    flow.state = testing::QueryParam(location, "state");
    flow.error = testing::QueryParam(location, "error");
    return flow;
  }

  testing::FakeClock clock_;
  platform::ScopedCaptureLog capture_;
  std::unique_ptr<FakeOIDC> fake_;
  config::Config cfg_;
  Provider provider_;
  web::Handler handler_;
};

TEST_F(SignIn, LoginSetsTheFlowCookiesAndRedirectsWithPKCEAndNonce) {
  Build();
  TestBrowser browser;
  auto reply = Get("/auth/login", browser);
  ASSERT_EQ(reply->status(), 302);

  const auto set = reply->sent_headers().Values("Set-Cookie");
  ASSERT_EQ(set.size(), 3u);
  const std::string names[] = {"veskar_auth_state", "veskar_auth_pkce", "veskar_auth_nonce"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = browser.Cookie(names[i]);
    ASSERT_TRUE(value.has_value()) << names[i];
    EXPECT_EQ(value->size(), 43u) << names[i];
    EXPECT_EQ(set[i], names[i] + "=" + *value +
                          "; Path=/auth; Max-Age=600; HttpOnly; Secure; SameSite=Lax");
  }

  const std::string location = reply->sent_headers().Get("Location");
  EXPECT_EQ(location.rfind(fake_->Issuer() + "/authorize?", 0), 0u) << location;
  auto url = platform::URL::Parse(location);
  ASSERT_TRUE(url.ok());
  const platform::URLValues q = url->Query();
  EXPECT_EQ(q.Get("response_type"), "code");
  EXPECT_EQ(q.Get("client_id"), "native-web");
  EXPECT_EQ(q.Get("redirect_uri"), kRedirect);
  EXPECT_EQ(q.Get("scope"), "openid email profile groups");
  EXPECT_EQ(q.Get("access_type"), "offline");
  EXPECT_EQ(q.Get("code_challenge_method"), "S256");
  EXPECT_EQ(q.Get("state"), *browser.Cookie("veskar_auth_state"));
  EXPECT_EQ(q.Get("nonce"), *browser.Cookie("veskar_auth_nonce"));
  EXPECT_EQ(q.Get("code_challenge"), EncodeBase64URL(SHA256(*browser.Cookie("veskar_auth_pkce"))));

  TestBrowser second;
  Get("/auth/login", second);
  EXPECT_NE(second.Cookie("veskar_auth_state"), browser.Cookie("veskar_auth_state"));
  EXPECT_NE(second.Cookie("veskar_auth_pkce"), browser.Cookie("veskar_auth_pkce"));
}

TEST_F(SignIn, CallbackOutcomes) {
  Build();
  struct Case {
    std::string_view name;
    std::function<void(FakeOIDC&)> provider;  // before the flow starts
    std::function<void(Flow&)> tamper;        // between the provider and the callback
    int status;
    std::string_view text;  // "" for the 302 of a success
    bool exchanged;         // whether a code reached the token endpoint
  };
  auto none = [](auto&) {};
  auto mode = [](IDToken m) { return [m](FakeOIDC& f) { f.SetIDToken(m); }; };
  const Case cases[] = {
      {"success", none, none, 302, "", true},
      {"provider refused", [](FakeOIDC& f) { f.SetAuthorize(FakeOIDC::Authorize::kDenied); }, none,
       400, "authentication error: access_denied", false},
      {"state cookie expired", none, [](Flow& f) { f.browser.Forget("veskar_auth_state"); }, 400,
       "missing auth state", false},
      {"state cookie empty", none, [](Flow& f) { f.browser.SetCookie("veskar_auth_state", ""); },
       400, "missing auth state", false},
      {"verifier cookie missing", none, [](Flow& f) { f.browser.Forget("veskar_auth_pkce"); }, 400,
       "missing auth state", false},
      {"nonce cookie missing", none, [](Flow& f) { f.browser.Forget("veskar_auth_nonce"); }, 400,
       "missing auth state", false},
      {"state one character off",
       [](FakeOIDC& f) { f.SetAuthorize(FakeOIDC::Authorize::kWrongState); }, none, 400,
       "auth state mismatch", false},
      {"state missing from the query", none, [](Flow& f) { f.state.clear(); }, 400,
       "auth state mismatch", false},
      {"state longer than the cookie", none, [](Flow& f) { f.state += "x"; }, 400,
       "auth state mismatch", false},
      {"no code", none, [](Flow& f) { f.code.clear(); }, 400, "missing auth code", false},
      {"verifier of another sign-in", none,
       [](Flow& f) { f.browser.SetCookie("veskar_auth_pkce", std::string(43, 'A')); }, 502,
       "code exchange failed", true},
      {"token endpoint error", [](FakeOIDC& f) { f.SetTokenReply(FakeOIDC::TokenReply::kError); },
       none, 502, "code exchange failed", true},
      {"access token only", [](FakeOIDC& f) { f.SetTokenReply(FakeOIDC::TokenReply::kNoIDToken); },
       none, 502, "no id_token in token response", true},
      {"signed by a stranger", mode(IDToken::kWrongSignature), none, 401,
       "id_token verification failed", true},
      {"other issuer", mode(IDToken::kWrongIssuer), none, 401, "id_token verification failed",
       true},
      {"other audience", mode(IDToken::kWrongAudience), none, 401, "id_token verification failed",
       true},
      {"expired", mode(IDToken::kExpired), none, 401, "id_token verification failed", true},
      {"alg none", mode(IDToken::kAlgNone), none, 401, "id_token verification failed", true},
      {"HS256 over the public key", mode(IDToken::kHS256WithPublicKey), none, 401,
       "id_token verification failed", true},
      {"groups not a list", mode(IDToken::kGroupsNotArray), none, 401,
       "id_token verification failed", true},
      {"token without the nonce", mode(IDToken::kMissingNonce), none, 401,
       "id_token verification failed", true},
      {"token with another nonce", mode(IDToken::kWrongNonce), none, 401,
       "id_token verification failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    fake_->SetAuthorize(FakeOIDC::Authorize::kApprove);
    fake_->SetTokenReply(FakeOIDC::TokenReply::kGood);
    fake_->SetIDToken(IDToken::kGood);
    c.provider(*fake_);
    const std::size_t before = fake_->TokenRequests();
    Flow flow = StartFlow();
    c.tamper(flow);

    auto reply = Get(flow.CallbackTarget(), flow.browser);
    EXPECT_EQ(reply->status(), c.status);
    const auto headers = reply->sent_headers();
    if (c.text.empty()) {
      EXPECT_EQ(headers.Get("Location"), "/");
    } else {
      EXPECT_EQ(reply->body(), std::string(c.text) + "\n");
      EXPECT_EQ(headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(headers.Get("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(fake_->TokenRequests() - before, c.exchanged ? 1u : 0u);

    // Every outcome removes the three flow cookies; only a success adds a session.
    const auto set = headers.Values("Set-Cookie");
    ASSERT_GE(set.size(), 3u);
    EXPECT_EQ(set[0], Removal("veskar_auth_state"));
    EXPECT_EQ(set[1], Removal("veskar_auth_pkce"));
    EXPECT_EQ(set[2], Removal("veskar_auth_nonce"));
    EXPECT_EQ(set.size(), c.text.empty() ? 4u : 3u);
    EXPECT_EQ(flow.browser.Cookie("veskar_session").has_value(), c.text.empty());
  }
}

TEST_F(SignIn, ReplayingACallbackNeverSignsInTwice) {
  Build();
  Flow flow = StartFlow();
  TestBrowser copy = flow.browser;  // the flow cookies as an attacker might have kept them
  auto first = Get(flow.CallbackTarget(), flow.browser);
  ASSERT_EQ(first->status(), 302);

  // The same browser has no flow cookies left.
  auto again = Get(flow.CallbackTarget(), flow.browser);
  EXPECT_EQ(again->status(), 400);
  EXPECT_EQ(again->body(), "missing auth state\n");

  // With the old cookies put back, the provider refuses the used code.
  auto replay = Get(flow.CallbackTarget(), copy);
  EXPECT_EQ(replay->status(), 502);
  EXPECT_EQ(replay->body(), "code exchange failed\n");
  EXPECT_FALSE(copy.Cookie("veskar_session").has_value());
}

TEST_F(SignIn, ACallerThatGivesUpEndsAStalledExchange) {
  Build();
  fake_->SetTokenReply(FakeOIDC::TokenReply::kStall);
  Flow flow = StartFlow();
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto reply = Get(flow.CallbackTarget(), flow.browser, ctx);
  cancel();
  EXPECT_EQ(reply->status(), 502);
  EXPECT_EQ(reply->body(), "code exchange failed\n");
  fake_->server().ReleaseStalls();
}

TEST_F(SignIn, SessionHoldsTheTokenAndExpiresAfterTwelveHours) {
  Build();
  Flow flow = StartFlow();
  auto reply = Get(flow.CallbackTarget(), flow.browser);
  ASSERT_EQ(reply->status(), 302);
  const std::string cookie = reply->sent_headers().Values("Set-Cookie").back();
  EXPECT_NE(cookie.find("; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax"),
            std::string::npos)
      << cookie;

  const std::string value = *flow.browser.Cookie("veskar_session");
  auto payload = DecodeBase64URL(value.substr(0, value.find('.')));
  ASSERT_TRUE(payload.ok());
  auto json = platform::ParseOrderedJson(*payload);
  ASSERT_TRUE(json.ok());
  std::vector<std::string> keys;
  for (const auto& item : json->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sub", "name", "groups", "id_token", "exp"}));
  EXPECT_EQ((*json)["sub"], "user-1");
  EXPECT_EQ((*json)["groups"], platform::OrderedJson::array({"veskar-testers"}));
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.SystemNow().time_since_epoch())
          .count();
  EXPECT_EQ((*json)["exp"], now + 43200);
  auto claims =
      provider_.Verifier->Verify(Context::Background(), (*json)["id_token"].get<std::string>());
  EXPECT_TRUE(claims.ok()) << "the session keeps the raw token the provider issued";
}

TEST_F(SignIn, MeReportsTheSession) {
  Build();
  struct Case {
    std::string_view name;
    FakeOIDC::User user;
    std::string_view want;
  };
  FakeOIDC::User tester;
  FakeOIDC::User player;
  player.groups = std::vector<std::string>{"players", "Veskar-Testers"};
  FakeOIDC::User nameless;
  nameless.name = "";
  FakeOIDC::User groupless;
  groupless.groups.reset();
  const Case cases[] = {
      {"tester", tester, R"({"signed_in":true,"is_tester":true,"name":"Aura Tester"})"},
      {"not a tester", player, R"({"signed_in":true,"is_tester":false,"name":"Aura Tester"})"},
      {"no name", nameless, R"({"signed_in":true,"is_tester":true})"},
      {"no groups claim", groupless,
       R"({"signed_in":true,"is_tester":false,"name":"Aura Tester"})"},
  };
  for (const auto& c : cases) {
    fake_->SetUser(c.user);
    Flow flow = StartFlow();
    ASSERT_EQ(Get(flow.CallbackTarget(), flow.browser)->status(), 302) << c.name;
    auto me = Get("/auth/me", flow.browser);
    EXPECT_EQ(me->status(), 200) << c.name;
    EXPECT_EQ(me->sent_headers().Get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(me->body(), std::string(c.want) + "\n") << c.name;
  }
}

TEST_F(SignIn, ForgedOrStaleSessionsAreSignedOut) {
  Build();
  Flow flow = StartFlow();
  ASSERT_EQ(Get(flow.CallbackTarget(), flow.browser)->status(), 302);
  const std::string good = *flow.browser.Cookie("veskar_session");
  const std::string payload = good.substr(0, good.find('.'));
  const std::string signature = good.substr(good.find('.') + 1);
  auto json = DecodeBase64URL(payload);
  ASSERT_TRUE(json.ok());
  std::string renamed = *json;
  renamed.replace(renamed.find("Aura"), 4, "Eve!");
  std::string flipped = signature;
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';

  struct Case {
    std::string_view name;
    std::optional<std::string> cookie;  // nullopt: no cookie at all
    std::function<void()> before;
  };
  const Case cases[] = {
      {"no cookie", std::nullopt, [] {}},
      {"payload changed", EncodeBase64URL(renamed) + "." + signature, [] {}},
      {"signature changed", payload + "." + flipped, [] {}},
      {"no dot", payload + signature, [] {}},
      {"padded payload", payload + "==." + signature, [] {}},
      {"expired", good, [&] { clock_.Advance(std::chrono::seconds(43201)); }},
      {"another key after a restart", good, [&] { Mount("another key, another boot"); }},
      {"no key after a restart", good, [&] { Mount(""); }},
  };
  for (const auto& c : cases) {
    c.before();
    TestBrowser browser;
    if (c.cookie) browser.SetCookie("veskar_session", *c.cookie);
    auto me = Get("/auth/me", browser);
    EXPECT_EQ(me->status(), 200) << c.name;
    EXPECT_EQ(me->body(), "{\"signed_in\":false,\"is_tester\":false}\n") << c.name;
  }
}

TEST_F(SignIn, LogoutRemovesTheSession) {
  Build();
  Flow flow = StartFlow();
  ASSERT_EQ(Get(flow.CallbackTarget(), flow.browser)->status(), 302);
  auto out = Get("/auth/logout", flow.browser);
  EXPECT_EQ(out->status(), 302);
  EXPECT_EQ(out->sent_headers().Get("Location"), "/");
  EXPECT_EQ(out->sent_headers().Values("Set-Cookie"),
            std::vector<std::string>{"veskar_session=; Path=/; Max-Age=0; HttpOnly; Secure; "
                                     "SameSite=Lax"});
  EXPECT_EQ(Get("/auth/me", flow.browser)->body(), "{\"signed_in\":false,\"is_tester\":false}\n");
}

TEST_F(SignIn, NothingSecretReachesTheLog) {
  Build();
  for (auto token_mode : {IDToken::kGood, IDToken::kExpired}) {
    fake_->SetIDToken(token_mode);
    Flow flow = StartFlow();
    Get(flow.CallbackTarget(), flow.browser);
    const std::string log = capture_.sink().Dump();
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"code", flow.code},
             {"verifier", flow.browser.Cookie("veskar_auth_pkce")},
             {"session", flow.browser.Cookie("veskar_session")}}) {
      if (value && !value->empty()) {
        EXPECT_EQ(log.find(*value), std::string::npos) << name << " logged";
      }
    }
    EXPECT_EQ(log.find("eyJ"), std::string::npos) << "a token was logged:\n" << log;
  }
  EXPECT_TRUE(capture_.sink().Has("auth_id_token_rejected"));
}

TEST(AddSignInRoutes, AddsTheRoutesOnlyAfterDiscoverySucceeds) {
  struct Case {
    std::string_view name;
    FakeOIDC::Discovery discovery;
    std::string_view error;  // "" when the routes must be added
  };
  const Case cases[] = {
      {"discovery succeeds", FakeOIDC::Discovery::kGood, ""},
      {"discovery fails", FakeOIDC::Discovery::kError, "discovery document answered 500"},
      {"discovery never answers", FakeOIDC::Discovery::kSilent, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    FakeOIDC fake;
    fake.SetDiscovery(c.discovery);
    const config::Config cfg = ConfigFor(fake);
    // Start-up allows 10 seconds; a shorter limit keeps the silent case quick.
    auto [ctx, cancel] =
        platform::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
    web::Router router;
    platform::Status added = AddSignInRoutes(ctx, router, cfg, platform::DefaultLogger());
    cancel();
    fake.server().ReleaseStalls();
    if (c.error.empty()) {
      EXPECT_TRUE(added.ok()) << added.error().message();
    } else {
      ASSERT_FALSE(added.ok());
      EXPECT_EQ(added.error().message(),
                "oidc discovery (" + fake.Issuer() + "): " + std::string(c.error));
    }

    web::Handler handler = router.Build();
    for (std::string_view path : {"/auth/login", "/auth/callback", "/auth/logout", "/auth/me"}) {
      web::Request request = web::NewRequest("GET", path);
      web::ResponseRecorder recorder;
      web::Serve(handler, request, recorder);
      if (c.error.empty()) {
        EXPECT_NE(recorder.status(), 404) << path;
      } else {
        EXPECT_EQ(recorder.status(), 404) << path;
      }
    }
  }
}

}  // namespace
}  // namespace veskar::native::auth
