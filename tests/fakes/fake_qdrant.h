#ifndef VESKAR_TESTS_FAKES_FAKE_QDRANT_H_
#define VESKAR_TESTS_FAKES_FAKE_QDRANT_H_

// A loopback fake of the subset of Qdrant's REST interface the retriever uses, written
// from Qdrant's documented semantics so that what the client is tested against is
// itself tested (see its conformance tests):
//   POST /collections/{c}/points/search   exact search after filtering, best first
//   POST /collections/{c}/points/scroll   points by id (numbers before UUIDs), with an
//                                          inclusive "offset" and "next_page_offset"
//   POST /collections/{c}/points/count    the filter's matches
//   PUT  /collections/{c}                 create; PUT /collections/{c}/points upsert;
//   DELETE /collections/{c}
// Filters: must / should / must_not, nested filters, has_id, is_empty, is_null, and
// field conditions with match value (type-strict; a list holds when an element
// matches), any, except, and range. Errors have Qdrant's shape
// {"status":{"error":"..."},"time":0}: 404 for an unknown collection, 400 for a bad
// body, a bad id or a vector of the wrong dimension.
//
// A script, when set, sees every request first and may answer it instead (canned
// statuses, exact scores, garbage bodies). Thread-safe.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "tests/fakes/fake_embedder.h"
#include "tests/support/fake_http_server.h"

namespace veskar::testing {

class FakeQdrant {
 public:
  enum class Distance { kCosine, kDot };

  struct Point {
    platform::Json id;  // unsigned integer or UUID text
    std::vector<float> vector;
    platform::Json payload = platform::Json::object();
  };

  // One request to a points operation, as the fake parsed it.
  struct Call {
    std::string collection;
    std::string operation;  // "search", "scroll", "count", "upsert"
    platform::Json body;    // null when the body was not JSON
  };

  // Returns a reply to send instead of the store's own answer, or nullopt.
  using Script = std::function<std::optional<FakeReply>(const Call& call)>;

  FakeQdrant();

  std::string BaseURL() const { return server_.BaseURL(); }
  FakeHttpServer& server() { return server_; }

  // Set-up without HTTP. Upsert returns an error text for a bad id or dimension.
  void CreateCollection(const std::string& name, std::size_t dim,
                        Distance distance = Distance::kCosine);
  std::optional<std::string> Upsert(const std::string& collection, std::vector<Point> points);
  // Loads fixture points [{"id", "payload", "embed"?}, ...] into a new collection; each
  // vector is HashEmbed of "embed", else of the payload's "text".
  void LoadFixture(const std::string& collection, const platform::Json& points,
                   std::size_t dim = kHashEmbedDim);

  void SetScript(Script script);

  std::vector<Call> Calls() const;
  std::vector<Call> Calls(std::string_view operation) const;

  struct Collection;  // defined in the .cpp

 private:
  void Serve(const FakeRequest& request, FakeResponseWriter& writer);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Collection>, std::less<>> collections_;
  Script script_;
  std::vector<Call> calls_;
  FakeHttpServer server_;  // last: stops before the state its handler reads
};

// Qdrant's canonical text form of a UUID id (lower-case, hyphenated), or nullopt when
// `text` is not a UUID in the hyphenated, simple or "urn:uuid:" form.
std::optional<std::string> CanonicalUUID(std::string_view text);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_QDRANT_H_
