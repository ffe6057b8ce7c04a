#ifndef VESKAR_SERVICES_NATIVE_AUTH_SIGNIN_H_
#define VESKAR_SERVICES_NATIVE_AUTH_SIGNIN_H_

// The web sign-in routes: the authorisation-code flow with PKCE (S256), a state and a
// nonce, ending in the signed session cookie of session.h.
//   GET /auth/login     sets the three short flow cookies, 302 to the provider
//   GET /auth/callback  checks state, exchanges the code with the verifier, verifies the
//                       ID token and its nonce, saves the session, 302 to "/"
//   GET /auth/logout    removes the session cookie, 302 to "/"
//   GET /auth/me        {"signed_in":…,"is_tester":…,"name":…} and a line feed
// The flow cookies live under Path "/auth" for 10 minutes and every callback outcome
// removes them, so a state, verifier or nonce is never used twice. Failures answer with
// the plain-text error reply; nothing secret (codes, tokens, cookies) is ever logged.
// Handlers are built once and read-only; every request runs on its own thread.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/log.h"
#include "services/native/auth/oidc.h"
#include "services/native/auth/session.h"
#include "services/native/config/config.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"
#include "services/native/web/router.h"

namespace veskar::native::auth {

inline constexpr std::string_view kStateCookie = "veskar_auth_state";
inline constexpr std::string_view kPKCECookie = "veskar_auth_pkce";
inline constexpr std::string_view kNonceCookie = "veskar_auth_nonce";
inline constexpr std::chrono::seconds kFlowCookieLifetime{600};

// 32 random bytes, unpadded base64url (43 characters).
platform::Result<std::string> RandomToken();

// Removes a flow cookie: same name and Path "/auth", empty value, Max-Age=0, HttpOnly,
// `secure`, SameSite Lax.
void ClearShortCookie(web::ResponseWriter& w, std::string_view name, bool secure);

class Handlers {
 public:
  Handlers(config::Config cfg, std::shared_ptr<const OAuth2Config> oauth,
           std::shared_ptr<const IDTokenVerifier> verifier, SessionStore sessions,
           platform::Logger log = platform::DefaultLogger());

  void Login(web::Request& request, web::ResponseWriter& w) const;
  void Callback(web::Request& request, web::ResponseWriter& w) const;
  void Logout(web::Request& request, web::ResponseWriter& w) const;
  void Me(web::Request& request, web::ResponseWriter& w) const;

 private:
  void SetShortCookie(web::ResponseWriter& w, std::string_view name, std::string value) const;

  config::Config cfg_;
  std::shared_ptr<const OAuth2Config> oauth_;
  std::shared_ptr<const IDTokenVerifier> verifier_;
  SessionStore sessions_;
  platform::Logger log_;
};

// Adds the four GET routes over `handlers` to `router`.
void MountSignIn(web::Router& router, std::shared_ptr<const Handlers> handlers);

struct SignInOptions {
  ProviderOptions provider;
  // The sign-in store's clock (the session's exp). Not owned.
  const platform::Clock* session_clock = &platform::RealClock();
};

// What start-up runs once when an issuer and a session key are set: discovery for
// cfg.OIDCIssuer within `ctx` (start-up gives it 10 seconds), then the four routes
// over the provider and a session store of the key, 12 hours and Secure. On failure
// ("oidc discovery (<issuer>): <cause>") nothing is added. The caller logs the outcome;
// the handlers log to `log`. The router's sign-in hook is this call.
platform::Status AddSignInRoutes(const platform::Context& ctx, web::Router& router,
                                 const config::Config& cfg, const platform::Logger& log,
                                 const SignInOptions& options = {});

}  // namespace veskar::native::auth

#endif  // VESKAR_SERVICES_NATIVE_AUTH_SIGNIN_H_
