/*
 * Encodes and decodes base64url, builds OpenSSL public keys from JWK members, and checks compact
 * JWS signatures. A key set flows from ParseJWKS to ParseJWK, which decodes members through
 * DecodeMember. ParseJWK builds keys with PublicKey::FromRSA or FromEC, both going through
 * KeyFromData and OpenSSL's public-key check. A token flows from ParseCompactJWS, which only
 * splits and decodes it, to VerifySignature. VerifySignature looks the algorithm up in the fixed
 * kAlgorithms table, matches it against the key, converts EC signatures to DER and runs OpenSSL's
 * digest verification. Several failure paths clear the thread's OpenSSL error queue before
 * returning.
 */
#include "services/native/auth/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace veskar::native::auth {
namespace {

using platform::Error;
using platform::ErrorKind;
using platform::Json;
using platform::Result;
using platform::Status;

// The base64url alphabet: each character's index is its 6-bit value.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps every byte to its 6-bit value, or to -1 for bytes outside the alphabet, including '=' and
// white space; that is how DecodeBase64URL refuses padding. The table is built at compile time.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

// Deleters for unique_ptr, so each OpenSSL object is freed on every early return.
struct BNFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

using BNPtr = std::unique_ptr<BIGNUM, BNFree>;

// Reads the bytes as an unsigned big-endian integer; a null result means OpenSSL could not
// allocate or convert it.
BNPtr ToBN(std::string_view bytes) {
  return BNPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()), nullptr));
}

// Builds a public key of `type_name` from the parameters `push` adds.
template <typename Push>
Result<std::shared_ptr<EVP_PKEY>> KeyFromData(const char* type_name, Push push) {
  // The builder collects the parameters, to_param turns them into an array, and a context created
  // by type name imports them; all three are freed on return whatever the outcome.
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  if (!build || !push(build.get())) return Error("build key parameters failed");
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, type_name, nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    return Error("key import unavailable");
  }
  EVP_PKEY* raw = nullptr;
  // The EVP_PKEY_PUBLIC_KEY selection imports only public parameters, so no private part is
  // needed.
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !raw) {
    ERR_clear_error();
    return Error("key parameters rejected");
  }
  // Shared ownership lets every copy of a PublicKey use this one key; EVP_PKEY_free runs when the
  // last copy goes.
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  // The check after import is what refuses, for example, an EC point that is not on the named
  // curve.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return Error("public key failed its check");
  }
  return key;
}

// One row per accepted "alg": the key type it needs, its digest and, for EC, the curve and the
// byte length of each signature half.
struct Algorithm {
  std::string_view name;
  KeyType type;
  const EVP_MD* (*digest)();
  std::string_view curve;   // EC only
  std::size_t coord_bytes;  // EC only: the size of R and of S
};

// Only these five names resolve; "none", HS256 and any other name find no row, so VerifySignature
// refuses them.
constexpr Algorithm kAlgorithms[] = {
    {"RS256", KeyType::kRSA, EVP_sha256, "", 0},
    {"RS384", KeyType::kRSA, EVP_sha384, "", 0},
    {"RS512", KeyType::kRSA, EVP_sha512, "", 0},
    {"ES256", KeyType::kEC, EVP_sha256, "P-256", 32},
    {"ES384", KeyType::kEC, EVP_sha384, "P-384", 48},
};

const Algorithm* FindAlgorithm(std::string_view name) {
  for (const auto& a : kAlgorithms) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// JWS carries R||S; OpenSSL verifies the DER form.
Result<std::string> RawToDER(std::string_view raw, std::size_t coord_bytes) {
  // Example: ES256 needs 2 × 32 = 64 bytes, R being the first 32 and S the last 32, each read as
  // an unsigned big-endian integer.
  if (raw.size() != 2 * coord_bytes) return Error("signature has the wrong length");
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  BNPtr r = ToBN(raw.substr(0, coord_bytes));
  BNPtr s = ToBN(raw.substr(coord_bytes));
  // If this fails, r and s are still held by their unique_ptrs, which free them on return.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return Error("signature conversion failed");
  }
  (void)r.release();  // owned by sig now
  (void)s.release();
  unsigned char* der = nullptr;
  // Given a null output pointer, i2d_ECDSA_SIG allocates the DER buffer; it is copied into a
  // string and then freed with OPENSSL_free.
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0 || !der) return Error("signature conversion failed");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Reads one base64url member of a JWK. An empty string is reported as missing, and an error from
// GetString is passed up unchanged.
Result<std::string> DecodeMember(const Json& jwk, std::string_view name) {
  auto text = platform::GetString(jwk, name);
  if (!text) return text.error();
  if (text->empty()) return Error("jwk: missing \"" + std::string(name) + "\"");
  auto bytes = DecodeBase64URL(*text);
  if (!bytes) return Error::Wrap("jwk: \"" + std::string(name) + "\"", bytes.error());
  return bytes;
}

}  // namespace

// Packs three bytes into 24 bits and emits four 6-bit characters; a final one or two bytes produce
// two or three characters, with no padding. The reserve is the exact output size: 5 bytes give (20
// + 2) / 3 = 7 characters, 4 from the full group and 3 from the two-byte rest.
std::string EncodeBase64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

Result<std::string> DecodeBase64URL(std::string_view text) {
  // A length of 4k+1 leaves one last character, six bits, which cannot complete a byte, so no
  // encoding has that length.
  if (text.size() % 4 == 1) return Error("base64url: impossible length", ErrorKind::kDecode);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  // acc collects 6 bits per character, and a byte is taken whenever 8 are pending. Bits that shift
  // out of the top of the 32-bit acc were emitted long before.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    std::int8_t v = kDecodeTable[c];
    if (v < 0) return Error("base64url: illegal byte", ErrorKind::kDecode);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Leftover low bits must be zero so each byte string has one encoding. Example: "QQ" is 16 and
  // 16, giving acc 1040 with 12 bits; byte 65 ('A') is taken and the 4 bits left are 0, so it is
  // accepted. "QR" leaves 1041 & 15 = 1 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Error("base64url: non-zero trailing bits", ErrorKind::kDecode);
  }
  return out;
}

std::string SHA256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Returns "" if the digest call fails, otherwise the 32-byte SHA-256 digest.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<char*>(md), len);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Only the length check returns early, so timing shows the lengths and nothing of the content.
  if (a.size() != b.size()) return false;
  // Two empty views are equal; returning here keeps the possibly null data pointer of an empty
  // view away from CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<PublicKey> PublicKey::FromRSA(std::string_view n, std::string_view e) {
  BNPtr bn_n = ToBN(n);
  BNPtr bn_e = ToBN(e);
  // A zero exponent is refused up front; a null pointer from ToBN means the bytes could not become
  // a number.
  if (!bn_n || !bn_e || BN_is_zero(bn_e.get())) return Error("rsa key: bad parameters");
  // BN_num_bits counts from the highest set bit, so leading zero bytes add nothing: 256 bytes
  // starting with 0x00 are at most 2040 bits and are refused.
  if (BN_num_bits(bn_n.get()) < 2048) return Error("rsa key: modulus shorter than 2048 bits");
  auto key = KeyFromData("RSA", [&](OSSL_PARAM_BLD* b) {
    return OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
           OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1;
  });
  if (!key) return Error::Wrap("rsa key", key.error());
  return PublicKey(std::move(*key), KeyType::kRSA, "");
}

Result<PublicKey> PublicKey::FromEC(std::string_view curve, std::string_view x,
                                    std::string_view y) {
  // Maps JOSE curve names to OpenSSL group names; size is the field size in bytes that each
  // coordinate must have.
  const char* group = nullptr;
  std::size_t size = 0;
  if (curve == "P-256") {
    group = "prime256v1";
    size = 32;
  } else if (curve == "P-384") {
    group = "secp384r1";
    size = 48;
  } else {
    return Error("ec key: unsupported curve \"" + std::string(curve) + "\"");
  }
  if (x.size() != size || y.size() != size) return Error("ec key: coordinate of the wrong size");
  // The uncompressed point encoding: 0x04, then X, then Y, which is 65 bytes for P-256 and 97 for
  // P-384.
  std::string point = "\x04";
  point.append(x);
  point.append(y);
  auto key = KeyFromData("EC", [&](OSSL_PARAM_BLD* b) {
    return OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1 &&
           OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                            point.size()) == 1;
  });
  if (!key) return Error::Wrap("ec key", key.error());
  // Keeps the JOSE curve name so VerifySignature can compare it with the algorithm's curve.
  return PublicKey(std::move(*key), KeyType::kEC, std::string(curve));
}

Result<JSONWebKey> ParseJWK(const Json& jwk) {
  if (!jwk.is_object()) return Error("jwk: not an object");
  // All four common members are read before branching on kty, so a member of the wrong JSON type
  // fails the key whatever its kty.
  auto kty = platform::GetString(jwk, "kty");
  auto kid = platform::GetString(jwk, "kid");
  auto alg = platform::GetString(jwk, "alg");
  auto use = platform::GetString(jwk, "use");
  if (!kty) return Error::Wrap("jwk", kty.error());
  if (!kid) return Error::Wrap("jwk", kid.error());
  if (!alg) return Error::Wrap("jwk", alg.error());
  if (!use) return Error::Wrap("jwk", use.error());

  if (*kty == "RSA") {
    auto n = DecodeMember(jwk, "n");
    if (!n) return n.error();
    auto e = DecodeMember(jwk, "e");
    if (!e) return e.error();
    auto key = PublicKey::FromRSA(*n, *e);
    if (!key) return Error::Wrap("jwk", key.error());
    return JSONWebKey{*kid, *alg, *use, std::move(*key)};
  }
  if (*kty == "EC") {
    // crv is passed on as read; FromEC refuses any name other than P-256 and P-384, an empty one
    // included.
    auto crv = platform::GetString(jwk, "crv");
    if (!crv) return Error::Wrap("jwk", crv.error());
    auto x = DecodeMember(jwk, "x");
    if (!x) return x.error();
    auto y = DecodeMember(jwk, "y");
    if (!y) return y.error();
    auto key = PublicKey::FromEC(*crv, *x, *y);
    if (!key) return Error::Wrap("jwk", key.error());
    return JSONWebKey{*kid, *alg, *use, std::move(*key)};
  }
  return Error("jwk: unsupported key type \"" + *kty + "\"");
}

Result<std::vector<JSONWebKey>> ParseJWKS(std::string_view document) {
  auto doc = platform::ParseJson(document);
  if (!doc) return Error::Wrap("jwks", doc.error());
  if (!doc->is_object()) return Error("jwks: not a JSON object", ErrorKind::kDecode);
  // The shared reader takes a missing member as an empty list; here that would make any
  // JSON object (an error reply with status 200) a set that lacks every key.
  auto keys = doc->find("keys");
  if (keys == doc->end() || !keys->is_array()) {
    return Error("jwks: no \"keys\" array", ErrorKind::kDecode);
  }
  std::vector<JSONWebKey> out;
  // A key that fails to parse, or one whose use is "enc", is skipped rather than failing the set;
  // any other use value is kept.
  for (const auto& entry : *keys) {
    auto key = ParseJWK(entry);
    if (!key || key->use == "enc") continue;
    out.push_back(std::move(*key));
  }
  // Keys that are all unusable (truncated, of a type not spoken here) say nothing about
  // which keys the provider signs with; only a readable set may judge a token.
  if (out.empty() && !keys->empty()) {
    return Error("jwks: no usable signing key", ErrorKind::kDecode);
  }
  // An empty "keys" array arrives here with an empty vector, which is a successful result.
  return out;
}

Result<JWS> ParseCompactJWS(std::string_view token) {
  // Exactly two dots are required: a missing second dot or any third one fails. Example: "a.b.c"
  // gives first 1 and second 3, so the parts are "a", "b" and "c" and the signing input is "a.b".
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Error("malformed jwt: want three dot-separated parts", ErrorKind::kDecode);
  }
  std::string_view header_part = token.substr(0, first);
  std::string_view payload_part = token.substr(first + 1, second - first - 1);
  std::string_view signature_part = token.substr(second + 1);

  auto header_bytes = DecodeBase64URL(header_part);
  if (!header_bytes) return Error::Wrap("malformed jwt header", header_bytes.error());
  // The header is decoded and parsed before the payload and signature, so a token with an
  // unreadable header fails with the header's error.
  auto header = platform::ParseJson(*header_bytes);
  if (!header || !header->is_object()) {
    return Error("malformed jwt header: not a JSON object", ErrorKind::kDecode);
  }
  auto payload = DecodeBase64URL(payload_part);
  if (!payload) return Error::Wrap("malformed jwt payload", payload.error());
  auto signature = DecodeBase64URL(signature_part);
  if (!signature) return Error::Wrap("malformed jwt signature", signature.error());

  auto alg = platform::GetString(*header, "alg");
  if (!alg || alg->empty()) return Error("malformed jwt header: no \"alg\"", ErrorKind::kDecode);
  auto kid = platform::GetString(*header, "kid");
  if (!kid) return Error::Wrap("malformed jwt header", kid.error());
  if (header->contains("crit")) {
    return Error("jwt header names critical extensions, none of which are understood");
  }
  // The signing input is kept as the exact bytes sent rather than re-encoded, since those are the
  // bytes the signature covers.
  return JWS{std::move(*header),  std::move(*alg),
             std::move(*kid),     std::string(token.substr(0, second)),
             std::move(*payload), std::move(*signature)};
}

bool IsSupportedAlgorithm(std::string_view alg) { return FindAlgorithm(alg) != nullptr; }

Status VerifySignature(std::string_view alg, const PublicKey& key, std::string_view signing_input,
                       std::string_view signature) {
  // The algorithm's needs come from the table and must agree with the key. An RS256 token against
  // an EC key, or ES384 against a P-256 key, fails before any cryptography runs.
  const Algorithm* a = FindAlgorithm(alg);
  if (!a) return Error("unsupported signing algorithm \"" + std::string(alg) + "\"");
  if (a->type != key.type() || (a->type == KeyType::kEC && a->curve != key.curve())) {
    return Error("key does not fit algorithm " + std::string(alg));
  }
  std::string der;
  std::string_view sig = signature;
  if (a->type == KeyType::kEC) {
    auto converted = RawToDER(signature, a->coord_bytes);
    if (!converted) return converted.error();
    der = std::move(*converted);
    sig = der;
  } else if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get()))) {
    return Error("signature has the wrong length");
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // The digest comes from the table row; the key passed in decides whether RSA or ECDSA
  // verification runs.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, a->digest(), nullptr, key.get()) != 1) {
    return Error("signature check unavailable");
  }
  // EVP_DigestVerify returns 1 only for a matching signature; 0 and negative values are both
  // treated as failure.
  int ok = EVP_DigestVerify(
      md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
      reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size());
  if (ok != 1) {
    // A failed check leaves its reasons on the thread's OpenSSL error queue.
    ERR_clear_error();
    return Error("signature did not verify");
  }
  // An empty Status means the signature verified.
  return {};
}

}  // namespace veskar::native::auth
