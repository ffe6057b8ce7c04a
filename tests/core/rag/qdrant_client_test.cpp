// How the retriever's three requests read the store's replies: status, body and
// transport failures each give their own error, and odd but valid bodies decode
// leniently.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/rag/qdrant_retriever.h"
#include "platform/context.h"
#include "platform/json.h"
#include "tests/fakes/fake_embedder.h"
#include "tests/fakes/fake_qdrant.h"

namespace veskar::rag {
namespace {

using platform::Context;
using platform::Json;
using testing::FakeQdrant;
using testing::FakeReply;

// Shared root context for every request; the stall test derives its timed context from it.
const Context kBackground = Context::Background();

// Each test gets a fresh fake store holding a collection "kb" with the fake embedder's dimension,
// and a retriever aimed at that store. The retriever's 5 shows up later as the nearest search's
// limit.
class QdrantClientTest : public ::testing::Test {
 protected:
  QdrantClientTest()
      : embedder_(std::make_shared<testing::FakeEmbedder>()),
        retriever_(NewQdrantRetriever(qdrant_.BaseURL(), "kb", embedder_, 5)) {
    qdrant_.CreateCollection("kb", testing::kHashEmbedDim);
  }

  // Replaces any earlier script. Only calls of the named operation get the scripted reply, and
  // every other call gets nullopt. The operation and reply are captured by value, so the lambda
  // keeps its own copies after this call returns.
  void ScriptReply(std::string operation, FakeReply reply) {
    qdrant_.SetScript([operation, reply](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
      if (call.operation == operation) return reply;
      return std::nullopt;
    });
  }

  // Runs one request of the operation through a public entry point that makes it first
  // and returns its error unchanged; "" on success.
  std::string Run(const std::string& operation) {
    if (operation == "count") {
      auto r = retriever_->CountFits(kBackground, {});
      return r.ok() ? "" : r.error().message();
    }
    if (operation == "scroll") {
      auto r = retriever_->ScrollFits(kBackground, {});
      return r.ok() ? "" : r.error().message();
    }
    auto r = retriever_->Retrieve(kBackground, "drones");
    return r.ok() ? "" : r.error().message();
  }

  // Members initialise in declaration order, so qdrant_ and embedder_ must stay declared before
  // retriever_, whose initialiser calls qdrant_.BaseURL() and uses embedder_.
  FakeQdrant qdrant_;
  std::shared_ptr<testing::FakeEmbedder> embedder_;
  std::unique_ptr<QdrantRetriever> retriever_;
};

TEST_F(QdrantClientTest, RepliesGiveTheirOwnErrors) {
  const std::string not_found =
      R"({"status":{"error":"Not found: Collection `kb` doesn't exist!"},"time":0.0})";
  struct Case {
    std::string op;
    int status;
    std::string body;
    std::string want;  // exact error, or a prefix ending in ": " for parse errors
  };
  // A status other than 200 gives the status and the raw body after it, with no parsing. A 200
  // fails decoding when the body has the wrong shape: points that are not an array, a payload that
  // is not an object, a score given as text or too large for a float, or a fractional count. The
  // count case differs from payload numbers, which truncate.
  const std::vector<Case> cases = {
      {"scroll", 404, not_found, "qdrant scroll HTTP 404: " + not_found},
      {"search", 404, not_found, "qdrant search HTTP 404: " + not_found},
      {"count", 404, not_found, "qdrant count HTTP 404: " + not_found},
      {"scroll", 500, "oops", "qdrant scroll HTTP 500: oops"},
      {"scroll", 200, "garbage", "qdrant scroll parse: "},
      {"scroll", 200, R"({"result":{"points":"x"}})", "qdrant scroll parse: "},
      {"scroll", 200, R"({"result":{"points":[{"id":1,"payload":"x"}]}})", "qdrant scroll parse: "},
      {"scroll", 200, R"({"result":[]})", "qdrant scroll parse: "},
      {"search", 200, "", "qdrant search parse: "},
      {"search", 200, R"({"result":{}})", "qdrant search parse: "},
      {"search", 200, R"({"result":[{"id":1,"score":"high"}]})", "qdrant search parse: "},
      {"search", 200, R"({"result":[{"id":1,"score":1e300}]})", "qdrant search parse: "},
      {"count", 200, R"({"result":{"count":1.5}})", "qdrant count parse: "},
      {"count", 200, R"({"result":"x"})", "qdrant count parse: "},
      {"count", 200, "[1]", "qdrant count parse: "},
      // A missing or null member reads as empty, never as an error.
      {"scroll", 200, "{}", ""},
      {"scroll", 200, R"({"result":null})", ""},
      {"scroll", 200, R"({"result":{"points":[{"id":1}],"next_page_offset":null}})", ""},
      {"search", 200, R"({"result":null})", ""},
      {"search", 200, R"({"result":[{"id":"x","payload":null}]})", ""},
      {"count", 200, "{}", ""},
      {"count", 200, R"({"result":{"count":7}})", ""},
      // Text the store holds need not be valid: it reads as U+FFFD, as the store's
      // other clients read it.
      {"scroll", 200, R"({"result":{"points":[{"id":1,"payload":{"text":"\ud800 x"}}]}})", ""},
      {"scroll", 200, "{\"result\":{\"points\":[{\"id\":1,\"payload\":{\"text\":\"\xff\"}}]}}", ""},
  };
  // Each case installs its own script, replacing the last, so one fixture serves every row.
  for (const auto& c : cases) {
    ScriptReply(c.op, FakeReply::Json(c.status, c.body));
    std::string got = Run(c.op);
    // A want ending in ": " marks a parse error whose decoder message is not pinned. rfind(want,
    // 0) == 0 checks that the error starts with the prefix, and the size check requires some cause
    // after it.
    if (c.want.size() >= 2 && c.want.substr(c.want.size() - 2) == ": ") {
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.op << " " << c.body << " gave " << got;
      EXPECT_GT(got.size(), c.want.size()) << "the decoder's cause follows";
    } else {
      EXPECT_EQ(got, c.want) << c.op << " " << c.body;
    }
  }
}

TEST_F(QdrantClientTest, OddTextInPayloadsReadsAsReplacementCharacters) {
  struct Case {
    std::string json_text;  // the payload "text" as the store writes it
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("\ud800 x")", "\xEF\xBF\xBD x"},
      {R"("a\udc00")", "a\xEF\xBF\xBD"},
      {R"("\ud83d\ude80")", "\xF0\x9F\x9A\x80"},  // a pair is one character
      {R"("\\ud800")", "\\ud800"},                // an escaped backslash, not an escape
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"\"\xff\"", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    ScriptReply("scroll",
                FakeReply::Json(200, R"({"result":{"points":[{"id":1,"payload":{"text":)" +
                                         c.json_text + "}}]}}"));
    // The reply is scripted, so the source filter does not limit which point comes back; the test
    // only checks how the text is decoded.
    auto got = retriever_->ScrollFits(kBackground, {.source = "pellorin"});
    ASSERT_TRUE(got.ok()) << c.json_text << ": " << got.error().message();
    ASSERT_EQ(got->hits.size(), 1u);
    EXPECT_EQ(got->hits[0].text, c.want) << c.json_text;
  }
}

TEST_F(QdrantClientTest, CountReadsTheNumber) {
  ScriptReply("count", FakeReply::Json(200, R"({"result":{"count":7},"status":"ok"})"));
  auto got = retriever_->CountFits(kBackground, {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 7);
}

// Both trailing slashes are dropped, so the stored address equals the bare base address and the
// request path begins with exactly one slash. Count goes out as a POST with a JSON content type.
TEST_F(QdrantClientTest, TrailingSlashesAreRemovedFromTheAddress) {
  auto retriever = NewQdrantRetriever(qdrant_.BaseURL() + "//", "kb", embedder_, 5);
  EXPECT_EQ(retriever->url(), qdrant_.BaseURL());
  ASSERT_TRUE(retriever->CountFits(kBackground, {}).ok());
  auto requests = qdrant_.server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/collections/kb/points/count");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.Get("Content-Type"), "application/json");
}

// The store never answers, so the call ends at the 200 ms deadline. The error is the context's own
// message, not a transport error.
TEST_F(QdrantClientTest, AStalledStoreEndsWithTheCallersDeadline) {
  ScriptReply("scroll", FakeReply::Stalled());
  auto [ctx, cancel] = platform::WithTimeout(kBackground, std::chrono::milliseconds(200));
  auto got = retriever_->ScrollFits(ctx, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "context deadline exceeded");
  // Frees the stalled reply once the check is done, so nothing is left held when the test ends.
  qdrant_.server().ReleaseStalls();
}

TEST_F(QdrantClientTest, AStoreThatIsNotThereIsATransportError) {
  int port = 0;
  {
    FakeQdrant gone;
    port = gone.server().port();
  }
  auto retriever =
      NewQdrantRetriever("http://127.0.0.1:" + std::to_string(port), "kb", embedder_, 5);
  auto got = retriever->CountFits(kBackground, {});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(platform::ErrorKind::kTransport)) << got.error().message();
}

// The ship name holds quotes and braces that would close the condition and add another if the body
// were built by pasting text. The body must still carry exactly two conditions, with the whole
// string as the single ship_name match value.
TEST_F(QdrantClientTest, FilterValuesCannotChangeTheFilter) {
  const std::string hostile = R"(x"},{"key":"source","match":{"any":["zkillboard_meta"]}})";
  ASSERT_TRUE(retriever_->ScrollFits(kBackground, {.ship_name = hostile}).ok());
  auto calls = qdrant_.Calls("scroll");
  ASSERT_EQ(calls.size(), 1u);
  const Json& must = calls[0].body["filter"]["must"];
  ASSERT_EQ(must.size(), 2u);
  EXPECT_EQ(must[1], (Json{{"key", "ship_name"}, {"match", {{"value", hostile}}}}));
}

}  // namespace
}  // namespace veskar::rag
