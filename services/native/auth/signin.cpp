/*
 * Runs the sign-in flow described in signin.h. Login creates a random state, PKCE verifier and
 * nonce, keeps each in a short cookie and redirects to the provider. Callback reads and clears
 * those cookies, checks the provider's answer against them, exchanges the code, verifies the ID
 * token and its nonce, and saves a Session through the SessionStore. Logout and Me touch only the
 * session cookie. MountSignIn binds the four member functions to GET routes over one shared
 * Handlers, which AddSignInRoutes builds from discovery and the configured key.
 */
#include "services/native/auth/signin.h"

#include <string>
#include <utility>

#include "platform/context.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/text.h"
#include "services/native/auth/jwt.h"
#include "services/native/web/cookie.h"

namespace veskar::native::auth {
namespace {

// Browsers drop a cookie above about 4 KB without a word; a large groups list can get
// there, and the user then seems signed out right after signing in.
constexpr std::size_t kCookieSizeWarning = 4000;

// A missing cookie reads as an empty string, which Callback treats the same way as an empty value.
std::string NonEmptyCookie(const web::Request& request, std::string_view name) {
  return web::ReadCookie(request, name).value_or("");
}

void Redirect(web::ResponseWriter& w, const std::string& location) {
  w.headers().Set("Location", location);
  w.WriteHeader(302);
}

// The size of the session cookie that Save just added, for the warning above.
std::size_t SessionCookieSize(web::ResponseWriter& w) {
  // If several Set-Cookie values name the session cookie, the last one counts. Its full length,
  // attributes included, is what gets compared with the limit, and 0 means none was found.
  std::size_t size = 0;
  const std::string prefix = std::string(kSessionCookie) + "=";
  for (const auto& value : w.headers().Values("Set-Cookie")) {
    if (platform::HasPrefix(value, prefix)) size = value.size();
  }
  return size;
}

}  // namespace

platform::Result<std::string> RandomToken() {
  // 32 bytes encode to 43 characters, the shortest verifier that PKCE allows.
  auto bytes = platform::RandomBytes(32);
  if (!bytes) return bytes.error();
  return EncodeBase64URL(*bytes);
}

void ClearShortCookie(web::ResponseWriter& w, std::string_view name, bool secure) {
  web::Cookie cookie;
  cookie.name = std::string(name);
  cookie.path = "/auth";
  cookie.max_age = -1;  // "Max-Age=0": without it the browser keeps a session cookie
  cookie.http_only = true;
  cookie.secure = secure;
  cookie.same_site = web::SameSite::kLax;
  web::SetCookie(w, cookie);
}

Handlers::Handlers(config::Config cfg, std::shared_ptr<const OAuth2Config> oauth,
                   std::shared_ptr<const IDTokenVerifier> verifier, SessionStore sessions,
                   platform::Logger log)
    : cfg_(std::move(cfg)),
      oauth_(std::move(oauth)),
      verifier_(std::move(verifier)),
      sessions_(std::move(sessions)),
      log_(std::move(log)) {}

void Handlers::SetShortCookie(web::ResponseWriter& w, std::string_view name,
                              std::string value) const {
  // Each flow cookie expires after kFlowCookieLifetime (600 seconds) and is sent only to paths
  // under /auth, so the callback sees it and other pages do not. Its Secure flag follows the
  // session store.
  web::Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::move(value);
  cookie.path = "/auth";
  cookie.max_age = static_cast<int>(kFlowCookieLifetime.count());
  cookie.http_only = true;
  cookie.secure = sessions_.secure();
  cookie.same_site = web::SameSite::kLax;
  web::SetCookie(w, cookie);
}

void Handlers::Login(web::Request&, web::ResponseWriter& w) const {
  // Three independent tokens: the state ties the callback to this browser, the verifier proves the
  // exchanger started the flow, and the nonce ties the ID token to this sign-in.
  auto state = RandomToken();
  auto verifier = RandomToken();
  auto nonce = RandomToken();
  // If any one draw fails, no cookie is set and no redirect is sent.
  if (!state || !verifier || !nonce) {
    log_.Error("auth_login_failed", {{"error", "random source failed"}});
    web::ReplyError(w, 500, "could not start sign-in");
    return;
  }
  SetShortCookie(w, kStateCookie, *state);
  SetShortCookie(w, kPKCECookie, *verifier);
  SetShortCookie(w, kNonceCookie, *nonce);
  // The provider gets only the SHA-256 of the verifier (S256); the verifier itself goes out later,
  // in Exchange.
  Redirect(w, oauth_->AuthCodeURL(*state, {{"access_type", "offline"},
                                           {"code_challenge", EncodeBase64URL(SHA256(*verifier))},
                                           {"code_challenge_method", "S256"},
                                           {"nonce", *nonce}}));
}

void Handlers::Callback(web::Request& request, web::ResponseWriter& w) const {
  // Whatever the outcome, the flow's cookies have done their one job.
  const std::string state_cookie = NonEmptyCookie(request, kStateCookie);
  const std::string verifier = NonEmptyCookie(request, kPKCECookie);
  const std::string nonce = NonEmptyCookie(request, kNonceCookie);
  // The cookies are read before they are cleared, and cleared before any check, so every return
  // below, success or failure, also removes them.
  for (auto name : {kStateCookie, kPKCECookie, kNonceCookie}) {
    ClearShortCookie(w, name, sessions_.secure());
  }

  const platform::URLValues query = request.Query();
  // A provider error comes before every other check and is reported before the state is even
  // compared.
  if (const std::string error = query.Get("error"); !error.empty()) {
    log_.Info("auth_callback_refused", {{"reason", "provider_error"}, {"error", error}});
    web::ReplyError(w, 400, "authentication error: " + error);
    return;
  }
  // The verifier and nonce travel with the state, so a flow missing any of them is one
  // whose state is gone; without the verifier no code is ever exchanged.
  if (state_cookie.empty() || verifier.empty() || nonce.empty()) {
    log_.Info("auth_callback_refused", {{"reason", "missing_state"}});
    web::ReplyError(w, 400, "missing auth state");
    return;
  }
  // Compared in constant time. An absent state parameter gives an empty text, which cannot equal
  // the cookie, already known to be non-empty.
  if (!ConstantTimeEquals(query.Get("state"), state_cookie)) {
    log_.Info("auth_callback_refused", {{"reason", "state_mismatch"}});
    web::ReplyError(w, 400, "auth state mismatch");
    return;
  }
  const std::string code = query.Get("code");
  if (code.empty()) {
    log_.Info("auth_callback_refused", {{"reason", "missing_code"}});
    web::ReplyError(w, 400, "missing auth code");
    return;
  }

  // The verifier from the cookie completes PKCE. A failed exchange answers 502 because the failure
  // comes from the provider side.
  auto token = oauth_->Exchange(request.ctx, code, {{"code_verifier", verifier}});
  if (!token) {
    log_.Warn("auth_code_exchange_failed", {{"error", token.error()}});
    web::ReplyError(w, 502, "code exchange failed");
    return;
  }
  const std::string raw = token->Extra("id_token");
  if (raw.empty()) {
    log_.Warn("auth_code_exchange_failed", {{"error", "no id_token in token response"}});
    web::ReplyError(w, 502, "no id_token in token response");
    return;
  }
  // verifier_ does the token checks, while the nonce is compared here because only this handler
  // holds the cookie's value.
  auto claims = verifier_->Verify(request.ctx, raw);
  if (!claims) {
    log_.Warn("auth_id_token_rejected", {{"error", claims.error()}});
    web::ReplyError(w, 401, "id_token verification failed");
    return;
  }
  // A token minted for another sign-in (a replayed or injected one) carries its nonce.
  if (!ConstantTimeEquals(claims->nonce, nonce)) {
    log_.Warn("auth_id_token_rejected", {{"error", "nonce does not match this sign-in"}});
    web::ReplyError(w, 401, "id_token verification failed");
    return;
  }

  Session session;
  // exp is left at 0, so Save gives the session the store's lifetime counted from now rather than
  // the token's own expiry.
  session.sub = claims->sub;
  session.name = claims->name;
  session.groups = claims->groups;
  session.id_token = raw;
  if (auto saved = sessions_.Save(w, std::move(session)); !saved) {
    log_.Error("auth_session_save_failed", {{"error", saved.error()}});
    web::ReplyError(w, 500, "could not persist session");
    return;
  }
  // The session is already saved when the size is checked; an oversized cookie is only logged, and
  // the redirect still happens.
  if (std::size_t size = SessionCookieSize(w); size > kCookieSizeWarning) {
    log_.Warn("auth_session_cookie_large",
              {{"bytes", size}, {"hint", "browsers may drop cookies over 4 KB"}});
  }
  Redirect(w, "/");
}

void Handlers::Logout(web::Request&, web::ResponseWriter& w) const {
  web::Cookie cookie;
  cookie.name = std::string(kSessionCookie);
  cookie.path = "/";
  // Max-Age=0 with the same name and Path "/" that Save uses, so the browser drops the cookie; the
  // handler reads no request state.
  cookie.max_age = -1;
  cookie.http_only = true;
  cookie.secure = sessions_.secure();
  cookie.same_site = web::SameSite::kLax;
  web::SetCookie(w, cookie);
  Redirect(w, "/");
}

void Handlers::Me(web::Request& request, web::ResponseWriter& w) const {
  platform::OrderedJson reply;
  const std::optional<Session> session = sessions_.Load(request);
  reply["signed_in"] = session.has_value();
  // A missing, forged or expired cookie reads as signed_in false and is_tester false; "name"
  // appears only for a signed-in user whose name is non-empty.
  reply["is_tester"] = session.has_value() && session->IsTester();
  if (session && !session->name.empty()) reply["name"] = session->name;
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(platform::DumpSafe(reply) + "\n");
}

void MountSignIn(web::Router& router, std::shared_ptr<const Handlers> handlers) {
  using Method = void (Handlers::*)(web::Request&, web::ResponseWriter&) const;
  // Member-function pointers let one loop register all four routes.
  const std::pair<const char*, Method> routes[] = {
      {"/auth/login", &Handlers::Login},
      {"/auth/callback", &Handlers::Callback},
      {"/auth/logout", &Handlers::Logout},
      {"/auth/me", &Handlers::Me},
  };
  for (const auto& route : routes) {
    const Method method = route.second;
    // Each lambda holds its own copy of the shared_ptr, so the Handlers lives as long as any route
    // that uses it.
    router.Handle("GET", route.first, [handlers, method](web::Request& r, web::ResponseWriter& w) {
      ((*handlers).*method)(r, w);
    });
  }
}

platform::Status AddSignInRoutes(const platform::Context& ctx, web::Router& router,
                                 const config::Config& cfg, const platform::Logger& log,
                                 const SignInOptions& options) {
  // A discovery failure returns before the router is touched, so no route is added.
  auto provider = NewProvider(ctx, cfg, options.provider);
  if (!provider) return provider.error();
  // Secure is always on here, and the lifetime is kDefaultSessionTTL (12 hours) whatever the
  // configuration holds.
  SessionStore sessions(cfg.SessionKey, kDefaultSessionTTL, /*secure=*/true,
                        *options.session_clock);
  MountSignIn(router, std::make_shared<const Handlers>(cfg, provider->OAuth2, provider->Verifier,
                                                       std::move(sessions), log));
  return {};
}

}  // namespace veskar::native::auth
