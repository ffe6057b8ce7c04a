// Base64url, JWK import and JWS signature checks. The known-answer tokens were signed
// once with the openssl command-line tool, so these tests do not lean on the fake
// provider's signing code (which could share a bug with the verifier).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json.h"
#include "services/native/auth/jwt.h"

namespace veskar::native::auth {
namespace {

using platform::Json;

// An RSA-2048 key and an RS256 token over
// {"iss":"https://id.example.test","sub":"kat","aud":"native-web","exp":4102444800}.
constexpr std::string_view kRsaN =
    "t4ltdqoR7JxLWgwq3f0kas1fnJibDqxDl9f9RfadFF-54V7UgDpptZJ0uYNa6UhqMNx08J1k0KXXMn3QYN5B2RO66tOctC"
    "Y59sJCohBOHgEkV-avfll0RiK9502NefNGx9dDelAqLc02LxvsuH_XeJRfRMFYQoP5BgW-uBLcY9BR0wJvkFfYpzvUIppD"
    "DA32axpsKN7cEefEyt-Q5k9xH0_XfLCQd_8oNYQvliTnJD23wuWj0N0DveP2gxVnBsQSYFp57HNi598DSA4C-YTCeViioN"
    "N5lAHElll94xKEPXkCvR1M3hNAmxKDAxRP91Cv8dfqPBjE2RAdwNJP9sHrWw";
constexpr std::string_view kRsaE = "AQAB";
// Three dot-separated base64url parts: header, claims and signature. ParseCompactJWS's test below
// expects the signing input to be the text before the last dot and the signature to decode to 256
// bytes, the modulus size of an RSA-2048 key.
constexpr std::string_view kRsaToken =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6ImthdC1yc2EifQ."
    "eyJpc3MiOiJodHRwczovL2lkLmV4YW1wbGUudGVzdCIsInN1YiI6ImthdCIsImF1ZCI6Im5hdGl2ZS13ZWIiLCJleHAiOj"
    "QxMDI0NDQ4MDB9."
    "k1hv5G4JdPz3hlheTTbpefpZMP1ZoXcAnKBmbpy3qtjJGswFI6hmP6M91BuLq66UWRg-XvyRaZQkyrXEK74d7r6PjPc8_N"
    "nHigY84cXH53IgpyelmKJurOyo3UDBtsFtnUgF_9wmyCl_J4OLo3q6MDOoAOfF3dkaDZk_kKgLcpm-fHpJy8DTjQffDOeT"
    "E07ni30OblGVjGF5MZ4WoDEqPvqVpIYfCF9UYXSE5FEb-doAsB2oo5B6g3ZJYgN_KqEiEz5hOT3LOtykcaV_S8O8GHckUU"
    "6sXkAJe5PXIgXl5hEUU41s9wJmXcKsPIYxWOpWfRoH0ZijVpIW3LgKWiyynQ";

// A P-256 key and an ES256 token over the same claims.
constexpr std::string_view kEcX = "107CPyUyhRVPjtD0yzE_BHAdaD5IzP1wAraHhxfyJeo";
constexpr std::string_view kEcY = "24qrbRuw-N47k61xPShe__ea3WPAkUHSZumts46RmaY";
// ES256 signatures have a fixed length of 64 bytes, which is why this signature part is much
// shorter than the RSA one. The cut-short and lengthened cases in
// RefusesEveryTamperedOrMismatchedCase depend on that fixed length.
constexpr std::string_view kEcToken =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6ImthdC1lYyJ9."
    "eyJpc3MiOiJodHRwczovL2lkLmV4YW1wbGUudGVzdCIsInN1YiI6ImthdCIsImF1ZCI6Im5hdGl2ZS13ZWIiLCJleHAiOj"
    "QxMDI0NDQ4MDB9."
    "z4VRXglR2xKtqrCsnEFX79veFohDCD8vB42L7CVgv_XPGF8XzwNMW6ZqAxKY9kagdSniy1gPq8ujd4pAhTuCgQ";

// The kid values set here are what the ParseJWKS tests use to tell which keys survived and in what
// order.
Json RsaJwk() { return {{"kty", "RSA"}, {"kid", "kat-rsa"}, {"n", kRsaN}, {"e", kRsaE}}; }
Json EcJwk() {
  return {{"kty", "EC"}, {"kid", "kat-ec"}, {"crv", "P-256"}, {"x", kEcX}, {"y", kEcY}};
}

// Streams the parser's own message on failure, so a key that does not import shows why in the test
// output.
PublicKey MustKey(const Json& jwk) {
  auto key = ParseJWK(jwk);
  EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().message());
  return key->key;
}

// The cases cover each remainder length. One byte encodes to two characters, two bytes to three
// and three bytes to four. Four bytes give a full group plus two characters, and no case uses
// padding.
TEST(Base64URL, RoundTripsEveryTailLength) {
  struct Case {
    std::string_view bytes;
    std::string_view encoded;
  };
  // The 0xfb,0xff,0xfe case yields only '-' and '_', the two characters that differ from the
  // standard alphabet. The last case gives its length explicitly because the literal starts with a
  // zero byte and would otherwise be read as empty.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff\xfe", "-__-"},
      {std::string_view("\x00\x10", 2), "ABA"},
  };
  for (const auto& c : cases) {
    // Encoding is compared against the exact text, so any padding or extra character in the output
    // fails here too.
    EXPECT_EQ(EncodeBase64URL(std::string(c.bytes)), c.encoded);
    auto decoded = DecodeBase64URL(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded;
    EXPECT_EQ(*decoded, std::string(c.bytes));
  }
}

// Decoding accepts only the one spelling the encoder itself would produce, and any other text for
// the same bytes fails.
TEST(Base64URL, RefusesEveryNonCanonicalForm) {
  // One character carries six bits, too few for a byte. In "Zh" and "Zm9" the last character sets
  // bits past the last whole byte, bits that the canonical "Zg" and "Zm8" leave at zero.
  const std::string_view bad[] = {
      "Zg==",    // padding
      "Zm9v\n",  // white space
      "Zm+v",    // standard alphabet
      "Zm/v",
      "Z",    // no encoding is one character long
      "Zh",   // low bits set beyond the byte
      "Zm9",  // same, two bytes
  };
  for (auto text : bad) EXPECT_FALSE(DecodeBase64URL(text).ok()) << text;
}

// A length mismatch alone gives false, as with "abc" against "abcd", and two empty inputs compare
// equal.
TEST(ConstantTimeEquals, NeedsSameLengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEquals("", "a"));
}

TEST(SHA256, MatchesKnownDigest) {
  // FIPS 180-2 "abc".
  EXPECT_EQ(EncodeBase64URL(SHA256("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

// Both key types take the same path. The test splits the compact token, imports the JWK, then
// checks the signature over the encoded header and payload with the algorithm the header names.
TEST(VerifySignature, AcceptsTokensSignedByAnotherImplementation) {
  for (auto [token, jwk] : {std::pair{kRsaToken, RsaJwk()}, std::pair{kEcToken, EcJwk()}}) {
    auto jws = ParseCompactJWS(token);
    ASSERT_TRUE(jws.ok()) << jws.error().message();
    PublicKey key = MustKey(jwk);
    auto ok = VerifySignature(jws->alg, key, jws->signing_input, jws->signature);
    EXPECT_TRUE(ok.ok()) << jws->alg << ": " << (ok.ok() ? "" : ok.error().message());
  }
}

// Each case changes one thing about a good token or key pairing; all must fail.
TEST(VerifySignature, RefusesEveryTamperedOrMismatchedCase) {
  // Every case reuses parts of these two good tokens, so a failure can come only from the one
  // change the case names.
  auto rsa = ParseCompactJWS(kRsaToken);
  auto ec = ParseCompactJWS(kEcToken);
  ASSERT_TRUE(rsa.ok() && ec.ok());
  const PublicKey rsa_key = MustKey(RsaJwk());
  const PublicKey ec_key = MustKey(EcJwk());

  std::string flipped_rsa = rsa->signature;
  // Flips the lowest bit of one signature byte. Index 40 of the 64-byte EC signature falls in its
  // second half.
  flipped_rsa[10] ^= 0x01;
  std::string flipped_ec = ec->signature;
  flipped_ec[40] ^= 0x01;
  std::string other_input = rsa->signing_input;
  // Choosing between 'A' and 'B' this way ensures the last character really changes, whatever it
  // was.
  other_input.back() = other_input.back() == 'A' ? 'B' : 'A';

  struct Case {
    std::string_view name;
    std::string alg;
    const PublicKey* key;
    std::string input;
    std::string signature;
  };
  // Besides tampering, the list covers algorithm confusion: a key of the wrong type for the named
  // algorithm, RS512 over an RS256 signature, the unsigned "none", HS256 with an RSA key, and
  // ES384 with a P-256 key. The two EC length cases send 63 and 65 bytes where 64 are expected.
  const Case cases[] = {
      {"rsa signature bit flipped", "RS256", &rsa_key, rsa->signing_input, flipped_rsa},
      {"ec signature bit flipped", "ES256", &ec_key, ec->signing_input, flipped_ec},
      {"payload changed", "RS256", &rsa_key, other_input, rsa->signature},
      {"rsa token under the ec key", "RS256", &ec_key, rsa->signing_input, rsa->signature},
      {"ec token claimed as rsa", "RS256", &rsa_key, ec->signing_input, ec->signature},
      {"other hash", "RS512", &rsa_key, rsa->signing_input, rsa->signature},
      {"ec signature cut short", "ES256", &ec_key, ec->signing_input, ec->signature.substr(0, 63)},
      {"ec signature in DER-length form", "ES256", &ec_key, ec->signing_input,
       ec->signature + std::string(1, '\0')},
      {"none", "none", &rsa_key, rsa->signing_input, ""},
      {"HMAC", "HS256", &rsa_key, rsa->signing_input, rsa->signature},
      {"ec curve the key lacks", "ES384", &ec_key, ec->signing_input, ec->signature},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VerifySignature(c.alg, *c.key, c.input, c.signature).ok()) << c.name;
  }
}

// Each JWK differs from a good one in a single field. The parser must refuse weak, malformed or
// symmetric keys rather than import them.
TEST(ParseJWK, RefusesKeysThatCannotBeUsedSafely) {
  Json short_rsa = RsaJwk();
  short_rsa["n"] = EncodeBase64URL(std::string(128, '\x7f'));  // 1024 bits
  Json off_curve = EcJwk();
  // Copying x into y gives a point this test expects not to lie on P-256, so the import has to
  // check curve membership.
  off_curve["y"] = kEcX;
  Json short_coord = EcJwk();
  // P-256 coordinates are 32 bytes long, and 31 bytes are refused rather than padded.
  short_coord["x"] = EncodeBase64URL(std::string(31, '\x01'));
  Json padded = RsaJwk();
  padded["e"] = "AQAB==";
  Json symmetric = {{"kty", "oct"}, {"k", "c2VjcmV0"}};
  Json no_modulus = RsaJwk();
  no_modulus.erase("n");
  Json unknown_curve = EcJwk();
  unknown_curve["crv"] = "secp256k1";
  Json number_kid = RsaJwk();
  // The kid must be text, and a number is refused rather than converted.
  number_kid["kid"] = 7;

  struct Case {
    std::string_view name;
    Json jwk;
  };
  const Case cases[] = {
      {"rsa under 2048 bits", short_rsa}, {"point not on the curve", off_curve},
      {"short coordinate", short_coord},  {"padded exponent", padded},
      {"symmetric key", symmetric},       {"no modulus", no_modulus},
      {"unknown curve", unknown_curve},   {"kid not a text", number_kid},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseJWK(c.jwk).ok()) << c.name;
}

// The set holds an Ed25519 key, an RSA key marked for encryption, the good RSA key, an RSA entry
// with an invalid modulus and no exponent, and the good EC key. Only the two good keys come back,
// and they keep document order.
TEST(ParseJWKS, KeepsUsableSigningKeysAndSkipsTheRest) {
  Json enc = RsaJwk();
  enc["use"] = "enc";
  enc["kid"] = "for-encryption";
  Json doc = {{"keys", Json::array({Json{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", "AA"}}, enc,
                                    RsaJwk(), Json{{"kty", "RSA"}, {"n", "!!"}}, EcJwk()})}};
  auto keys = ParseJWKS(doc.dump());
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].kid, "kat-rsa");
  EXPECT_EQ((*keys)[1].kid, "kat-ec");

  // A top-level array, a keys member that is an object, and text that is not JSON each fail the
  // whole call rather than give an empty set.
  EXPECT_FALSE(ParseJWKS("[]").ok());
  EXPECT_FALSE(ParseJWKS("{\"keys\":{}}").ok());
  EXPECT_FALSE(ParseJWKS("not json").ok());
}

// Only a document that is a key set may say a key is absent: one without a "keys" array,
// or whose keys are all unusable, fails, while an empty set is a set without keys.
TEST(ParseJWKS, ADocumentWithoutAUsableSetFails) {
  // Cutting the modulus to 100 base64url characters leaves 75 bytes, far below 2048 bits, so this
  // key is refused on import.
  Json truncated = RsaJwk();
  truncated["n"] = truncated["n"].get<std::string>().substr(0, 100);
  struct Case {
    std::string_view name;
    std::string document;
    bool ok;
    std::size_t keys;
  };
  const Case cases[] = {
      {"an error object", R"({"error":"x"})", false, 0},
      {"null keys", R"({"keys":null})", false, 0},
      {"only a truncated key", Json{{"keys", Json::array({truncated})}}.dump(), false, 0},
      {"only a key of another type",
       Json{{"keys", Json::array({Json{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", "AA"}}})}}.dump(),
       false, 0},
      {"an empty set", R"({"keys":[]})", true, 0},
      {"a truncated key beside a good one",
       Json{{"keys", Json::array({truncated, EcJwk()})}}.dump(), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = ParseJWKS(c.document);
    // The assert stops the case when the outcome is wrong, so the size is read only from a result
    // that is ok.
    ASSERT_EQ(keys.ok(), c.ok);
    if (keys.ok()) {
      EXPECT_EQ(keys->size(), c.keys);
    }
  }
}

TEST(ParseCompactJWS, RefusesMalformedTokens) {
  const std::string header = EncodeBase64URL(R"({"alg":"RS256"})");
  const std::string body = EncodeBase64URL(R"({"sub":"x"})");
  struct Case {
    std::string_view name;
    std::string token;
  };
  // Each token has the outline of a JWS but breaks one rule. The rules are: exactly three parts; a
  // base64url header that decodes to a JSON object with a text alg; no crit member; and a
  // base64url signature.
  const Case cases[] = {
      {"two parts", header + "." + body},
      {"four parts", header + "." + body + ".AA.AA"},
      {"header not base64url", "e30=." + body + ".AA"},
      {"header not an object", EncodeBase64URL("[1]") + "." + body + ".AA"},
      {"no alg", EncodeBase64URL(R"({"typ":"JWT"})") + "." + body + ".AA"},
      {"alg not a text", EncodeBase64URL(R"({"alg":1})") + "." + body + ".AA"},
      {"critical extension",
       EncodeBase64URL(R"({"alg":"RS256","crit":["exp"]})") + "." + body + ".AA"},
      {"signature not base64url", header + "." + body + ".A+A"},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseCompactJWS(c.token).ok()) << c.name;

  auto good = ParseCompactJWS(kRsaToken);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->alg, "RS256");
  EXPECT_EQ(good->kid, "kat-rsa");
  // The signing input is the encoded header and payload joined by their dot, not decoded bytes, so
  // it equals the token text up to the last dot.
  EXPECT_EQ(good->signing_input, kRsaToken.substr(0, kRsaToken.rfind('.')));
  // The signature comes back decoded, which is 256 bytes for the RSA-2048 key.
  EXPECT_EQ(good->signature.size(), 256u);
}

}  // namespace
}  // namespace veskar::native::auth
