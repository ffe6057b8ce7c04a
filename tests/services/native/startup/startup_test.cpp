// The shared start-up: its order, the degraded start without static data, and the engine
// slot that the in-process mode plugs into.

#include "services/native/startup/startup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "services/native/web/recorder.h"
#include "tests/services/native/inference/fake_runner.h"
#include "tests/support/black_hole.h"
#include "tests/support/sde_fixture.h"

namespace veskar::native::startup {
namespace {

// Drives Start with an Options value whose environment comes from an in-memory map, whose logger
// writes to a CaptureSink, and whose engine factory can be replaced or set to null. Quiet points
// every outward URL at veskar::testing::DeadURL() and names the SDE path, so start-up runs without
// live services. Messages reduces the captured log to its message strings, so the order of
// start-up steps compares as a plain list. The tests cover the version fallback, the log order,
// the handing of core deps to the engine factory, start-up going on when the SDE file cannot be
// opened, and Close being safe to repeat.
config::EnvLookup Env(std::map<std::string, std::string, std::less<>> vars) {
  // The map uses std::less<> so find accepts the string_view name directly, without building a
  // std::string for each lookup.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Only these four variables are set; any other lookup returns nullopt, so defaults apply
// everywhere else.
std::map<std::string, std::string, std::less<>> Quiet(std::string sde) {
  const std::string dead = veskar::testing::DeadURL();
  return {{"VESKAR_API_URL", dead},
          {"VESKAR_CORE_SDE_PATH", std::move(sde)},
          {"VESKAR_CORE_QDRANT_URL", dead},
          {"VESKAR_CORE_OLLAMA_URL", dead}};
}

std::vector<std::string> Messages(const platform::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const platform::Record& r : sink.Records()) out.push_back(r.message);
  return out;
}

TEST(VersionText, DefaultsToDev) {
  EXPECT_EQ(VersionText(Env({})), "dev");
  // An empty value counts as unset and also falls back to "dev".
  EXPECT_EQ(VersionText(Env({{"VESKAR_NATIVE_VERSION", ""}})), "dev");
  EXPECT_EQ(VersionText(Env({{"VESKAR_NATIVE_VERSION", "1.2.3"}})), "1.2.3");
}

TEST(Start, BuildsInTheFixedOrder) {
  veskar::testing::SDEFixture sde("");
  auto sink = std::make_shared<platform::CaptureSink>();
  Options options;
  options.env = Env(Quiet(sde.path()));
  options.log = platform::Logger(sink);
  std::shared_ptr<const bootstrap::Deps> seen_core;
  // The factory stores the core pointer it receives, so the test can show it is the very Deps
  // object later exposed as service->CoreDeps.
  options.engine = [&seen_core](std::shared_ptr<const bootstrap::Deps> core,
                                std::shared_ptr<ports::Chat> chat, const brain::BrainConfig&) {
    seen_core = core;
    EXPECT_NE(chat, nullptr);
    return std::make_shared<inference::testing::FakeRunner>(
        inference::testing::FakeRunner::Script{});
  };
  auto service = Start(std::move(options));
  ASSERT_TRUE(service) << service.error().message();
  // The list must match exactly, so any extra, missing or reordered start-up message fails.
  EXPECT_EQ(Messages(*sink),
            (std::vector<std::string>{"starting Veskar desktop",
                                      "desktop: in-process brain engine ready", "auth_disabled"}));
  // The first record also carries the API base from the environment and the resolved version as
  // fields.
  const platform::Record first = sink->Records()[0];
  EXPECT_EQ(first.Find("api_base")->String(), veskar::testing::DeadURL());
  EXPECT_EQ(first.Find("version")->String(), "dev");
  ASSERT_NE(service->CoreDeps, nullptr);
  EXPECT_EQ(seen_core, service->CoreDeps);
  EXPECT_NE(service->Engine, nullptr);
  EXPECT_TRUE(service->Close());
  EXPECT_TRUE(service->Close());  // twice is harmless
}

TEST(Start, GoesOnWithoutStaticDataOrAnEngine) {
  auto sink = std::make_shared<platform::CaptureSink>();
  Options options;
  // With an SDE path that cannot be opened, Start still succeeds but leaves CoreDeps null and logs
  // one warning whose error field mentions "open sde".
  options.env = Env(Quiet("/nonexistent/sde.sqlite"));
  options.log = platform::Logger(sink);
  // A null factory leaves Engine null.
  options.engine = nullptr;
  auto service = Start(std::move(options));
  ASSERT_TRUE(service) << service.error().message();
  EXPECT_EQ(service->CoreDeps, nullptr);
  EXPECT_EQ(service->Engine, nullptr);
  auto warn = sink->Find("core deps unavailable — /api/tool/{name} returns 503");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].Find("error")->String().find("open sde"), std::string::npos);
  // The router still serves.
  web::Request req = web::NewRequest("GET", "/health");
  web::ResponseRecorder rec;
  web::Serve(service->Router, req, rec);
  EXPECT_EQ(rec.status(), 200);
  // The health page renders the fallback version "dev", showing that the degraded service still
  // answers.
  EXPECT_NE(rec.body().find("<span class=\"val\">dev</span>"), std::string::npos);
  EXPECT_TRUE(service->Close());
}

TEST(Start, TheBrainsEngineByDefault) {
  auto sink = std::make_shared<platform::CaptureSink>();
  Options options;
  options.env = Env(Quiet("/nonexistent/sde.sqlite"));
  options.log = platform::Logger(sink);
  // With no factory set, Start builds its own engine, and its ready message carries the backend
  // and model that brain::LoadBrain() reports.
  auto service = Start(std::move(options));
  ASSERT_TRUE(service) << service.error().message();
  ASSERT_NE(service->Engine, nullptr);
  auto ready = sink->Find("desktop: in-process brain engine ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].Find("backend")->String(), brain::LoadBrain().ChatBackend);
  EXPECT_EQ(ready[0].Find("model")->String(), brain::LoadBrain().ChatModel);
  EXPECT_TRUE(service->Close());
}

}  // namespace
}  // namespace veskar::native::startup
