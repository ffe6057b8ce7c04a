/*
 * Implements the cookie session declared in session.h. A Session becomes ordered JSON, the JSON is
 * base64url-encoded, and it is joined by a dot to its HMAC-SHA-256 signature under the store's
 * key. Load undoes these steps in reverse and checks the signature before it parses anything.
 * Base64URLEncode and Base64URLDecode are the unpadded codec that both halves share. UnixNow reads
 * the injected clock, so expiry can be tested without waiting.
 */
#include "services/native/auth/session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "platform/json.h"
#include "services/native/web/cookie.h"

namespace veskar::native::auth {
namespace {

// The index of each character is its six-bit value; Sextet below is the inverse, so the encoder
// and decoder agree character for character.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns -1 for any character outside kAlphabet, including '=' padding and the '+' and '/' of
// standard base64, so the decoder rejects all of them.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Whole seconds since the Unix epoch from the store's clock, which is the unit of Session::exp.
std::int64_t UnixNow(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.SystemNow().time_since_epoch())
      .count();
}

}  // namespace

bool Session::IsTester() const {
  if (!groups) return false;
  return std::find(groups->begin(), groups->end(), kTesterGroup) != groups->end();
}

std::string Session::ToJSON() const {
  platform::OrderedJson j;
  j["sub"] = sub;
  j["name"] = name;
  // A missing groups list is written as JSON null rather than an empty list, so FromJSON can tell
  // no groups from zero groups.
  j["groups"] = groups ? platform::OrderedJson(*groups) : platform::OrderedJson(nullptr);
  j["id_token"] = id_token;
  j["exp"] = exp;
  return platform::DumpSafe(j);
}

platform::Result<Session> Session::FromJSON(std::string_view json) {
  auto parsed = platform::ParseJson(json);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) {
    return platform::Error(
        "json: want a session object, got " + std::string(platform::JsonTypeName(*parsed)),
        platform::ErrorKind::kDecode);
  }
  Session s;
  auto sub = platform::GetString(*parsed, "sub");
  if (!sub) return sub.error();
  auto name = platform::GetString(*parsed, "name");
  if (!name) return name.error();
  auto id_token = platform::GetString(*parsed, "id_token");
  if (!id_token) return id_token.error();
  auto exp = platform::GetInt64(*parsed, "exp");
  if (!exp) return exp.error();
  auto it = parsed->find("groups");
  // A missing or null groups member leaves groups as nullopt; any other value must decode as a
  // list of texts, or the whole session fails.
  if (it != parsed->end() && !it->is_null()) {
    auto groups = platform::GetStringArray(*parsed, "groups");
    if (!groups) return groups.error();
    s.groups = std::move(*groups);
  }
  s.sub = std::move(*sub);
  s.name = std::move(*name);
  s.id_token = std::move(*id_token);
  s.exp = *exp;
  return s;
}

std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  // Reserves four characters per three bytes, rounded up: 5 bytes reserve (20+2)/3 = 7, and the
  // loop writes 4 for the full group plus 3 for the two left over.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One left-over byte gives two characters and two give three; no '=' padding is ever added.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> Base64URLDecode(std::string_view text) {
  // A length of 4n+1 leaves a lone character carrying only six bits, which no encoded input can
  // produce.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int s = Sextet(c);
    if (s < 0) return std::nullopt;
    // Bits gather in acc and each full byte is taken from the top: 7 characters give 42 bits,
    // which is 5 bytes with 2 bits left unused.
    acc = (acc << 6) | static_cast<unsigned>(s);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

SessionStore::SessionStore(std::string key, std::chrono::seconds ttl, bool secure,
                           const platform::Clock& clock)
    : key_(std::move(key)),
      ttl_(ttl > std::chrono::seconds::zero() ? ttl : kDefaultSessionTTL),
      secure_(secure),
      clock_(&clock) {}

std::string SessionStore::Sign(std::string_view bytes) const {
  // An empty key gives an empty signature, which Save treats as a failure and Load never accepts.
  if (key_.empty()) return "";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mac,
           &len) == nullptr) {
    return "";
  }
  // The raw MAC, 32 bytes for SHA-256, encodes to 43 characters.
  return Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

platform::Status SessionStore::Save(web::ResponseWriter& w, Session session) const {
  if (key_.empty()) return platform::Error("save session: no session key configured");
  // An exp set by the caller is kept, while the cookie's Max-Age below still uses the store's
  // lifetime.
  if (session.exp == 0) session.exp = UnixNow(*clock_) + ttl_.count();
  const std::string json = session.ToJSON();
  const std::string signature = Sign(json);
  if (signature.empty()) return platform::Error("save session: cannot sign");
  web::Cookie cookie;
  cookie.name = std::string(kSessionCookie);
  // The signature covers the JSON text itself, not its encoding; Load decodes first and then signs
  // the decoded bytes again to compare.
  cookie.value = Base64URLEncode(json) + "." + signature;
  cookie.path = "/";
  cookie.max_age = static_cast<int>(ttl_.count());
  cookie.http_only = true;
  cookie.secure = secure_;
  cookie.same_site = web::SameSite::kLax;
  web::SetCookie(w, cookie);
  return {};
}

std::optional<Session> SessionStore::Load(const web::Request& request) const {
  if (key_.empty()) return std::nullopt;
  std::optional<std::string> value = web::ReadCookie(request, kSessionCookie);
  if (!value || value->empty()) return std::nullopt;
  // The value is split at the first dot; the base64url alphabet has no dot, so the signature is
  // everything after it.
  const std::size_t dot = value->find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::optional<std::string> payload = Base64URLDecode(std::string_view(*value).substr(0, dot));
  if (!payload) return std::nullopt;
  const std::string want = Sign(*payload);
  const std::string_view got = std::string_view(*value).substr(dot + 1);
  // The length check comes first so that CRYPTO_memcmp stays within both strings; CRYPTO_memcmp
  // takes the same time wherever the bytes differ.
  if (want.empty() || want.size() != got.size() ||
      CRYPTO_memcmp(want.data(), got.data(), want.size()) != 0) {
    return std::nullopt;
  }
  auto session = Session::FromJSON(*payload);
  if (!session) return std::nullopt;
  // An exp of 0 never expires here, and a session is still accepted during the very second its exp
  // names, because the test is exp < now.
  if (session->exp != 0 && session->exp < UnixNow(*clock_)) return std::nullopt;
  return std::move(*session);
}

}  // namespace veskar::native::auth
