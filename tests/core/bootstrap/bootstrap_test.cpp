#include "core/bootstrap/bootstrap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bootstrap/bootstrap_internal.h"
#include "core/rag/embed_clients.h"
#include "core/rag/qdrant_retriever.h"
#include "core/sde/sde.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/sde_fixture.h"

namespace veskar::bootstrap {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::FakeHttpServer;
using testing::FakeReply;

// Nothing reaches a real host: the stores and services point at a dead loopback port.
config::CoreConfig Config(const std::string& sde_path) {
  config::CoreConfig cfg;
  cfg.SDEPath = sde_path;
  cfg.QdrantURL = testing::DeadURL();
  cfg.QdrantCollection = "veskar";
  cfg.OllamaURL = testing::DeadURL();
  cfg.EmbedModel = "nomic-embed-text";
  return cfg;
}

BuildOptions Options() {
  BuildOptions o;
  const std::string dead = testing::DeadURL();
  o.client.endpoints = {dead, dead, dead, dead, dead, dead};
  o.title_load_limit = 2s;
  return o;
}

TEST(BuildDepsTest, MissingFileFailsWithTheQuotedPathAndCreatesNothing) {
  testing::SDEFixture folder = testing::SDEFixture::WithBytes("");
  struct Case {
    std::string name;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"missing.sqlite", "missing.sqlite"},
      {"quo\"te\n.sqlite", "quo\\\"te\\n.sqlite"},
      {"x.sqlite?mode=rwc&", "x.sqlite?mode=rwc&"},
  };
  for (const auto& c : cases) {
    std::string path = folder.folder() + "/" + c.name;
    auto built = BuildDeps(Context::Background(), Config(path), Options());
    ASSERT_FALSE(built.ok()) << c.name;
    const std::string want_prefix = "open sde \"" + folder.folder() + "/" + c.quoted + "\": ";
    EXPECT_EQ(built.error().message().substr(0, want_prefix.size()), want_prefix);
    EXPECT_NE(built.error().cause(), nullptr) << "the cause stays inspectable";
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
  // A read-only open must not create the file the URI form would otherwise name.
  EXPECT_FALSE(std::filesystem::exists(folder.folder() + "/x.sqlite"));
}

TEST(BuildDepsTest, FileThatIsNotADatabaseFailsAtBuild) {
  auto garbage = testing::SDEFixture::WithBytes(std::string(4096, '\x5a'));
  auto built = BuildDeps(Context::Background(), Config(garbage.path()), Options());
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().message().find("not a database"), std::string::npos)
      << built.error().message();
}

// SQLite reads an empty file as an empty database: the build succeeds and every lookup
// then finds nothing.
TEST(BuildDepsTest, EmptyFileBuildsWithNoData) {
  auto empty = testing::SDEFixture::WithBytes("");
  auto built = BuildDeps(Context::Background(), Config(empty.path()), Options());
  ASSERT_TRUE(built.ok()) << built.error().message();
  ASSERT_NE(built->Tools.SDE, nullptr);
  EXPECT_FALSE(built->Tools.SDE->HasTable("invTypes"));
  EXPECT_TRUE(built->Tools.SDE->ResolveNames({"Rifter"}).empty());
}

TEST(BuildDepsTest, AssemblesBothRecords) {
  testing::SDEFixture db("");
  auto cfg = Config(db.path());
  cfg.JaniceAPIKey = "";  // an empty key is no failure
  auto options = Options();
  options.client.endpoints.esi = "http://127.0.0.1:1";
  auto built = BuildDeps(Context::Background(), cfg, options);
  ASSERT_TRUE(built.ok()) << built.error().message();
  ASSERT_NE(built->Tools.Client, nullptr);
  ASSERT_NE(built->Tools.Retriever, nullptr);
  EXPECT_EQ(built->Tools.Retriever, built->Retriever);
  EXPECT_EQ(built->Retriever->top_k(), 5);
  EXPECT_EQ(built->Retriever->collection(), "veskar");
  EXPECT_EQ(built->Tools.Client->endpoints().esi, "http://127.0.0.1:1");
  EXPECT_EQ(built->Tools.JaniceAPIKey, "");
  EXPECT_TRUE(built->Tools.SDE->Available());

  EXPECT_TRUE(built->Close().ok());
  EXPECT_FALSE(built->Tools.SDE->Available());
  EXPECT_TRUE(built->Close().ok()) << "a second close does nothing";
}

TEST(BuildDepsTest, TitlesLoadFromTheStore) {
  testing::SDEFixture db("");
  FakeHttpServer qdrant;
  qdrant.Reply("POST", "/collections/veskar/points/scroll",
               FakeReply::Json(200, R"({"result":{"points":[
                 {"id":1,"payload":{"source":"Fitting Guide"}},
                 {"id":2,"payload":{"source":"Abyss Primer"}},
                 {"id":3,"payload":{"source":"Fitting Guide"}}],
                 "next_page_offset":null},"status":"ok"})"));
  auto cfg = Config(db.path());
  cfg.QdrantURL = qdrant.BaseURL();
  auto built = BuildDeps(Context::Background(), cfg, Options());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->Retriever->titles(),
            (std::vector<std::string>{"Fitting Guide", "Abyss Primer"}));
}

TEST(BuildDepsTest, UnreachableOrSilentStoreStillBuildsWithoutTitles) {
  testing::SDEFixture db("");
  testing::BlackHole silent;
  auto [cancelled, cancel] = platform::WithCancel(Context::Background());
  cancel();
  struct Case {
    std::string name;
    std::string qdrant;
    Context ctx;
  };
  const std::vector<Case> cases = {
      {"refused", testing::DeadURL(), Context::Background()},
      {"never answers", silent.BaseURL(), Context::Background()},
      {"caller already cancelled", silent.BaseURL(), cancelled},
  };
  for (const auto& c : cases) {
    auto cfg = Config(db.path());
    cfg.QdrantURL = c.qdrant;
    auto options = Options();
    options.title_load_limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto built = BuildDeps(c.ctx, cfg, options);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.error().message();
    EXPECT_TRUE(built->Retriever->titles().empty()) << c.name;
    // A load that ignored its limit would wait for the store's own request time-out
    // (15 s); the bound sits far above the limit and far below that time-out.
    EXPECT_LT(took, 7s) << c.name;
  }
  EXPECT_GE(silent.Accepted(), 1u) << "the title load did ask the silent store";
}

TEST(NewEmbedderTest, PicksTheClientFromTheSettings) {
  struct Case {
    std::string base_url;
    std::string model_name;
    std::string ollama_model;
    bool want_openai;
    std::string want_model;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1/v1", "", "nomic-embed-text", true, "BAAI/bge-large-en-v1.5"},
      {"http://127.0.0.1:1/v1", "intfloat/e5-large", "nomic-embed-text", true, "intfloat/e5-large"},
      {"", "intfloat/e5-large", "nomic-embed-text", false, "nomic-embed-text"},
      {"", "", "mxbai-embed-large", false, "mxbai-embed-large"},
  };
  for (const auto& c : cases) {
    config::CoreConfig cfg;
    cfg.EmbedBaseURL = c.base_url;
    cfg.EmbedModelName = c.model_name;
    cfg.EmbedModel = c.ollama_model;
    cfg.OllamaURL = "http://127.0.0.1:2";
    cfg.EmbedAPIKey = "key";
    auto embedder = NewEmbedder(cfg);
    SCOPED_TRACE(c.base_url + " / " + c.model_name);
    if (c.want_openai) {
      auto* openai = dynamic_cast<rag::OpenAIEmbedClient*>(embedder.get());
      ASSERT_NE(openai, nullptr);
      EXPECT_EQ(openai->model(), c.want_model);
      EXPECT_EQ(openai->base_url(), c.base_url);
      EXPECT_TRUE(openai->has_api_key());
    } else {
      auto* ollama = dynamic_cast<rag::OllamaEmbedClient*>(embedder.get());
      ASSERT_NE(ollama, nullptr);
      EXPECT_EQ(ollama->model(), c.want_model);
      EXPECT_EQ(ollama->host(), "http://127.0.0.1:2");
      EXPECT_EQ(ollama->keep_alive(), "5m");
    }
  }
}

}  // namespace
}  // namespace veskar::bootstrap
