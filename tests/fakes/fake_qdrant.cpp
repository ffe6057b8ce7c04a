/*
 * Runs an in-memory imitation of Qdrant's REST API for tests. Serve splits the path into a
 * collection and an operation, records every call, and lets a test script answer first. Otherwise
 * it creates, deletes, upserts, counts, scrolls or searches against Collection objects held in
 * collections_ under mu_. Filters are checked once by ValidateFilter, through FilterOf, before
 * Matches and Holds evaluate them point by point, so the evaluators assume well-formed JSON.
 * Points are keyed by IdKey in a std::map, which sets scroll's page order and search's tie order,
 * and BadRequest exceptions become 400 replies.
 */
#include "tests/fakes/fake_qdrant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace veskar::testing {

using platform::Json;

namespace {

// ---- ids ----

// Qdrant orders ids as "every number, then every UUID".
struct IdKey {
  // is_uuid says which of number or uuid is meaningful; the other keeps its default, so operator==
  // can compare all three fields.
  bool is_uuid = false;
  std::uint64_t number = 0;
  std::string uuid;  // canonical form

  // A kind mismatch decides at once: id 5 sorts before any UUID. Within a kind, numbers compare
  // numerically and UUIDs as canonical lowercase text.
  bool operator<(const IdKey& o) const {
    if (is_uuid != o.is_uuid) return !is_uuid;
    return is_uuid ? uuid < o.uuid : number < o.number;
  }
  bool operator==(const IdKey& o) const {
    return is_uuid == o.is_uuid && number == o.number && uuid == o.uuid;
  }
  Json ToJson() const { return is_uuid ? Json(uuid) : Json(number); }
};

// Accepts non-negative integers and any UUID text that CanonicalUUID accepts, e.g. -1 gives
// nullopt, as do floats, other strings and other types; callers turn nullopt into "Unable to parse
// point id".
std::optional<IdKey> ParseId(const Json& id) {
  if (id.is_number_unsigned()) return IdKey{false, id.get<std::uint64_t>(), ""};
  if (id.is_number_integer()) {
    auto v = id.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return IdKey{false, static_cast<std::uint64_t>(v), ""};
  }
  if (id.is_string()) {
    auto uuid = CanonicalUUID(id.get<std::string>());
    if (uuid) return IdKey{true, 0, *uuid};
  }
  return std::nullopt;
}

// ---- replies ----

Json Ok(Json result) {
  // The success envelope carries a fixed small time, so replies do not vary from run to run.
  return Json{{"result", std::move(result)}, {"status", "ok"}, {"time", 1e-5}};
}

void Fail(FakeResponseWriter& w, int status, const std::string& text) {
  // Errors take the shape {"status":{"error":text},"time":0}, so a client reads the message from
  // status.error.
  w.Json(status, Json{{"status", {{"error", text}}}, {"time", 0}}.dump());
}

// Qdrant writes scores as 32-bit floats in their shortest form ("0.35"), which read back
// as a double is the decimal value, not the float widened.
Json ScoreJson(float score) {
  // std::to_chars writes the shortest text that reads back as the same float, so 0.35f is written
  // as "0.35" rather than the widened double's longer digits.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, score);
  return Json::parse(std::string(buf, res.ptr));
}

// ---- filters ----

struct BadRequest {
  // Thrown by Reject from any depth of validation or handling and caught only in Serve, which
  // answers 400 with text.
  std::string text;
};

[[noreturn]] void Reject(std::string text) { throw BadRequest{std::move(text)}; }

bool IsKeywordOrInt(const Json& v) { return v.is_string() || v.is_number_integer(); }

// Match values are type-strict: "1" is not 1, true is not 1, and an integer does not
// match the float 1.0.
bool SameValue(const Json& stored, const Json& wanted) {
  // Only string, boolean and integer wanted values can match; a wanted float never does, and a
  // stored 1.5 never equals a wanted 1.
  if (wanted.is_string()) return stored.is_string() && stored == wanted;
  if (wanted.is_boolean()) return stored.is_boolean() && stored == wanted;
  if (wanted.is_number_integer()) return stored.is_number_integer() && stored == wanted;
  return false;
}

// The values a payload key holds: the elements of a list, else the value itself.
std::vector<const Json*> Values(const Json& payload, const std::string& key) {
  // For payload {"tags":["a","b"]} and key "tags" this yields pointers to "a" and "b";
  // {"tags":"a"} yields one; a missing or null key yields none, so no match or range condition can
  // hold. The pointers are only valid while payload stays unchanged.
  std::vector<const Json*> out;
  if (!payload.is_object()) return out;
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return out;
  if (it->is_array()) {
    for (const Json& e : *it) out.push_back(&e);
  } else {
    out.push_back(&*it);
  }
  return out;
}

// Declared ahead because a condition may itself be a nested filter.
void ValidateFilter(const Json& filter);

// Variants are tried in a fixed order (field condition, has_id, is_empty, is_null, nested filter),
// and the first key found decides; other keys in the same object are not looked at.
void ValidateCondition(const Json& c) {
  if (!c.is_object()) Reject("Format error in JSON body: condition must be an object");
  if (c.contains("key")) {
    if (!c["key"].is_string()) Reject("Format error in JSON body: key must be a string");
    if (c.contains("match")) {
      const Json& m = c["match"];
      if (!m.is_object()) Reject("Format error in JSON body: match must be an object");
      if (m.contains("value")) {
        const Json& v = m["value"];
        if (!IsKeywordOrInt(v) && !v.is_boolean()) {
          Reject(
              "Format error in JSON body: data did not match any variant of untagged enum "
              "ValueVariants");
        }
      } else if (m.contains("any") || m.contains("except")) {
        const Json& list = m.contains("any") ? m["any"] : m["except"];
        if (!list.is_array()) Reject("Format error in JSON body: any/except must be a list");
        // The first element sets the list's type: ["a",1] and [1,"a"] are both refused, and an
        // empty list passes.
        bool strings = !list.empty() && list.front().is_string();
        for (const Json& v : list) {
          if (strings ? !v.is_string() : !v.is_number_integer()) {
            Reject(
                "Format error in JSON body: any/except values must be all keywords or all "
                "integers");
          }
        }
      } else {
        Reject("Format error in JSON body: unknown match variant");
      }
      // A condition holding both match and range is checked, and later evaluated, only as a match.
      return;
    }
    if (c.contains("range")) {
      const Json& r = c["range"];
      if (!r.is_object()) Reject("Format error in JSON body: range must be an object");
      for (const char* bound : {"gt", "gte", "lt", "lte"}) {
        // A null bound counts as unset; floats and integers are both allowed.
        if (r.contains(bound) && !r[bound].is_null() && !r[bound].is_number()) {
          Reject("Format error in JSON body: range bounds must be numbers");
        }
      }
      return;
    }
    Reject("Format error in JSON body: field condition needs match or range");
  }
  if (c.contains("has_id")) {
    if (!c["has_id"].is_array()) Reject("Format error in JSON body: has_id must be a list");
    for (const Json& id : c["has_id"]) {
      if (!ParseId(id)) Reject("Format error in JSON body: Unable to parse point id");
    }
    return;
  }
  for (const char* k : {"is_empty", "is_null"}) {
    if (c.contains(k)) {
      if (!c[k].is_object() || !c[k].contains("key") || !c[k]["key"].is_string()) {
        Reject(std::string("Format error in JSON body: ") + k + " needs a key");
      }
      return;
    }
  }
  if (c.contains("must") || c.contains("should") || c.contains("must_not")) {
    // Nested filters are checked recursively, to any depth.
    ValidateFilter(c);
    return;
  }
  Reject("Format error in JSON body: data did not match any variant of untagged enum Condition");
}

void ValidateFilter(const Json& filter) {
  // A null filter means no filter and matches every point.
  if (filter.is_null()) return;
  if (!filter.is_object()) Reject("Format error in JSON body: filter must be an object");
  for (const char* clause : {"must", "should", "must_not"}) {
    if (!filter.contains(clause) || filter[clause].is_null()) continue;
    const Json& list = filter[clause];
    // A single condition may stand without a list.
    if (list.is_object()) {
      ValidateCondition(list);
      continue;
    }
    if (!list.is_array()) Reject(std::string("Format error in JSON body: ") + clause);
    for (const Json& c : list) ValidateCondition(c);
  }
}

bool Matches(const Json& filter, const IdKey& id, const Json& payload);

// Expects a condition that passed ValidateCondition: it calls get without type checks and
// dereferences ParseId directly. Its branches follow the same order as ValidateCondition.
bool Holds(const Json& c, const IdKey& id, const Json& payload) {
  if (c.contains("key")) {
    const std::string key = c["key"].get<std::string>();
    std::vector<const Json*> values = Values(payload, key);
    if (c.contains("match")) {
      const Json& m = c["match"];
      if (m.contains("value")) {
        return std::any_of(values.begin(), values.end(),
                           [&](const Json* v) { return SameValue(*v, m["value"]); });
      }
      auto in_list = [](const Json& list, const Json& v) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Json& w) { return SameValue(v, w); });
      };
      if (m.contains("any")) {
        return std::any_of(values.begin(), values.end(),
                           [&](const Json* v) { return in_list(m["any"], *v); });
      }
      // except holds when some stored value is outside the list: tags ["a","b"] with except ["a"]
      // holds through "b", while a missing key gives no values and never holds.
      return std::any_of(values.begin(), values.end(),
                         [&](const Json* v) { return !in_list(m["except"], *v); });
    }
    const Json& r = c["range"];
    // Every bound given must hold and non-numbers never qualify: with gte 2 and lt 5, 2 is within
    // and 5 is not.
    auto within = [&](const Json* v) {
      if (!v->is_number()) return false;
      double x = v->get<double>();
      auto bound = [&](const char* name) -> std::optional<double> {
        if (!r.contains(name) || r[name].is_null()) return std::nullopt;
        return r[name].get<double>();
      };
      if (auto b = bound("gt"); b && !(x > *b)) return false;
      if (auto b = bound("gte"); b && !(x >= *b)) return false;
      if (auto b = bound("lt"); b && !(x < *b)) return false;
      if (auto b = bound("lte"); b && !(x <= *b)) return false;
      return true;
    };
    return std::any_of(values.begin(), values.end(), within);
  }
  if (c.contains("has_id")) {
    return std::any_of(c["has_id"].begin(), c["has_id"].end(),
                       [&](const Json& want) { return *ParseId(want) == id; });
  }
  if (c.contains("is_empty")) {
    const std::string key = c["is_empty"]["key"].get<std::string>();
    // A missing key, null or [] count as empty; "" and {} do not. Payloads are objects because
    // Upsert replaces any other payload with {}.
    if (!payload.contains(key)) return true;
    const Json& v = payload[key];
    return v.is_null() || (v.is_array() && v.empty());
  }
  if (c.contains("is_null")) {
    const std::string key = c["is_null"]["key"].get<std::string>();
    // Only an explicit null counts; a missing key is not null.
    return payload.contains(key) && payload[key].is_null();
  }
  // Any other validated condition is a nested filter.
  return Matches(c, id, payload);
}

// Gives a clause's conditions as a list whether it was written as one object or as an array.
std::vector<const Json*> Clause(const Json& filter, const char* name) {
  std::vector<const Json*> out;
  if (!filter.contains(name) || filter[name].is_null()) return out;
  const Json& list = filter[name];
  if (list.is_object()) {
    out.push_back(&list);
  } else {
    for (const Json& c : list) out.push_back(&c);
  }
  return out;
}

// A point passes when all must conditions hold, at least one should condition holds (only when any
// are given), and no must_not condition holds.
bool Matches(const Json& filter, const IdKey& id, const Json& payload) {
  if (filter.is_null()) return true;
  for (const Json* c : Clause(filter, "must")) {
    if (!Holds(*c, id, payload)) return false;
  }
  auto should = Clause(filter, "should");
  if (!should.empty() && std::none_of(should.begin(), should.end(),
                                      [&](const Json* c) { return Holds(*c, id, payload); })) {
    return false;
  }
  for (const Json* c : Clause(filter, "must_not")) {
    if (Holds(*c, id, payload)) return false;
  }
  return true;
}

// ---- request fields ----

Json FilterOf(const Json& body) {
  // A missing filter becomes null, which Matches treats as matching all.
  Json filter = body.contains("filter") ? body["filter"] : Json();
  ValidateFilter(filter);
  return filter;
}

// Absent or null gives fallback; a non-integer or a value under min is refused, e.g. limit 0 with
// min 1, or limit 2.5.
std::int64_t IntOf(const Json& body, const char* key, std::int64_t fallback, std::int64_t min) {
  if (!body.contains(key) || body[key].is_null()) return fallback;
  if (!body[key].is_number_integer() || body[key].get<std::int64_t>() < min) {
    Reject(std::string("Format error in JSON body: invalid ") + key);
  }
  return body[key].get<std::int64_t>();
}

// The first alias present and non-null decides, so the order of keys sets precedence: scroll
// prefers with_vectors, search with_vector.
bool FlagOf(const Json& body, std::initializer_list<const char*> keys, bool fallback) {
  for (const char* key : keys) {
    if (!body.contains(key) || body[key].is_null()) continue;
    const Json& v = body[key];
    if (v.is_boolean()) return v.get<bool>();
    // A list of keys (or an include selector) asks for part of the payload; the fake
    // answers with all of it.
    if (v.is_array() || v.is_object()) return true;
    Reject(std::string("Format error in JSON body: invalid ") + key);
  }
  return fallback;
}

// Scales to unit length so a dot product equals the cosine, e.g. [3,4] becomes [0.6,0.8]; an
// all-zero vector is left as it is and scores 0 against anything.
std::vector<float> Normalized(std::vector<float> v) {
  float norm = 0;
  for (float x : v) norm += x * x;
  if (norm > 0) {
    float inv = 1.0f / std::sqrt(norm);
    for (float& x : v) x *= inv;
  }
  return v;
}

}  // namespace

// Held by shared_ptr so a request that copied the pointer can finish reading after a delete
// removes it from collections_.
struct FakeQdrant::Collection {
  std::size_t dim = 0;
  Distance distance = Distance::kCosine;
  std::map<IdKey, Point> points;
};

// Takes an optional "urn:uuid:" prefix, then either 36 characters with dashes exactly at positions
// 8, 13, 18 and 23 or 32 bare hex digits; uppercase is folded and the result is always the
// lowercase dashed 8-4-4-4-12 form.
std::optional<std::string> CanonicalUUID(std::string_view text) {
  if (text.substr(0, 9) == "urn:uuid:") text.remove_prefix(9);
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool dash_at = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_at != (text[i] == '-')) return std::nullopt;
      if (!dash_at) hex += text[i];
    }
  } else if (text.size() == 32) {
    hex = std::string(text);
  } else {
    return std::nullopt;
  }
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

FakeQdrant::FakeQdrant() {
  // Every request, whatever its path, reaches Serve.
  server_.HandleUnrouted([this](const FakeRequest& req, FakeResponseWriter& w) { Serve(req, w); });
}

// An existing collection of the same name is replaced with an empty one; Serve checks for that
// case itself before calling this.
void FakeQdrant::CreateCollection(const std::string& name, std::size_t dim, Distance distance) {
  std::lock_guard lock(mu_);
  auto c = std::make_shared<Collection>();
  c->dim = dim;
  c->distance = distance;
  collections_[name] = std::move(c);
}

// Returns the error text or nullopt. Points before the first bad one are already stored. Ids are
// stored in canonical form, so an id given as a number or as uppercase UUID text replaces the same
// point, and cosine vectors are stored normalised.
std::optional<std::string> FakeQdrant::Upsert(const std::string& collection,
                                              std::vector<Point> points) {
  std::lock_guard lock(mu_);
  auto it = collections_.find(collection);
  if (it == collections_.end()) return "Not found: Collection `" + collection + "` doesn't exist!";
  Collection& c = *it->second;
  for (Point& p : points) {
    auto id = ParseId(p.id);
    if (!id) return "Format error in JSON body: Unable to parse point id";
    if (p.vector.size() != c.dim) {
      return "Wrong input: Vector dimension error: expected dim: " + std::to_string(c.dim) +
             ", got " + std::to_string(p.vector.size());
    }
    if (c.distance == Distance::kCosine) p.vector = Normalized(std::move(p.vector));
    p.id = id->ToJson();
    if (!p.payload.is_object()) p.payload = Json::object();
    c.points[*id] = std::move(p);
  }
  return std::nullopt;
}

// Each point's vector is HashEmbed of its "embed" text, else its payload's "text" field; a failed
// upsert is thrown as std::runtime_error.
void FakeQdrant::LoadFixture(const std::string& collection, const Json& points, std::size_t dim) {
  CreateCollection(collection, dim);
  std::vector<Point> loaded;
  for (const Json& p : points) {
    Point point;
    point.id = p.at("id");
    point.payload = p.value("payload", Json::object());
    std::string text = p.contains("embed") ? p["embed"].get<std::string>()
                                           : point.payload.value("text", std::string());
    point.vector = HashEmbed(text, dim);
    loaded.push_back(std::move(point));
  }
  if (auto err = Upsert(collection, std::move(loaded))) throw std::runtime_error(*err);
}

void FakeQdrant::SetScript(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::vector<FakeQdrant::Call> FakeQdrant::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<FakeQdrant::Call> FakeQdrant::Calls(std::string_view operation) const {
  std::vector<Call> out;
  // Calls() copies under the lock, so the filtering here runs without holding it.
  for (auto& call : Calls()) {
    if (call.operation == operation) out.push_back(std::move(call));
  }
  return out;
}

void FakeQdrant::Serve(const FakeRequest& request, FakeResponseWriter& w) {
  // Paths: /collections/{c}, /collections/{c}/points, /collections/{c}/points/{op}.
  std::vector<std::string> parts;
  // "/collections/docs/points/search" splits into collections, docs, points, search; a trailing
  // "/" adds an empty last part.
  for (std::size_t start = 1; start <= request.path.size();) {
    std::size_t end = request.path.find('/', start);
    if (end == std::string::npos) end = request.path.size();
    parts.push_back(request.path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 2 || parts[0] != "collections" || parts.size() > 4 ||
      (parts.size() >= 3 && parts[2] != "points")) {
    Fail(w, 404, "Not found: " + request.path);
    return;
  }
  Call call;
  call.collection = parts[1];
  // Four parts name the operation; three mean an upsert to /points; two mean delete for DELETE,
  // otherwise create.
  if (parts.size() == 4) {
    call.operation = parts[3];
  } else if (parts.size() == 3) {
    call.operation = "upsert";
  } else {
    call.operation = request.method == "DELETE" ? "delete" : "create";
  }
  // Parsing without exceptions turns a bad or empty body into null; the check below tells the two
  // apart by the raw body's length.
  call.body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (call.body.is_discarded()) call.body = nullptr;

  Script script;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    script = script_;
  }
  if (script) {
    // The call is recorded before the script sees it; a script returning nullopt lets normal
    // handling go on.
    if (auto reply = script(call)) {
      w.Reply(*reply);
      return;
    }
  }

  const Json& body = call.body;
  if (body.is_null() && !request.body.empty()) {
    Fail(w, 400, "Format error in JSON body: expected value at line 1 column 1");
    return;
  }
  try {
    if (call.operation == "create" && request.method == "PUT") {
      const Json vectors = body.value("vectors", Json::object());
      // size must be an unsigned integer; any distance other than "Dot" gives cosine.
      if (!vectors.contains("size") || !vectors["size"].is_number_unsigned()) {
        Reject("Format error in JSON body: missing field `size`");
      }
      std::string distance = vectors.value("distance", "Cosine");
      {
        std::lock_guard lock(mu_);
        if (collections_.count(call.collection) != 0) {
          Reject("Wrong input: Collection `" + call.collection + "` already exists!");
        }
      }
      CreateCollection(call.collection, vectors["size"].get<std::size_t>(),
                       distance == "Dot" ? Distance::kDot : Distance::kCosine);
      w.Json(200, Ok(true).dump());
      return;
    }
    if (call.operation == "delete" && request.method == "DELETE") {
      std::lock_guard lock(mu_);
      // Deleting a missing collection still answers 200, with result false.
      bool existed = collections_.erase(call.collection) != 0;
      w.Json(200, Ok(existed).dump());
      return;
    }

    std::shared_ptr<Collection> collection;
    {
      std::lock_guard lock(mu_);
      auto it = collections_.find(call.collection);
      if (it != collections_.end()) collection = it->second;
    }
    if (collection == nullptr) {
      Fail(w, 404, "Not found: Collection `" + call.collection + "` doesn't exist!");
      return;
    }
    // A missing collection is answered with 404 before the body's shape is checked.
    if (!body.is_object()) Reject("Format error in JSON body: expected an object");

    if (call.operation == "upsert" && request.method == "PUT") {
      std::vector<Point> points;
      for (const Json& p : body.value("points", Json::array())) {
        Point point;
        // A point without an id carries null, which Upsert refuses as an unparsable id.
        point.id = p.value("id", Json());
        for (const Json& x : p.value("vector", Json::array())) {
          if (!x.is_number()) Reject("Format error in JSON body: vector must hold numbers");
          point.vector.push_back(x.get<float>());
        }
        point.payload = p.value("payload", Json::object());
        points.push_back(std::move(point));
      }
      if (auto err = Upsert(call.collection, std::move(points))) Reject(*err);
      w.Json(200, Ok({{"operation_id", 0}, {"status", "completed"}}).dump());
      return;
    }
    if (request.method != "POST") {
      Fail(w, 404, "Not found: " + request.path);
      return;
    }

    // The lock is held until the reply is written, so an upsert waits for the read to finish.
    std::lock_guard lock(mu_);  // the points must not change under a read
    const Json filter = FilterOf(body);
    if (call.operation == "count") {
      std::size_t n = 0;
      for (const auto& [id, p] : collection->points) n += Matches(filter, id, p.payload) ? 1 : 0;
      w.Json(200, Ok({{"count", n}}).dump());
      return;
    }
    if (call.operation == "scroll") {
      // Scroll defaults: 10 points, payload included, vectors left out.
      const std::int64_t limit = IntOf(body, "limit", 10, 1);
      const bool with_payload = FlagOf(body, {"with_payload"}, true);
      const bool with_vector = FlagOf(body, {"with_vectors", "with_vector"}, false);
      auto it = collection->points.begin();
      if (body.contains("offset") && !body["offset"].is_null()) {
        auto offset = ParseId(body["offset"]);
        if (!offset) Reject("Format error in JSON body: Unable to parse point id");
        // The offset point itself is returned; next_page_offset is the first matching id not
        // returned, so passing it back resumes there. With limit 2 over matching ids 1, 2 and 3,
        // the reply holds 1 and 2 and next is 3.
        it = collection->points.lower_bound(*offset);  // inclusive
      }
      Json points = Json::array();
      Json next = nullptr;
      for (; it != collection->points.end(); ++it) {
        if (!Matches(filter, it->first, it->second.payload)) continue;
        if (static_cast<std::int64_t>(points.size()) == limit) {
          next = it->first.ToJson();
          break;
        }
        Json point = {{"id", it->first.ToJson()}};
        if (with_payload) point["payload"] = it->second.payload;
        if (with_vector) point["vector"] = it->second.vector;
        points.push_back(std::move(point));
      }
      w.Json(200, Ok({{"points", std::move(points)}, {"next_page_offset", next}}).dump());
      return;
    }
    if (call.operation == "search") {
      if (!body.contains("vector") || !body["vector"].is_array()) {
        Reject("Format error in JSON body: missing field `vector`");
      }
      std::vector<float> query;
      for (const Json& x : body["vector"]) {
        if (!x.is_number()) Reject("Format error in JSON body: vector must hold numbers");
        query.push_back(x.get<float>());
      }
      // limit is required here even though IntOf has a fallback.
      if (!body.contains("limit")) Reject("Format error in JSON body: missing field `limit`");
      const std::int64_t limit = IntOf(body, "limit", 10, 1);
      const std::int64_t offset = IntOf(body, "offset", 0, 0);
      const bool with_payload = FlagOf(body, {"with_payload"}, false);
      const bool with_vector = FlagOf(body, {"with_vector", "with_vectors"}, false);
      std::optional<float> threshold;
      // A score_threshold that is not a number is ignored.
      if (body.contains("score_threshold") && body["score_threshold"].is_number()) {
        threshold = body["score_threshold"].get<float>();
      }
      if (query.size() != collection->dim) {
        Reject("Wrong input: Vector dimension error: expected dim: " +
               std::to_string(collection->dim) + ", got " + std::to_string(query.size()));
      }
      // With cosine both sides are unit length, so the dot product below is the cosine; with Dot
      // the raw product is used.
      if (collection->distance == Distance::kCosine) query = Normalized(std::move(query));
      struct Scored {
        float score;
        const IdKey* id;
        const Point* point;
      };
      std::vector<Scored> scored;
      for (const auto& [id, p] : collection->points) {
        if (!Matches(filter, id, p.payload)) continue;
        float dot = 0;
        // Stored vectors have dim elements by Upsert's check, the same as the query.
        for (std::size_t i = 0; i < query.size(); ++i) dot += query[i] * p.vector[i];
        // A score equal to the threshold is kept.
        if (threshold && dot < *threshold) continue;
        scored.push_back({dot, &id, &p});
      }
      // Qdrant leaves ties undefined; the fake breaks them by id so runs repeat.
      std::stable_sort(scored.begin(), scored.end(),
                       [](const Scored& a, const Scored& b) { return a.score > b.score; });
      Json result = Json::array();
      // offset skips the best hits: with offset 1 and limit 2 over four hits, the second and third
      // are returned.
      for (std::size_t i = static_cast<std::size_t>(offset);
           i < scored.size() && static_cast<std::int64_t>(result.size()) < limit; ++i) {
        Json hit = {
            {"id", scored[i].id->ToJson()}, {"version", 0}, {"score", ScoreJson(scored[i].score)}};
        if (with_payload) hit["payload"] = scored[i].point->payload;
        if (with_vector) hit["vector"] = scored[i].point->vector;
        result.push_back(std::move(hit));
      }
      w.Json(200, Ok(std::move(result)).dump());
      return;
    }
    // Unknown operations under POST answer 404.
    Fail(w, 404, "Not found: " + request.path);
  } catch (const BadRequest& bad) {
    Fail(w, 400, bad.text);
  } catch (const Json::exception& e) {
    // Type errors raised by value or get on a badly shaped body become 400 with the library's
    // message.
    Fail(w, 400, std::string("Format error in JSON body: ") + e.what());
  }
}

}  // namespace veskar::testing
