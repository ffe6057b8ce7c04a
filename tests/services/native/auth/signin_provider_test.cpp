// Discovery, the OAuth 2 code exchange and ID-token verification against the loopback
// fake provider.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/json.h"
#include "services/native/auth/jwt.h"
#include "services/native/auth/oidc.h"
#include "services/native/auth/oidc_oauth2.h"
#include "services/native/auth/oidc_verifier.h"
#include "services/native/config/config.h"
#include "tests/fakes/fake_oidc.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_http_server.h"

namespace veskar::native::auth {
namespace {

using platform::Context;
using platform::Json;
using testing::FakeHttpServer;
using testing::FakeOIDC;
using testing::FakeReply;
using IDToken = FakeOIDC::IDToken;

// A loopback callback address. It is sent percent-encoded in the authorize URL and read back
// decoded from the token request form.
constexpr std::string_view kRedirect = "http://127.0.0.1:8090/auth/callback";

// Settings for a client named native-web at the given issuer. The secret defaults to empty.
config::Config ConfigFor(const std::string& issuer, std::string secret = "") {
  config::Config cfg;
  cfg.OIDCIssuer = issuer;
  cfg.OIDCClientID = "native-web";
  cfg.OIDCClientSecret = std::move(secret);
  cfg.OIDCRedirectURL = std::string(kRedirect);
  cfg.SessionKey = "k";
  return cfg;
}

// Runs discovery against cfg's issuer with a context that never ends. A failure shows the
// provider's message but still goes on to move the result out.
Provider MustProvider(const config::Config& cfg, const ProviderOptions& options = {}) {
  auto provider = NewProvider(Context::Background(), cfg, options);
  EXPECT_TRUE(provider.ok()) << (provider.ok() ? "" : provider.error().message());
  return std::move(*provider);
}

// Runs the authorisation step as a browser would and returns the code.
std::string Authorize(const Provider& provider, const AuthParams& params,
                      std::string_view state = "st") {
  testing::TestBrowser browser;
  // The fake's authorize endpoint answers with a redirect to the callback carrying the code in its
  // query. The 302 is inspected here rather than followed.
  auto reply = browser.Get(provider.OAuth2->AuthCodeURL(state, params));
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 302);
  return testing::QueryParam(reply->headers.Get("Location"), "code");
}

// Every endpoint comes from the discovery document at the issuer's well-known path, and that
// document is the first request NewProvider sends.
TEST(Discover, ReadsTheDocumentOfTheConfiguredIssuer) {
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  EXPECT_EQ(p.Provider.Issuer, fake.Issuer());
  EXPECT_EQ(p.Provider.AuthorizationEndpoint, fake.Issuer() + "/authorize");
  EXPECT_EQ(p.Provider.TokenEndpoint, fake.Issuer() + "/token");
  EXPECT_EQ(p.Provider.DeviceAuthorizationEndpoint, fake.Issuer() + "/device");
  EXPECT_EQ(p.Provider.JWKSURI, fake.Issuer() + "/jwks");
  EXPECT_EQ(fake.server().Requests().at(0).path, "/.well-known/openid-configuration");
  // Keys are fetched when the first token needs them, not at start-up.
  EXPECT_EQ(fake.JWKSFetches(), 0u);
}

TEST(Discover, FailuresNameTheIssuer) {
  struct Case {
    std::string_view name;
    FakeOIDC::Discovery mode;
    std::string issuer_suffix;  // added to the fake's issuer in the settings
    std::string_view cause;
  };
  const Case cases[] = {
      {"provider error", FakeOIDC::Discovery::kError, "", "discovery document answered 500"},
      {"document for another issuer", FakeOIDC::Discovery::kWrongIssuer, "",
       "issuer did not match"},
      // The document names the issuer without the slash; issuers compare exactly.
      {"configured with a trailing slash", FakeOIDC::Discovery::kGood, "/", "issuer did not match"},
  };
  for (const auto& c : cases) {
    FakeOIDC fake;
    fake.SetDiscovery(c.mode);
    // Errors must begin with the issuer exactly as configured, suffix included, so the message
    // shows which setting was used.
    const std::string issuer = fake.Issuer() + c.issuer_suffix;
    auto provider = NewProvider(Context::Background(), ConfigFor(issuer));
    ASSERT_FALSE(provider.ok()) << c.name;
    const std::string& text = provider.error().message();
    // rfind starting at position 0 can only match there, so this is a prefix check.
    EXPECT_EQ(text.rfind("oidc discovery (" + issuer + "): ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
  }
}

TEST(Discover, SilentProviderEndsWithTheCallersDeadline) {
  FakeOIDC fake;
  fake.SetDiscovery(FakeOIDC::Discovery::kSilent);
  // Discovery gets a 200 ms limit. The silent fake never answers, so only this deadline can end
  // the call.
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto provider = NewProvider(ctx, ConfigFor(fake.Issuer()));
  // Releases the timer once the call has returned, by which point the result is already decided.
  cancel();
  ASSERT_FALSE(provider.ok());
  EXPECT_TRUE(provider.error().Is(platform::ErrorKind::kDeadlineExceeded))
      << provider.error().message();
}

TEST(Discover, RefusesPlainHttpOffLoopbackWithoutARequest) {
  // Never sent: the check comes first, so this test reaches no host.
  auto provider = NewProvider(Context::Background(), ConfigFor("http://id.example.test"));
  ASSERT_FALSE(provider.ok());
  EXPECT_NE(provider.error().message().find("must use https"), std::string::npos);
}

// Neither HS256 nor EdDSA is accepted, so discovery fails instead of building a verifier that
// could pass no token.
TEST(Discover, RefusesAProviderWhoseAlgorithmsAreAllUnsupported) {
  FakeOIDC::Options options;
  options.signing_algs = {"HS256", "EdDSA"};
  FakeOIDC fake(options);
  auto provider = NewProvider(Context::Background(), ConfigFor(fake.Issuer()));
  ASSERT_FALSE(provider.ok());
  EXPECT_NE(provider.error().message().find("no supported signing algorithm"), std::string::npos);
}

TEST(AuthCodeURL, CarriesTheClientSettingsAndExtraParameters) {
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  // Extra parameters merge with the client's own. The expected URL shows the query sorted by key,
  // the redirect address percent-encoded, and a scope list the caller never passed, joined with
  // '+'.
  const std::string url = p.OAuth2->AuthCodeURL(
      "the-state", {{"access_type", "offline"}, {"code_challenge", "abc"}, {"nonce", "n1"}});
  EXPECT_EQ(url, fake.Issuer() +
                     "/authorize?access_type=offline&client_id=native-web&code_challenge=abc"
                     "&nonce=n1&redirect_uri=http%3A%2F%2F127.0.0.1%3A8090%2Fauth%2Fcallback"
                     "&response_type=code&scope=openid+email+profile+groups&state=the-state");
}

TEST(Exchange, AuthenticatesTheClientInTheAnnouncedStyle) {
  struct Case {
    std::string_view name;
    std::string secret;
    std::string method;
    AuthStyle style;
  };
  const Case cases[] = {
      {"public client", "", "client_secret_basic", AuthStyle::kPublicId},
      {"basic, secret needing form encoding", "s3cr:t &+/", "client_secret_basic",
       AuthStyle::kBasic},
      {"post only", "s3cret", "client_secret_post", AuthStyle::kPost},
  };
  for (const auto& c : cases) {
    FakeOIDC::Options options;
    options.client_secret = c.secret;
    options.auth_method = c.method;
    FakeOIDC fake(options);
    Provider p = MustProvider(ConfigFor(fake.Issuer(), c.secret));
    // A PKCE pair. The authorize request carries the base64url SHA-256 of this verifier with
    // method S256, and the exchange sends the verifier itself. The fake compares the two, as the
    // wrong-verifier case below shows.
    const std::string verifier = "verifier-" + std::string(40, 'v');
    const std::string code = Authorize(p, {{"code_challenge", EncodeBase64URL(SHA256(verifier))},
                                           {"code_challenge_method", "S256"}});
    // The config names no style, so the exchange must pick Basic header, form fields or bare
    // client id from the secret and the method the fake announces.
    auto token = p.OAuth2->Exchange(Context::Background(), code, {{"code_verifier", verifier}});
    ASSERT_TRUE(token.ok()) << c.name << ": " << token.error().message();
    // The id_token arrives as an extra field of the token reply, not as a typed member.
    EXPECT_FALSE(token->Extra("id_token").empty()) << c.name;
    EXPECT_EQ(token->TokenType, "Bearer") << c.name;
    EXPECT_EQ(token->ExpiresIn, 300) << c.name;
  }
}

TEST(Exchange, ProviderRefusalsAreErrorsWithoutTheReplyBody) {
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  const std::string verifier(43, 'q');
  const AuthParams challenge = {{"code_challenge", EncodeBase64URL(SHA256(verifier))},
                                {"code_challenge_method", "S256"}};

  // The first use of a code succeeds; the replay is refused.
  const std::string code = Authorize(p, challenge);
  ASSERT_TRUE(p.OAuth2->Exchange(Context::Background(), code, {{"code_verifier", verifier}}).ok());
  auto replay = p.OAuth2->Exchange(Context::Background(), code, {{"code_verifier", verifier}});
  ASSERT_FALSE(replay.ok());
  // The message keeps the endpoint's status and error code and nothing else from the reply body.
  EXPECT_EQ(replay.error().message(), "oauth2: token endpoint answered 400 (invalid_grant)");

  struct Case {
    std::string_view name;
    AuthParams params;
  };
  const Case cases[] = {
      {"no verifier", {}},
      {"wrong verifier", {{"code_verifier", std::string(43, 'x')}}},
      {"another redirect_uri",
       {{"code_verifier", verifier}, {"redirect_uri", "http://127.0.0.1:1/x"}}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh code, so a refusal comes from its changed parameters and not from
    // code reuse.
    auto token = p.OAuth2->Exchange(Context::Background(), Authorize(p, challenge), c.params);
    EXPECT_FALSE(token.ok()) << c.name;
  }
}

TEST(Exchange, ReadsJsonAndFormRepliesAndNeedsAnAccessToken) {
  FakeHttpServer server;
  // Builds a fresh client per case straight against the fake server, with no discovery step. The
  // middle endpoint is left empty.
  auto settings = [&] {
    return OAuth2Settings("native-web", "", std::string(kRedirect),
                          {server.BaseURL() + "/authorize", "", server.BaseURL() + "/token"},
                          {"openid"}, AuthStyle::kPublicId,
                          std::make_shared<const platform::HttpClient>());
  };
  struct Case {
    std::string_view name;
    FakeReply reply;
    bool ok;
    std::string id_token;
    std::string error;
  };
  FakeReply form = FakeReply::Text(200, "access_token=at&token_type=bearer&id_token=a.b.c");
  form.content_type = "application/x-www-form-urlencoded";
  // A non-text id_token still gives a successful exchange with an empty extra value. In the error
  // cases, the description never reaches the message, and an error value with spaces in it is left
  // out, keeping only the status.
  const Case cases[] = {
      {"json", FakeReply::Json(200, R"({"access_token":"at","id_token":"x.y.z"})"), true, "x.y.z",
       ""},
      {"form", form, true, "a.b.c", ""},
      {"id_token not a text", FakeReply::Json(200, R"({"access_token":"at","id_token":5})"), true,
       "", ""},
      {"no access token", FakeReply::Json(200, R"({"id_token":"x.y.z"})"), false, "",
       "oauth2: server response missing access_token"},
      {"error with a description that must not leak",
       FakeReply::Json(400, R"({"error":"invalid_grant","error_description":"code ABC123"})"),
       false, "", "oauth2: token endpoint answered 400 (invalid_grant)"},
      {"error code that is free text",
       FakeReply::Json(401, R"({"error":"token eyJhbGciOi leaked"})"), false, "",
       "oauth2: token endpoint answered 401"},
      {"not json", FakeReply::Json(200, "<html>"), false, "", "oauth2: cannot parse token reply"},
  };
  for (const auto& c : cases) {
    // Replaces the canned reply for the next request, so the cases run one after another against
    // one server.
    server.Reply("POST", "/token", c.reply);
    auto token = settings().Exchange(Context::Background(), "the-code", {});
    ASSERT_EQ(token.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(token->Extra("id_token"), c.id_token) << c.name;
    } else {
      EXPECT_EQ(token.error().message(), c.error) << c.name;
    }
  }
  // Only the last request is checked. Every case sends the same form, so it stands for all of
  // them.
  const auto sent = server.Requests().back();
  EXPECT_EQ(sent.Param("grant_type"), "authorization_code");
  EXPECT_EQ(sent.Param("code"), "the-code");
  EXPECT_EQ(sent.Param("redirect_uri"), kRedirect);
  EXPECT_EQ(sent.Param("client_id"), "native-web");
  // A public client identifies itself by client_id in the form and sends no Authorization header.
  EXPECT_FALSE(sent.headers.Has("Authorization"));
}

TEST(Exchange, NeverFollowsARedirectWithTheCode) {
  FakeHttpServer server;
  // A 307 asks for the POST, code included, to be resent to the new location.
  server.Reply("POST", "/token",
               FakeReply::Text(307, "").WithHeader("Location", server.BaseURL() + "/elsewhere"));
  server.Reply("POST", "/elsewhere", FakeReply::Json(200, R"({"access_token":"at"})"));
  OAuth2Settings settings("native-web", "", std::string(kRedirect),
                          {"", "", server.BaseURL() + "/token"}, {}, AuthStyle::kPublicId,
                          std::make_shared<const platform::HttpClient>([] {
                            auto o = ProviderOptions::DefaultHTTPOptions();
                            // With redirects off in the client built here, the 307 reaches the
                            // exchange as a reply it must refuse.
                            o.follow_redirects = false;
                            return o;
                          }()));
  EXPECT_FALSE(settings.Exchange(Context::Background(), "c", {}).ok());
  // A single request means /elsewhere was never called, so the code went to one address only.
  EXPECT_EQ(server.RequestCount(), 1u);
}

// Every token the fake can mint, through the verifier NewProvider builds.
TEST(Verify, AcceptsOnlyFullyValidTokens) {
  struct Case {
    IDToken mode;
    std::string_view error_prefix;  // "" when the token must pass
  };
  // kMissingNonce passes because checking the nonce is left to the callback. The two error
  // prefixes separate signature and claim checks from claim decoding.
  const Case cases[] = {
      {IDToken::kGood, ""},
      {IDToken::kAudienceList, ""},
      {IDToken::kNoKid, ""},
      {IDToken::kMissingNonce, ""},  // the nonce is the callback's check, not the verifier's
      {IDToken::kES256, "verify id_token: "},  // not announced by this provider
      {IDToken::kWrongSignature, "verify id_token: "},
      {IDToken::kWrongIssuer, "verify id_token: "},
      {IDToken::kWrongAudience, "verify id_token: "},
      {IDToken::kExpired, "verify id_token: "},
      {IDToken::kAlgNone, "verify id_token: "},
      {IDToken::kHS256WithPublicKey, "verify id_token: "},
      {IDToken::kGroupsNotArray, "decode id_token claims: "},
  };
  // One provider serves every case, so keys fetched for the first token are reused by the rest.
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  for (const auto& c : cases) {
    // Every token is minted with nonce "n-1", and only the mode changes between cases.
    auto claims = p.Verifier->Verify(Context::Background(), fake.MintIDToken(c.mode, "n-1"));
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(claims.ok()) << static_cast<int>(c.mode) << ": " << claims.error().message();
      // Passing tokens all carry the fake's fixed test user.
      EXPECT_EQ(claims->sub, "user-1");
      EXPECT_EQ(claims->name, "Aura Tester");
      EXPECT_EQ(claims->email, "aura@example.test");
      ASSERT_TRUE(claims->groups.has_value());
      EXPECT_EQ(*claims->groups, std::vector<std::string>{"veskar-testers"});
    } else {
      ASSERT_FALSE(claims.ok()) << static_cast<int>(c.mode);
      EXPECT_EQ(claims.error().message().rfind(c.error_prefix, 0), 0u)
          << static_cast<int>(c.mode) << ": " << claims.error().message();
    }
  }
}

TEST(Verify, ES256PassesWhenTheProviderAnnouncesIt) {
  FakeOIDC::Options options;
  options.signing_algs = {"RS256", "ES256"};
  FakeOIDC fake(options);
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  auto claims = p.Verifier->Verify(Context::Background(), fake.MintIDToken(IDToken::kES256));
  EXPECT_TRUE(claims.ok()) << claims.error().message();
}

TEST(Verify, DecodesClaimsWithTheirTypes) {
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  // Epoch seconds from the real clock, since this provider has no injected clock. exp ten minutes
  // ahead keeps the base claims valid.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto base = [&] {
    return Json{{"iss", fake.Issuer()}, {"aud", "native-web"}, {"sub", "s"}, {"exp", now + 600}};
  };
  struct Case {
    std::string_view name;
    Json extra;
    bool ok;
    bool has_groups;
  };
  // An absent or null groups claim gives no groups value, while an empty array gives a present,
  // empty list. A claim of the wrong type fails the whole token rather than being dropped.
  const Case cases[] = {
      {"no groups claim", Json::object(), true, false},
      {"groups null", {{"groups", nullptr}}, true, false},
      {"groups empty", {{"groups", Json::array()}}, true, true},
      {"groups with a number", {{"groups", {"a", 1}}}, false, false},
      {"name a number", {{"name", 5}}, false, false},
      {"nonce an object", {{"nonce", Json::object()}}, false, false},
      {"sub empty", {{"sub", ""}}, false, false},
      {"sub a number", {{"sub", 12}}, false, false},
      {"exp as text", {{"exp", "soon"}}, false, false},
      {"no exp", {{"exp", nullptr}}, false, false},
      {"nbf ahead", {{"nbf", now + 3600}}, false, false},
      {"nbf passed", {{"nbf", now - 10}}, true, false},
      {"aud list without us", {{"aud", {"a", "b"}}}, false, false},
  };
  for (const auto& c : cases) {
    Json claims = base();
    // update overwrites the base claims with the case's values.
    claims.update(c.extra);
    // A null exp marks the case that needs exp removed, since update alone would leave it present
    // as null.
    if (claims["exp"].is_null()) claims.erase("exp");
    // Sign signs arbitrary claims with the fake's current key, so only the claims differ between
    // cases.
    auto decoded = p.Verifier->Verify(Context::Background(), fake.Sign(claims));
    ASSERT_EQ(decoded.ok(), c.ok) << c.name << ": "
                                  << (decoded.ok() ? "" : decoded.error().message());
    if (c.ok) {
      EXPECT_EQ(decoded->groups.has_value(), c.has_groups) << c.name;
    }
  }
}

TEST(Verify, ExpiryFollowsTheInjectedClockWithOneMinuteOfLeeway) {
  testing::FakeClock clock;
  FakeOIDC::Options fake_options;
  fake_options.clock = &clock;
  FakeOIDC fake(fake_options);  // mints exp = now + 3600
  ProviderOptions options;
  options.clock = &clock;
  Provider p = MustProvider(ConfigFor(fake.Issuer()), options);
  const std::string token = fake.MintIDToken(IDToken::kGood);

  EXPECT_TRUE(p.Verifier->Verify(Context::Background(), token).ok());
  // 3659 seconds on puts the clock 59 seconds past exp, still inside the leeway.
  clock.Advance(std::chrono::seconds(3600 + 59));
  EXPECT_TRUE(p.Verifier->Verify(Context::Background(), token).ok());
  // One more second reaches exp plus 60 and the token is refused, so exactly 60 seconds past exp
  // is already too late.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(p.Verifier->Verify(Context::Background(), token).ok());
}

TEST(Verify, FetchesKeysOnceAndAgainWhenTheProviderRotates) {
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  const std::string before = fake.MintIDToken(IDToken::kGood);
  ASSERT_TRUE(p.Verifier->Verify(Context::Background(), before).ok());
  // The second check uses the cached set, so the count stays at one.
  ASSERT_TRUE(p.Verifier->Verify(Context::Background(), before).ok());
  EXPECT_EQ(fake.JWKSFetches(), 1u);

  fake.RotateKey();
  const std::string after = fake.MintIDToken(IDToken::kGood);
  // The new token names a key the cache lacks, and that costs exactly one more fetch.
  EXPECT_TRUE(p.Verifier->Verify(Context::Background(), after).ok());
  EXPECT_EQ(fake.JWKSFetches(), 2u);

  // The old key left the set: its tokens fail now, after one more look at the set.
  EXPECT_FALSE(p.Verifier->Verify(Context::Background(), before).ok());
  EXPECT_EQ(fake.JWKSFetches(), 3u);

  // A bad signature under a key the cache holds costs no fetch.
  EXPECT_FALSE(
      p.Verifier->Verify(Context::Background(), fake.MintIDToken(IDToken::kWrongSignature)).ok());
  EXPECT_EQ(fake.JWKSFetches(), 3u);
}

TEST(Verify, ConcurrentFirstUsesFetchTheKeysOnce) {
  FakeOIDC fake;
  Provider p = MustProvider(ConfigFor(fake.Issuer()));
  const std::string token = fake.MintIDToken(IDToken::kGood);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  // Eight threads verify at once against an empty cache. All must pass, and a single fetch overall
  // shows the others waited for it rather than starting their own.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (p.Verifier->Verify(Context::Background(), token).ok()) ++passed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 8);
  EXPECT_EQ(fake.JWKSFetches(), 1u);
}

// A caller that needs the keys while another caller's fetch hangs waits for that fetch
// only as long as its own context allows, and starts no fetch of its own meanwhile.
TEST(RemoteKeySet, AWaiterBehindAStalledFetchEndsWithItsOwnContext) {
  FakeHttpServer server;
  server.Handle("GET", "/jwks", [](const testing::FakeRequest&, testing::FakeResponseWriter& w) {
    // Every JWKS request stalls, so the first refresh stays in flight until its context ends.
    w.Reply(FakeReply::Stalled());
  });
  auto keys = std::make_shared<RemoteKeySet>(server.BaseURL() + "/jwks",
                                             std::make_shared<const platform::HttpClient>());
  // The first refresh runs on a context that only this test cancels.
  const auto first_call = platform::WithCancel(Context::Background());
  const Context first_ctx = first_call.first;
  auto first = std::async(std::launch::async,
                          [keys, first_ctx] { return keys->Refresh(first_ctx, 0).ok(); });
  // Polls up to 1000 times at 10 ms, about ten seconds, until the first fetch reaches the server,
  // so the second call surely finds a fetch in flight.
  for (int i = 0; i < 1000 && server.RequestCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server.RequestCount(), 1u);

  // The second caller's 200 ms limit is what must end its wait.
  const auto second_call =
      platform::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  const Context second_ctx = second_call.first;
  auto second = std::async(std::launch::async, [keys, second_ctx] {
    auto got = keys->Refresh(second_ctx, 0);
    // Returns the error, or nothing on success, so the main thread can check its kind.
    return got.ok() ? std::optional<platform::Error>() : got.error();
  });
  // A generous safety bound, far below the stalled fetch's own client limit.
  const bool returned = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Cancelling before the asserts lets the first call end even if the second hung, so a failing
  // assert leaves no thread blocked on the stalled fetch.
  first_call.second();  // ends the stalled fetch either way
  ASSERT_TRUE(returned);
  const std::optional<platform::Error> err = second.get();
  ASSERT_TRUE(err.has_value());
  // A context error rather than a fetch failure shows the second call ended on its own deadline.
  EXPECT_TRUE(err->IsContextError()) << err->message();
  EXPECT_FALSE(first.get());
  // Still one request, which shows the waiter started no fetch of its own.
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace veskar::native::auth
