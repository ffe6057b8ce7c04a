#include "services/native/cmd/desktop/desktop_auth.h"

#include <utility>

namespace veskar::native::desktop {
namespace {

// Ends a context made for one call, however the call returns.
struct CancelOnExit {
  platform::CancelFunc cancel;
  ~CancelOnExit() {
    if (cancel) cancel();
  }
};

}  // namespace

platform::Status WindowBrowserOpener::Open(const std::string& url) {
  if (ctx_.OpenInBrowser) ctx_.OpenInBrowser(url);
  return {};
}

DesktopAuth::DesktopAuth(config::Config cfg, platform::Logger log, DesktopAuthOptions options)
    : cfg_(std::move(cfg)),
      log_(std::move(log)),
      store_(options.store ? std::move(options.store)
                           : std::make_shared<const TokenStore>(SystemTokenStore())),
      provider_options_(std::move(options.provider)),
      login_timeout_(options.login_timeout) {}

void DesktopAuth::OnStartup(const WindowContext& ctx) {
  std::lock_guard lock(mu_);
  window_ctx_ = ctx;
  opener_ = std::make_shared<WindowBrowserOpener>(ctx);
}

bool DesktopAuth::HasWindowContext() const {
  std::lock_guard lock(mu_);
  return window_ctx_.has_value();
}

void DesktopAuth::SetOpener(std::shared_ptr<BrowserOpener> opener) {
  std::lock_guard lock(mu_);
  opener_ = std::move(opener);
}

platform::Result<auth::Provider> DesktopAuth::ProviderOAuth(const platform::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (oauth_) return *oauth_;
  }
  if (cfg_.OIDCIssuer.empty()) {
    return platform::Error("OIDC not configured (set VESKAR_OIDC_ISSUER)");
  }
  auto provider = auth::NewProvider(ctx, cfg_, provider_options_);
  if (!provider) return provider.error();
  std::lock_guard lock(mu_);
  oauth_ = *provider;
  return *provider;
}

platform::Status DesktopAuth::Login(const platform::Context& ctx) {
  auto provider = ProviderOAuth(ctx);
  if (!provider) {
    log_.Warn("desktop login: provider unavailable", {{"error", provider.error()}});
    return provider.error();
  }
  std::shared_ptr<BrowserOpener> opener;
  {
    std::lock_guard lock(mu_);
    if (!opener_ && window_ctx_) opener_ = std::make_shared<WindowBrowserOpener>(*window_ctx_);
    opener = opener_;
  }
  if (!opener) {
    platform::Error err =
        platform::Error::Wrap("open browser", platform::Error("window not ready"));
    log_.Warn("desktop login failed", {{"error", err}});
    return err;
  }
  LoopbackAuth flow{cfg_, provider->OAuth2, provider->Verifier, opener, store_, login_timeout_};
  if (auto done = flow.Login(ctx); !done) {
    log_.Warn("desktop login failed", {{"error", done.error()}});
    return done;
  }
  log_.Info("desktop login: id_token stored");
  return {};
}

bool DesktopAuth::IsSignedIn(const platform::Context& ctx) {
  const std::string token = store_->Load();
  if (token.empty()) return false;
  // The page's script waits on this answer: a provider that stalls must not hold it. Past
  // the limit nothing is judged and the token stays.
  auto [check_ctx, cancel] = platform::WithTimeout(ctx, kSignedInCheckLimit);
  const CancelOnExit cancel_on_exit{std::move(cancel)};
  auto provider = ProviderOAuth(check_ctx);
  // Without the provider the token cannot be checked now; it stays for a later check.
  if (!provider) return false;
  const auth::CheckedToken checked = provider->Verifier->Check(check_ctx, token);
  if (checked.verdict == auth::Verdict::kValid) return true;
  const platform::Error& err = checked.claims.error();
  // The provider's keys could not be had (unreachable, an error status, an unreadable
  // set): not a verdict on the token, which stays for a later check.
  if (checked.verdict == auth::Verdict::kNoVerdict) {
    log_.Info("desktop sign-in: stored id_token kept, provider keys unavailable", {{"error", err}});
    return false;
  }
  log_.Info("desktop sign-in: stored id_token dropped", {{"error", err}});
  if (auto cleared = store_->Clear(); !cleared) {
    log_.Warn("desktop sign-in: could not drop the stored id_token", {{"error", cleared.error()}});
  }
  return false;
}

platform::Status DesktopAuth::Logout() { return store_->Clear(); }

ScriptObject DesktopAuthBinding(std::shared_ptr<DesktopAuth> auth) {
  ScriptObject object;
  object.name = "desktopAuth";
  object.global = "veskarDesktopAuth";
  object.methods["IsSignedIn"] =
      [auth](const platform::Context& ctx) -> platform::Result<nlohmann::json> {
    return nlohmann::json(auth->IsSignedIn(ctx));
  };
  object.methods["Login"] =
      [auth](const platform::Context& ctx) -> platform::Result<nlohmann::json> {
    if (auto st = auth->Login(ctx); !st) return st.error();
    return nlohmann::json(nullptr);
  };
  object.methods["Logout"] = [auth](const platform::Context&) -> platform::Result<nlohmann::json> {
    if (auto st = auth->Logout(); !st) return st.error();
    return nlohmann::json(nullptr);
  };
  return object;
}

}  // namespace veskar::native::desktop
