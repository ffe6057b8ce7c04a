// Signed session cookies: what Load accepts and refuses, and what Save writes.

#include "services/native/auth/session.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "services/native/web/recorder.h"
#include "tests/support/fake_clock.h"

namespace veskar::native::auth {
namespace {

using std::chrono::seconds;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

std::int64_t Unix(const platform::Clock& clock) {
  return std::chrono::duration_cast<seconds>(clock.SystemNow().time_since_epoch()).count();
}

// A cookie value made the way an attacker or an old build would: any payload, any key.
std::string Forge(std::string_view json, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(json.data()), json.size(), mac, &len);
  return Base64URLEncode(json) + "." +
         Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

web::Request WithCookie(const std::string& value) {
  web::Request r = web::NewRequest("GET", "/auth/me");
  r.headers.Add("Cookie", "other=1; veskar_session=" + value);
  return r;
}

TEST(Session, JSONKeepsItsKeyOrderAndNullGroups) {
  Session s{"u1", "Ana", std::nullopt, "tok", 42};
  EXPECT_EQ(s.ToJSON(), R"({"sub":"u1","name":"Ana","groups":null,"id_token":"tok","exp":42})");
  s.groups = std::vector<std::string>{"veskar-testers"};
  EXPECT_EQ(s.ToJSON(),
            R"({"sub":"u1","name":"Ana","groups":["veskar-testers"],"id_token":"tok","exp":42})");
}

TEST(Session, TesterGroupIsMatchedExactly) {
  struct Case {
    std::optional<std::vector<std::string>> groups;
    bool want;
  };
  const Case cases[] = {
      {std::vector<std::string>{"veskar-testers"}, true},
      {std::vector<std::string>{"players", "veskar-testers"}, true},
      {std::vector<std::string>{"Veskar-Testers"}, false},
      {std::vector<std::string>{"veskar-testers "}, false},
      {std::vector<std::string>{}, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    Session s;
    s.groups = c.groups;
    EXPECT_EQ(s.IsTester(), c.want);
  }
}

TEST(SessionStore, LoadRefusesEveryTamperedOrStaleCookie) {
  testing::FakeClock clock;
  const std::int64_t now = Unix(clock);
  SessionStore store(kKey, std::chrono::hours(12), true, clock);
  auto json = [](std::int64_t exp) {
    return R"({"sub":"u1","name":"Ana","groups":["veskar-testers"],"id_token":"tok","exp":)" +
           std::to_string(exp) + "}";
  };
  const std::string good = Forge(json(now + 60), kKey);
  const std::size_t dot = good.find('.');
  std::string changed_payload = good;
  changed_payload[2] = changed_payload[2] == 'A' ? 'B' : 'A';
  std::string changed_sig = good;
  changed_sig.back() = changed_sig.back() == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string cookie;
    bool want;
  };
  const Case cases[] = {
      {"a good cookie", good, true},
      {"exp exactly now", Forge(json(now), kKey), true},
      {"exp 0 never expires", Forge(json(0), kKey), true},
      {"payload changed", changed_payload, false},
      {"signature changed", changed_sig, false},
      {"no dot", good.substr(0, dot), false},
      {"padding on the payload", good.substr(0, dot) + "=" + good.substr(dot), false},
      {"signature cut short", good.substr(0, good.size() - 1), false},
      {"exp one second in the past", Forge(json(now - 1), kKey), false},
      {"another key, as after a restart with a new one", Forge(json(now + 60), "other-key"), false},
      {"signed but not JSON", Forge("not json", kKey), false},
      {"groups not an array of texts",
       Forge(R"({"sub":"u","groups":"veskar-testers","exp":0})", kKey), false},
      {"empty value", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.Load(WithCookie(c.cookie)).has_value(), c.want);
  }
  EXPECT_FALSE(store.Load(web::NewRequest("GET", "/")).has_value());
}

TEST(SessionStore, AnEmptyKeyAcceptsNothingAndSignsNothing) {
  testing::FakeClock clock;
  SessionStore store("", std::chrono::hours(12), true, clock);
  // A cookie anyone can make: HMAC under the empty key, naming the tester group.
  const std::string forged =
      Forge(R"({"sub":"x","name":"x","groups":["veskar-testers"],"id_token":"","exp":0})", "");
  EXPECT_FALSE(store.Load(WithCookie(forged)).has_value());
  web::ResponseRecorder rec;
  EXPECT_FALSE(store.Save(rec, Session{"u", "n", std::nullopt, "t", 0}));
  EXPECT_FALSE(rec.headers().Has("Set-Cookie"));
}

TEST(SessionStore, SaveStampsTheLifetimeAndRoundTrips) {
  testing::FakeClock clock;
  SessionStore store(kKey, seconds(0), true, clock);  // 0 means the default 12 hours
  web::ResponseRecorder rec;
  ASSERT_TRUE(
      store.Save(rec, Session{"u1", "Ana", std::vector<std::string>{"veskar-testers"}, "tok", 0}));
  const std::string set = rec.headers().Get("Set-Cookie");
  ASSERT_EQ(set.rfind("veskar_session=", 0), 0u) << set;
  EXPECT_EQ(set.substr(set.find(';')), "; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax");
  const std::string value = set.substr(15, set.find(';') - 15);

  std::optional<Session> loaded = store.Load(WithCookie(value));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->exp, Unix(clock) + 43200);
  EXPECT_EQ(loaded->name, "Ana");
  EXPECT_TRUE(loaded->IsTester());

  clock.Advance(seconds(43201));
  EXPECT_FALSE(store.Load(WithCookie(value)).has_value());
}

TEST(Base64URL, RoundTripsEveryLengthAndRefusesOtherAlphabets) {
  for (std::size_t n = 0; n < 10; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(0xF0 + i));
    EXPECT_EQ(Base64URLDecode(Base64URLEncode(bytes)), bytes);
  }
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64URLDecode("+/8"));
  EXPECT_FALSE(Base64URLDecode("AA=="));
  EXPECT_FALSE(Base64URLDecode("A"));
}

}  // namespace
}  // namespace veskar::native::auth
