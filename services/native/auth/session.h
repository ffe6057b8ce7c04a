#ifndef VESKAR_SERVICES_NATIVE_AUTH_SESSION_H_
#define VESKAR_SERVICES_NATIVE_AUTH_SESSION_H_

// A signed-in user's session, kept only in the browser as a signed cookie:
//   veskar_session = b64url(JSON) "." b64url(HMAC-SHA-256(JSON, key))
// signed, not encrypted: the cookie holds the raw ID token, so it is a secret and never
// logged. The service keeps no session table; a session lives until its `exp`, and a
// new key ends every session.
//
// An empty key signs nothing and accepts nothing: HMAC under an empty key is a
// signature anyone can make, so with sign-in enforced and no key every gated request
// is refused rather than open to a forged cookie naming the tester group.
//
// A SessionStore is built once and read-only afterwards; safe from many threads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "services/native/web/request.h"
#include "services/native/web/response.h"

namespace veskar::native::auth {

// The group whose members may chat and file reports, compared exactly.
inline constexpr std::string_view kTesterGroup = "veskar-testers";
inline constexpr std::string_view kSessionCookie = "veskar_session";
inline constexpr std::chrono::seconds kDefaultSessionTTL = std::chrono::hours(12);

struct Session {
  std::string sub;
  std::string name;
  std::optional<std::vector<std::string>> groups;  // nullopt: the token had none (JSON null)
  std::string id_token;                            // secret
  std::int64_t exp = 0;                            // Unix seconds; 0 means no expiry

  bool IsTester() const;

  // JSON with the keys in the order sub, name, groups, id_token, exp.
  std::string ToJSON() const;
  // Typed decoding: wrong member types fail, unknown keys are ignored.
  static platform::Result<Session> FromJSON(std::string_view json);
};

// Unpadded base64url (RFC 4648 §5), as the cookie and the sign-in flow use it.
std::string Base64URLEncode(std::string_view bytes);
// Refuses padding, bytes outside the alphabet and impossible lengths.
std::optional<std::string> Base64URLDecode(std::string_view text);

class SessionStore {
 public:
  // `ttl` zero or negative means 12 hours. `clock` must outlive the store.
  SessionStore(std::string key, std::chrono::seconds ttl, bool secure,
               const platform::Clock& clock = platform::RealClock());

  // HMAC-SHA-256 of `bytes` with the key, unpadded base64url. Empty for an empty key.
  std::string Sign(std::string_view bytes) const;

  // Sets the session cookie; an `exp` of 0 becomes now plus the lifetime. Fails with an
  // empty key.
  platform::Status Save(web::ResponseWriter& w, Session session) const;

  // The request's session when its cookie is present, well signed, decodes and has not
  // expired; nullopt otherwise (silently: a bad cookie is just no session).
  std::optional<Session> Load(const web::Request& request) const;

  std::chrono::seconds ttl() const { return ttl_; }
  bool secure() const { return secure_; }

 private:
  std::string key_;  // secret
  std::chrono::seconds ttl_;
  bool secure_;
  const platform::Clock* clock_;
};

}  // namespace veskar::native::auth

#endif  // VESKAR_SERVICES_NATIVE_AUTH_SESSION_H_
