// The ID-token reader. The input is read two ways:
//  - as a raw compact token: taken apart, its claims decoded, and its signature checked
//    against fixed RSA and EC keys (the R||S to DER conversion included);
//  - as a claim set: a loopback provider signs it (the fuzzer cannot forge a signature),
//    and the sign-in verifier checks and decodes it end to end. An "iss" of "issuer"
//    stands for the provider's own address, whose port changes from run to run.
// The input is also read as a JWK set document.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "services/native/auth/jwt.h"
#include "services/native/auth/oidc_verifier.h"
#include "tests/fakes/fake_oidc.h"

namespace {

namespace auth = veskar::native::auth;
namespace platform = veskar::platform;
using veskar::testing::FakeOIDC;

std::string Bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The P-256 base point: a valid public key whose private key is 1.
const auth::PublicKey& ECKey() {
  static const auth::PublicKey key = *auth::PublicKey::FromEC(
      "P-256", Bytes("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"),
      Bytes("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"));
  return key;
}

// A key made for this run, whose private half is dropped at once.
const auth::PublicKey& RSAKey() {
  static const auth::PublicKey key = [] {
    EVP_PKEY* pair = EVP_RSA_gen(2048);
    FUZZ_CHECK(pair != nullptr);
    auto part = [pair](const char* name) {
      BIGNUM* bn = nullptr;
      FUZZ_CHECK(EVP_PKEY_get_bn_param(pair, name, &bn) == 1);
      std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
      BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
      BN_free(bn);
      return bytes;
    };
    auto made = auth::PublicKey::FromRSA(part(OSSL_PKEY_PARAM_RSA_N), part(OSSL_PKEY_PARAM_RSA_E));
    EVP_PKEY_free(pair);
    FUZZ_CHECK(made.ok());
    return *made;
  }();
  return key;
}

FakeOIDC::Options ProviderOptions() {
  FakeOIDC::Options options;
  options.signing_algs = {"RS256", "ES256"};
  return options;
}

struct Provider {
  FakeOIDC oidc{ProviderOptions()};
  std::shared_ptr<auth::RemoteKeySet> keys = std::make_shared<auth::RemoteKeySet>(
      oidc.Issuer() + "/jwks", std::make_shared<const platform::HttpClient>());
  auth::OIDCVerifier verifier{auth::JWTVerifier(
      auth::JWTVerifier::Settings{oidc.Issuer(), oidc.options().client_id, {"RS256", "ES256"}},
      keys, &platform::RealClock())};
};

Provider& TheProvider() {
  static Provider* provider = new Provider();  // left to the process exit: its server thread
  return *provider;
}

void ReadRawToken(std::string_view token) {
  auto jws = auth::ParseCompactJWS(token);
  if (!jws) return;
  FUZZ_CHECK(!jws->alg.empty());
  FUZZ_CHECK(jws->signing_input.size() < token.size());
  auto claims = platform::ParseJson(jws->payload);
  if (claims && claims->is_object()) (void)auth::DecodeClaims(*claims);
  // Neither key has a private half anyone holds: no signature can pass.
  FUZZ_CHECK(!auth::VerifySignature(jws->alg, ECKey(), jws->signing_input, jws->signature).ok());
  FUZZ_CHECK(!auth::VerifySignature(jws->alg, RSAKey(), jws->signing_input, jws->signature).ok());
}

void VerifySigned(const platform::Json& claims_in, bool ec) {
  Provider& p = TheProvider();
  platform::Json claims = claims_in;
  auto iss = claims.find("iss");
  if (iss != claims.end() && iss->is_string() && iss->get<std::string>() == "issuer") {
    *iss = p.oidc.Issuer();
  }
  const std::string token =
      p.oidc.Sign(claims, ec ? FakeOIDC::IDToken::kES256 : FakeOIDC::IDToken::kGood);
  auto verified = p.verifier.Verify(platform::Context::Background(), token);
  if (verified) FUZZ_CHECK(!verified->sub.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  const std::string_view input = veskar::fuzz::AsText(data, size);

  ReadRawToken(input);

  auto decoded = auth::DecodeBase64URL(input);
  if (decoded) FUZZ_CHECK(auth::EncodeBase64URL(*decoded) == input);  // one accepted form

  (void)auth::ParseJWKS(input);

  auto claims = platform::ParseJson(input);
  if (claims && claims->is_object()) VerifySigned(*claims, size % 2 == 1);
  return 0;
}
