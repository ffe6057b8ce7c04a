// The appraisal and ISK-to-currency tools through ExecuteTool, over fakes of the
// appraisal service, the currency-rate service and the game API's PLEX orders.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/appraisal_texts_internal.h"
#include "core/tools/client.h"
#include "core/tools/dispatch.h"
#include "core/tools/handlers.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/url.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/core/tools/waits.h"
#include "tests/fakes/fake_esi.h"
#include "tests/fakes/fake_janice.h"
#include "tests/fakes/fake_rates.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"

namespace veskar::tools {
namespace {

using nlohmann::json;
using testing::FakeJanice;
using testing::FakeRates;

// The key the fixture's fakes expect; tests check that it never appears in an answer or a log.
constexpr std::string_view kKey = "jk-7f3a9c";
constexpr std::int64_t kPlex = 44992;
// Mixed separators, a tab, CRLF and trailing blanks, so the body check shows the items are sent
// byte for byte.
const std::string kItems = "Tritanium 1000\nPLEX\t2\r\nGila x1  ";

// Holds the three service fakes, a fake clock and the Deps that ExecuteTool reads; Rebuild
// replaces the client so that a case can point one service at another fake or at a dead address.
class AppraisalToolsTest : public ::testing::Test {
 protected:
  // Rebuild runs in the body, after the fakes it reads addresses from are built.
  AppraisalToolsTest() : janice_(std::string(kKey)) { Rebuild(); }

  // An empty argument means the fixture's own fake. The services these tests never use get a dead
  // URL, so no stray request to them can succeed.
  void Rebuild(std::string janice = "", std::string rates = "", std::string esi = "") {
    ClientOptions o;
    o.endpoints.esi = esi.empty() ? esi_.Address() : esi;
    o.endpoints.janice = janice.empty() ? janice_.Address() : janice;
    o.endpoints.frankfurter = rates.empty() ? rates_.Address() : rates;
    const std::string dead = testing::DeadURL();
    o.endpoints.zkill = o.endpoints.warbeacon = o.endpoints.evetools = dead;
    o.clock = &clock_;
    deps_.Client = std::make_shared<Client>(std::move(o));
    // Rebuild always restores kKey here, so a test that needs another key must set it after each
    // Rebuild.
    deps_.JaniceAPIKey = std::string(kKey);
  }

  ToolResult Appraise(const std::string& items,
                      const platform::Context& ctx = platform::Context::Background()) {
    return ExecuteTool(ctx, &deps_, "appraise_items", {{"items", items}});
  }
  ToolResult Convert(const json& args) {
    return ExecuteTool(platform::Context::Background(), &deps_, "convert_isk_to_real", args);
  }

  FakeJanice janice_;
  FakeRates rates_;
  testing::FakeEsi esi_;
  testing::FakeClock clock_;
  Deps deps_;
};

// ---- appraise_items ----

TEST_F(AppraisalToolsTest, AppraisalSendsTheItemsAsTheyAreWithTheKeyInItsHeader) {
  // The split of 1125000.257 is shown with two decimals as 1125000.26, and the link is the service
  // address, "/a/" and the code.
  janice_.SetAppraisal("Xq7Lm2", 1000000, 1250000.5, 1125000.257);
  EXPECT_EQ(Answer(Appraise(kItems)),
            "**Janice Appraisal:**\n"
            "  Buy: 1000000.00 ISK\n"
            "  Sell: 1250000.50 ISK\n"
            "  Split: 1125000.26 ISK\n"
            "Full appraisal: " +
                janice_.Address() + "/a/Xq7Lm2");
  // The request is checked as the service sees it: one plain-text POST, the key in a single
  // X-ApiKey header, and no Accept-Encoding header.
  ASSERT_EQ(janice_.RequestCount(), 1u);
  const auto sent = janice_.Requests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/rest/v1/appraisal");
  EXPECT_EQ(sent.body, kItems);
  EXPECT_EQ(sent.headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(sent.headers.Values("X-ApiKey"), std::vector<std::string>{std::string(kKey)});
  EXPECT_FALSE(sent.headers.Has("Accept-Encoding"));
}

TEST_F(AppraisalToolsTest, AppraisalAnswers) {
  struct Case {
    std::string name;
    std::function<void(FakeJanice&)> arrange;
    std::string want;
  };
  // A reply without a code gives only the totals. Non-success statuses are quoted as "Janice error
  // <status>: " followed by the body, and a body that is not JSON gives the parse message.
  const std::vector<Case> cases = {
      {"no code: the totals without a link",
       [](FakeJanice& j) { j.SetMode(FakeJanice::Mode::kNoCode); },
       "**Janice Appraisal:**\n  Buy: 1000000.00 ISK\n  Sell: 1250000.50 ISK\n"
       "  Split: 1125000.25 ISK"},
      {"refused with a body", [](FakeJanice& j) { j.SetStatus(401, R"({"error":"bad key"})"); },
       R"(Janice error 401: {"error":"bad key"})"},
      {"server error with a page", [](FakeJanice& j) { j.SetStatus(500, "<h1>down</h1>\n"); },
       "Janice error 500: <h1>down</h1>\n"},
      {"not JSON", [](FakeJanice& j) { j.SetMode(FakeJanice::Mode::kMalformed); },
       "Failed to parse Janice appraisal response."},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so a mode or status set in one case does not carry into the next.
    FakeJanice janice{std::string(kKey)};
    c.arrange(janice);
    Rebuild(janice.Address());
    EXPECT_EQ(Answer(Appraise("Tritanium 1")), c.want) << c.name;
  }
}

// Whatever the service answers is quoted bounded, as text only, and never with the key.
TEST_F(AppraisalToolsTest, RefusalsAreQuotedBoundedAndWithoutTheKey) {
  const std::string key(kKey);
  const std::string page = "<html>" + std::string(5 * 1024 * 1024, 'x') + "</html>";
  const std::string gzip_body = "{\"error\":\"down\",\"key\":\"" + key + "\"}";
  // The key across the 512-byte edge: it is removed before the cut, so no piece survives.
  const std::string at_edge = std::string(508, '.') + key + std::string(100, '.');
  struct Case {
    std::string name;
    testing::FakeReply reply;
    std::string want;
  };
  // In the last case 500 dots plus the 23-byte marker make 523 bytes, and the cut at 512 leaves
  // "[appraisal k". A gzip body is not decoded; its compressed size is given. Byte counts are the
  // raw body's: 600 + 9 + 1 = 610 in the control-byte case.
  const std::vector<Case> cases = {
      {"the key echoed", testing::FakeReply::Json(401, "Invalid API key: " + key),
       "Janice error 401: Invalid API key: [appraisal key removed]"},
      {"the key echoed twice", testing::FakeReply::Text(403, key + " / " + key),
       "Janice error 403: [appraisal key removed] / [appraisal key removed]"},
      {"a 5 MiB page", testing::FakeReply::Text(500, page),
       "Janice error 500: " + page.substr(0, 512) + "…"},
      {"the key at the cut", testing::FakeReply::Text(500, at_edge),
       "Janice error 500: " +
           (std::string(508, '.') + "[appraisal key removed]" + std::string(100, '.'))
               .substr(0, 512) +
           "…"},
      {"gzip-encoded", testing::FakeReply::Gzip(500, gzip_body),
       "Janice error 500: (non-text reply, " +
           std::to_string(testing::GzipCompress(gzip_body).size()) + " bytes)"},
      {"binary", testing::FakeReply::Text(502, std::string("\x00\x01\x02garbage", 10)),
       "Janice error 502: (non-text reply, 10 bytes)"},
      // The verdicts are the whole body's, though only the quote is scrubbed.
      {"a control byte far past the cut",
       testing::FakeReply::Text(500, std::string(600, 'x') + key + "\x01"),
       "Janice error 500: (non-text reply, 610 bytes)"},
      {"binary holding the key: the body's own byte count",
       testing::FakeReply::Text(502, std::string(1, '\0') + key),
       "Janice error 502: (non-text reply, 10 bytes)"},
      {"the key makes a short body's quote outgrow the bound",
       testing::FakeReply::Text(500, std::string(500, '.') + key),
       "Janice error 500: " + std::string(500, '.') + "[appraisal k…"},
  };
  for (const auto& c : cases) {
    // The log is captured per case, to show the key reaches neither the answer nor anything logged
    // during the request.
    platform::ScopedCaptureLog log;
    FakeJanice janice{key};
    janice.SetReply(c.reply);
    Rebuild(janice.Address());
    const std::string got = Answer(Appraise("Tritanium 1"));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_FALSE(platform::Contains(got, key)) << c.name;
    EXPECT_FALSE(platform::Contains(log.sink().Dump(), key)) << c.name;
  }
}

TEST_F(AppraisalToolsTest, AppraisalCodeIsEscapedInTheLink) {
  // The slash, dots and question mark are path-escaped, so the code cannot leave the "/a/" path or
  // start a query.
  janice_.SetAppraisal("a/../b?c", 1, 2, 3);
  EXPECT_TRUE(HasLine(Answer(Appraise("Tritanium 1")),
                      "Full appraisal: " + janice_.Address() + "/a/a%2F..%2Fb%3Fc"));
}

// A key with the bytes that escaping changes, echoed back the ways a service writes text.
const std::string kSpelledKey = "sk+Test/KEY=99&x";

// Every character of `s` as a JSON \u escape.
std::string UnicodeEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned char>(c));
    out += unit;
  }
  return out;
}

struct Spelling {
  // Used only to name the spelling in failure messages.
  std::string name;
  std::string text;
};

// Each entry is one form in which a service could echo kSpelledKey; "%25" in the doubly encoded
// form is the escape of "%" itself.
std::vector<Spelling> KeySpellings() {
  return {
      {"as it is", kSpelledKey},
      {"URL-encoded", "sk%2BTest%2FKEY%3D99%26x"},
      {"URL-encoded, lower-case hex", "sk%2bTest%2fKEY%3d99%26x"},
      {"path-escaped", "sk+Test%2FKEY=99&x"},
      {"URL-encoded twice", "sk%252BTest%252FKEY%253D99%2526x"},
      {"JSON-escaped slash", R"(sk+Test\/KEY=99&x)"},
      {"JSON with & and + as \\u", R"(sk\u002BTest/KEY=99\u0026x)"},
      {"every character as \\u", UnicodeEscaped(kSpelledKey)},
      {"lower-cased", "sk+test/key=99&x"},
      {"upper-cased", "SK+TEST/KEY=99&X"},
      {"lower-cased and URL-encoded", "sk%2btest%2fkey%3d99%26x"},
  };
}

// The key must not come back in any spelling a reader could turn back into it.
void ExpectNoSpelling(const std::string& got, const std::string& name) {
  for (const Spelling& s : KeySpellings()) {
    // Both sides are lower-cased, so a spelling fails the check in any letter case.
    EXPECT_FALSE(platform::Contains(platform::ToLower(got), platform::ToLower(s.text)))
        << name << ": holds the key " << s.name << ": " << got;
  }
}

TEST_F(AppraisalToolsTest, RefusalsEchoingTheKeyInAnotherSpellingAreScrubbed) {
  for (const Spelling& s : KeySpellings()) {
    FakeJanice janice{kSpelledKey};
    janice.SetReply(testing::FakeReply::Json(
        401, R"({"error":"invalid key )" + s.text + R"(","hint":"check )" + s.text + R"("})"));
    Rebuild(janice.Address());
    // Set after Rebuild, which would otherwise reset the key to kKey.
    deps_.JaniceAPIKey = kSpelledKey;
    const std::string got = Answer(Appraise("Tritanium 1"));
    EXPECT_EQ(got,
              R"(Janice error 401: {"error":"invalid key [appraisal key removed]","hint":"check )"
              R"([appraisal key removed]"})")
        << s.name;
    ExpectNoSpelling(got, s.name);
  }
}

TEST_F(AppraisalToolsTest, ACodeEchoingTheKeyInAnotherSpellingLeavesNoneInTheLink) {
  for (const Spelling& s : KeySpellings()) {
    FakeJanice janice{kSpelledKey};
    // The spelling sits between A1 and Z9; the marker replaces it and is then path-escaped with
    // the rest of the code.
    janice.SetAppraisal("A1" + s.text + "Z9", 1, 2, 3);
    Rebuild(janice.Address());
    deps_.JaniceAPIKey = kSpelledKey;
    const std::string got = Answer(Appraise("Tritanium 1"));
    EXPECT_TRUE(HasLine(got, "Full appraisal: " + janice.Address() + "/a/A1" +
                                 platform::PathEscape(kKeyRemoved) + "Z9"))
        << s.name << ": " << got;
    ExpectNoSpelling(got, s.name);
  }
}

// A refusal is scrubbed only as far as it is quoted (512 bytes), so a spelling of the key
// that starts before the cut must go whole, whatever it is cut at; one that starts at the
// cut is not shown at all.
TEST_F(AppraisalToolsTest, AKeySpelledAcrossTheCutGoesWhole) {
  // The 512-byte length of the quote; the loop below puts a spelling at each start from where it
  // would end exactly at the cut up to the cut itself.
  constexpr std::size_t kCut = 512;
  // One fake serves every case; each SetReply replaces its reply.
  FakeJanice janice{kSpelledKey};
  for (const Spelling& s : KeySpellings()) {
    for (std::size_t start = kCut - s.text.size(); start <= kCut; ++start) {
      janice.SetReply(
          testing::FakeReply::Text(500, std::string(start, '.') + s.text + std::string(kCut, '.')));
      Rebuild(janice.Address());
      deps_.JaniceAPIKey = kSpelledKey;
      // Below kCut the spelling starts inside the quote and goes whole, and the cut then applies
      // to the scrubbed text; at kCut nothing of it is quoted.
      const std::string shown = start < kCut ? std::string(start, '.') + std::string(kKeyRemoved)
                                             : std::string(start, '.');
      EXPECT_EQ(Answer(Appraise("Tritanium 1")), "Janice error 500: " + shown.substr(0, kCut) + "…")
          << s.name << " from byte " << start;
    }
  }
}

// Only the whole key goes: a text that merely resembles it is quoted as sent.
TEST(WithoutKeyTest, LeavesTextThatIsNotTheKey) {
  // Each near-miss must come back unchanged, so only a whole key in a well-formed spelling is
  // removed.
  const std::vector<std::string> kept = {
      "sk+Test/KEY=99",           // the key cut short
      "sk+Test/KEY=98&x",         // one character off
      "sk%2BTest%2FKEY%3D9&x",    // escaped, one character short
      R"(sk+Test\\/KEY=99&x)",    // an escaped backslash, then a slash
      "sk%2GTest/KEY=99&x",       // not a %-escape
      "100% sure, \\u00 and \\",  // escape starts that end early
  };
  for (const std::string& text : kept) EXPECT_EQ(WithoutKey(text, kSpelledKey), text) << text;
  // An empty key removes nothing.
  EXPECT_EQ(WithoutKey("a sk+Test/KEY=99&x b", ""), "a sk+Test/KEY=99&x b");
}

TEST(WithoutKeyTest, KeysWithABlankOrBeyondASCII) {
  struct Case {
    std::string key;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"my key", "[my+key]"},    {"my key", "[MY%20KEY]"},
      {"clé-1", "[CLé-1]"},      {"clé-1", R"([cl\u00e9-1])"},
      {"clé-1", "[cl%C3%A9-1]"}, {"k\xF0\x9F\x94\x91y", R"([k\ud83d\udd11y])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutKey(c.text, c.key), "[" + std::string(kKeyRemoved) + "]") << c.text;
  }
}

// Where spellings overlap, the longest that starts leftmost goes, so that no tail of an
// escape is left behind.
TEST(WithoutKeyTest, TakesTheLongestOfOverlappingSpellings) {
  struct Case {
    std::string key;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"%25", "[%2525]"},     // "%" as %25, not "%25" then "25"
      {"a\\", R"([a\\])"},    // an escaped backslash, not a backslash then "\"
      {"\\\\", R"([\\\\])"},  // two escaped backslashes, not the key twice
  };
  // Each text is one bracketed spelling, so anything left beside the marker would show that a
  // shorter match was taken.
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutKey(c.text, c.key), "[" + std::string(kKeyRemoved) + "]") << c.text;
  }
}

// With a count of bytes kept, what stands for them: a spelling that starts among them goes
// whole, one that starts after them is not shown.
TEST(WithoutKeyTest, KeepsOnlyWhatStandsForTheKeptBytes) {
  // The escaped spelling fills bytes 2 to 27: a kept count of 3 to 28 starts inside it and keeps
  // it whole, 29 adds "c", and 31 or npos keeps everything.
  const std::string text = "ab" + std::string(R"(sk\u002BTest/KEY=99\u0026x)") + "cd";  // 30 bytes
  const std::string removed(kKeyRemoved);
  struct Case {
    std::size_t kept;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {2, "ab"},
      {3, "ab" + removed},
      {28, "ab" + removed},
      {29, "ab" + removed + "c"},
      {31, "ab" + removed + "cd"},
      {std::string::npos, "ab" + removed + "cd"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutKey(text, kSpelledKey, c.kept), c.want) << c.kept;
  // With an empty key the kept count is a plain byte cut.
  EXPECT_EQ(WithoutKey("a sk+Test/KEY=99&x b", "", 3), "a s");
}

// A key far past what its spellings' pattern can hold is not looked for, so nothing of the
// text is shown rather than all of it.
TEST(WithoutKeyTest, AKeyTooLongToLookForShowsNothingOfTheText) {
  const std::string key(60000, 'k');
  // The marker stands for the whole text, with or without a kept count; only an empty text stays
  // empty.
  EXPECT_EQ(WithoutKey("refused: " + key, key), kKeyRemoved);
  EXPECT_EQ(WithoutKey("refused: " + key, key, 12), kKeyRemoved);
  EXPECT_EQ(WithoutKey("", key), "");
}

TEST_F(AppraisalToolsTest, AppraisalWithoutAKeySendsNothing) {
  // Without a key the answer comes back and no request is made.
  deps_.JaniceAPIKey.clear();
  EXPECT_EQ(Answer(Appraise(kItems)), "Janice API key not configured.");
  EXPECT_EQ(janice_.RequestCount(), 0u);
}

TEST_F(AppraisalToolsTest, AppraisalRefusesAKeyThatWouldBreakItsHeader) {
  // CR, LF, NUL and DEL in the key are refused before any request, and the error does not quote
  // the key; a tab is accepted in a header value.
  for (const std::string& key : std::vector<std::string>{"abc\r\nX-Evil: 1", "abc\ndef",
                                                         std::string("abc\0def", 7), "ab\x7f"}) {
    deps_.JaniceAPIKey = key;
    auto result = Appraise(kItems);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(platform::Contains(result.error().message(), key));
  }
  EXPECT_EQ(janice_.RequestCount(), 0u);
  EXPECT_TRUE(IsSendableHeaderValue("tab\tis fine"));
}

TEST_F(AppraisalToolsTest, AppraisalFollowsNoRedirectSoTheKeyStaysHome) {
  FakeJanice elsewhere{std::string(kKey)};
  // The service redirects to a second fake; the client reports the 302 with its empty body, and
  // the second fake gets nothing, so the key header is not sent there.
  janice_.SetRedirect(elsewhere.Address() + FakeJanice::kPath);
  EXPECT_EQ(Answer(Appraise(kItems)), "Janice error 302: ");
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

TEST_F(AppraisalToolsTest, AppraisalTransportFailureKeepsTheKeyOut) {
  // A dead address makes the transport fail; the error quotes the request, which must not contain
  // the key.
  Rebuild(testing::DeadURL());
  const std::string got = Answer(Appraise(kItems));
  EXPECT_TRUE(platform::HasPrefix(got, "Janice appraisal request failed: Post \"")) << got;
  EXPECT_FALSE(platform::Contains(got, kKey));
}

TEST_F(AppraisalToolsTest, AppraisalContextEndedInTheThrottleWaitIsAnError) {
  auto [ended, cancel_now] = platform::WithCancel(platform::Context::Background());
  // The context ends before the call, so the wait for an appraisal slot ends with kCanceled and no
  // request is sent.
  cancel_now();
  auto at_once = Appraise(kItems, ended);
  ASSERT_FALSE(at_once.ok());
  EXPECT_TRUE(at_once.error().Is(platform::ErrorKind::kCanceled));
  EXPECT_EQ(janice_.RequestCount(), 0u);
}

// Two appraisals at once; a third waits for a slot and is sent when one ends.
TEST_F(AppraisalToolsTest, AppraisalsTakeTwoSlotsAtATime) {
  // Hold keeps the fake from answering, so two calls take both slots and the third must show as
  // waiting in the client's "janice" throttle.
  janice_.Hold();
  std::vector<std::future<ToolResult>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [this] { return Appraise(kItems, Guard()); }));
  }
  ASSERT_TRUE(janice_.WaitForRequests(2));
  ASSERT_TRUE(Eventually([&] { return deps_.Client->throttle().Waiting("janice") == 1; }));
  EXPECT_EQ(janice_.RequestCount(), 2u);
  janice_.ReleaseHolds();
  // After the release all three answer, the third sent only once a slot is free, for three
  // requests in all.
  for (auto& call : calls) EXPECT_TRUE(platform::HasPrefix(Answer(call.get()), "**Janice"));
  EXPECT_EQ(janice_.RequestCount(), 3u);
}

// ---- convert_isk_to_real ----

TEST_F(AppraisalToolsTest, ConversionByCurrency) {
  // The flag marks buy orders: the 9,000,000 order is ignored, and the lowest sell price,
  // 5,000,000, is used.
  esi_.SetOrders(kPlex, {{5200000, false}, {5000000, false}, {9000000, true}, {5100000, false}});
  rates_.SetRate(0.9);
  // 5,000,000 × 25 gives 125,000,000 ISK per USD, so 1,250,000,000 ISK is $10, and €9 at the 0.9
  // rate.
  const std::string head =
      "**ISK → Real Money** (1250000000 ISK at PLEX rate):\n"
      "  PLEX price: 5000000.00 ISK\n"
      "  Effective rate: 125000000.00 ISK/USD\n"
      "\n";
  struct Case {
    json currency;  // null: not given
    std::string last;
  };
  // Codes match in any case; BOTH, an empty or unknown code, or no currency field at all give both
  // figures.
  const std::vector<Case> cases = {
      {"EUR", "  ≈ €9.00 EUR"},
      {"eur", "  ≈ €9.00 EUR"},
      {"USD", "  ≈ $10.00 USD"},
      {"uSd", "  ≈ $10.00 USD"},
      {"BOTH", "  ≈ $10.00 USD / €9.00 EUR"},
      {"", "  ≈ $10.00 USD / €9.00 EUR"},
      {"xyz", "  ≈ $10.00 USD / €9.00 EUR"},
      {nullptr, "  ≈ $10.00 USD / €9.00 EUR"},
  };
  for (const auto& c : cases) {
    json args = {{"isk_amount", 1250000000}};
    if (!c.currency.is_null()) args["currency"] = c.currency;
    EXPECT_EQ(Answer(Convert(args)), head + c.last) << c.currency;
  }
  // Only the first request to each service is checked: sell orders for kPlex, and a USD-to-EUR
  // rate.
  const auto plex = esi_.Requests().front();
  EXPECT_EQ(
      plex.target,
      "/latest/markets/10000002/orders/?type_id=44992&order_type=sell&datasource=tranquility");
  const auto rate = rates_.Requests().front();
  EXPECT_EQ(rate.target, "/latest?from=USD&to=EUR");
}

TEST_F(AppraisalToolsTest, ConversionOfNothing) {
  esi_.SetOrders(kPlex, {{5000000, false}});
  // Zero ISK still needs the PLEX price, and both figures are zero.
  EXPECT_EQ(Answer(Convert({{"isk_amount", 0}})),
            "**ISK → Real Money** (0 ISK at PLEX rate):\n"
            "  PLEX price: 5000000.00 ISK\n"
            "  Effective rate: 125000000.00 ISK/USD\n"
            "\n"
            "  ≈ $0.00 USD / €0.00 EUR");
}

TEST_F(AppraisalToolsTest, ConversionRoundsTheAmountHalfToEven) {
  esi_.SetOrders(kPlex, {{5000000, false}});
  // A fractional amount rounds ties to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_TRUE(platform::HasPrefix(Answer(Convert({{"isk_amount", 2.5}})),
                                  "**ISK → Real Money** (2 ISK at PLEX rate):"));
  EXPECT_TRUE(platform::HasPrefix(Answer(Convert({{"isk_amount", 3.5}})),
                                  "**ISK → Real Money** (4 ISK at PLEX rate):"));
}

// Whatever goes wrong with the rate, the euro figure uses 0.92 and the answer stands.
TEST_F(AppraisalToolsTest, ConversionFallsBackToTheFixedEuroRate) {
  esi_.SetOrders(kPlex, {{5000000, false}});
  struct Case {
    std::string name;
    FakeRates::Mode mode;
  };
  const std::vector<Case> cases = {{"500", FakeRates::Mode::kStatus},
                                   {"no euro", FakeRates::Mode::kNoEuro},
                                   {"not JSON", FakeRates::Mode::kMalformed}};
  // $10 at the fixed 0.92 gives €9.20.
  const std::string want = "  ≈ $10.00 USD / €9.20 EUR";
  for (const auto& c : cases) {
    rates_.SetMode(c.mode);
    EXPECT_EQ(Lines(Answer(Convert({{"isk_amount", 1250000000}}))).back(), want) << c.name;
  }
  // The last failure is an unreachable rate service, with the fixture's ESI fake kept.
  Rebuild("", testing::DeadURL());
  EXPECT_EQ(Lines(Answer(Convert({{"isk_amount", 1250000000}}))).back(), want) << "unreachable";
}

TEST_F(AppraisalToolsTest, ConversionWhileTheRateServiceStallsEndsWithTheContext) {
  esi_.SetOrders(kPlex, {{5000000, false}});
  rates_.SetMode(FakeRates::Mode::kStall);
  auto [ctx, cancel] = platform::WithCancel(Guard());
  // ctx is copied into the task by an init-capture; everything else is captured by reference.
  auto call = std::async(std::launch::async, [&, ctx = ctx] {
    return ExecuteTool(ctx, &deps_, "convert_isk_to_real", {{"isk_amount", 1250000000}});
  });
  // Cancelling only after the rate request has arrived shows that the context ends a wait already
  // under way.
  ASSERT_TRUE(Eventually([&] { return rates_.RequestCount() == 1; }));
  cancel();
  EXPECT_EQ(Lines(Answer(call.get())).back(), "  ≈ $10.00 USD / €9.20 EUR");
  // Lets the stalled reply finish after the call has already returned.
  rates_.ReleaseHolds();
}

TEST_F(AppraisalToolsTest, ConversionWithoutAPlexPrice) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeEsi&)> arrange;
    std::string want;
  };
  // Only buy orders, malformed orders, or a lowest sell price of zero give the "determine" answer;
  // the zero is not skipped in favour of 5. A 500 or a dead address gives the "fetch" one.
  const std::vector<Case> cases = {
      {"no sell orders",
       [](testing::FakeEsi& e) {
         e.SetOrders(kPlex, {{9000000, true}});
       },
       "Could not determine PLEX price."},
      {"orders not JSON", [](testing::FakeEsi& e) { e.SetMalformed("/markets/10000002/orders/"); },
       "Could not determine PLEX price."},
      {"a price of zero",
       [](testing::FakeEsi& e) {
         e.SetOrders(kPlex, {{0, false}, {5, false}});
       },
       "Could not determine PLEX price."},
      {"500", [](testing::FakeEsi& e) { e.SetStatus("/markets/10000002/orders/", 500); },
       "Could not fetch PLEX price for ISK→real conversion."},
  };
  for (const auto& c : cases) {
    testing::FakeEsi esi;
    c.arrange(esi);
    Rebuild("", "", esi.Address());
    EXPECT_EQ(Answer(Convert({{"isk_amount", 1000}})), c.want) << c.name;
  }
  // No case reached the rate service: without a PLEX price the conversion stops before asking for
  // a rate.
  EXPECT_EQ(rates_.RequestCount(), 0u);
  Rebuild("", "", testing::DeadURL());
  EXPECT_EQ(Answer(Convert({{"isk_amount", 1000}})),
            "Could not fetch PLEX price for ISK→real conversion.");
}

TEST(IskPerUsdTest, FiveHundredPlexAreTwentyDollars) {
  // 500 PLEX for $20 is 25 PLEX per dollar: 5,000,000 × 25 = 125,000,000, and 4 × 25 = 100.
  EXPECT_EQ(IskPerUsd(5000000), 125000000.0);
  EXPECT_EQ(IskPerUsd(4), 100.0);
}

}  // namespace
}  // namespace veskar::tools
