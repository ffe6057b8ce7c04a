/*
 * Runs the loopback sign-in. CallbackSlot holds the first result any callback offers and lets
 * Login wait on it until a deadline or the context's end. CallbackMux builds the server's handler:
 * it checks each callback and offers either the code or a refusal to the slot. Login makes the
 * state, PKCE verifier and nonce, and starts a CallbackServer on a system-chosen port. It then
 * opens the browser and waits. After the server is shut down, it exchanges the code and checks the
 * ID token before anything is stored.
 */
#include "services/native/cmd/desktop/loopback_auth.h"

#include <chrono>
#include <utility>

#include "services/native/auth/jwt.h"
#include "services/native/auth/signin.h"
#include "services/native/web/response.h"

namespace veskar::native::desktop {
namespace {

// Must agree with the "/callback" Login writes into the redirect URI, or every callback is
// answered 404.
constexpr std::string_view kCallbackPath = "/callback";

CallbackPage PlainError(int status, std::string_view text) {
  return {status, std::string(web::kErrorContentType), web::ErrorBody(text)};
}

}  // namespace

// First result wins: a later Offer returns without notifying. The notify happens after the lock is
// released.
void CallbackSlot::Offer(CallbackResult result) {
  {
    std::lock_guard lock(mu_);
    if (result_) return;
    result_ = std::move(result);
  }
  cv_.notify_all();
}

std::optional<CallbackResult> CallbackSlot::Wait(const platform::Context& ctx,
                                                 std::chrono::steady_clock::time_point deadline) {
  // The done-callback sets woken_ rather than touching result_, so the predicate below can tell a
  // context end from a real result.
  platform::Context::Registration on_done = ctx.OnDone([this] {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // The predicate covers spurious wake-ups; the wait ends on a result, the context's end or the
  // deadline, whichever is first.
  cv_.wait_until(lock, deadline, [&] { return result_.has_value() || woken_; });
  // A result that is in counts, even when the context ended at the same moment.
  if (result_) return result_;
  return std::nullopt;
}

std::string SignedInPage() {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>VESKAR — signed in</title>"
         "</head>\n<body style=\"background:#06080c;color:#e6edf3;font-family:system-ui;"
         "text-align:center;padding-top:18vh\">\n<h2>Signed in to VESKAR</h2>\n"
         "<p>You can close this tab and return to the app.</p>\n</body></html>\n";
}

CallbackHandler CallbackMux(std::string expected_state, std::shared_ptr<CallbackSlot> results) {
  // State and slot are captured by value, and the shared slot stays alive as long as the server
  // keeps the handler.
  return [expected_state = std::move(expected_state), results = std::move(results)](
             std::string_view path, const platform::URLValues& query) -> CallbackPage {
    if (path != kCallbackPath) return PlainError(404, "404 page not found");
    // A refusal offers an empty code with the error, keeping CallbackResult's one-of rule, and
    // shows the browser the same text with status 400.
    auto fail = [&](platform::Error err) {
      CallbackPage page = PlainError(400, err.message());
      results->Offer({"", std::move(err)});
      return page;
    };
    // Checked before state, so ?error=access_denied gives 400 "authentication error:
    // access_denied" even if the state is wrong.
    if (const std::string error = query.Get("error"); !error.empty()) {
      return fail(platform::Error("authentication error: " + error));
    }
    if (!auth::ConstantTimeEquals(query.Get("state"), expected_state)) {
      return fail(platform::Error("auth state mismatch"));
    }
    std::string code = query.Get("code");
    if (code.empty()) return fail(platform::Error("missing auth code"));
    // If another callback already decided, this code is dropped, but the browser still gets the
    // signed-in page.
    results->Offer({std::move(code), std::nullopt});
    return {200, "text/html; charset=utf-8", SignedInPage()};
  };
}

platform::Result<std::string> RandomState() { return auth::RandomToken(); }

platform::Status LoopbackAuth::Login(const platform::Context& ctx) const {
  // Example: timeout 0 gives 300000 ms (five minutes); timeout 30000 stays 30000.
  const std::chrono::milliseconds limit =
      timeout > std::chrono::milliseconds::zero()
          ? timeout
          : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultLoginTimeout);
  // Checked before any randomness or listening, so a missing part fails without opening a port.
  if (!oauth || !verifier || !opener || !store) {
    return platform::Error("desktop login: not set up");
  }

  // The three tokens are independent: state ties the callback to this flow, the verifier backs
  // PKCE, and the nonce ties the ID token to it.
  auto state = RandomState();
  if (!state) return state.error();
  auto code_verifier = auth::RandomToken();
  if (!code_verifier) return code_verifier.error();
  auto nonce = auth::RandomToken();
  if (!nonce) return nonce.error();

  auto results = std::make_shared<CallbackSlot>();
  CallbackServer server(CallbackMux(*state, results));
  auto port = server.Listen();
  if (!port) return platform::Error::Wrap("loopback listen", port.error());
  // The same string goes in the authorisation URL and the exchange; a difference between them
  // would fail the exchange.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(*port) + "/callback";
  // A serving failure becomes a result, so Wait ends at once instead of running to the time limit.
  auto serving = server.Start([results](platform::Error err) {
    results->Offer({"", platform::Error::Wrap("loopback serve", err)});
  });
  if (!serving) return platform::Error::Wrap("loopback serve", serving.error());

  // Only the SHA-256 challenge reaches the browser; the verifier itself is sent only in the
  // exchange.
  const std::string url = oauth->AuthCodeURL(
      *state, {{"access_type", "offline"},
               {"code_challenge", auth::EncodeBase64URL(auth::SHA256(*code_verifier))},
               {"code_challenge_method", "S256"},
               {"redirect_uri", redirect},
               {"nonce", *nonce}});
  if (auto opened = opener->Open(url); !opened) {
    // No callback can come now, so the server stops with no grace.
    server.Shutdown(std::chrono::milliseconds::zero());
    return platform::Error::Wrap("open browser", opened.error());
  }

  std::optional<CallbackResult> result =
      results->Wait(ctx, std::chrono::steady_clock::now() + limit);
  // Every other connection ends now and the port is free; only a reply already going
  // out to the browser gets a moment to finish.
  server.Shutdown(result ? std::chrono::milliseconds(kCallbackShutdownGrace)
                         : std::chrono::milliseconds::zero());
  if (!result) {
    // Wait gives nullopt for both timeout and cancellation; the context's error tells them apart.
    if (std::optional<platform::Error> done = ctx.Err()) {
      return platform::Error::Wrap("login cancelled", *done);
    }
    return platform::Error("login timed out waiting for the browser callback");
  }
  // A callback refusal is returned as is, not wrapped.
  if (result->err) return *result->err;

  auto token = oauth->Exchange(ctx, result->code,
                               {{"code_verifier", *code_verifier}, {"redirect_uri", redirect}});
  if (!token) return platform::Error::Wrap("code exchange", token.error());
  // Only the ID token is used from the exchange's response.
  const std::string raw = token->Extra("id_token");
  if (raw.empty()) return platform::Error("no id_token in token response");
  // Only a token that verifies, and was minted for this very sign-in, is kept.
  auto claims = verifier->Verify(ctx, raw);
  if (!claims) return claims.error();
  // Constant-time comparison, like the state check.
  if (!auth::ConstantTimeEquals(claims->nonce, *nonce)) {
    return platform::Error("id_token nonce does not match this sign-in");
  }
  // Storing is the last step, so a failed check never replaces a stored token.
  if (auto stored = store->Store(raw); !stored) {
    return platform::Error::Wrap("persist id_token", stored.error());
  }
  return {};
}

}  // namespace veskar::native::desktop
