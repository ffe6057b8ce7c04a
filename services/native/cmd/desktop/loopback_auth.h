#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_LOOPBACK_AUTH_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_LOOPBACK_AUTH_H_

// The desktop sign-in flow: the OpenID Connect authorisation-code flow with PKCE (S256),
// a state and a nonce, whose redirect comes back to a one-shot HTTP server on 127.0.0.1
// at a port the system picks (RFC 8252). Login
//  1. listens, and builds the redirect URI http://127.0.0.1:<port>/callback;
//  2. opens the provider's sign-in page in the system browser;
//  3. waits for the first callback, its time limit (5 minutes by default) or the caller's
//     context, whichever comes first; the server then stops and the port is released;
//  4. exchanges the code with the verifier and the same redirect URI, verifies the ID
//     token (signature, issuer, audience, expiry, and this flow's nonce) and only then
//     stores it.
// The server answers only /callback, any method; the first callback decides and later
// ones are answered but not heeded. The code is never taken from anywhere but the
// callback, and the token only from the exchange. Nothing secret is logged.
// Threads: Login blocks its caller; the server (callback_server.h) serves on a thread of
// its own that Login starts and joins. No other connection to the port holds up the
// callback or the end of Login. Two Logins at once each have their own server and flow.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/url.h"
#include "services/native/auth/oidc.h"
#include "services/native/cmd/desktop/callback_server.h"
#include "services/native/cmd/desktop/token_store.h"
#include "services/native/config/config.h"

namespace veskar::native::desktop {

inline constexpr std::chrono::minutes kDefaultLoginTimeout{5};
// How long the server may take to finish its reply to the browser once a result is in.
inline constexpr std::chrono::seconds kCallbackShutdownGrace{2};

// Opens a URL in the user's browser.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  virtual platform::Status Open(const std::string& url) = 0;
};

// What one callback decided: exactly one of the two is set.
struct CallbackResult {
  std::string code;
  std::optional<platform::Error> err;
};

// Room for one result. Offer never waits: with a result already in, the new one is
// dropped. Thread-safe.
class CallbackSlot {
 public:
  void Offer(CallbackResult result);
  // The result, or nullopt once `deadline` passed or `ctx` ended first.
  std::optional<CallbackResult> Wait(const platform::Context& ctx,
                                     std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<CallbackResult> result_;
  bool woken_ = false;
};

// The page the browser sees after a good callback.
std::string SignedInPage();

// The loopback server's handler: "/callback" with any method; other paths answer 404.
//  - a non-empty `error` parameter: 400 "authentication error: <error>";
//  - a `state` that is not `expected_state` (compared in constant time): 400 "auth state
//    mismatch";
//  - an empty `code`: 400 "missing auth code";
//  - otherwise the signed-in page, and the code is offered to `results`.
// Refusals are offered to `results` as errors; the handler never waits.
CallbackHandler CallbackMux(std::string expected_state, std::shared_ptr<CallbackSlot> results);

// 32 random bytes from the system's cryptographic source, unpadded base64url.
platform::Result<std::string> RandomState();

struct LoopbackAuth {
  config::Config cfg;
  std::shared_ptr<const auth::OAuth2Config> oauth;
  std::shared_ptr<const auth::IDTokenVerifier> verifier;
  std::shared_ptr<BrowserOpener> opener;
  std::shared_ptr<const TokenStore> store;
  // Zero or less: kDefaultLoginTimeout.
  std::chrono::milliseconds timeout{0};

  // Errors: "loopback listen: …", "loopback serve: …", "open browser: …", "login timed
  // out waiting for the browser callback", "login cancelled: …", the callback's refusals,
  // "code exchange: …", "no id_token in token response", "verify id_token: …",
  // "decode id_token claims: …", "id_token nonce does not match this sign-in",
  // "persist id_token: …".
  platform::Status Login(const platform::Context& ctx) const;
};

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_LOOPBACK_AUTH_H_
