/*
 * Verifies ID tokens against the provider's published keys. RemoteKeySet keeps a snapshot of the
 * key set, tagged with a generation number, and lets one fetch run at a time while other
 * refreshers wait and share the result. JWTVerifier parses the compact JWS and checks its
 * algorithm against the allow-list. It tries the cached keys and refreshes only when a newer key
 * could explain a failure, then checks iss, aud, exp, nbf and sub. OIDCVerifier decodes the claims
 * and sorts failures into kRejected or kNoVerdict. A key-set fetch failure sets the flag that
 * leads to kNoVerdict.
 */
#include "services/native/auth/oidc_verifier.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace veskar::native::auth {
namespace {

using platform::Error;
using platform::ErrorKind;
using platform::Json;
using platform::Result;
using platform::Status;

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool KeyFits(const JSONWebKey& key, const JWS& jws) {
  // The kid and alg constraints apply only when present. A token without a kid fits every key
  // whose alg is empty or equal to the token's.
  if (!jws.kid.empty() && key.kid != jws.kid) return false;
  if (!key.alg.empty() && key.alg != jws.alg) return false;
  return true;
}

// Tries every fitting key; `fitting` tells whether any key was a candidate at all.
bool VerifiedByAny(const std::vector<JSONWebKey>& keys, const JWS& jws, bool& fitting) {
  // `fitting` is reset on each call, so after a refresh it reflects only the fresh keys.
  fitting = false;
  for (const auto& key : keys) {
    if (!KeyFits(key, jws)) continue;
    fitting = true;
    if (VerifySignature(jws.alg, key.key, jws.signing_input, jws.signature)) return true;
  }
  return false;
}

// A NumericDate member: nullopt when absent, an error when not a number.
Result<std::optional<double>> NumericDate(const Json& claims, std::string_view name) {
  auto it = claims.find(name);
  // A JSON null counts as absent. Integers and fractions are both read as doubles.
  if (it == claims.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number()) return Error("claim " + Quote(name) + " is not a number");
  return std::optional<double>(it->get<double>());
}

}  // namespace

RemoteKeySet::RemoteKeySet(std::string jwks_uri, std::shared_ptr<const platform::HttpClient> http)
    : uri_(std::move(jwks_uri)), http_(std::move(http)) {}

RemoteKeySet::Snapshot RemoteKeySet::Cached() const {
  std::lock_guard lock(mu_);
  // The snapshot is returned by value, so callers walk its keys without holding mu_.
  return current_;
}

std::uint64_t RemoteKeySet::Fetches() const {
  std::lock_guard lock(mu_);
  // The counter counts HTTP attempts, failed ones included, since it is bumped right after Do
  // whatever the outcome.
  return fetches_;
}

Result<RemoteKeySet::Snapshot> RemoteKeySet::Refresh(const platform::Context& ctx,
                                                     std::uint64_t seen) {
  {
    std::unique_lock lock(mu_);
    // The wait ends when no fetch is running or a generation newer than `seen` exists. A cancelled
    // context ends the wait with the context's error, or Canceled if it gives none.
    const bool ready = fetched_.wait(lock, ctx.StopToken(),
                                     [&] { return !fetching_ || current_.generation > seen; });
    if (!ready) return Error::Wrap("fetch keys", ctx.Err().value_or(Error::Canceled()));
    // This is how concurrent refreshes merge. Callers that saw generation 3 while another thread
    // fetched generation 4 return 4 without a fetch of their own.
    if (current_.generation > seen) return current_;
    // Claiming the single fetch slot under the lock keeps other refreshers waiting in the loop
    // above.
    fetching_ = true;
  }
  // Whatever way this fetch ends, the next waiter may go.
  struct FetchDone {
    RemoteKeySet& keys;
    // The destructor runs on every return below, failures included. After a failed fetch the
    // generation is unchanged, so a waiter with the same `seen` takes the slot and tries again.
    ~FetchDone() {
      {
        std::lock_guard lock(keys.mu_);
        keys.fetching_ = false;
      }
      keys.fetched_.notify_all();
    }
  } done{*this};
  platform::HttpRequest request;
  request.url = uri_;
  request.headers.Set("Accept", "application/json");
  // The request runs without mu_ held, so Cached keeps answering during the fetch.
  auto response = http_->Do(ctx, request);
  {
    std::lock_guard lock(mu_);
    ++fetches_;
  }
  if (!response) return Error::Wrap("fetch keys", response.error());
  if (response->status != 200) {
    return Error("fetch keys: " + uri_ + " answered " + std::to_string(response->status));
  }
  // On a bad status or an unparseable body, current_ stays as it was, so the old keys remain in
  // use.
  auto keys = ParseJWKS(response->body);
  if (!keys) return Error::Wrap("fetch keys", keys.error());
  std::lock_guard lock(mu_);
  current_.keys = std::move(*keys);
  // Waiters' predicate watches this increment. A successful fetch always yields a generation above
  // the `seen` that started it.
  ++current_.generation;
  return current_;
}

JWTVerifier::JWTVerifier(Settings settings, std::shared_ptr<RemoteKeySet> keys,
                         platform::Clock* clock)
    : settings_(std::move(settings)), keys_(std::move(keys)), clock_(clock) {
  // An empty allow-list falls back to RS256.
  if (settings_.algorithms.empty()) settings_.algorithms = {"RS256"};
}

Status JWTVerifier::CheckSignature(const platform::Context& ctx, const JWS& jws,
                                   bool* keys_unavailable) const {
  RemoteKeySet::Snapshot snapshot = keys_->Cached();
  bool fitting = false;
  // Generation 0 means nothing was ever fetched, so the cache is not tried.
  if (snapshot.generation > 0 && VerifiedByAny(snapshot.keys, jws, fitting)) return {};
  // A key the cached set lacks may be a new one: the provider rotated. A named key that
  // is cached and still fails is simply a bad signature, and costs no fetch.
  if (snapshot.generation == 0 || !fitting || jws.kid.empty()) {
    // Passing the generation just seen lets concurrent callers share one fetch.
    auto fresh = keys_->Refresh(ctx, snapshot.generation);
    if (!fresh) {
      // The flag is set only when the keys could not be had, which is what turns a failure into
      // kNoVerdict.
      if (keys_unavailable != nullptr) *keys_unavailable = true;
      return fresh.error();
    }
    if (VerifiedByAny(fresh->keys, jws, fitting)) return {};
  }
  if (!fitting) {
    return Error(jws.kid.empty() ? "no signing key fits the token"
                                 : "no signing key with kid " + Quote(jws.kid));
  }
  return Error("signature did not verify");
}

Status JWTVerifier::CheckClaims(const Json& claims) const {
  auto iss = platform::GetString(claims, "iss");
  if (!iss) return iss.error();
  // The issuer must match exactly, character for character.
  if (*iss != settings_.issuer) {
    return Error("issued by " + Quote(*iss) + ", want " + Quote(settings_.issuer));
  }

  // aud may be a string or an array holding the client id among other entries. An absent aud or
  // one of another type fails.
  auto aud = claims.find("aud");
  bool audience = false;
  if (aud != claims.end() && aud->is_string()) {
    audience = aud->get<std::string>() == settings_.client_id;
  } else if (aud != claims.end() && aud->is_array()) {
    audience = std::any_of(aud->begin(), aud->end(), [&](const Json& a) {
      return a.is_string() && a.get<std::string>() == settings_.client_id;
    });
  }
  if (!audience) return Error("audience does not hold client id " + Quote(settings_.client_id));

  const double now = std::chrono::duration<double>(clock_->SystemNow().time_since_epoch()).count();
  const double leeway = static_cast<double>(settings_.leeway.count());
  auto exp = NumericDate(claims, "exp");
  if (!exp) return exp.error();
  if (!exp->has_value()) return Error("token has no expiry");
  // With leeway 60 and exp 1000, a `now` of 1059 passes, while 1060 is expired because the test
  // uses <=.
  if (**exp + leeway <= now) return Error("token is expired");
  auto nbf = NumericDate(claims, "nbf");
  if (!nbf) return nbf.error();
  // With leeway 60 and nbf 1000, a `now` of 940 passes and 939 fails. An absent nbf is not
  // checked.
  if (nbf->has_value() && now + leeway < **nbf) return Error("token is not valid yet");

  auto sub = platform::GetString(claims, "sub");
  if (!sub) return sub.error();
  if (sub->empty()) return Error("token has no subject");
  return {};
}

Result<Json> JWTVerifier::Verify(const platform::Context& ctx, std::string_view raw,
                                 bool* keys_unavailable) const {
  auto jws = ParseCompactJWS(raw);
  if (!jws) return jws.error();
  const auto& allowed = settings_.algorithms;
  // The algorithm must be supported by the library and also configured, so a configured but
  // unsupported name is still refused. This happens before any key work.
  if (!IsSupportedAlgorithm(jws->alg) ||
      std::find(allowed.begin(), allowed.end(), jws->alg) == allowed.end()) {
    return Error("signing algorithm " + Quote(jws->alg) + " not allowed");
  }
  if (auto signed_ok = CheckSignature(ctx, *jws, keys_unavailable); !signed_ok) {
    return signed_ok.error();
  }

  // Claims are parsed only after the signature holds, so unsigned content never reaches the claim
  // checks.
  auto claims = platform::ParseJson(jws->payload);
  if (!claims || !claims->is_object()) {
    return Error("claims are not a JSON object", ErrorKind::kDecode);
  }
  if (auto checked = CheckClaims(*claims); !checked) return checked.error();
  return std::move(*claims);
}

Result<Claims> DecodeClaims(const Json& claims) {
  Claims out;
  auto sub = platform::GetString(claims, "sub");
  if (!sub) return sub.error();
  auto name = platform::GetString(claims, "name");
  if (!name) return name.error();
  auto email = platform::GetString(claims, "email");
  if (!email) return email.error();
  auto nonce = platform::GetString(claims, "nonce");
  if (!nonce) return nonce.error();
  out.sub = std::move(*sub);
  out.name = std::move(*name);
  out.email = std::move(*email);
  out.nonce = std::move(*nonce);
  // An absent or null groups claim leaves nullopt. A present one must be a string array, or
  // decoding fails.
  auto groups = claims.find("groups");
  if (groups != claims.end() && !groups->is_null()) {
    auto list = platform::GetStringArray(claims, "groups");
    if (!list) return list.error();
    out.groups = std::move(*list);
  }
  return out;
}

Result<Claims> OIDCVerifier::Verify(const platform::Context& ctx, std::string_view raw) const {
  // Only the claims are returned; the verdict Check worked out is dropped.
  return Check(ctx, raw).claims;
}

CheckedToken OIDCVerifier::Check(const platform::Context& ctx, std::string_view raw) const {
  bool keys_unavailable = false;
  auto verified = v_.Verify(ctx, raw, &keys_unavailable);
  if (!verified) {
    // A failure counts as judged unless the keys were unavailable or the error is a context error.
    // Issuer, audience, expiry and signature failures therefore give kRejected.
    const bool judged = !keys_unavailable && !verified.error().IsContextError();
    return {judged ? Verdict::kRejected : Verdict::kNoVerdict,
            Error::Wrap("verify id_token", verified.error())};
  }
  auto claims = DecodeClaims(*verified);
  // The signature and claims passed, but the claim types are wrong; no later fetch can change
  // that, so this counts as rejected.
  if (!claims) return {Verdict::kRejected, Error::Wrap("decode id_token claims", claims.error())};
  return {Verdict::kValid, std::move(*claims)};
}

}  // namespace veskar::native::auth
