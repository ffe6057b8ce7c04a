#ifndef VESKAR_TESTS_FAKES_FAKE_OIDC_H_
#define VESKAR_TESTS_FAKES_FAKE_OIDC_H_

// A loopback OpenID Connect provider for sign-in tests. It serves
//   GET  /.well-known/openid-configuration   the discovery document
//   GET  /jwks                               its public keys
//   GET  /authorize                          approves at once: 302 to redirect_uri?code=&state=
//   POST /token                              the code exchange
// with keys it makes itself when constructed (an RSA-2048 and an EC P-256 pair), so no
// key lives in the source. Like a strict real provider, the token endpoint checks the
// client's authentication in the announced style, takes each code once only, demands the
// same redirect_uri as the authorisation, and demands the PKCE verifier whose S256
// challenge the authorisation carried. Switches make it misbehave in the ways the code
// under test must refuse. Its signing code is its own, so it cannot agree with the
// verifier on a shared bug. Thread-safe; handlers run on the server's threads.
//
// TestBrowser plays the user's browser for whole-flow tests: it keeps cookies by name
// (ignoring Domain, Path and Secure, as a browser on http://localhost is expected to),
// and follows nothing on its own, so a test sees every redirect.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "tests/support/fake_http_server.h"

namespace veskar::testing {

class FakeOIDC {
 public:
  struct Options {
    std::string client_id = "native-web";
    std::string client_secret;  // "" makes a public client: only client_id in the form
    // Announced, and demanded at the token endpoint when there is a secret.
    std::string auth_method = "client_secret_basic";
    std::vector<std::string> signing_algs = {"RS256"};  // announced; empty announces none
    // Times in minted tokens come from its wall clock. Not owned.
    const platform::Clock* clock = &platform::RealClock();
  };

  enum class Discovery {
    kGood,
    kSilent,       // headers, then nothing: the client's limit must end the wait
    kError,        // 500
    kWrongIssuer,  // a document naming another issuer
  };
  enum class KeySet {
    kGood,
    kUnavailable,   // 503 with a short text, as a proxy in front of a provider answers
    kNotJSON,       // 200 with an HTML page
    kErrorObject,   // 200 {"error":"x"}: JSON, but no key set
    kNullKeys,      // 200 {"keys":null}
    kBrokenKey,     // 200, a set whose one key has its modulus cut short
    kOtherKeyOnly,  // 200, a good set holding only the EC key (not the RSA key tokens name)
    kStall,         // headers, then nothing
  };
  enum class Authorize {
    kApprove,
    kDenied,      // redirect back with error=access_denied
    kWrongState,  // redirect back with a state one character off
  };
  enum class TokenReply {
    kGood,
    kNoIDToken,  // an access token only
    kError,      // 400 {"error":"invalid_request"}
    kStall,      // headers, then nothing
  };
  enum class IDToken {
    kGood,
    kAudienceList,    // aud as a list holding the client id
    kNoKid,           // header without "kid"
    kES256,           // signed with the EC key
    kWrongSignature,  // signed by a key not in the set, under the set's kid
    kWrongIssuer,     // the issuer with a trailing "/"
    kWrongAudience,
    kExpired,  // exp an hour ago
    kMissingNonce,
    kWrongNonce,
    kGroupsNotArray,      // "groups": "veskar-testers"
    kAlgNone,             // alg "none", no signature
    kHS256WithPublicKey,  // HMAC with the public key's PEM text as the secret
  };

  struct User {
    std::string sub = "user-1";
    std::string name = "Aura Tester";
    std::string email = "aura@example.test";
    std::optional<std::vector<std::string>> groups = std::vector<std::string>{"veskar-testers"};
  };

  FakeOIDC();
  explicit FakeOIDC(Options options);
  ~FakeOIDC();

  FakeOIDC(const FakeOIDC&) = delete;
  FakeOIDC& operator=(const FakeOIDC&) = delete;

  std::string Issuer() const;  // "http://127.0.0.1:PORT", no trailing "/"
  const Options& options() const { return options_; }
  FakeHttpServer& server() { return *server_; }

  void SetDiscovery(Discovery mode);
  void SetKeySet(KeySet mode);
  void SetAuthorize(Authorize mode);
  void SetTokenReply(TokenReply mode);
  void SetIDToken(IDToken mode);
  void SetUser(User user);

  // A new RSA signing key with a new kid replaces the old one in the set.
  void RotateKey();
  std::string CurrentKid() const;

  // An ID token as the token endpoint would issue it for the current user; `nonce` is
  // left out when empty. For verifier tests that need no flow.
  std::string MintIDToken(IDToken mode, std::string_view nonce = "") const;
  // A token over any claims, signed per `mode`'s key and header choice.
  std::string Sign(const platform::Json& claims, IDToken mode = IDToken::kGood) const;

  std::size_t JWKSFetches() const;
  std::size_t TokenRequests() const;
  std::size_t CodesIssued() const;
  std::string LastNonce() const;  // the nonce of the latest authorisation request

 private:
  struct State;
  struct Keys;

  void ServeDiscovery(const FakeRequest& req, FakeResponseWriter& w);
  void ServeJWKS(const FakeRequest& req, FakeResponseWriter& w);
  void ServeAuthorize(const FakeRequest& req, FakeResponseWriter& w);
  void ServeToken(const FakeRequest& req, FakeResponseWriter& w);
  platform::Json Claims(IDToken mode, std::string_view nonce) const;

  const Options options_;
  std::unique_ptr<Keys> keys_;
  mutable std::mutex mu_;
  std::unique_ptr<State> state_;
  std::unique_ptr<FakeHttpServer> server_;  // last: stopped before the state goes
};

// Cookies and requests of a browser, over a real socket or in memory.
class TestBrowser {
 public:
  // Takes every Set-Cookie value: "Max-Age=0" or an empty value removes the cookie.
  void TakeCookies(const std::vector<std::string>& set_cookie_values);
  // "a=1; b=2", or "" when the jar is empty.
  std::string CookieHeader() const;
  std::optional<std::string> Cookie(std::string_view name) const;
  void SetCookie(std::string name, std::string value) { jar_[std::move(name)] = std::move(value); }
  void Forget(std::string_view name);

  // A GET with the jar's cookies, taking the reply's cookies; redirects are not followed.
  platform::Result<platform::HttpResponse> Get(const std::string& url);

 private:
  static platform::HttpClientOptions NoRedirects();

  std::map<std::string, std::string, std::less<>> jar_;
  platform::HttpClient http_{NoRedirects()};
};

// "scheme://host:port/path?query" split into the origin-form target ("/path?query").
std::string TargetOf(std::string_view url);
// The query value `name` of a URL, decoded; "" when absent.
std::string QueryParam(std::string_view url, std::string_view name);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_OIDC_H_
