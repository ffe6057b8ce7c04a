#ifndef VESKAR_SERVICES_NATIVE_AUTH_JWT_H_
#define VESKAR_SERVICES_NATIVE_AUTH_JWT_H_

// Signed JSON Web Tokens as an OpenID Connect provider issues them: the compact JWS
// form, public keys read from a JWK set, and signature checks over OpenSSL 3.
// Only asymmetric algorithms are spoken (RS256, RS384, RS512, ES256, ES384): "none" and
// the HMAC family are refused by construction, because a verifier that takes the
// algorithm from the token could otherwise be handed a token "signed" with the public
// key as an HMAC secret. Nothing here trusts a token; oidc_verifier.h decides what a
// valid ID token is. Values are immutable and safe to share between threads.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

// OpenSSL's key type, kept out of this header's includers.
typedef struct evp_pkey_st EVP_PKEY;

namespace veskar::native::auth {

// Base64url without padding (RFC 4648 section 5), the form JOSE and the cookies use.
std::string EncodeBase64URL(std::string_view bytes);
// Refuses padding, white space, bytes outside the alphabet, a length that no encoding
// has, and unused low bits that are set, so every value has exactly one accepted form.
platform::Result<std::string> DecodeBase64URL(std::string_view text);

// SHA-256 of `bytes`: 32 raw bytes.
std::string SHA256(std::string_view bytes);

// Compares in time that depends only on the lengths, so a forged value cannot be
// found byte by byte from answer times.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

enum class KeyType { kRSA, kEC };

// A verification key. Copies share one OpenSSL key, which is never changed.
class PublicKey {
 public:
  // RSA from the modulus and exponent (big-endian bytes); moduli under 2048 bits are
  // refused, as JWA requires.
  static platform::Result<PublicKey> FromRSA(std::string_view n, std::string_view e);
  // EC from a curve name ("P-256", "P-384") and the affine coordinates, each exactly
  // the curve's field size; a point that is not on the curve is refused.
  static platform::Result<PublicKey> FromEC(std::string_view curve, std::string_view x,
                                            std::string_view y);

  KeyType type() const { return type_; }
  const std::string& curve() const { return curve_; }  // "" for RSA
  EVP_PKEY* get() const { return key_.get(); }

 private:
  PublicKey(std::shared_ptr<EVP_PKEY> key, KeyType type, std::string curve)
      : key_(std::move(key)), type_(type), curve_(std::move(curve)) {}

  std::shared_ptr<EVP_PKEY> key_;
  KeyType type_;
  std::string curve_;
};

// One key of a provider's JWK set.
struct JSONWebKey {
  std::string kid;
  std::string alg;  // "" when the set does not pin one
  std::string use;  // "sig", "enc" or ""
  PublicKey key;
};

// One key from its JSON object ("kty" "RSA" with n/e, or "EC" with crv/x/y).
platform::Result<JSONWebKey> ParseJWK(const platform::Json& jwk);

// The signing keys of a JWK set document ({"keys":[...]}). Keys of other types, keys
// for encryption and malformed keys are left out rather than failing the set, so one
// key this code cannot use does not lock every user out. A document that is not a key
// set fails: not a JSON object, no "keys" array (missing or null counts as none), or
// keys of which not one is a usable signing key. An empty array is a set without keys.
platform::Result<std::vector<JSONWebKey>> ParseJWKS(std::string_view document);

// A compact JWS taken apart, not yet trusted.
struct JWS {
  platform::Json header;
  std::string alg;
  std::string kid;            // "" when the header has none
  std::string signing_input;  // "header.payload" as sent: what the signature covers
  std::string payload;        // decoded bytes
  std::string signature;      // decoded bytes
};

// Splits and decodes "header.payload.signature". Refuses other part counts, bad
// Base64url, a header that is not a JSON object or has no text "alg", and a "crit"
// header, since this code understands no extension that would make one safe.
platform::Result<JWS> ParseCompactJWS(std::string_view token);

// True for the algorithms VerifySignature can check.
bool IsSupportedAlgorithm(std::string_view alg);

// Checks `signature` over `signing_input` with `key` for `alg`. A key of the wrong type
// or curve for the algorithm fails, as does any algorithm IsSupportedAlgorithm refuses.
// ES* signatures are the raw R||S pair JWS uses, converted here to DER for OpenSSL.
platform::Status VerifySignature(std::string_view alg, const PublicKey& key,
                                 std::string_view signing_input, std::string_view signature);

}  // namespace veskar::native::auth

#endif  // VESKAR_SERVICES_NATIVE_AUTH_JWT_H_
