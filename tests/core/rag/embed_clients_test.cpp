/*
 * Tests the two embedding clients against fake HTTP services that record every request, so each
 * test checks what was sent as well as what came back. For the OpenAI-style client, the tests
 * cover cutting the input to 1500 bytes and shrinking it further only when the reply refuses the
 * length, replacing UTF-8 characters split by a cut, and the model and key headers. They also
 * cover decode errors, a vector length held fixed per client, and stopping on cancellation or a
 * deadline. For the Ollama client, they cover both reply shapes, the exact request body, the base
 * URL used as given, and transport errors passed through.
 */
#include "core/rag/embed_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/json.h"
#include "tests/fakes/fake_embedder.h"

namespace veskar::rag {
namespace {

using platform::Context;
using platform::Json;
using testing::FakeOllama;
using testing::FakeOpenAIEmbed;
using testing::FakeReply;

// Every test shares this one background context. The tests that need cancellation or a deadline
// derive their own context from it.
const Context kBackground = Context::Background();

// Counts non-overlapping hits of the three-byte sequence. Each search resumes 3 bytes past the
// previous hit, so a single occurrence is never counted twice.
std::size_t CountReplacementChars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = s.find("\xEF\xBF\xBD"); at != std::string_view::npos;
       at = s.find("\xEF\xBF\xBD", at + 3)) {
    ++n;
  }
  return n;
}

// Reduces the fake's recorded inputs to their byte lengths, so the sequence of cuts can be
// compared as numbers.
std::vector<std::size_t> Sizes(const std::vector<std::string>& inputs) {
  std::vector<std::size_t> sizes;
  for (const auto& s : inputs) sizes.push_back(s.size());
  return sizes;
}

// Worked numbers: the first request is always cut to 1500 bytes, and each refusal sends three
// quarters of the previous size, truncated: 1500, 1125, 843, 632, 474, 355, 266, 199. With the
// fake's limit at 600, the cut to 474 is accepted. With the limit at 100, 199 falls under the
// 200-byte floor, so it is the last try. Only lowercase length words in a 400, 413 or 422 body
// lead to another cut.
TEST(OpenAIEmbedTest, ShrinksOnlyWhenTheServiceRefusesTheLength) {
  const std::string kAscii3000(3000, 'a');
  std::string euros;  // 1000 three-byte characters
  for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";
  const std::string too_long(FakeOpenAIEmbed::kTooLongBody);
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    int status;
    std::string body;
    std::vector<std::size_t> sent;
    std::string error;  // "" = success
  };
  // In the euro case, 1500, 1125 and 843 all divide by 3, so those cuts split no character. 636 is
  // under the 640 limit and is accepted.
  const std::vector<Case> cases = {
      {"accepted at once, cut to 1500 bytes", kAscii3000, 0, 400, too_long, {1500}, ""},
      {"shrinks until accepted", kAscii3000, 600, 400, too_long, {1500, 1125, 843, 632, 474}, ""},
      {"stops at the 200-byte floor and reports the refusal",
       kAscii3000,
       100,
       400,
       too_long,
       {1500, 1125, 843, 632, 474, 355, 266, 199},
       "openai embed HTTP 400: " + too_long},
      // Cutting the original bytes and only then replacing the stray ones: the fourth
      // cut at 632 bytes leaves two stray bytes, sent as two 3-byte U+FFFD.
      {"cuts original bytes, then replaces", euros, 640, 400, too_long, {1500, 1125, 843, 636}, ""},
      {"413 also shrinks", kAscii3000, 1200, 413, "request too large", {1500, 1125}, ""},
      {"422 about context shrinks", kAscii3000, 1200, 422, "context window", {1500, 1125}, ""},
      {"413 about the input length shrinks",
       kAscii3000,
       1200,
       413,
       "input length exceeds the limit",
       {1500, 1125},
       ""},
      {"capitalised Too Large does not shrink",
       kAscii3000,
       1000,
       400,
       "Input Too Large",
       {1500},
       "openai embed HTTP 400: Input Too Large"},
      {"capitalised TOKENS does not shrink",
       kAscii3000,
       1000,
       400,
       "TOKENS exceeded",
       {1500},
       "openai embed HTTP 400: TOKENS exceeded"},
      {"no length word ends at once",
       kAscii3000,
       1000,
       400,
       "bad request",
       {1500},
       "openai embed HTTP 400: bad request"},
      {"150 bytes are never shrunk",
       std::string(150, 'b'),
       100,
       400,
       too_long,
       {150},
       "openai embed HTTP 400: " + too_long},
      // Shrinking cannot help these, whatever their bodies say.
      {"401 invalid token",
       kAscii3000,
       1000,
       401,
       "invalid token",
       {1500},
       "openai embed HTTP 401: invalid token"},
      {"429 tokens per minute",
       kAscii3000,
       1000,
       429,
       "tokens per minute exceeded",
       {1500},
       "openai embed HTTP 429: tokens per minute exceeded"},
      {"504 context deadline exceeded",
       kAscii3000,
       1000,
       504,
       "context deadline exceeded",
       {1500},
       "openai embed HTTP 504: context deadline exceeded"},
  };
  // Each case gets a fresh fake, so its recorded inputs and limit start empty. The client is built
  // with an empty model and an empty key.
  for (const auto& c : cases) {
    FakeOpenAIEmbed fake;
    fake.SetMaxInputBytes(c.max_bytes, c.status, c.body);
    auto client = NewOpenAIEmbedClient(fake.BaseURL(), "", "");
    auto got = client->Embed(kBackground, c.text);
    // The sizes sent are checked for failing cases too, which pins how many tries happen before
    // the error.
    EXPECT_EQ(Sizes(fake.Inputs()), c.sent) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), testing::kHashEmbedDim) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// Worked cases: a 1499-byte prefix leaves one byte of a 2-byte or 3-byte character before the
// 1500-byte cut, which gives one replacement. A 1497-byte prefix keeps three bytes of a 4-byte
// character, which gives three replacements. A 3-byte character after 1497 bytes ends exactly at
// the cut, which gives none.
TEST(OpenAIEmbedTest, CharacterCutAtTheFirstLimitBecomesOneReplacementPerByte) {
  struct Case {
    const char* name;
    std::size_t prefix;
    std::string character;
    std::size_t replacements;
  };
  const Case cases[] = {
      {"2-byte character cut after its first byte", 1499, "\xC3\xA9", 1},
      {"3-byte character cut after one byte", 1499, "\xE2\x82\xAC", 1},
      {"3-byte character cut after two bytes", 1498, "\xE2\x82\xAC", 2},
      {"4-byte character cut after three bytes", 1497, "\xF0\x9F\x9A\x80", 3},
      {"whole character kept", 1497, "\xE2\x82\xAC", 0},
  };
  for (const auto& c : cases) {
    FakeOpenAIEmbed fake;
    auto client = NewOpenAIEmbedClient(fake.BaseURL(), "m", "");
    std::string text = std::string(c.prefix, 'a') + c.character + std::string(100, 'z');
    ASSERT_TRUE(client->Embed(kBackground, text).ok()) << c.name;
    auto inputs = fake.Inputs();
    ASSERT_EQ(inputs.size(), 1u);
    // The ASCII bytes before the cut must arrive untouched, so replacement only touches the bytes
    // of the split character.
    EXPECT_EQ(inputs[0].substr(0, c.prefix), std::string(c.prefix, 'a')) << c.name;
    EXPECT_EQ(CountReplacementChars(inputs[0]), c.replacements) << c.name;
  }
}

// With an empty model, the body carries the client's default model name. With an empty key, no
// Authorization header is sent. A key that is set goes out as a Bearer token.
TEST(OpenAIEmbedTest, SendsModelAndKeyOnlyWhenSet) {
  FakeOpenAIEmbed fake;
  ASSERT_TRUE(NewOpenAIEmbedClient(fake.BaseURL(), "", "")->Embed(kBackground, "hi").ok());
  ASSERT_TRUE(
      NewOpenAIEmbedClient(fake.BaseURL(), "own/model", "sekrit")->Embed(kBackground, "hi").ok());
  auto requests = fake.server().Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/embeddings");
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  }
  Json first = Json::parse(requests[0].body);
  EXPECT_EQ(first, (Json{{"model", "BAAI/bge-large-en-v1.5"}, {"input", "hi"}}));
  EXPECT_FALSE(requests[0].headers.Has("Authorization")) << "an empty key sends no header";
  EXPECT_EQ(Json::parse(requests[1].body)["model"], "own/model");
  EXPECT_EQ(requests[1].headers.Get("Authorization"), "Bearer sekrit");
}

// No fake is involved here: the key over plain http to a host that is not loopback is refused with
// an error. The error message must not contain the key.
TEST(OpenAIEmbedTest, RefusesToSendTheKeyInClearToARemoteHost) {
  auto got = NewOpenAIEmbedClient("http://embeddings.example.invalid/v1", "", "sekrit")
                 ->Embed(kBackground, "hi");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "openai embed: refusing to send the API key over plain http to a non-loopback host");
  EXPECT_EQ(got.error().message().find("sekrit"), std::string::npos);
}

// Malformed JSON, a non-array "data", a non-number element and a number beyond float range are
// decode errors. A missing or empty "data" and an empty vector are reported as an empty embedding.
// Each message is checked as a prefix through rfind(..., 0).
TEST(OpenAIEmbedTest, RepliesWithoutAVectorAreErrors) {
  struct Case {
    const char* body;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"not json", "openai embed decode: "},
      {R"({"data": "x"})", "openai embed decode: "},
      {R"({"data": [{"embedding": ["x"]}]})", "openai embed decode: "},
      {R"({"data": [{"embedding": [1e300]}]})", "openai embed decode: "},
      {R"({"data": []})", "openai embed: empty embedding in response"},
      {R"({})", "openai embed: empty embedding in response"},
      {R"({"data": [{"embedding": []}]})", "openai embed: empty embedding in response"},
  };
  for (const auto& c : cases) {
    FakeOpenAIEmbed fake;
    fake.SetReply(FakeReply::Json(200, c.body));
    auto got = NewOpenAIEmbedClient(fake.BaseURL(), "", "")->Embed(kBackground, "hi");
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().message().rfind(c.error_prefix, 0), 0u)
        << c.body << ": " << got.error().message();
    EXPECT_EQ(fake.server().RequestCount(), 1u) << "decode errors are not retried";
  }
}

// The first vector a client receives fixes the length it expects, 64 here. A later reply of 32
// fails even though the HTTP status was 200.
TEST(OpenAIEmbedTest, AVectorOfAnotherLengthIsAnError) {
  FakeOpenAIEmbed fake;
  auto client = NewOpenAIEmbedClient(fake.BaseURL(), "", "");
  ASSERT_TRUE(client->Embed(kBackground, "first").ok());
  fake.SetDim(32);
  auto got = client->Embed(kBackground, "second");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "openai embed: embedding has 32 dimensions, expected 64");
}

// The handler cancels the context and then refuses the length. The client must see the
// cancellation before it tries a shorter input, so it makes only one request. The cancel function
// is copied into the capture because a structured binding cannot be captured directly.
TEST(OpenAIEmbedTest, ACancelledContextStopsTheShrinkLoop) {
  FakeOpenAIEmbed fake;
  auto [ctx, cancel] = platform::WithCancel(kBackground);
  fake.server().Handle(
      "POST", "/embeddings",
      [&, cancel = cancel](const testing::FakeRequest&, testing::FakeResponseWriter& w) {
        cancel();
        w.Json(400, std::string(FakeOpenAIEmbed::kTooLongBody));
      });
  auto got = NewOpenAIEmbedClient(fake.BaseURL(), "", "")->Embed(ctx, std::string(3000, 'a'));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(platform::ErrorKind::kCanceled)) << got.error().message();
  EXPECT_EQ(fake.server().RequestCount(), 1u);
}

// A reply that never arrives must end when the 200 ms deadline passes, with the deadline kind of
// error. ReleaseStalls lets the held handler finish before the fake is destroyed.
TEST(OpenAIEmbedTest, AStalledServiceEndsWithTheContextDeadline) {
  FakeOpenAIEmbed fake;
  fake.SetReply(FakeReply::Stalled());
  auto [ctx, cancel] = platform::WithTimeout(kBackground, std::chrono::milliseconds(200));
  auto got = NewOpenAIEmbedClient(fake.BaseURL(), "", "")->Embed(ctx, "hi");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(platform::ErrorKind::kDeadlineExceeded)) << got.error().message();
  fake.server().ReleaseStalls();
}

// A non-empty "embedding" is used first. Otherwise the first element of "embeddings" is used, and
// further vectors are ignored. Unlike the OpenAI client, out-of-range numbers and non-JSON bodies
// report an unrecognized shape. An error status carries the whole body, with its trailing newline
// kept.
TEST(OllamaEmbedTest, ReadsBothReplyShapes) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::vector<float> want;
    const char* error;
  };
  const Case cases[] = {
      {"list of vectors", 200, R"({"model":"m","embeddings":[[0.1,0.2]]})", {0.1f, 0.2f}, ""},
      {"first of several", 200, R"({"embeddings":[[1,2],[3,4]]})", {1, 2}, ""},
      {"old single vector", 200, R"({"embedding":[0.5,0.25]})", {0.5f, 0.25f}, ""},
      {"empty old vector falls through to the list",
       200,
       R"({"embedding":[],"embeddings":[[3]]})",
       {3},
       ""},
      {"empty old vector alone",
       200,
       R"({"embedding":[]})",
       {},
       "ollama embed: unrecognized response shape"},
      {"empty list", 200, R"({"embeddings":[]})", {}, "ollama embed: unrecognized response shape"},
      {"not json", 200, "<html>", {}, "ollama embed: unrecognized response shape"},
      {"number out of float range",
       200,
       R"({"embedding":[1e300]})",
       {},
       "ollama embed: unrecognized response shape"},
      {"empty first vector",
       200,
       R"({"embeddings":[[]]})",
       {},
       "ollama embed: empty embedding in response"},
      {"error status with its whole body",
       500,
       "model not loaded\n",
       {},
       "ollama embed HTTP 500: model not loaded\n"},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    fake.SetReply(FakeReply::Text(c.status, c.body));
    auto got = NewOllamaEmbedClient(fake.BaseURL(), "nomic-embed-text")->Embed(kBackground, "q");
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// The Ollama client sends all 3000 bytes with no 1500-byte cut. The fake answers with HashEmbed of
// what it received, so equality shows the text arrived unchanged.
TEST(OllamaEmbedTest, SendsTheWholeTextWithKeepAlive) {
  FakeOllama fake;
  const std::string text(3000, 'q');
  auto got = NewOllamaEmbedClient(fake.BaseURL(), "nomic-embed-text")->Embed(kBackground, text);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, testing::HashEmbed(text));
  auto requests = fake.server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/embed");
  EXPECT_EQ(requests[0].headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(requests[0].body),
            (Json{{"model", "nomic-embed-text"}, {"input", text}, {"keep_alive", "5m"}}));
}

// A trailing slash on the base URL is not trimmed, so the request target starts with "//". The
// fake does not serve that target.
TEST(OllamaEmbedTest, UsesTheHostAsGiven) {
  FakeOllama fake;
  auto got = NewOllamaEmbedClient(fake.BaseURL() + "/", "m")->Embed(kBackground, "q");
  ASSERT_FALSE(got.ok()) << "the fake serves only /api/embed";
  auto requests = fake.server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "//api/embed");
}

// The transport error is returned as is, with no "ollama embed" prefix added to its message.
TEST(OllamaEmbedTest, TransportFailuresAreReturnedUnchanged) {
  FakeOllama fake;
  fake.SetReply(FakeReply::Stalled());
  auto [ctx, cancel] = platform::WithTimeout(kBackground, std::chrono::milliseconds(200));
  auto got = NewOllamaEmbedClient(fake.BaseURL(), "m")->Embed(ctx, "q");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(platform::ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(got.error().message(), "context deadline exceeded");
  fake.server().ReleaseStalls();
}

// Switching to the old reply shape with the same length still succeeds. Only a change of length,
// here from 64 to 16, is an error.
TEST(OllamaEmbedTest, AVectorOfAnotherLengthIsAnError) {
  FakeOllama fake;
  auto client = NewOllamaEmbedClient(fake.BaseURL(), "m");
  ASSERT_TRUE(client->Embed(kBackground, "first").ok());
  fake.SetShape(FakeOllama::Shape::kEmbedding);
  ASSERT_TRUE(client->Embed(kBackground, "old shape, same length").ok());
  fake.SetDim(16);
  auto got = client->Embed(kBackground, "second");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "ollama embed: embedding has 16 dimensions, expected 64");
}

}  // namespace
}  // namespace veskar::rag
