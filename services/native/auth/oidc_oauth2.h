#ifndef VESKAR_SERVICES_NATIVE_AUTH_OIDC_OAUTH2_H_
#define VESKAR_SERVICES_NATIVE_AUTH_OIDC_OAUTH2_H_

// The OAuth 2 client settings of the authorisation-code flow (RFC 6749): building the
// provider's authorisation URL and exchanging a code at its token endpoint. Immutable
// after construction; Exchange may run on many request threads at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "services/native/auth/oidc.h"

namespace veskar::native::auth {

// How the client proves itself at the token endpoint.
enum class AuthStyle {
  kBasic,     // client_secret_basic: an Authorization header
  kPost,      // client_secret_post: client_id and client_secret in the form
  kPublicId,  // no secret: client_id in the form only
};

// The style for a client with `secret`, given the methods the provider announces.
// Basic wins when the provider supports it (an empty list means Basic, the default of
// OpenID Connect discovery); with no secret, only the client id is sent.
AuthStyle ChooseAuthStyle(std::string_view secret, const std::vector<std::string>& methods);

class OAuth2Settings final : public OAuth2Config {
 public:
  struct Endpoint {
    std::string AuthURL;
    std::string DeviceAuthURL;
    std::string TokenURL;
  };

  // `http` sends the exchanges; it should not follow redirects, so a code and secret
  // never go anywhere but the token endpoint.
  OAuth2Settings(std::string client_id, std::string client_secret, std::string redirect_url,
                 Endpoint endpoint, std::vector<std::string> scopes, AuthStyle style,
                 std::shared_ptr<const platform::HttpClient> http);

  // The authorisation endpoint with response_type "code", client_id, redirect_uri (when
  // set), scope (space-separated) and state, then `params`; the query's names sorted.
  std::string AuthCodeURL(std::string_view state, const AuthParams& params) const override;

  // A form POST of grant_type "authorization_code", code and redirect_uri, where
  // `params` replace or add fields (a code_verifier, another redirect_uri). A reply that
  // is not 2xx fails with its status and, when it is a plain word, the OAuth error code;
  // the reply body is never quoted. A reply without an access token fails. JSON and
  // form-encoded replies are both read. Errors start "oauth2: ".
  platform::Result<Token> Exchange(const platform::Context& ctx, std::string_view code,
                                   const AuthParams& params) const override;

  const std::string& ClientID() const { return client_id_; }
  const std::string& RedirectURL() const { return redirect_url_; }
  const Endpoint& endpoint() const { return endpoint_; }
  const std::vector<std::string>& Scopes() const { return scopes_; }
  AuthStyle style() const { return style_; }

 private:
  std::string client_id_;
  std::string client_secret_;
  std::string redirect_url_;
  Endpoint endpoint_;
  std::vector<std::string> scopes_;
  AuthStyle style_;
  std::shared_ptr<const platform::HttpClient> http_;
};

}  // namespace veskar::native::auth

#endif  // VESKAR_SERVICES_NATIVE_AUTH_OIDC_OAUTH2_H_
