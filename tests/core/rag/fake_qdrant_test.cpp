// The fake vector store every retrieval test stands on, checked against Qdrant's
// documented filter, paging and scoring semantics.

#include "tests/fakes/fake_qdrant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/json.h"

namespace veskar::testing {
namespace {

using platform::Json;

// The "cities" collection has vectors of dimension 2. Point i gets vector (1, i-1). The filter
// tests use only payloads and ids.
class FakeQdrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The documentation's six points: 1 London green, 2 London red, 3 London blue,
    // 4 Berlin red, 5 Moscow green, 6 Moscow blue.
    qdrant_.CreateCollection("cities", 2);
    const char* cities[] = {"London", "London", "London", "Berlin", "Moscow", "Moscow"};
    const char* colors[] = {"green", "red", "blue", "red", "green", "blue"};
    std::vector<FakeQdrant::Point> points;
    for (int i = 0; i < 6; ++i) {
      points.push_back({Json(i + 1),
                        {1.0f, static_cast<float>(i)},
                        Json{{"city", cities[i]}, {"color", colors[i]}}});
    }
    // Upsert's result is false on success. Asserting it stops the test at once if loading failed.
    ASSERT_FALSE(qdrant_.Upsert("cities", points));
  }

  // POSTs `body` to the collection's points operation and returns status and reply.
  std::pair<int, Json> Post(const std::string& collection, const std::string& op,
                            const std::string& body) {
    // Requests go through the real HTTP client, so the fake's HTTP parsing and routing are
    // exercised as well as its logic. On a transport failure, the helper returns status 0 and a
    // null Json instead of parsing a missing body.
    platform::HttpRequest req;
    req.method = "POST";
    req.url = qdrant_.BaseURL() + "/collections/" + collection + "/points/" + op;
    req.headers.Set("Content-Type", "application/json");
    req.body = body;
    auto res = platform::HttpClient().Do(platform::Context::Background(), req);
    EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().message());
    if (!res.ok()) return {0, Json()};
    return {res->status, Json::parse(res->body)};
  }

  // A limit of 100 is well above the six points, so one page holds every match. The ids keep the
  // fake's order, so comparing against an ordered list checks the order too.
  std::vector<Json> ScrollIds(const std::string& collection, const Json& filter) {
    auto [status, reply] =
        Post(collection, "scroll", Json{{"filter", filter}, {"limit", 100}}.dump());
    EXPECT_EQ(status, 200) << reply.dump();
    std::vector<Json> ids;
    for (const Json& p : reply["result"]["points"]) ids.push_back(p["id"]);
    return ids;
  }

  FakeQdrant qdrant_;
};

// Builds one field condition in Qdrant's form: {"key": key, "match": {"value": value}}.
Json Match(const std::string& key, Json value) {
  return {{"key", key}, {"match", {{"value", std::move(value)}}}};
}

// Worked cases over the six points: "must" keeps only London and red, which is 2. "should" keeps
// London or red, which is 1, 2, 3 and 4. "must_not" drops both, leaving the Moscow points 5 and 6.
// The nested case drops only the point that is both London and red, which is 2.
TEST_F(FakeQdrantTest, FiltersFollowTheDocumentedClauses) {
  struct Case {
    const char* name;
    Json filter;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"must", {{"must", {Match("city", "London"), Match("color", "red")}}}, {2}},
      {"should", {{"should", {Match("city", "London"), Match("color", "red")}}}, {1, 2, 3, 4}},
      {"must_not", {{"must_not", {Match("city", "London"), Match("color", "red")}}}, {5, 6}},
      {"must and must_not",
       {{"must", {Match("city", "London")}}, {"must_not", {Match("color", "red")}}},
       {1, 3}},
      {"nested must inside must_not",
       {{"must_not", {{{"must", {Match("city", "London"), Match("color", "red")}}}}}},
       {1, 3, 4, 5, 6}},
      {"any",
       {{"must", {{{"key", "color"}, {"match", {{"any", {"red", "blue"}}}}}}}},
       {2, 3, 4, 6}},
      {"except",
       {{"must", {{{"key", "color"}, {"match", {{"except", {"red", "blue"}}}}}}}},
       {1, 5}},
      {"has_id", {{"must", {{{"has_id", {2, 5}}}}}}, {2, 5}},
      {"empty filter", Json::object(), {1, 2, 3, 4, 5, 6}},
      {"no filter", nullptr, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    std::vector<Json> want;
    for (int id : c.want) want.push_back(Json(id));
    EXPECT_EQ(ScrollIds("cities", c.filter), want) << c.name;
    auto [status, reply] = Post("cities", "count", Json{{"filter", c.filter}}.dump());
    EXPECT_EQ(status, 200);
    // Count with the same filter must equal the scroll's length, so both operations apply the same
    // filter logic.
    EXPECT_EQ(reply["result"]["count"], c.want.size()) << c.name << ": count equals scroll";
  }
}

// Worked cases: the integer 1 matches point 1 only, not "1", 1.0 or true. "a" matches the list in
// point 1 and the plain text in point 6. The range [10, 100) takes 10, 99.5 and the 50 inside
// point 5's list, and leaves out 5 and 100. is_empty keeps every point without "tags".
TEST_F(FakeQdrantTest, MatchValueIsTypeStrictAndListsMatchByElement) {
  qdrant_.CreateCollection("typed", 1);
  std::vector<FakeQdrant::Point> points = {
      {Json(1), {1}, Json::parse(R"({"n": 1, "tags": ["a", "b"], "views": 5, "flag": true})")},
      {Json(2), {1}, Json::parse(R"({"n": "1", "views": 10, "flag": false})")},
      {Json(3), {1}, Json::parse(R"({"n": 1.0, "views": 99.5})")},
      {Json(4), {1}, Json::parse(R"({"n": true, "views": 100})")},
      {Json(5), {1}, Json::parse(R"({"views": [1, 50]})")},
      {Json(6), {1}, Json::parse(R"({"tags": "a"})")},
  };
  ASSERT_FALSE(qdrant_.Upsert("typed", points));
  struct Case {
    const char* name;
    Json filter;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"integer matches only the integer", {{"must", {Match("n", 1)}}}, {1}},
      {"text matches only the text", {{"must", {Match("n", "1")}}}, {2}},
      {"bool matches only the bool", {{"must", {Match("n", true)}}}, {4}},
      {"list holds its element; a plain text still matches",
       {{"must", {Match("tags", "a")}}},
       {1, 6}},
      {"list without the element", {{"must", {Match("tags", "c")}}}, {}},
      {"range over numbers and list elements",
       {{"must", {{{"key", "views"}, {"range", {{"gte", 10}, {"lt", 100}}}}}}},
       {2, 3, 5}},
      {"must_not on a missing key passes", {{"must_not", {Match("flag", true)}}}, {2, 3, 4, 5, 6}},
      {"is_empty", {{"must", {{{"is_empty", {{"key", "tags"}}}}}}}, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    std::vector<Json> want;
    for (int id : c.want) want.push_back(Json(id));
    EXPECT_EQ(ScrollIds("typed", c.filter), want) << c.name;
  }
}

// The offset is the first id returned, not the last id seen. next_page_offset is the id after the
// page, and null after the last point. Offset 4 shows that an offset need not fall on a page
// boundary.
TEST_F(FakeQdrantTest, ScrollPagesWithAnInclusiveOffset) {
  struct Case {
    Json offset;
    std::vector<int> want;
    Json next;
  };
  const std::vector<Case> cases = {
      {nullptr, {1, 2}, 3},
      {3, {3, 4}, 5},
      {5, {5, 6}, nullptr},
      {4, {4, 5}, 6},
  };
  for (const auto& c : cases) {
    auto [status, reply] =
        Post("cities", "scroll", Json{{"limit", 2}, {"offset", c.offset}}.dump());
    ASSERT_EQ(status, 200);
    std::vector<Json> ids;
    for (const Json& p : reply["result"]["points"]) {
      ids.push_back(p["id"]);
      EXPECT_TRUE(p.contains("payload")) << "scroll sends payloads by default";
      EXPECT_FALSE(p.contains("vector"));
    }
    std::vector<Json> want(c.want.begin(), c.want.end());
    EXPECT_EQ(ids, want) << "offset " << c.offset;
    EXPECT_EQ(reply["result"]["next_page_offset"], c.next) << "offset " << c.offset;
  }
}

// Numeric ids sort numerically, including the maximum 64-bit value after 7, and all of them come
// before UUIDs. Uppercase and "urn:uuid:" forms come back lowercase and hyphenated, and a UUID is
// accepted as a scroll offset.
TEST_F(FakeQdrantTest, NumericIdsComeBeforeUUIDsWhichRoundTripCanonically) {
  qdrant_.CreateCollection("mixed", 1);
  ASSERT_FALSE(qdrant_.Upsert(
      "mixed", {{Json("B6F1C2D4-0000-4000-8000-000000000002"), {1}, Json::object()},
                {Json(18446744073709551615u), {1}, Json::object()},
                {Json("urn:uuid:a6f1c2d4-0000-4000-8000-000000000001"), {1}, Json::object()},
                {Json(7), {1}, Json::object()}}));
  std::vector<Json> want = {Json(7), Json(18446744073709551615u),
                            Json("a6f1c2d4-0000-4000-8000-000000000001"),
                            Json("b6f1c2d4-0000-4000-8000-000000000002")};
  EXPECT_EQ(ScrollIds("mixed", nullptr), want);
  auto [status, reply] =
      Post("mixed", "scroll",
           Json{{"limit", 1}, {"offset", "a6f1c2d4-0000-4000-8000-000000000001"}}.dump());
  EXPECT_EQ(reply["result"]["next_page_offset"], "b6f1c2d4-0000-4000-8000-000000000002");
}

// Worked scores for the query (1,0): point 1 at (1,0) scores 1. Point 2 at (1,1) scores 1/√2 ≈
// 0.7071. Point 3 at (0,1) scores 0, so the limit of 2 drops it.
TEST_F(FakeQdrantTest, SearchFiltersBeforeTheLimitAndScoresByCosine) {
  qdrant_.CreateCollection("plane", 2);
  ASSERT_FALSE(qdrant_.Upsert("plane", {{Json(1), {1, 0}, Json{{"kind", "a"}}},
                                        {Json(2), {1, 1}, Json{{"kind", "b"}}},
                                        {Json(3), {0, 1}, Json{{"kind", "b"}}}}));
  auto [status, reply] = Post(
      "plane", "search", Json{{"vector", {1, 0}}, {"limit", 2}, {"with_payload", true}}.dump());
  ASSERT_EQ(status, 200);
  ASSERT_EQ(reply["result"].size(), 2u);
  EXPECT_EQ(reply["result"][0]["id"], 1);
  EXPECT_FLOAT_EQ(reply["result"][0]["score"].get<float>(), 1.0f);
  EXPECT_EQ(reply["result"][1]["id"], 2);
  EXPECT_FLOAT_EQ(reply["result"][1]["score"].get<float>(), 0.70710677f);
  EXPECT_TRUE(reply["result"][0].contains("payload"));

  // The top 1 among the matches, not the matches among the top 1.
  auto [s2, filtered] = Post(
      "plane", "search",
      Json{{"vector", {1, 0}}, {"limit", 1}, {"filter", {{"must", {Match("kind", "b")}}}}}.dump());
  ASSERT_EQ(filtered["result"].size(), 1u);
  EXPECT_EQ(filtered["result"][0]["id"], 2);
  EXPECT_FALSE(filtered["result"][0].contains("payload")) << "search omits payloads by default";
}

// Each error arrives as {"status": {"error": ...}} with Qdrant's status code, and its message is
// checked as a prefix. A float match value and an id that is neither a number nor a UUID are both
// format errors.
TEST_F(FakeQdrantTest, AnswersErrorsInQdrantsShape) {
  struct Case {
    const char* name;
    std::string collection;
    std::string op;
    std::string body;
    int status;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"unknown collection", "nope", "scroll", "{}", 404, "Not found: Collection `nope`"},
      {"malformed body", "cities", "scroll", "{", 400, "Format error in JSON body"},
      {"wrong dimension", "cities", "search", R"({"vector":[1,2,3],"limit":1})", 400,
       "Wrong input: Vector dimension error: expected dim: 2, got 3"},
      {"float match value", "cities", "count",
       R"({"filter":{"must":[{"key":"n","match":{"value":1.5}}]}})", 400,
       "Format error in JSON body"},
      {"bad offset id", "cities", "scroll", R"({"offset":"not-an-id"})", 400,
       "Format error in JSON body"},
  };
  for (const auto& c : cases) {
    auto [status, reply] = Post(c.collection, c.op, c.body);
    EXPECT_EQ(status, c.status) << c.name;
    std::string error = reply["status"]["error"].get<std::string>();
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.name << ": " << error;
  }
}

TEST_F(FakeQdrantTest, ScriptAnswersFirstAndEveryCallIsRecorded) {
  // The script is asked first on every call. Returning nullopt hands the call to the fake's normal
  // handling, so only "count" is answered with 503.
  qdrant_.SetScript([](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
    if (call.operation == "count") return FakeReply::Text(503, "busy");
    return std::nullopt;
  });
  auto [status, reply] = Post("cities", "scroll", R"({"limit":1})");
  EXPECT_EQ(status, 200);
  // This request sets no Content-Type header. The scripted reply and the recording still happen.
  platform::HttpRequest req;
  req.method = "POST";
  req.url = qdrant_.BaseURL() + "/collections/cities/points/count";
  req.body = "{}";
  auto res = platform::HttpClient().Do(platform::Context::Background(), req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 503);
  auto calls = qdrant_.Calls();
  // Both calls are recorded, including the one the script answered, with the request body parsed
  // for inspection.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "scroll");
  EXPECT_EQ(calls[0].body["limit"], 1);
  EXPECT_EQ(calls[1].operation, "count");
}

TEST_F(FakeQdrantTest, CreatesAndUpsertsOverHTTP) {
  // The helper returns status 0 on a transport failure, so the expected status comparisons below
  // fail instead of throwing.
  auto put = [&](const std::string& path, const std::string& body) {
    platform::HttpRequest req;
    req.method = "PUT";
    req.url = qdrant_.BaseURL() + path;
    req.headers.Set("Content-Type", "application/json");
    req.body = body;
    auto res = platform::HttpClient().Do(platform::Context::Background(), req);
    return res.ok() ? res->status : 0;
  };
  EXPECT_EQ(put("/collections/fresh", R"({"vectors":{"size":2,"distance":"Cosine"}})"), 200);
  // The same id appears twice in one batch. The later point wins, so one point remains, with
  // payload a=2.
  EXPECT_EQ(put("/collections/fresh/points?wait=true",
                R"({"points":[{"id":1,"vector":[0,1],"payload":{"a":1}},)"
                R"({"id":1,"vector":[1,0],"payload":{"a":2}}]})"),
            200);
  auto [status, reply] = Post("fresh", "scroll", "{}");
  ASSERT_EQ(reply["result"]["points"].size(), 1u) << "an upsert replaces a point with its id";
  EXPECT_EQ(reply["result"]["points"][0]["payload"]["a"], 2);
  // A negative id is neither an unsigned number nor a UUID, and it is rejected with 400.
  EXPECT_EQ(put("/collections/fresh/points", R"({"points":[{"id":-3,"vector":[0,1]}]})"), 400);
}

// Returns the plain dot product. It equals the cosine only for unit-length vectors, which
// HashEmbed yields for non-empty text, as the norm check below shows.
float Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  float dot = 0;
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  return dot;
}

TEST(HashEmbedTest, SharedWordsMeanNearbyVectors) {
  // Case and punctuation are dropped before hashing, so both sentences give the identical vector.
  auto drones = HashEmbed("Drones are small ships launched from a drone bay");
  EXPECT_EQ(drones, HashEmbed("drones ARE small ships, launched from a drone bay!"))
      << "case and punctuation do not matter";
  // The vector's dot product with itself is about 1, so HashEmbed returns unit-length vectors and
  // Cosine is a true cosine here.
  float norm = Cosine(drones, drones);
  EXPECT_NEAR(norm, 1.0f, 1e-5f);
  EXPECT_GT(Cosine(drones, HashEmbed("how do drones work")),
            Cosine(drones, HashEmbed("capacitor management skills")));
  // Empty text gives a vector of all zeros at the requested dimension. The second argument sets
  // the vector's length.
  EXPECT_EQ(HashEmbed("", 8), std::vector<float>(8, 0.0f));
  EXPECT_EQ(HashEmbed("x", 16).size(), 16u);
}

}  // namespace
}  // namespace veskar::testing
