#ifndef VESKAR_SERVICES_NATIVE_AUTH_OIDC_VERIFIER_H_
#define VESKAR_SERVICES_NATIVE_AUTH_OIDC_VERIFIER_H_

// ID-token verification (OpenID Connect Core section 3.1.3.7) against the provider's
// published keys. A token is trusted only after all of these hold, signature first:
//  - its algorithm is one the provider announces and this code implements (RS256 when
//    the provider announces none), never "none" or an HMAC algorithm;
//  - a key of the provider's set verifies the signature: the key named by "kid", or
//    any signing key when the token names none;
//  - "iss" is exactly the discovered issuer, "aud" (a text or a list) holds the
//    client id, "exp" lies ahead and "nbf", when present, is reached; both with a
//    one-minute leeway for clock drift;
//  - "sub" is a non-empty text.
// The key set is fetched on first use and fetched again when a token names a key the
// cached set lacks (or, without a kid, when no cached key fits), so a provider may
// rotate its keys at any time. All methods are thread-safe; one fetch runs at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "services/native/auth/jwt.h"
#include "services/native/auth/oidc.h"

namespace veskar::native::auth {

// The signing keys at a provider's jwks_uri, cached.
class RemoteKeySet {
 public:
  RemoteKeySet(std::string jwks_uri, std::shared_ptr<const platform::HttpClient> http);

  struct Snapshot {
    std::vector<JSONWebKey> keys;
    std::uint64_t generation = 0;  // 0 before the first successful fetch
  };

  Snapshot Cached() const;
  // Fetches the set again unless a fetch newer than `seen` has already finished, and
  // returns the current set. A failed fetch keeps the cached keys and is returned. While
  // another caller's fetch runs, this one waits for it, or until `ctx` ends.
  platform::Result<Snapshot> Refresh(const platform::Context& ctx, std::uint64_t seen);

  // Successful and failed fetches so far, for tests of the caching.
  std::uint64_t Fetches() const;

 private:
  const std::string uri_;
  const std::shared_ptr<const platform::HttpClient> http_;
  mutable std::mutex mu_;
  // Set for a whole fetch, so concurrent misses fetch once; the others wait on `fetched_`.
  bool fetching_ = false;
  std::condition_variable_any fetched_;
  Snapshot current_;
  std::uint64_t fetches_ = 0;
};

// Checks a raw JWT and gives its verified claim set.
class JWTVerifier {
 public:
  struct Settings {
    std::string issuer;
    std::string client_id;
    std::vector<std::string> algorithms;  // the allow-list; empty means {"RS256"}
    std::chrono::seconds leeway{60};
  };

  JWTVerifier(Settings settings, std::shared_ptr<RemoteKeySet> keys, platform::Clock* clock);

  // `keys_unavailable`, when given, is set when the failure is that the key set could not
  // be fetched (which judges nothing about the token).
  platform::Result<platform::Json> Verify(const platform::Context& ctx, std::string_view raw,
                                          bool* keys_unavailable = nullptr) const;

 private:
  platform::Status CheckSignature(const platform::Context& ctx, const JWS& jws,
                                  bool* keys_unavailable) const;
  platform::Status CheckClaims(const platform::Json& claims) const;

  Settings settings_;
  std::shared_ptr<RemoteKeySet> keys_;
  platform::Clock* clock_;  // not owned
};

// The IDTokenVerifier of the sign-in flow: `v` checks the token, then the claims are
// decoded with their types enforced ("groups" must be a list of texts when present).
class OIDCVerifier final : public IDTokenVerifier {
 public:
  explicit OIDCVerifier(JWTVerifier v) : v_(std::move(v)) {}
  platform::Result<Claims> Verify(const platform::Context& ctx,
                                  std::string_view raw) const override;
  CheckedToken Check(const platform::Context& ctx, std::string_view raw) const override;

 private:
  JWTVerifier v_;
};

// Decodes a verified claim set into Claims; a member of the wrong type is an error.
platform::Result<Claims> DecodeClaims(const platform::Json& claims);

}  // namespace veskar::native::auth

#endif  // VESKAR_SERVICES_NATIVE_AUTH_OIDC_VERIFIER_H_
