#ifndef VESKAR_SERVICES_NATIVE_AUTH_OIDC_H_
#define VESKAR_SERVICES_NATIVE_AUTH_OIDC_H_

// The OpenID Connect provider as sign-in sees it: the discovered metadata, the OAuth 2
// client settings that build the authorisation URL and exchange a code, and the ID-token
// verifier. NewProvider builds all three once at start-up (the web routes and the
// desktop sign-in both use it); afterwards they are read-only and shared by every
// request thread. Token replies and ID tokens are secrets: nothing here logs them, and
// no error text repeats a reply body.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "services/native/config/config.h"

namespace veskar::native::auth {

// What the ID token says about the user. `groups` is nullopt when the token has no
// groups claim (the session then records null); `nonce` is "" when the token has none.
struct Claims {
  std::string sub;
  std::string name;
  std::string email;  // read, used by nothing
  std::optional<std::vector<std::string>> groups;
  std::string nonce;
};

// What a check of a token concluded.
enum class Verdict {
  kValid,
  // Judged and failed: a bad signature under a key set that was read, the issuer, the
  // audience, the expiry or the claims. Such a token is never good again.
  kRejected,
  // Not judged: the provider's keys could not be had (no reply, an error status, a reply
  // that is not a key set) or the caller's context ended. The token may still be good.
  kNoVerdict,
};

struct CheckedToken {
  Verdict verdict = Verdict::kNoVerdict;
  platform::Result<Claims> claims = platform::Error("not checked");  // the error unless kValid
};

class IDTokenVerifier {
 public:
  virtual ~IDTokenVerifier() = default;
  // Checks the raw token's signature, issuer, audience and expiry, then decodes its
  // claims. Errors: "verify id_token: <cause>", "decode id_token claims: <cause>".
  virtual platform::Result<Claims> Verify(const platform::Context& ctx,
                                          std::string_view raw) const = 0;
  // As Verify, and says whether a failure judged the token, for a caller that keeps
  // tokens and must drop only those that failed.
  virtual CheckedToken Check(const platform::Context& ctx, std::string_view raw) const = 0;
};

// A token endpoint's reply. Every member of the reply is kept in `raw`, so callers can
// read fields OAuth 2 itself does not define (the ID token).
struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;  // seconds; 0 when the reply gave none
  platform::Json raw = platform::Json::object();

  // The reply's member `key` when it is a text, else "".
  std::string Extra(std::string_view key) const;
};

// Extra parameters of an authorisation URL or a code exchange, as name/value pairs.
// A name that the request already carries is replaced, not repeated.
using AuthParams = std::vector<std::pair<std::string, std::string>>;

class OAuth2Config {
 public:
  virtual ~OAuth2Config() = default;
  virtual std::string AuthCodeURL(std::string_view state, const AuthParams& params) const = 0;
  virtual platform::Result<Token> Exchange(const platform::Context& ctx, std::string_view code,
                                           const AuthParams& params) const = 0;
};

// The provider's discovery document, as far as sign-in reads it.
struct ProviderMetadata {
  std::string Issuer;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string DeviceAuthorizationEndpoint;  // "" when not offered; unused
  std::string JWKSURI;
  std::vector<std::string> IDTokenSigningAlgs;        // as announced; may be empty
  std::vector<std::string> TokenEndpointAuthMethods;  // as announced; may be empty
};

struct Provider {
  ProviderMetadata Provider;
  std::shared_ptr<const OAuth2Config> OAuth2;
  std::shared_ptr<const IDTokenVerifier> Verifier;
};

struct ProviderOptions {
  // The ID tokens' expiry is measured on its wall clock. Not owned; outlives the provider.
  platform::Clock* clock = &platform::RealClock();
  // For every request to the provider; tests add resolve entries here.
  platform::HttpClientOptions http = DefaultHTTPOptions();

  static platform::HttpClientOptions DefaultHTTPOptions();
};

// GET (issuer without a trailing "/") + "/.well-known/openid-configuration". The
// document must name exactly `issuer`, and the authorisation, token and key endpoints.
// Endpoints and issuer must be https, or http on a loopback host (the test fakes), since
// the client secret and the codes travel to them.
platform::Result<ProviderMetadata> Discover(const platform::Context& ctx, std::string_view issuer,
                                            const platform::HttpClient& http);

// Discovery for cfg.OIDCIssuer, then the OAuth 2 client settings (cfg's client id,
// secret and redirect URL; scopes "openid", "email", "profile", "groups") and a verifier
// for the client id. Error: "oidc discovery (<issuer>): <cause>". No time limit of its
// own: the caller's context bounds it.
platform::Result<Provider> NewProvider(const platform::Context& ctx, const config::Config& cfg,
                                       const ProviderOptions& options = {});

}  // namespace veskar::native::auth

#endif  // VESKAR_SERVICES_NATIVE_AUTH_OIDC_H_
