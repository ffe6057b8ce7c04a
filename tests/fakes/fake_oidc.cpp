/*
 * Runs an OpenID Connect provider on a FakeHttpServer, with a discovery document, a key set, an
 * authorization endpoint that issues codes and a token endpoint that redeems them for a signed ID
 * token. Each FakeOIDC generates an RSA and an EC key pair; Keys and State are touched only under
 * mu_, and handlers copy what they need out under the lock before any slow crypto. A code from
 * /authorize records the redirect URI, PKCE challenge and nonce, and /token checks client
 * authentication, redeems the code once, verifies the challenge and mints a token carrying that
 * nonce. Per-endpoint modes turn replies, token headers and claims into specific defects.
 * TestBrowser and the URL helpers act as the browser side of the flow, with a cookie jar.
 */
#include "tests/fakes/fake_oidc.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "platform/url.h"

namespace veskar::testing {
namespace {

using platform::Json;

// The fake's own Base64url, kept apart from the code under test on purpose.
std::string B64URL(std::string_view in) {
  static constexpr char kAlpha[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned int acc = 0;
  int bits = 0;
  // Unpadded Base64url: bits gather in acc and leave six at a time. Only the low bits are masked,
  // so the high bits that unsigned shifting wraps away are never read. One input byte gives two
  // characters: 8 bits emit one, and the 2 left over are shifted up to make the second. No '='
  // padding is added.
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlpha[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlpha[(acc << (6 - bits)) & 63]);
  return out;
}

std::string StdB64(std::string_view in) {
  // EVP_EncodeBlock writes 4 characters per 3-byte group plus a NUL, so 5 input bytes need 4*2+1 =
  // 9; the resize then keeps the 8 it reports.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Sha256(std::string_view in) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(in.data(), in.size(), md, &len, EVP_sha256(), nullptr);
  // A raw 32-byte digest, not hex.
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // Each random byte becomes two lowercase hex characters, so RandomHex(16) gives 32.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

using PKey = std::shared_ptr<EVP_PKEY>;

PKey MakeRSA() {
  // A fresh 2048-bit key per call; Keys makes one at construction and RotateKey makes another.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("fake oidc: RSA key generation failed");
  return PKey(key, EVP_PKEY_free);
}

PKey MakeEC() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("fake oidc: EC key generation failed");
  return PKey(key, EVP_PKEY_free);
}

std::string BNParam(EVP_PKEY* key, const char* name, int pad = 0) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("fake oidc: key param");
  // With pad, the value is left-padded with zeros to that many bytes, as the fixed 32-byte EC
  // coordinates need; without it the minimal big-endian form is used, 256 bytes for a 2048-bit
  // modulus.
  int size = pad > 0 ? pad : BN_num_bytes(bn);
  std::string out(static_cast<std::size_t>(size), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), size);
  BN_free(bn);
  return out;
}

std::string PublicPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The public key's PEM text, read back from a memory BIO; these bytes are the HMAC secret in the
  // HS256 mode.
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string DigestSign(EVP_PKEY* key, std::string_view input) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  // Two-call form: the first call reports the largest signature size, and the second writes the
  // signature and its real length, which ECDSA can make smaller, hence the second resize. Any
  // failure leaves sig empty, which throws below.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) == 1) {
    sig.resize(len);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (sig.empty()) throw std::runtime_error("fake oidc: signing failed");
  return sig;
}

// ECDSA in JWS is R||S, each padded to the field size.
std::string DERToRaw(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) throw std::runtime_error("fake oidc: bad ECDSA signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  // P-256 values fit 32 bytes; each is left-padded so R and S fill fixed halves of the 64-byte
  // result.
  std::string out(64, '\0');
  BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return out;
}

std::string HS256(std::string_view secret, std::string_view input) {
  unsigned char md[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string FormDecode(std::string_view s) {
  auto v = platform::QueryUnescape(s);
  // When unescaping fails, the raw text is used as it stands.
  return v ? *v : std::string(s);
}

}  // namespace

struct FakeOIDC::Keys {
  PKey rsa = MakeRSA();
  std::string rsa_kid = "rsa-1";
  PKey ec = MakeEC();
  std::string ec_kid = "ec-1";
  // mutable so the const Sign can create it on first need, under mu_.
  mutable PKey stranger;  // made on first use: a key the set never lists
  // Bumped by RotateKey to name each new key: rsa-2, rsa-3 and so on.
  int generation = 1;
};

struct FakeOIDC::State {
  Discovery discovery = Discovery::kGood;
  KeySet key_set = KeySet::kGood;
  Authorize authorize = Authorize::kApprove;
  TokenReply token_reply = TokenReply::kGood;
  IDToken id_token = IDToken::kGood;
  User user;
  // One authorization code's record, made in ServeAuthorize and consumed in ServeToken.
  struct Grant {
    std::string redirect_uri;
    std::string challenge;
    std::string nonce;
    bool used = false;
  };
  std::map<std::string, Grant> codes;
  // Nonce of the latest authorize request, recorded even when the request is denied.
  std::string last_nonce;
  std::size_t jwks_fetches = 0;
  std::size_t token_requests = 0;
};

FakeOIDC::FakeOIDC() : FakeOIDC(Options{}) {}

FakeOIDC::FakeOIDC(Options options)
    : options_(std::move(options)),
      keys_(std::make_unique<Keys>()),
      state_(std::make_unique<State>()),
      server_(std::make_unique<FakeHttpServer>()) {
  server_->Handle("GET", "/.well-known/openid-configuration",
                  [this](const FakeRequest& r, FakeResponseWriter& w) { ServeDiscovery(r, w); });
  server_->Handle("GET", "/jwks",
                  [this](const FakeRequest& r, FakeResponseWriter& w) { ServeJWKS(r, w); });
  server_->Handle("GET", "/authorize",
                  [this](const FakeRequest& r, FakeResponseWriter& w) { ServeAuthorize(r, w); });
  server_->Handle("POST", "/token",
                  [this](const FakeRequest& r, FakeResponseWriter& w) { ServeToken(r, w); });
}

// Resetting server_ first stops the handlers, which read keys_ and state_, before those members
// are destroyed.
FakeOIDC::~FakeOIDC() { server_.reset(); }

std::string FakeOIDC::Issuer() const { return server_->BaseURL(); }

void FakeOIDC::SetDiscovery(Discovery mode) {
  std::lock_guard lock(mu_);
  state_->discovery = mode;
}
void FakeOIDC::SetKeySet(KeySet mode) {
  std::lock_guard lock(mu_);
  state_->key_set = mode;
}
void FakeOIDC::SetAuthorize(Authorize mode) {
  std::lock_guard lock(mu_);
  state_->authorize = mode;
}
void FakeOIDC::SetTokenReply(TokenReply mode) {
  std::lock_guard lock(mu_);
  state_->token_reply = mode;
}
void FakeOIDC::SetIDToken(IDToken mode) {
  std::lock_guard lock(mu_);
  state_->id_token = mode;
}
void FakeOIDC::SetUser(User user) {
  std::lock_guard lock(mu_);
  state_->user = std::move(user);
}

void FakeOIDC::RotateKey() {
  // The key is generated outside the lock and then swapped in; tokens signed earlier keep the old
  // kid, which later key sets no longer list.
  PKey fresh = MakeRSA();
  std::lock_guard lock(mu_);
  keys_->rsa = std::move(fresh);
  keys_->rsa_kid = "rsa-" + std::to_string(++keys_->generation);
}

std::string FakeOIDC::CurrentKid() const {
  std::lock_guard lock(mu_);
  return keys_->rsa_kid;
}

std::size_t FakeOIDC::JWKSFetches() const {
  std::lock_guard lock(mu_);
  return state_->jwks_fetches;
}
std::size_t FakeOIDC::TokenRequests() const {
  std::lock_guard lock(mu_);
  return state_->token_requests;
}
std::size_t FakeOIDC::CodesIssued() const {
  std::lock_guard lock(mu_);
  return state_->codes.size();
}
std::string FakeOIDC::LastNonce() const {
  std::lock_guard lock(mu_);
  return state_->last_nonce;
}

Json FakeOIDC::Claims(IDToken mode, std::string_view nonce) const {
  User user;
  {
    std::lock_guard lock(mu_);
    // The user is copied out under the lock, and the claims are built without holding it.
    user = state_->user;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       options_.clock->SystemNow().time_since_epoch())
                       .count();
  Json claims = Json::object();
  // kWrongIssuer differs from the real issuer only by a trailing slash.
  claims["iss"] = mode == IDToken::kWrongIssuer ? Issuer() + "/" : Issuer();
  claims["sub"] = user.sub;
  if (mode == IDToken::kWrongAudience) {
    claims["aud"] = "someone-else";
  } else if (mode == IDToken::kAudienceList) {
    claims["aud"] = Json::array({"other-client", options_.client_id});
  } else {
    claims["aud"] = options_.client_id;
  }
  // kExpired is issued two hours back and expired one hour back; otherwise the token lasts 3600
  // seconds from the options clock's time.
  claims["iat"] = mode == IDToken::kExpired ? now - 7200 : now;
  claims["exp"] = mode == IDToken::kExpired ? now - 3600 : now + 3600;
  // An empty nonce leaves the claim out, as kMissingNonce does; kWrongNonce appends "x" even to an
  // empty nonce.
  if (mode == IDToken::kWrongNonce) {
    claims["nonce"] = std::string(nonce) + "x";
  } else if (mode != IDToken::kMissingNonce && !nonce.empty()) {
    claims["nonce"] = std::string(nonce);
  }
  claims["name"] = user.name;
  claims["email"] = user.email;
  // groups appears only when the user has some, or as a plain string in kGroupsNotArray.
  if (mode == IDToken::kGroupsNotArray) {
    claims["groups"] = "veskar-testers";
  } else if (user.groups) {
    claims["groups"] = *user.groups;
  }
  return claims;
}

std::string FakeOIDC::Sign(const Json& claims, IDToken mode) const {
  Json header = Json::object();
  PKey rsa;
  std::string kid;
  {
    std::lock_guard lock(mu_);
    // The key is held by shared_ptr, so a RotateKey during signing cannot free the key in use.
    rsa = keys_->rsa;
    kid = keys_->rsa_kid;
  }
  switch (mode) {
    case IDToken::kAlgNone:
      header = {{"alg", "none"}, {"typ", "JWT"}};
      break;
    case IDToken::kHS256WithPublicKey:
      header = {{"alg", "HS256"}, {"typ", "JWT"}, {"kid", kid}};
      break;
    case IDToken::kES256:
      header = {{"alg", "ES256"}, {"typ", "JWT"}, {"kid", keys_->ec_kid}};
      break;
    case IDToken::kNoKid:
      header = {{"alg", "RS256"}, {"typ", "JWT"}};
      break;
    default:
      header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid}};
      break;
  }
  // The signature covers exactly base64url(header) + "." + base64url(claims).
  const std::string input = B64URL(header.dump()) + "." + B64URL(claims.dump());
  std::string signature;
  switch (mode) {
    case IDToken::kAlgNone:
      // kAlgNone leaves the signature empty, so the token ends in a bare '.'.
      break;
    case IDToken::kHS256WithPublicKey:
      // HMAC keyed with the RSA key's public PEM text, under a header that names the RSA kid.
      signature = HS256(PublicPEM(rsa.get()), input);
      break;
    case IDToken::kES256:
      // ES256 in JWS needs the 64-byte R||S form, so OpenSSL's DER signature is converted.
      signature = DERToRaw(DigestSign(keys_->ec.get(), input));
      break;
    case IDToken::kWrongSignature: {
      std::lock_guard lock(mu_);
      // The stranger key is made once under the lock and reused; the header names the listed kid,
      // but the signature comes from a key no key set contains.
      if (!keys_->stranger) keys_->stranger = MakeRSA();
      signature = DigestSign(keys_->stranger.get(), input);
      break;
    }
    default:
      signature = DigestSign(rsa.get(), input);
      break;
  }
  return input + "." + B64URL(signature);
}

std::string FakeOIDC::MintIDToken(IDToken mode, std::string_view nonce) const {
  return Sign(Claims(mode, nonce), mode);
}

void FakeOIDC::ServeDiscovery(const FakeRequest&, FakeResponseWriter& w) {
  Discovery mode;
  {
    std::lock_guard lock(mu_);
    mode = state_->discovery;
  }
  // kSilent stalls the request rather than answering it.
  if (mode == Discovery::kSilent) {
    w.Reply(FakeReply::Stalled());
    return;
  }
  if (mode == Discovery::kError) {
    w.Reply(FakeReply::Text(500, "internal error"));
    return;
  }
  const std::string base = Issuer();
  Json doc = {
      {"issuer", mode == Discovery::kWrongIssuer ? base + "/elsewhere" : base},
      {"authorization_endpoint", base + "/authorize"},
      {"token_endpoint", base + "/token"},
      {"device_authorization_endpoint", base + "/device"},
      {"jwks_uri", base + "/jwks"},
      {"response_types_supported", {"code"}},
      {"subject_types_supported", {"public"}},
      {"token_endpoint_auth_methods_supported", {options_.auth_method}},
      {"code_challenge_methods_supported", {"S256"}},
  };
  // With no signing algorithms configured, the member is left out of the document.
  if (!options_.signing_algs.empty()) {
    doc["id_token_signing_alg_values_supported"] = options_.signing_algs;
  }
  w.Json(200, doc.dump());
}

void FakeOIDC::ServeJWKS(const FakeRequest&, FakeResponseWriter& w) {
  PKey rsa;
  std::string kid;
  KeySet mode;
  {
    std::lock_guard lock(mu_);
    // Every fetch is counted, including those answered in an error mode.
    ++state_->jwks_fetches;
    rsa = keys_->rsa;
    kid = keys_->rsa_kid;
    mode = state_->key_set;
  }
  if (mode == KeySet::kUnavailable) {
    w.Reply(FakeReply::Text(503, "upstream connect error\n"));
    return;
  }
  if (mode == KeySet::kNotJSON) {
    w.Reply(FakeReply::Text(200, "<html><body>maintenance</body></html>\n"));
    return;
  }
  if (mode == KeySet::kErrorObject) {
    w.Json(200, R"({"error":"x"})");
    return;
  }
  if (mode == KeySet::kNullKeys) {
    w.Json(200, R"({"keys":null})");
    return;
  }
  if (mode == KeySet::kStall) {
    w.Reply(FakeReply::Stalled());
    return;
  }
  std::string modulus = BNParam(rsa.get(), OSSL_PKEY_PARAM_RSA_N);
  // kBrokenKey halves the modulus, 256 bytes down to 128, and returns that RSA key alone, without
  // the EC key.
  if (mode == KeySet::kBrokenKey) modulus.resize(modulus.size() / 2);
  Json keys = Json::array();
  // kOtherKeyOnly lists only the EC key, so an RS256 token's kid matches nothing.
  if (mode != KeySet::kOtherKeyOnly) {
    keys.push_back({{"kty", "RSA"},
                    {"kid", kid},
                    {"use", "sig"},
                    {"alg", "RS256"},
                    {"n", B64URL(modulus)},
                    {"e", B64URL(BNParam(rsa.get(), OSSL_PKEY_PARAM_RSA_E))}});
  }
  if (mode == KeySet::kBrokenKey) {
    w.Json(200, Json{{"keys", keys}}.dump());
    return;
  }
  keys.push_back({{"kty", "EC"},
                  {"kid", keys_->ec_kid},
                  {"use", "sig"},
                  {"alg", "ES256"},
                  {"crv", "P-256"},
                  {"x", B64URL(BNParam(keys_->ec.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32))},
                  {"y", B64URL(BNParam(keys_->ec.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32))}});
  w.Json(200, Json{{"keys", keys}}.dump());
}

void FakeOIDC::ServeAuthorize(const FakeRequest& req, FakeResponseWriter& w) {
  const std::string redirect_uri = req.Param("redirect_uri");
  // client_id must match, a redirect URI must be present and response_type must be code; otherwise
  // the reply is a 400 with no redirect.
  if (req.Param("client_id") != options_.client_id || redirect_uri.empty() ||
      req.Param("response_type") != "code") {
    w.Reply(FakeReply::Text(400, "bad authorization request"));
    return;
  }
  const std::string challenge = req.Param("code_challenge");
  // PKCE is optional, but a challenge that is sent must use S256.
  if (!challenge.empty() && req.Param("code_challenge_method") != "S256") {
    w.Reply(FakeReply::Text(400, "only S256 challenges"));
    return;
  }
  std::string state = req.Param("state");
  platform::URLValues back;
  Authorize mode;
  {
    std::lock_guard lock(mu_);
    mode = state_->authorize;
    state_->last_nonce = req.Param("nonce");
    // Denied requests get no code, so CodesIssued counts only approved ones.
    if (mode != Authorize::kDenied) {
      std::string code = RandomHex(16);
      state_->codes[code] = State::Grant{redirect_uri, challenge, req.Param("nonce")};
      back.Set("code", code);
    }
  }
  if (mode == Authorize::kDenied) back.Set("error", "access_denied");
  if (mode == Authorize::kWrongState && !state.empty()) {
    // kWrongState flips the last character between 'A' and 'B': "xyzA" comes back as "xyzB", and
    // any other last character becomes 'A'.
    state.back() = state.back() == 'A' ? 'B' : 'A';
  }
  back.Set("state", state);
  std::string location = redirect_uri;
  // The parameters are joined with '&' when the redirect URI already has a query.
  location += location.find('?') == std::string::npos ? '?' : '&';
  location += back.Encode();
  FakeReply reply = FakeReply::Text(302, "");
  reply.WithHeader("Location", location);
  w.Reply(reply);
}

void FakeOIDC::ServeToken(const FakeRequest& req, FakeResponseWriter& w) {
  auto refuse = [&](int status, std::string_view error) {
    w.Json(status, Json{{"error", error}}.dump());
  };
  TokenReply mode;
  IDToken id_mode;
  {
    std::lock_guard lock(mu_);
    // Counted before any check, so refused requests count too.
    ++state_->token_requests;
    mode = state_->token_reply;
    id_mode = state_->id_token;
  }

  // Client authentication in the announced style.
  const std::string basic = req.headers.Get("Authorization");
  // No secret means a public client: client_id in the form and no Authorization header.
  if (options_.client_secret.empty()) {
    if (!basic.empty() || req.Param("client_id") != options_.client_id) {
      return refuse(401, "invalid_client");
    }
  } else if (options_.auth_method == "client_secret_basic") {
    // The Basic credentials are the id and the secret, each form-escaped, joined with ':' and then
    // Base64-encoded; a client_secret also sent in the form is refused.
    const std::string want = "Basic " + StdB64(platform::QueryEscape(options_.client_id) + ":" +
                                               platform::QueryEscape(options_.client_secret));
    if (basic != want || !req.Param("client_secret").empty()) return refuse(401, "invalid_client");
  } else {
    // Otherwise the id and secret both travel in the form, and an Authorization header is refused.
    if (!basic.empty() || req.Param("client_id") != options_.client_id ||
        req.Param("client_secret") != options_.client_secret) {
      return refuse(401, "invalid_client");
    }
  }
  if (req.Param("grant_type") != "authorization_code") return refuse(400, "unsupported_grant_type");

  std::string nonce;
  {
    std::lock_guard lock(mu_);
    auto it = state_->codes.find(req.Param("code"));
    if (it == state_->codes.end() || it->second.used) return refuse(400, "invalid_grant");
    it->second.used = true;  // a replayed code fails even when this exchange does
    // The redirect URI must equal the one given at /authorize exactly.
    if (it->second.redirect_uri != req.Param("redirect_uri")) return refuse(400, "invalid_grant");
    const std::string verifier = req.Param("code_verifier");
    // Skipped when no challenge was sent; otherwise the SHA-256 of the verifier, base64url-encoded
    // without padding, must equal the stored challenge.
    if (!it->second.challenge.empty() &&
        (verifier.empty() || B64URL(Sha256(verifier)) != it->second.challenge)) {
      return refuse(400, "invalid_grant");
    }
    nonce = it->second.nonce;
  }

  // Modes apply only after the grant checks, so kError and kStall still use up the code.
  switch (mode) {
    case TokenReply::kError:
      return refuse(400, "invalid_request");
    case TokenReply::kStall:
      w.Reply(FakeReply::Stalled());
      return;
    case TokenReply::kNoIDToken:
      w.Json(200, Json{{"access_token", "at-" + RandomHex(8)},
                       {"token_type", "Bearer"},
                       {"expires_in", 300}}
                      .dump());
      return;
    case TokenReply::kGood:
      break;
  }
  // The ID token carries the nonce stored with the code, not one taken from this request.
  w.Json(200, Json{{"access_token", "at-" + RandomHex(8)},
                   {"token_type", "Bearer"},
                   {"expires_in", 300},
                   {"id_token", MintIDToken(id_mode, nonce)}}
                  .dump());
}

// Takes name=value from before the first ';' of each Set-Cookie line. An empty value, or Max-Age=0
// anywhere in the line, deletes the cookie, so "sid=; Path=/" removes sid. Lines without '=' are
// skipped.
void TestBrowser::TakeCookies(const std::vector<std::string>& values) {
  for (const auto& line : values) {
    auto semi = line.find(';');
    std::string pair = line.substr(0, semi);
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string name = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    const bool removed = value.empty() || line.find("Max-Age=0") != std::string::npos;
    if (removed) {
      jar_.erase(name);
    } else {
      jar_[name] = value;
    }
  }
}

// Joins the jar as "a=1; b=2" in the jar's iteration order.
std::string TestBrowser::CookieHeader() const {
  std::string out;
  for (const auto& [name, value] : jar_) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

std::optional<std::string> TestBrowser::Cookie(std::string_view name) const {
  auto it = jar_.find(name);
  if (it == jar_.end()) return std::nullopt;
  return it->second;
}

void TestBrowser::Forget(std::string_view name) {
  auto it = jar_.find(name);
  if (it != jar_.end()) jar_.erase(it);
}

// The client stops following redirects, so a test sees each 302 and its Location.
platform::HttpClientOptions TestBrowser::NoRedirects() {
  platform::HttpClientOptions options;
  options.follow_redirects = false;
  return options;
}

platform::Result<platform::HttpResponse> TestBrowser::Get(const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  // Sends a Cookie header only when the jar holds something, and takes Set-Cookie values only from
  // a response that arrived.
  if (!jar_.empty()) request.headers.Set("Cookie", CookieHeader());
  auto response = http_.Do(platform::Context::Background(), request);
  if (response) TakeCookies(response->headers.Values("Set-Cookie"));
  return response;
}

std::string TargetOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
}

// Returns the form-decoded value of the first parameter whose decoded name matches, so "?a=1&b=2"
// with "b" gives "2". A matching name with no '=', a missing name and a URL without '?' all give
// "".
std::string QueryParam(std::string_view url, std::string_view name) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (FormDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? "" : FormDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return "";
}

}  // namespace veskar::testing
