// The desktop program's run over a fake window: the order of start-up around the window,
// the exit status, what the window is handed, and what is closed at the end.

#include "services/native/cmd/desktop/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "services/native/web/recorder.h"
#include "tests/support/black_hole.h"
#include "tests/support/sde_fixture.h"

namespace veskar::native::desktop {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The transparent std::less<> lets find take the string_view directly. A name not in the map gives
// nullopt, so "unset" stays distinct from "set to empty".
config::EnvLookup Env(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

Vars Quiet(std::string sde_path) {
  // Every service URL points at the same dead address, so start-up reaches no real service. Only
  // the static data path varies between tests.
  const std::string dead = testing::DeadURL();
  return {{"VESKAR_API_URL", dead},
          {"VESKAR_DATA_URL", dead},
          {"VESKAR_CORE_SDE_PATH", sde_path},
          {"VESKAR_CORE_QDRANT_URL", dead},
          {"VESKAR_CORE_OLLAMA_URL", dead}};
}

// An engine that only counts how often the program stops it.
class CountingEngine final : public inference::ChatRunner {
 public:
  // None of these tests sends a chat, so this always fails.
  platform::Result<std::shared_ptr<inference::StreamEventQueue>> RunChat(
      const platform::Context&, const inference::ChatRequest&) override {
    return platform::Error("engine: not used here");
  }
  // The wait limit is ignored. Each call only counts, and it always reports success.
  bool Shutdown(std::chrono::milliseconds) override {
    ++shutdowns;
    return true;
  }
  std::atomic<int> shutdowns{0};
};

// Plays the window: keeps what it was handed, runs the start-up hook, and ends as told.
class FakeWindow final : public WindowRunner {
 public:
  // The spec is stored before the hooks run, and on_startup runs before during. The test hook
  // therefore sees whatever start-up set up, and the result is decided only after both.
  platform::Result<WindowOutcome> Run(WindowSpec spec) override {
    ++runs;
    got = std::move(spec);
    if (got.on_startup) got.on_startup(WindowContext{});
    if (during) during(got);
    if (fail) return platform::Error("cannot open display");
    return WindowOutcome{still_running};
  }
  int runs = 0;
  WindowSpec got;
  bool fail = false;
  // This is reported back as the outcome's count of work left running; when it is nonzero, the
  // program warns with shutdown_incomplete.
  std::size_t still_running = 0;
  std::function<void(WindowSpec&)> during;
};

struct AppRun {
  std::shared_ptr<platform::CaptureSink> sink = std::make_shared<platform::CaptureSink>();
  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();
  FakeWindow window;

  // Each run logs into its own sink and hands out its own CountingEngine, so a test can inspect
  // both after Start returns.
  int Start(Vars vars) {
    AppOptions options;
    options.env = Env(std::move(vars));
    options.log = platform::Logger(sink);
    // No credential store and no config folder: nothing of the user's is touched.
    auto store = std::make_shared<TokenStore>();
    // config_dir always fails, so the token store has no folder to read from or write to.
    store->config_dir = [] { return platform::Result<std::string>(platform::Error("no folder")); };
    options.desktop_auth.store = store;
    // The factory ignores the dependencies, chat port and brain config it is given, and always
    // returns this run's CountingEngine.
    options.engine = [engine = engine](std::shared_ptr<const bootstrap::Deps>,
                                       std::shared_ptr<ports::Chat>,
                                       const brain::BrainConfig&) { return engine; };
    return RunApp(std::move(options), window);
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : sink->Records()) out.push_back(r.message);
    return out;
  }
};

// A failing window exits 1 and writes one error record, "gtk", as the last message. Its err field
// carries the window's own message.
TEST(RunAppTest, AWindowThatCannotRunLogsTheLayerAndExitsOneWithoutClosing) {
  testing::SDEFixture sde("");
  AppRun run;
  run.window.fail = true;
  EXPECT_EQ(run.Start(Quiet(sde.path())), 1);
  auto failures = run.sink->Find("gtk");
  ASSERT_EQ(failures.size(), 1u) << run.sink->Dump();
  EXPECT_EQ(failures[0].level, platform::LogLevel::kError);
  ASSERT_NE(failures[0].Find("err"), nullptr);
  EXPECT_EQ(failures[0].Find("err")->String(), "cannot open display");
  EXPECT_EQ(run.Messages().back(), "gtk");
  // Nothing is closed: the engine is not stopped (the static data would close after it).
  EXPECT_EQ(run.engine->shutdowns, 0);
}

// After a normal close, the window has run once and the engine was stopped exactly once. The
// fixture's data file exists, so there is no core-deps warning and no error record.
TEST(RunAppTest, AClosedWindowStopsTheEngineOnceThenExitsZero) {
  testing::SDEFixture sde("");
  AppRun run;
  EXPECT_EQ(run.Start(Quiet(sde.path())), 0);
  EXPECT_EQ(run.window.runs, 1);
  EXPECT_EQ(run.engine->shutdowns, 1);
  EXPECT_FALSE(run.sink->Has("core deps unavailable — /api/tool/{name} returns 503"))
      << run.sink->Dump();
  for (const auto& r : run.sink->Records()) EXPECT_NE(r.level, platform::LogLevel::kError);
}

TEST(RunAppTest, WorkStillRunningLeavesTheStaticDataOpen) {
  testing::SDEFixture sde("");
  AppRun run;
  // The window reports 2 pieces of work still running, and that count shows up as the warning's
  // still_running field.
  run.window.still_running = 2;
  EXPECT_EQ(run.Start(Quiet(sde.path())), 0);
  auto warn = run.sink->Find("shutdown_incomplete");
  ASSERT_EQ(warn.size(), 1u) << run.sink->Dump();
  EXPECT_EQ(warn[0].Find("still_running")->String(), "2");
  // The engine's runs are still stopped.
  EXPECT_EQ(run.engine->shutdowns, 1);
}

TEST(RunAppTest, MissingStaticDataStillOpensTheWindowWithAWorkingRouter) {
  // No fixture is used and the path does not exist. Start-up must still exit 0, log one
  // warning-level record whose error names the path, and serve "/" with 200.
  AppRun run;
  int page_status = 0;
  run.window.during = [&](WindowSpec& spec) {
    web::Request r = web::NewRequest("GET", "/");
    web::ResponseRecorder rec;
    web::Serve(spec.router, r, rec);
    page_status = rec.status();
  };
  EXPECT_EQ(run.Start(Quiet("/nonexistent/veskar/sde.sqlite")), 0);
  EXPECT_EQ(run.window.runs, 1);
  auto warn = run.sink->Find("core deps unavailable — /api/tool/{name} returns 503");
  ASSERT_EQ(warn.size(), 1u) << run.sink->Dump();
  EXPECT_EQ(warn[0].level, platform::LogLevel::kWarn);
  EXPECT_NE(warn[0].Find("error")->String().find("/nonexistent/veskar/sde.sqlite"),
            std::string::npos);
  EXPECT_EQ(page_status, 200);
}

TEST(RunAppTest, TheWindowGetsItsOptionsTheRouterAndTheSignInObject) {
  testing::SDEFixture sde("");
  Vars vars = Quiet(sde.path());
  // The issuer is on port 1, where nothing listens, so Login fails at OIDC discovery while the
  // rest of start-up goes on.
  vars["VESKAR_OIDC_REDIRECT_URL"] = "http://127.0.0.1:8090/auth/callback";
  vars["VESKAR_OIDC_ISSUER"] = "http://127.0.0.1:1/application/o/veskar/";
  AppRun run;
  std::string login_error;
  std::string signed_in;
  std::string page;
  run.window.during = [&](WindowSpec& spec) {
    // The bound methods are called from inside the window run, while start-up's state is still
    // live.
    auto login = spec.bound.methods.at("Login")(platform::Context::Background());
    login_error = login ? "ok" : login.error().message();
    auto is = spec.bound.methods.at("IsSignedIn")(platform::Context::Background());
    signed_in = is ? is->dump() : is.error().message();
    web::Request r = web::NewRequest("GET", "/");
    web::ResponseRecorder rec;
    web::Serve(spec.router, r, rec);
    page = std::to_string(rec.status()) + " " + rec.sent_headers().Get("Content-Type");
  };
  EXPECT_EQ(run.Start(vars), 0);
  const WindowSpec& spec = run.window.got;
  EXPECT_EQ(spec.options.title, "VESKAR");
  EXPECT_EQ(spec.options.width, 1400);
  EXPECT_EQ(spec.options.height, 900);
  EXPECT_EQ(spec.options.min_width, 1024);
  EXPECT_EQ(spec.options.min_height, 640);
  // The background colour is the opaque RGB value (6, 8, 12).
  EXPECT_EQ(spec.options.background.r, 6);
  EXPECT_EQ(spec.options.background.g, 8);
  EXPECT_EQ(spec.options.background.b, 12);
  EXPECT_EQ(spec.options.background.a, 255);
  EXPECT_EQ(spec.options.program_name, "veskar");
  EXPECT_EQ(spec.options.start_url, "veskar://app/");
  EXPECT_FALSE(spec.options.automation);
  EXPECT_EQ(spec.redirect_url, "http://127.0.0.1:8090/auth/callback");
  EXPECT_EQ(spec.issuer, "http://127.0.0.1:1/application/o/veskar/");
  EXPECT_EQ(spec.bound.name, "desktopAuth");
  EXPECT_EQ(spec.bound.methods.size(), 3u);
  // The provider is a dead port: the sign-in fails at its discovery.
  EXPECT_EQ(login_error.rfind("oidc discovery (http://127.0.0.1:1/application/o/veskar/): ", 0),
            0u)
      << login_error;
  // IsSignedIn answers with JSON false, not an error, when nobody has signed in.
  EXPECT_EQ(signed_in, "false");
  EXPECT_EQ(page, "200 text/html; charset=utf-8");
  // The sign-in provider is unreachable: start-up went on without the sign-in routes.
  EXPECT_EQ(run.window.runs, 1);
}

TEST(RunAppTest, TheStartRecordCarriesTheVersion) {
  struct Case {
    std::optional<std::string> version;
    std::string want;
  };
  // An unset or empty VESKAR_NATIVE_VERSION reports "dev"; any other value is logged as given. In
  // every case, the start record is the first message.
  const Case cases[] = {{std::nullopt, "dev"}, {"", "dev"}, {"1.4.0", "1.4.0"}};
  for (const Case& c : cases) {
    AppRun run;
    Vars vars = Quiet("/nonexistent/sde.sqlite");
    if (c.version) vars["VESKAR_NATIVE_VERSION"] = *c.version;
    EXPECT_EQ(run.Start(vars), 0);
    auto start = run.sink->Find("starting Veskar desktop");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].Find("version")->String(), c.want);
    EXPECT_EQ(run.Messages().front(), "starting Veskar desktop");
  }
}

}  // namespace
}  // namespace veskar::native::desktop
