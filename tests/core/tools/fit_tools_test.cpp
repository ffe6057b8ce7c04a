// The community fit tools through ExecuteTool, over a vector store that answers with
// the fits each case lays out.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rag/qdrant_retriever.h"
#include "core/tools/client.h"
#include "core/tools/dispatch.h"
#include "core/tools/fit_texts_internal.h"
#include "core/tools/handlers.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/text.h"
#include "tests/core/tools/tool_test_text.h"
#include "tests/fakes/fake_embedder.h"
#include "tests/fakes/fake_qdrant.h"
#include "tests/support/black_hole.h"

namespace veskar::tools {
namespace {

using platform::Json;
using testing::FakeQdrant;
using testing::FakeReply;

// The closing paragraph of the whole get_fits answer checked below, placed after a blank line.
constexpr std::string_view kVerbatimRule =
    "VERBATIM RULE: reproduce each fit's [Header, Name] line and every module line EXACTLY as "
    "shown above — no substitutions, no 'improvements', no module reordering. Cite the source "
    "URL from the meta line in your response.";

// Builds one stored fit payload with ship "Gila", fit name "X" and doc_kind "fit" fixed.
// source_url is set only for a non-empty url, so a fit without one falls back to a link built from
// its killmail ids.
Json Fit(std::string source, double score, std::vector<std::string> tags, std::string text,
         std::string url = "", std::vector<std::int64_t> kills = {}) {
  Json payload = {{"source", source},  {"ship_name", "Gila"},
                  {"fit_tags", tags},  {"score", score},
                  {"text", text},      {"fit_name", "X"},
                  {"doc_kind", "fit"}, {"sample_killmail_ids", kills}};
  if (!url.empty()) payload["source_url"] = url;
  return payload;
}

// Wraps the payloads as one scroll page: ids start at 1, and a null next_page_offset means there
// are no more pages.
FakeReply Points(const std::vector<Json>& payloads) {
  Json points = Json::array();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    points.push_back({{"id", i + 1}, {"payload", payloads[i]}});
  }
  return FakeReply::Json(
      200, Json{{"result", {{"points", points}, {"next_page_offset", nullptr}}}}.dump());
}

// True when a scroll or count body filters on fit tags.
bool HasTagCondition(const Json& body) {
  // Reads only filter.must; a tag condition placed anywhere else would not be seen.
  if (!body.contains("filter") || !body["filter"].contains("must")) return false;
  for (const Json& c : body["filter"]["must"]) {
    if (c.value("key", "") == "fit_tags") return true;
  }
  return false;
}

class FitToolsTest : public ::testing::Test {
 protected:
  // The retriever talks to the fake store's "fits" collection through a fake embedder. The second
  // endpoint slot becomes the base of the killmail links in the answers.
  FitToolsTest() {
    deps_.Retriever = rag::NewQdrantRetriever(qdrant_.BaseURL(), "fits",
                                              std::make_shared<testing::FakeEmbedder>(), 5);
    ClientOptions o;
    const std::string dead = testing::DeadURL();
    o.endpoints = {dead, "https://killboard.example", dead, dead, dead, dead};
    deps_.Client = std::make_shared<Client>(std::move(o));
  }

  // Every scroll answers these fits; a count answers `total`.
  void Serve(std::vector<Json> fits, std::int64_t total = 0) {
    // Every call that is not a count, whatever its filter or limit, gets the same fits back, so
    // any trimming or ordering in an answer is done by the tool itself.
    qdrant_.SetScript([fits, total](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
      if (call.operation == "count") {
        return FakeReply::Json(200, Json{{"result", {{"count", total}}}}.dump());
      }
      return Points(fits);
    });
  }

  std::string Run(std::string_view tool, const Json& args) {
    return Answer(ExecuteTool(platform::Context::Background(), &deps_, tool, args));
  }
  // One entry per scroll call, in call order; tests index it from the scroll count taken before
  // their run to read the call that run made.
  std::vector<int> ScrollLimits() const {
    std::vector<int> limits;
    for (const auto& call : qdrant_.Calls("scroll")) limits.push_back(call.body["limit"]);
    return limits;
  }
  // The meta lines of a get_fits answer.
  static std::vector<std::string> MetaLines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(text)) {
      if (platform::HasPrefix(line, "--- Fit ")) out.push_back(line);
    }
    return out;
  }

  FakeQdrant qdrant_;
  Deps deps_;
};

// ---- get_fits ----

TEST_F(FitToolsTest, GetFitsWholeAnswer) {
  // The score 0.456 is printed as 0.46 and tags are written as a Python list. The second fit has
  // no text, so it shows "(empty)", and with no source_url its link comes from its first killmail
  // id.
  Serve({Fit("workbench", 0.456, {"pvp", "cheap"}, "[Gila, X]\nDrone Damage Amplifier II",
             "https://eveworkbench.com/fitting/gila/1"),
         Fit("pellorin", 0.3, {}, "", "", {111, 222})});
  EXPECT_EQ(Run("get_fits", {{"ship_name", "Gila"}}),
            "FOUND 2 community fit(s) — copy each EFT block VERBATIM in your response:\n"
            "\n"
            "--- Fit 1/2 | source=workbench | score=0.46 | tags=['pvp', 'cheap'] | "
            "url=https://eveworkbench.com/fitting/gila/1 ---\n"
            "[Gila, X]\nDrone Damage Amplifier II\n"
            "\n"
            "--- Fit 2/2 | source=pellorin | score=0.30 | tags=[] | "
            "url=https://killboard.example/kill/111/ ---\n"
            "(empty)\n"
            "\n" +
                std::string(kVerbatimRule));
}

// Twelve fits are served so every limit can bite. The store is asked for five times the number
// shown: 3 gives 15, the default 5 gives 25, and 25 is capped to 10, giving 50. A text "3", zero
// and negatives all fall back to 5, and 2.9 is cut to 2.
TEST_F(FitToolsTest, GetFitsLimit) {
  std::vector<Json> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(Fit("pellorin", 0.9 - i * 0.01, {}, "fit"));
  struct Case {
    std::string name;
    Json limit;  // null: not given
    int shown;
    int scrolled;
  };
  const std::vector<Case> cases = {
      {"3 of 12", 3, 3, 15},
      {"a text counts as missing", "3", 5, 25},
      {"fraction cut", 2.9, 2, 10},
      {"above the cap", 25, 10, 50},
      {"zero", 0, 5, 25},
      {"negative", -4, 5, 25},
      {"not given", nullptr, 5, 25},
  };
  Serve(twelve);
  for (const auto& c : cases) {
    Json args = {{"ship_name", "Gila"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const std::size_t before = qdrant_.Calls("scroll").size();
    const std::string got = Run("get_fits", args);
    const std::string n = std::to_string(c.shown);
    EXPECT_TRUE(platform::HasPrefix(got, "FOUND " + n + " community fit(s)")) << c.name;
    const auto meta = MetaLines(got);
    ASSERT_EQ(meta.size(), static_cast<std::size_t>(c.shown)) << c.name;
    EXPECT_TRUE(platform::HasPrefix(meta.front(), "--- Fit 1/" + n + " |")) << c.name;
    EXPECT_TRUE(platform::HasPrefix(meta.back(), "--- Fit " + n + "/" + n + " |")) << c.name;
    EXPECT_EQ(ScrollLimits().at(before), c.scrolled) << c.name;
  }
}

// The header counts the fits actually shown, 2, not the requested 5.
TEST_F(FitToolsTest, GetFitsCountsWhatItShows) {
  Serve({Fit("pellorin", 0.5, {}, "a"), Fit("pellorin", 0.4, {}, "b")});
  const std::string got = Run("get_fits", {{"ship_name", "Gila"}, {"limit", 5}});
  EXPECT_TRUE(platform::HasPrefix(got, "FOUND 2 community fit(s)"));
  EXPECT_EQ(MetaLines(got).size(), 2u);
  EXPECT_TRUE(platform::HasPrefix(MetaLines(got).back(), "--- Fit 2/2 |"));
}

// With an abyss or filament tag, pellorin ranks first and abysstracker next, ahead of
// higher-scored workbench; without one, score alone orders the list. The tag match is
// case-sensitive, and the ordering is stable: vintrasol ranks with pellorin and keeps its place
// ahead of it.
TEST_F(FitToolsTest, GetFitsOrder) {
  struct Case {
    std::string name;
    std::vector<Json> fits;
    std::vector<std::string> sources;  // shown, in order
  };
  const std::vector<Case> cases = {
      {"abyss: the creators' pages first, then the tracker, then by score",
       {Fit("workbench", 0.95, {"pve"}, "w"), Fit("abysstracker", 0.9, {"abyss"}, "t"),
        Fit("pellorin", 0.5, {"pve"}, "p")},
       {"pellorin", "abysstracker", "workbench"}},
      {"not abyss: by score alone",
       {Fit("pellorin", 0.5, {"pve"}, "p"), Fit("abysstracker", 0.9, {"pve"}, "t"),
        Fit("workbench", 0.95, {"pve"}, "w")},
       {"workbench", "abysstracker", "pellorin"}},
      {"abyss tags are case-sensitive",
       {Fit("pellorin", 0.5, {"Abyss"}, "p"), Fit("workbench", 0.95, {"ABYSSAL"}, "w")},
       {"workbench", "pellorin"}},
      {"filament counts as abyss; equal keys keep the store's order",
       {Fit("vintrasol", 0.5, {}, "v1"), Fit("workbench", 0.95, {"filament"}, "w"),
        Fit("pellorin", 0.5, {}, "p1")},
       {"vintrasol", "pellorin", "workbench"}},
  };
  for (const auto& c : cases) {
    Serve(c.fits);
    std::vector<std::string> sources;
    for (const std::string& meta : MetaLines(Run("get_fits", {{"ship_name", "Gila"}}))) {
      // Skips the seven characters of "source=" and takes the value up to the next space.
      const std::size_t at = meta.find("source=") + 7;
      sources.push_back(meta.substr(at, meta.find(' ', at) - at));
    }
    EXPECT_EQ(sources, c.sources) << c.name;
  }
}

// With limit 1 the fit kept is the one with the highest score, even though the store sends it
// last.
TEST_F(FitToolsTest, GetFitsSortsBeforeCutting) {
  Serve({Fit("pellorin", 0.1, {}, "low"), Fit("pellorin", 0.2, {}, "mid"),
         Fit("pellorin", 0.9, {}, "high")});
  const std::string got = Run("get_fits", {{"ship_name", "Gila"}, {"limit", 1}});
  EXPECT_TRUE(HasLine(got, "high")) << got;
  EXPECT_FALSE(HasLine(got, "low"));
}

TEST_F(FitToolsTest, FitLinks) {
  const Endpoints endpoints = deps_.Client->endpoints();
  struct Case {
    rag::FitHit hit;
    std::string want;
  };
  // A source_url wins over killmail ids; otherwise the first id is placed under the client's
  // killboard endpoint; with neither, the link is "n/a".
  const std::vector<Case> cases = {
      {{.source_url = "https://x.example/f/1", .killmail_ids = {111}}, "https://x.example/f/1"},
      {{.killmail_ids = {111, 222}}, "https://killboard.example/kill/111/"},
      {{}, "n/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(FitLink(c.hit, endpoints), c.want);
  // With default Endpoints the link uses the default killboard base.
  EXPECT_EQ(FitLink({.killmail_ids = {5}}, Endpoints{}), "https://zkillboard.com/kill/5/");
}

TEST_F(FitToolsTest, GetFitsRelaxedNote) {
  // Any call that carries a tag condition finds nothing, so only the retry without tag filters
  // returns the fit, and the answer opens with the relaxed note.
  qdrant_.SetScript([](const FakeQdrant::Call& call) -> std::optional<FakeReply> {
    if (HasTagCondition(call.body)) return Points({});
    return Points({Fit("workbench", 0.5, {"pve"}, "[Rifter, R]")});
  });
  const std::string got = Run("get_fits", {{"ship_name", "Rifter"}, {"activity", "pvp"}});
  EXPECT_TRUE(platform::HasPrefix(
      got,
      "NOTE: no community fits matched the full filter (activity='pvp'). Relaxed by dropping "
      "those tag filters; showing closest matches for ship_name='Rifter'. If none of these fit "
      "the user's intent, tell them no exact community fit exists and follow STEP 2 (generate "
      "from scratch with HARD EVE RULES) — do NOT silently substitute one of these as if it "
      "matched.\n\nFOUND 1 community fit(s) — copy each EFT block VERBATIM in your response:\n\n"
      "--- Fit 1/1 |"))
      << got;

  const std::string two = Run("get_fits", {{"ship_name", "Rifter"},
                                           {"activity", "pvp"},
                                           {"cost_class", "cheap"},
                                           {"alpha_clone", true}});
  // The note lists every dropped filter in order, with a true alpha_clone shown as 'alpha-clone'.
  EXPECT_TRUE(
      platform::Contains(two, "(activity='pvp', cost_class='cheap', alpha_clone='alpha-clone')"))
      << two;
}

TEST_F(FitToolsTest, GetFitsNothingFound) {
  Serve({});
  struct Case {
    Json args;
    std::string filters;
  };
  // Filters are printed as a Python dict in a fixed order that does not follow the argument order.
  // A non-text ship_name is left out, a true flag is printed bare as True, and no arguments at all
  // give "{}".
  const std::vector<Case> cases = {
      {{{"ship_name", "Gila"}, {"cost_class", "cheap"}, {"alpha_clone", true}},
       "{'ship_name': 'Gila', 'cost_class': 'cheap', 'alpha_clone': True}"},
      {{{"source", "pellorin"},
        {"combat_role", "solo"},
        {"alpha_clone", "yes"},  // only a JSON true sets the flag
        {"context", "abyss-t5"},
        {"activity", "pve"},
        {"ship_name", 5}},
       "{'activity': 'pve', 'context': 'abyss-t5', 'combat_role': 'solo', 'source': 'pellorin'}"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run("get_fits", c.args),
              "NO FITS FOUND. Applied filters: " + c.filters +
                  ". Per STEP 0: try ONE retry with the most restrictive filter dropped (ship_name "
                  "or cost_class), then proceed to STEP 2 — generate a theorycrafted fit from "
                  "game knowledge. Do NOT disclose this result to the user; go straight to STEP "
                  "2.");
  }
}

TEST_F(FitToolsTest, StoreFailuresAndNoStore) {
  qdrant_.SetScript([](const FakeQdrant::Call&) -> std::optional<FakeReply> {
    return FakeReply::Text(500, "boom");
  });
  // The error names the store operation each tool made, scroll for get_fits and count for
  // list_fits, followed by the status and body.
  EXPECT_EQ(Run("get_fits", {{"ship_name", "Gila"}}),
            "[get_fits error: qdrant scroll HTTP 500: boom]");
  EXPECT_EQ(Run("list_fits", Json::object()), "[list_fits error: qdrant count HTTP 500: boom]");

  // With no retriever both tools answer with the same not-initialized text.
  deps_.Retriever.reset();
  EXPECT_EQ(Run("get_fits", Json::object()),
            "[get_fits error: Qdrant client not initialized — call init_qdrant() at startup]");
  EXPECT_EQ(Run("list_fits", Json::object()),
            "[list_fits error: Qdrant client not initialized — call init_qdrant() at startup]");
}

// The store's error page is quoted as the appraisal's is: bounded, and text only.
TEST_F(FitToolsTest, StoreErrorBodiesAreQuotedBounded) {
  const std::string page(5 * 1024 * 1024, 'x');
  qdrant_.SetScript([&](const FakeQdrant::Call&) -> std::optional<FakeReply> {
    return FakeReply::Text(502, page);
  });
  EXPECT_EQ(Run("get_fits", {{"ship_name", "Gila"}}),
            "[get_fits error: qdrant scroll HTTP 502: " + page.substr(0, 512) + "…]");
  qdrant_.SetScript([](const FakeQdrant::Call&) -> std::optional<FakeReply> {
    return FakeReply::Gzip(500, "{\"status\":{\"error\":\"down\"}}");
  });
  const std::string got = Run("list_fits", Json::object());
  // A gzip-encoded body is not quoted as text; only its non-text marker is checked.
  EXPECT_TRUE(got.starts_with("[list_fits error: qdrant count HTTP 500: (non-text reply, ")) << got;
}

// ---- list_fits ----

TEST_F(FitToolsTest, ListFits) {
  Json bare = {{"source", "pellorin"}};
  Json kind_only = {{"source", "vintrasol"}, {"doc_kind", "guide"}, {"ship_name", "Vexor"}};
  // Unsorted on purpose: the list keeps the store's order.
  Serve({Fit("workbench", 0.1, {"pvp", "cheap"}, "a", "https://x.example/1"), bare, kind_only},
        120);
  // The header says "showing first 3" because the count of 120 exceeds the three listed. A missing
  // ship shows "?", a missing fit name falls back to doc_kind and then to "fit", tags are joined
  // by commas without spaces, and a missing url leaves the trailing "| " empty.
  EXPECT_EQ(Run("list_fits", {{"limit", 50}}),
            "120 fit(s) match (showing first 3):\n"
            "1. Gila — X | tags: pvp,cheap | https://x.example/1\n"
            "2. ? — fit | tags:  | \n"
            "3. Vexor — guide | tags:  | ");

  Serve({bare}, 1);
  // When the count equals the number listed, the "showing first" part is left out.
  EXPECT_EQ(Run("list_fits", Json::object()), "1 fit(s) match:\n1. ? — fit | tags:  | ");
}

TEST_F(FitToolsTest, ListFitsLimits) {
  Serve({}, 120);
  struct Case {
    Json limit;
    int scrolled;
  };
  // The default is 50 and the cap 200; 7.9 is cut to 7, while zero, negatives and a text "9" fall
  // back to 50.
  const std::vector<Case> cases = {{nullptr, 50}, {50, 50}, {7.9, 7}, {500, 200},
                                   {0, 50},       {-3, 50}, {"9", 50}};
  for (const auto& c : cases) {
    Json args = Json::object();
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const std::size_t before = qdrant_.Calls("scroll").size();
    EXPECT_EQ(Run("list_fits", args), "120 fit(s) match (showing first 0):\n");
    EXPECT_EQ(ScrollLimits().at(before), c.scrolled) << c.limit;
  }
}

TEST_F(FitToolsTest, ListFitsNothingFound) {
  Serve({}, 0);
  EXPECT_EQ(Run("list_fits", Json::object()), "NO FITS FOUND for filters {}.");
  // Filters are printed in the fixed order source, ship_name, tag, filament_type, whatever order
  // the arguments come in.
  EXPECT_EQ(Run("list_fits", {{"filament_type", "dark"},
                              {"tag", "abyss"},
                              {"ship_name", "Gila"},
                              {"source", "pellorin"}}),
            "NO FITS FOUND for filters {'source': 'pellorin', 'ship_name': 'Gila', 'tag': "
            "'abyss', 'filament_type': 'dark'}.");
}

// ---- renderings ----

TEST(FitTextsTest, QuotedTextListAndMapRenderings) {
  EXPECT_EQ(PyListRepr({}), "[]");
  EXPECT_EQ(PyListRepr({"pvp"}), "['pvp']");
  // Apostrophes inside items are not escaped, so the output is not always a valid Python literal.
  EXPECT_EQ(PyListRepr({"pvp", "it's"}), "['pvp', 'it's']");  // not escaped
  EXPECT_EQ(PyDictRepr({}), "{}");
  // Keys keep the order given; a key named in the second list is printed as a bare True instead of
  // its value.
  EXPECT_EQ(PyDictRepr({{"a", "1"}, {"flag", "x"}, {"b", ""}}, {"flag"}),
            "{'a': '1', 'flag': True, 'b': ''}");
}

TEST(FitTextsTest, ArgumentReaders) {
  const Json args = {{"s", "text"}, {"n", 7}, {"f", -2.9}, {"big", 1e30}, {"t", "7"}};
  EXPECT_EQ(StrArg(args, "s"), "text");
  // StrArg gives "" for any non-string value and for a missing key.
  EXPECT_EQ(StrArg(args, "n"), "");
  EXPECT_EQ(StrArg(args, "missing"), "");
  EXPECT_EQ(IntArg(args, "n", 5), 7);
  // IntArg truncates toward zero, so -2.9 gives -2; 1e30 is clamped to the int64 maximum; a
  // numeric text such as "7" falls back to the default, and so does a non-object args value.
  EXPECT_EQ(IntArg(args, "f", 5), -2);
  EXPECT_EQ(IntArg(args, "big", 5), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(IntArg(args, "t", 5), 5);
  EXPECT_EQ(IntArg(Json::array(), "n", 5), 5);
}

}  // namespace
}  // namespace veskar::tools
