/*
 * Talks to a vector store's points endpoints over HTTP: each request builds a JSON body, Post
 * sends it to <url>/collections/<escaped collection>/points/<operation> through one shared
 * HttpClient, and the reply is status-checked, parsed by ParseReply (which first rewrites lone
 * surrogate escapes) and decoded into hits, fits, texts or a count. Decoding is lenient about
 * missing or null members but strict about members of the wrong type, which fail the whole reply.
 * Scrolled points get the fixed score 0.35f because scrolls carry no similarity. LoadTitles is the
 * one method that writes state: it pages through every point and replaces titles_ only after the
 * last page.
 */
#include "core/rag/qdrant_retriever.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "platform/reply_text.h"
#include "platform/url.h"

namespace veskar::rag {

using platform::Context;
using platform::Error;
using platform::ErrorKind;
using platform::Json;
using platform::Result;
using platform::Status;

namespace {

// Replies hold at most a few hundred payloads; far more than that is a faulty peer.
constexpr std::size_t kMaxReplyBytes = 32u << 20;
// Scrolls carry no similarity; a scrolled fit ranks as a just-acceptable match.
constexpr float kScrolledScore = 0.35f;

// Every request is capped at 15 seconds and 32 MiB (32 << 20 = 33554432 bytes) of reply, and
// redirects are not followed.
platform::HttpClient MakeHttp() {
  platform::HttpClientOptions options;
  options.timeout = std::chrono::seconds(15);
  options.follow_redirects = false;
  options.max_body_bytes = kMaxReplyBytes;
  return platform::HttpClient(options);
}

Error TypeError(const Json& value, std::string_view field, std::string_view want) {
  return platform::JsonDecodeError(field, want, platform::JsonTypeName(value));
}

// A member of an object reply, or nullptr when missing or null. `parent` must be an
// object or null.
const Json* Member(const Json& parent, std::string_view key) {
  // An explicit null counts as missing here. So "score": null reads as 0 and "payload": null keeps
  // the default empty object.
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<float> DecodeScore(const Json& point) {
  const Json* score = Member(point, "score");
  // A search hit without a score reads as similarity 0, not as an error.
  if (score == nullptr) return 0.0f;
  if (!score->is_number()) return TypeError(*score, "result.score", "a number");
  double d = score->get<double>();
  // The negated comparison also rejects NaN, because fabs(NaN) <= max is false, and it rejects
  // infinities too. For example, 1e39 fails the whole reply here, whereas the payload's own score
  // reader clamps instead.
  if (!(std::fabs(d) <= std::numeric_limits<float>::max())) {
    return platform::JsonDecodeError("result.score", "a number in the 32-bit float range",
                                     "number " + score->dump());
  }
  return static_cast<float>(d);
}

// One point of a search or scroll reply: id kept as sent, payload an object.
Result<QdrantHit> DecodePoint(const Json& point, bool with_score) {
  QdrantHit hit;
  if (!point.is_object()) return TypeError(point, "result", "an object per hit");
  // The id is copied unchanged; a point without one keeps a null id.
  if (auto it = point.find("id"); it != point.end()) hit.id = *it;
  // Scroll decoding passes false and sets the score itself afterwards.
  if (with_score) {
    auto score = DecodeScore(point);
    if (!score) return score.error();
    hit.score = *score;
  }
  if (const Json* payload = Member(point, "payload")) {
    // A non-object payload fails the whole reply rather than being skipped.
    if (!payload->is_object()) {
      return TypeError(*payload, "result.payload", "an object");
    }
    hit.payload = *payload;
  }
  return hit;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int EscapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int h = HexValue(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The collection is filled outside this program, and one lone surrogate escape in one
// payload would make the JSON parser refuse the whole reply (losing every title of a
// page, for instance). Such an escape becomes U+FFFD, as other clients of the store
// read it; every other byte is kept.
std::string ReplaceLoneSurrogates(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  // Only escapes inside string literals are examined; outside strings, bytes are copied as they
  // come.
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    // An escaped quote never gets here, because the escape branch below consumes both of its
    // bytes.
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    // A trailing lone backslash is copied, and the parser then reports it.
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    int unit = EscapedUnit(body, i);
    if (unit < 0) {  // another escape: copy it whole so its second byte is not re-read
      out.append(body.substr(i, 2));
      ++i;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = EscapedUnit(body, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(body.substr(i, 12));
        i += 11;
        continue;
      }
      // A high surrogate without a following low one is replaced; whatever follows is handled on
      // later passes.
      out += "\\ufffd";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(body.substr(i, 6));
    }
    // Together with the loop's ++i, this skips the six bytes of the escape just handled.
    i += 5;
  }
  return out;
}

// A reply's top level: an object (or null, read as empty).
Result<Json> ParseReply(std::string_view body) {
  auto parsed = body.find("\\u") == std::string_view::npos
                    ? platform::ParseJson(body)
                    : platform::ParseJson(ReplaceLoneSurrogates(body));
  if (!parsed) return parsed.error();
  // A null top level is passed through, and Member reads nothing from it, so callers see an empty
  // result.
  if (!parsed->is_object() && !parsed->is_null()) {
    return platform::JsonDecodeError("", "an object", platform::JsonTypeName(*parsed));
  }
  return parsed;
}

}  // namespace

// ---- wire records ----

QdrantCondition QdrantCondition::Equals(std::string key, std::string value) {
  // Both Equals overloads write {"value": V}; Any writes {"any": [...]}.
  return {std::move(key), Json{{"value", std::move(value)}}};
}

QdrantCondition QdrantCondition::Equals(std::string key, bool value) {
  return {std::move(key), Json{{"value", value}}};
}

QdrantCondition QdrantCondition::Any(std::string key, std::vector<std::string> values) {
  return {std::move(key), Json{{"any", std::move(values)}}};
}

Json QdrantCondition::ToJson() const { return Json{{"key", key}, {"match", match}}; }

// An empty filter becomes {}. ScrollBody and Count add "must": [] themselves.
Json QdrantFilter::ToJson() const {
  Json out = Json::object();
  if (!must.empty()) {
    Json list = Json::array();
    for (const auto& c : must) list.push_back(c.ToJson());
    out["must"] = std::move(list);
  }
  return out;
}

// ---- client ----

QdrantRetriever::QdrantRetriever(std::string url, std::string collection,
                                 std::shared_ptr<ports::LLM> embed, int top_k)
    : url_(std::move(url)),
      collection_(std::move(collection)),
      embed_(std::move(embed)),
      top_k_(top_k),
      http_(MakeHttp()) {
  while (!url_.empty() && url_.back() == '/') url_.pop_back();
}

std::unique_ptr<QdrantRetriever> NewQdrantRetriever(std::string url, std::string collection,
                                                    std::shared_ptr<ports::LLM> embed, int top_k) {
  return std::make_unique<QdrantRetriever>(std::move(url), std::move(collection), std::move(embed),
                                           top_k);
}

Result<platform::HttpResponse> QdrantRetriever::Post(const Context& ctx, std::string_view operation,
                                                     const Json& body) const {
  platform::HttpRequest request;
  request.method = "POST";
  // The collection name is configuration, but it still must not reshape the path.
  request.url = fmt::format("{}/collections/{}/points/{}", url_, platform::PathEscape(collection_),
                            operation);
  // The operation is placed in the path as given; the calls here pass only "search", "scroll" and
  // "count".
  request.headers.Set("Content-Type", "application/json");
  request.body = platform::DumpSafe(body);
  return http_.Do(ctx, request);
}

Result<std::vector<QdrantHit>> QdrantRetriever::Search(
    const Context& ctx, const std::vector<float>& vector, int limit,
    const std::optional<QdrantFilter>& filter) const {
  Json body = {{"vector", vector}, {"limit", limit}, {"with_payload", true}};
  if (filter) body["filter"] = filter->ToJson();
  auto response = Post(ctx, "search", body);
  if (!response) return response.error();
  // A non-200 status becomes an error that carries the status and the text from ReplyText, and it
  // is not parsed further.
  if (response->status != 200) {
    return Error(fmt::format("qdrant search HTTP {}: {}", response->status,
                             platform::ReplyText(response->body, response->headers)));
  }
  auto reply = ParseReply(response->body);
  if (!reply) return Error::Wrap("qdrant search parse", reply.error());
  std::vector<QdrantHit> hits;
  const Json* result = Member(*reply, "result");
  // A reply with no result, or a null result, means no hits rather than an error.
  if (result == nullptr) return hits;
  if (!result->is_array()) {
    return Error::Wrap("qdrant search parse", TypeError(*result, "result", "an array of hits"));
  }
  hits.reserve(result->size());
  for (const Json& point : *result) {
    // Null entries are skipped, but any other malformed point fails the whole search.
    if (point.is_null()) continue;
    auto hit = DecodePoint(point, /*with_score=*/true);
    if (!hit) return Error::Wrap("qdrant search parse", hit.error());
    hits.push_back(std::move(*hit));
  }
  return hits;
}

namespace {

// The decoder's view of a scroll reply, errors unwrapped (the title load returns them
// as they are).
struct DecodedPage {
  // Every point carries the score kScrolledScore.
  std::vector<QdrantHit> points;
  // This is null when the reply had no offset or a null one, which ends LoadTitles.
  Json next_page_offset;
};

// Errors are returned unwrapped so that LoadTitles can pass them on as they are; Scroll adds its
// own prefix.
Result<DecodedPage> DecodeScrollPage(std::string_view body) {
  auto reply = ParseReply(body);
  if (!reply) return reply.error();
  DecodedPage page;
  const Json* result = Member(*reply, "result");
  // A reply without a result reads as an empty last page.
  if (result == nullptr) return page;
  if (!result->is_object()) return TypeError(*result, "result", "an object");
  if (const Json* points = Member(*result, "points")) {
    if (!points->is_array()) return TypeError(*points, "result.points", "an array");
    for (const Json& point : *points) {
      if (point.is_null()) continue;
      auto hit = DecodePoint(point, /*with_score=*/false);
      if (!hit) return hit.error();
      // In FinalRank this weighs 0.6 × 0.35 = 0.21. With a payload quality of 0.8, a scrolled fit
      // ranks at 0.21 + 0.32 = 0.53.
      hit->score = kScrolledScore;
      page.points.push_back(std::move(*hit));
    }
  }
  if (const Json* next = Member(*result, "next_page_offset")) page.next_page_offset = *next;
  return page;
}

}  // namespace

Result<QdrantRetriever::ScrollPage> QdrantRetriever::Scroll(const Context& ctx,
                                                            const Json& body) const {
  auto response = Post(ctx, "scroll", body);
  if (!response) return response.error();
  if (response->status != 200) {
    return Error(fmt::format("qdrant scroll HTTP {}: {}", response->status,
                             platform::ReplyText(response->body, response->headers)));
  }
  auto page = DecodeScrollPage(response->body);
  if (!page) return Error::Wrap("qdrant scroll parse", page.error());
  return ScrollPage{std::move(page->points), std::move(page->next_page_offset)};
}

namespace {

Json ScrollBody(const QdrantFilter& filter, int limit) {
  Json f = filter.ToJson();
  // QdrantFilter::ToJson omits an empty "must", so an empty list is put back in its place.
  if (!f.contains("must")) f["must"] = Json::array();
  return Json{
      {"filter", std::move(f)}, {"limit", limit}, {"with_payload", true}, {"with_vectors", false}};
}

}  // namespace

Result<std::vector<FitHit>> QdrantRetriever::ScrollFitHits(
    const Context& ctx, const std::vector<QdrantCondition>& conditions, int limit) const {
  // Only the first page is read; next_page_offset is dropped.
  auto page = Scroll(ctx, ScrollBody(QdrantFilter{conditions}, limit));
  if (!page) return page.error();
  std::vector<FitHit> hits;
  hits.reserve(page->points.size());
  // Each FitHit takes its score from the payload, not from the fixed scroll score.
  for (const auto& point : page->points) hits.push_back(PayloadToFitHit(point.payload));
  return hits;
}

Result<std::vector<QdrantHit>> QdrantRetriever::ScrollFitsRaw(const Context& ctx,
                                                              const QdrantFilter& filter,
                                                              int limit) const {
  auto page = Scroll(ctx, ScrollBody(filter, limit));
  if (!page) return page.error();
  // These points keep the fixed score 0.35f, which FinalRank later combines with quality.
  return std::move(page->points);
}

Result<std::vector<std::string>> QdrantRetriever::ScrollTextsBySource(const Context& ctx,
                                                                      const std::string& source,
                                                                      int limit) const {
  auto page =
      Scroll(ctx, ScrollBody(QdrantFilter{{QdrantCondition::Equals("source", source)}}, limit));
  if (!page) return page.error();
  std::vector<std::string> texts;
  for (const auto& point : page->points) {
    std::string text = StrField(point.payload, "text");
    // Texts that are missing, non-string or empty are skipped, so there can be fewer texts than
    // points.
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

Result<std::int64_t> QdrantRetriever::Count(const Context& ctx,
                                            const std::vector<QdrantCondition>& conditions) const {
  Json filter = QdrantFilter{conditions}.ToJson();
  if (!filter.contains("must")) filter["must"] = Json::array();
  // "exact": true asks the store for an exact count rather than an estimate.
  auto response = Post(ctx, "count", Json{{"filter", std::move(filter)}, {"exact", true}});
  if (!response) return response.error();
  if (response->status != 200) {
    return Error(fmt::format("qdrant count HTTP {}: {}", response->status,
                             platform::ReplyText(response->body, response->headers)));
  }
  auto reply = ParseReply(response->body);
  if (!reply) return Error::Wrap("qdrant count parse", reply.error());
  const Json* result = Member(*reply, "result");
  // A reply without a result counts as 0 matches.
  if (result == nullptr) return std::int64_t{0};
  auto count = platform::GetInt64(*result, "count");
  // A result without a readable "count" fails, wrapped with the operation's prefix.
  if (!count) return Error::Wrap("qdrant count parse", count.error());
  return *count;
}

// ---- title load ----

Status QdrantRetriever::LoadTitles(const Context& ctx) {
  std::vector<std::string> titles;
  // The vector keeps first-seen order and the set filters out repeats. For example, sources A, B,
  // A across pages give [A, B].
  std::unordered_set<std::string> seen;
  // The first request sends a null offset; later requests send the offset from the previous page.
  Json offset = nullptr;
  for (bool first = true;; first = false) {
    Json body = {
        {"limit", 250}, {"with_payload", true}, {"with_vectors", false}, {"offset", offset}};
    auto response = Post(ctx, "scroll", body);
    if (!response) return response.error();
    // The first page's status is not looked at (an empty store may answer an error
    // object, which reads as no titles). A refused later page would otherwise end the
    // load early with a silently partial list.
    if (!first && response->status != 200) {
      return Error(fmt::format("qdrant scroll HTTP {}: {}", response->status,
                               platform::ReplyText(response->body, response->headers)));
    }
    auto page = DecodeScrollPage(response->body);
    // A decode error returns early, before titles_ is touched, so the old list stays.
    if (!page) return page.error();
    for (const auto& point : page->points) {
      const Json* source = Member(point.payload, "source");
      // Points whose "source" is missing or not a string add no title.
      if (source == nullptr || !source->is_string()) continue;
      const auto& title = source->get_ref<const std::string&>();
      if (seen.insert(title).second) titles.push_back(title);
    }
    // The loop ends only when the store returns no next offset.
    if (page->next_page_offset.is_null()) break;
    offset = std::move(page->next_page_offset);
  }
  // This is the only write to titles_, and it happens after every page has been read.
  titles_ = std::move(titles);
  return {};
}

}  // namespace veskar::rag
