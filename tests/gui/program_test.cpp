// The desktop program itself in a real window: started as a user starts it, or by
// WebKitWebDriver with --automation, against loopback fakes only. Each case is its own
// process under run_gui.sh, with a fresh HOME.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>

#include "nlohmann/json.hpp"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/fakes/fake_oidc.h"
#include "tests/gui/gui_support.h"
#include "tests/support/black_hole.h"

namespace veskar::gui {
namespace {

std::string Home() { return std::getenv("HOME"); }

std::string Attr(const platform::Record& r, std::string_view key) {
  const platform::LogValue* v = r.Find(key);
  return v != nullptr ? v->String() : "<absent>";
}

// A wrapper WebDriver starts in the program's place, so the test learns its exit status.
std::string ExitRecordingWrapper() {
  const std::string path = Home() + "/veskar-wrapper";
  std::ofstream out(path);
  out << "#!/bin/sh\n\"" << ProgramPath()
      << "\" \"$@\" 2>>\"$HOME/program.log\"\necho $? >\"$HOME/exit-status\"\n";
  out.close();
  chmod(path.c_str(), 0755);
  return path;
}

// The log records of every program the wrapper started.
std::vector<platform::Record> WrappedRecords() {
  std::vector<platform::Record> out;
  std::istringstream lines(ReadFile(Home() + "/program.log"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("time=")) continue;
    if (auto r = platform::ParseTextLine(line)) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<int> RecordedExitStatus() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::string s = ReadFile(Home() + "/exit-status");
    if (!s.empty()) return std::atoi(s.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(ProgramTest, WithoutADisplayItLogsTheFailureAndExitsOne) {
  EnvChanges env = QuietEnv(testing::DeadURL());
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  Child program({ProgramPath()}, env, Home() + "/no-display.log");
  EXPECT_EQ(program.Wait(), 1) << program.Output();
  auto records = program.Records();
  const platform::Record* failure = FindRecord(records, "gtk");
  ASSERT_NE(failure, nullptr) << program.Output();
  EXPECT_EQ(failure->level, platform::LogLevel::kError);
  EXPECT_EQ(Attr(*failure, "err"), "cannot open display");
  // Start-up ran in its order up to the window.
  ASSERT_GE(records.size(), 3u) << program.Output();
  EXPECT_EQ(records[0].message, "starting Veskar desktop");
  EXPECT_EQ(records[1].message, "core deps unavailable — /api/tool/{name} returns 503");
  EXPECT_EQ(records.back().message, "gtk");
}

TEST(ProgramTest, TheWindowOpensWithItsOptionsAndClosingItEndsTheProgram) {
  testing::FakeHostedBackend backend;
  EnvChanges env = QuietEnv(testing::DeadURL());
  env["VESKAR_API_URL"] = backend.BaseURL();
  Child program({ProgramPath()}, env, Home() + "/window.log");
  XDisplay x;
  ASSERT_TRUE(x.ok());
  auto window = x.WaitForWindow("VESKAR");
  ASSERT_TRUE(window) << program.Output();
  EXPECT_EQ(window->width, 1400);
  EXPECT_EQ(window->height, 900);
  EXPECT_EQ(window->min_width, 1024);
  EXPECT_EQ(window->min_height, 640);
  EXPECT_EQ(window->res_name, "veskar");

  EXPECT_GT(x.WaitForPaint(window->id), 1000u) << "the page never painted";
  const std::string shot = ScreenshotDir() + "/window-start.png";
  EXPECT_TRUE(x.SavePNG(window->id, shot).ok());
  std::cout << "screenshot: " << shot << "\n";

  x.Close(window->id);
  EXPECT_EQ(program.Wait(), 0) << program.Output();
  auto records = program.Records();
  const platform::Record* start = FindRecord(records, "starting Veskar desktop");
  ASSERT_NE(start, nullptr) << program.Output();
  EXPECT_EQ(Attr(*start, "version"), "dev");
  EXPECT_EQ(Attr(*start, "api_base"), backend.BaseURL());
  const platform::Record* degraded =
      FindRecord(records, "core deps unavailable — /api/tool/{name} returns 503");
  ASSERT_NE(degraded, nullptr) << program.Output();
  EXPECT_EQ(degraded->level, platform::LogLevel::kWarn);
  EXPECT_NE(Attr(*degraded, "error").find("no-such-sde.sqlite"), std::string::npos);
  EXPECT_NE(FindRecord(records, "desktop: in-process brain engine ready"), nullptr);
  for (const auto& r : records) {
    EXPECT_NE(r.level, platform::LogLevel::kError) << r.message;
  }
}

// The page's own chat, in the hosted mode, over the fake back end; its web-font link goes
// to a loopback proxy that only records it, so nothing leaves the machine.
TEST(ProgramTest, AChatStreamsIntoThePageAndItsLinkOpensInTheSystemBrowser) {
  testing::FakeHostedBackend backend;
  auto lines = testing::FakeHostedBackend::DefaultChatLines();
  nlohmann::ordered_json link = {
      {"id", "chatcmpl-hosted"},
      {"object", "chat.completion.chunk"},
      {"choices",
       {{{"index", 0},
         {"delta", {{"content", " — see [the fit](https://example.invalid/fits/42?a=1)."}}},
         {"finish_reason", nullptr}}}}};
  lines.insert(lines.begin() + 2, {"data: " + link.dump(), ""});
  backend.SetChatLines(lines);
  RecordingProxy proxy;

  EnvChanges env = QuietEnv(testing::DeadURL());
  env["VESKAR_API_URL"] = backend.BaseURL();
  env["http_proxy"] = proxy.URL();
  env["https_proxy"] = proxy.URL();
  env["no_proxy"] = "127.0.0.1,localhost";
  const std::string wrapper = ExitRecordingWrapper();
  WebDriverSession session(env, Home() + "/driver.log", wrapper);
  ASSERT_TRUE(session.status().ok()) << session.status().error().message() << "\n"
                                     << session.DriverOutput();

  ASSERT_TRUE(session.WaitFor("return document.readyState === 'complete' && location.href"));
  auto input = session.FindElement("#composerInput");
  ASSERT_TRUE(input) << input.error().message();
  ASSERT_TRUE(session.SendKeys(*input, "What fits a Gila?").ok());
  auto send = session.FindElement(".composer .send");
  ASSERT_TRUE(send) << send.error().message();
  ASSERT_TRUE(session.Click(*send).ok());

  auto answer = session.WaitFor(
      "const a = document.querySelectorAll('.veskar-bubble-assistant');"
      "const t = a.length ? a[a.length - 1].textContent : '';"
      "return t.includes('see the fit') ? t : '';");
  ASSERT_TRUE(answer) << answer.error().message() << "\n" << session.DriverOutput();
  EXPECT_NE(answer->get<std::string>().find("Hello from the hosted back end"), std::string::npos);
  const std::string shot = ScreenshotDir() + "/window-chat.png";
  EXPECT_TRUE(session.Screenshot(shot).ok());
  std::cout << "screenshot: " << shot << "\n";

  auto requests = backend.Requests();
  auto chat = std::find_if(requests.begin(), requests.end(), [](const testing::HostedRequest& r) {
    return r.path == "/v1/chat/completions";
  });
  ASSERT_NE(chat, requests.end());
  EXPECT_NE(chat->body.find("What fits a Gila?"), std::string::npos);

  auto anchor = session.FindElement(".veskar-bubble-assistant a[href^='https://example.invalid']");
  ASSERT_TRUE(anchor) << anchor.error().message();
  ASSERT_TRUE(session.Click(*anchor).ok());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenedURLs().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(OpenedURLs(), "https://example.invalid/fits/42?a=1\n");
  auto still_here = session.Execute("return location.href");
  ASSERT_TRUE(still_here);
  EXPECT_EQ(*still_here, "veskar://app/");

  // The font link went to the loopback proxy, which answered it locally.
  // Every request for another host went to the loopback proxy, which answered it locally:
  // the page's web-font sheet, and at most a preconnect for the clicked link.
  ASSERT_TRUE(proxy.WaitForLines(1)) << "no request reached the proxy";
  bool font = false;
  for (const std::string& line : proxy.Lines()) {
    font = font || line == "CONNECT fonts.googleapis.com:443 HTTP/1.1";
    EXPECT_TRUE(line.starts_with("CONNECT fonts.g") ||
                line == "CONNECT example.invalid:443 HTTP/1.1")
        << line;
  }
  EXPECT_TRUE(font) << "the font sheet did not go through the proxy";

  session.End();
  EXPECT_EQ(RecordedExitStatus(), 0);
}

// A chat whose answer is still streaming: the page's stop reaches the hosted back end as
// the connection closing, and closing the window mid-answer still ends the program cleanly.
struct HeldChat {
  HeldStreamBackend backend{"partial answer"};
  std::string wrapper = ExitRecordingWrapper();
  std::unique_ptr<WebDriverSession> session;

  platform::Status Start() {
    EnvChanges env = QuietEnv(testing::DeadURL());
    env["VESKAR_API_URL"] = backend.BaseURL();
    session = std::make_unique<WebDriverSession>(env, Home() + "/driver.log", wrapper);
    if (!session->status()) return session->status();
    if (auto ready = session->WaitFor("return document.readyState === 'complete'"); !ready) {
      return ready.error();
    }
    auto input = session->FindElement("#composerInput");
    if (!input) return input.error();
    if (auto st = session->SendKeys(*input, "Plan a long route"); !st) return st;
    auto send = session->FindElement(".composer .send");
    if (!send) return send.error();
    if (auto st = session->Click(*send); !st) return st;
    if (!backend.WaitStreaming()) return platform::Error("the chat never reached the back end");
    auto partial = session->WaitFor(
        "return [...document.querySelectorAll('.veskar-bubble-assistant')]"
        ".some((b) => b.textContent.includes('partial answer'))");
    if (!partial) return partial.error();
    return {};
  }
};

TEST(ProgramTest, StopEndsTheRunningChatUpstream) {
  HeldChat chat;
  ASSERT_TRUE(chat.Start().ok()) << chat.session->DriverOutput();
  auto stop = chat.session->FindElement(".composer .send.is-stopping");
  ASSERT_TRUE(stop) << stop.error().message();
  ASSERT_TRUE(chat.session->Click(*stop).ok());
  EXPECT_TRUE(chat.backend.WaitClientClosed()) << "the back end's stream was never closed";
  auto idle = chat.session->WaitFor(
      "return !document.querySelector('.composer .send').classList.contains('is-stopping')");
  EXPECT_TRUE(idle) << idle.error().message();
  // The answer so far stays on the page.
  auto kept = chat.session->Execute(
      "return [...document.querySelectorAll('.veskar-bubble-assistant')]"
      ".some((b) => b.textContent.includes('partial answer'))");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, true);
  chat.session->End();
  EXPECT_EQ(RecordedExitStatus(), 0);
}

TEST(ProgramTest, ClosingTheWindowDuringAChatEndsTheProgramCleanly) {
  HeldChat chat;
  ASSERT_TRUE(chat.Start().ok()) << chat.session->DriverOutput();
  XDisplay x;
  auto window = x.WaitForWindow("VESKAR");
  ASSERT_TRUE(window);
  x.Close(window->id);
  EXPECT_EQ(RecordedExitStatus(), 0) << chat.session->DriverOutput();
  EXPECT_TRUE(chat.backend.WaitClientClosed());
  auto records = WrappedRecords();
  EXPECT_NE(FindRecord(records, "starting Veskar desktop"), nullptr);
  for (const auto& r : records) EXPECT_NE(r.level, platform::LogLevel::kError) << r.message;
}

// Local storage and IndexedDB live under $XDG_DATA_HOME/veskar and outlast the program.
TEST(ProgramTest, PageStorageSurvivesARestart) {
  const std::string wrapper = ExitRecordingWrapper();
  EnvChanges env = QuietEnv(testing::DeadURL());
  {
    WebDriverSession first(env, Home() + "/driver-1.log", wrapper);
    ASSERT_TRUE(first.status().ok()) << first.DriverOutput();
    ASSERT_TRUE(first.WaitFor("return document.readyState === 'complete'"));
    auto stored = first.ExecuteAsync(R"JS(
      const done = arguments[arguments.length - 1];
      localStorage.setItem('veskar.gui_probe', 'kept');
      const open = indexedDB.open('veskar_gui_probe', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s');
      open.onerror = () => done('open failed');
      open.onsuccess = () => {
        const tx = open.result.transaction('s', 'readwrite');
        tx.objectStore('s').put('stored', 'k');
        tx.oncomplete = () => { open.result.close(); done('ok'); };
        tx.onerror = () => done('write failed');
      };)JS");
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_EQ(*stored, "ok");
    first.End();
    ASSERT_EQ(RecordedExitStatus(), 0);
  }
  std::remove((Home() + "/exit-status").c_str());
  struct stat data {};
  EXPECT_EQ(stat((Home() + "/.local/share/veskar").c_str(), &data), 0);

  WebDriverSession second(env, Home() + "/driver-2.log", wrapper);
  ASSERT_TRUE(second.status().ok()) << second.DriverOutput();
  ASSERT_TRUE(second.WaitFor("return document.readyState === 'complete'"));
  auto read = second.ExecuteAsync(R"JS(
    const done = arguments[arguments.length - 1];
    const local = localStorage.getItem('veskar.gui_probe');
    const open = indexedDB.open('veskar_gui_probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onerror = () => done(local + '|open failed');
    open.onsuccess = () => {
      const get = open.result.transaction('s').objectStore('s').get('k');
      get.onsuccess = () => done(local + '|' + get.result);
      get.onerror = () => done(local + '|read failed');
    };)JS");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "kept|stored");
}

// The desktop sign-in as a user goes through it: the window hands the provider's page to
// the system browser, the browser comes back to the loopback callback, and the verified
// token is kept in the store (a file here: the private D-Bus session has no secret
// service), so the next start is signed in too. Signing out removes it.
TEST(ProgramTest, TheDesktopSignInSurvivesARestart) {
  testing::FakeOIDC oidc;
  const std::string wrapper = ExitRecordingWrapper();
  EnvChanges env = QuietEnv(testing::DeadURL());
  env["VESKAR_OIDC_ISSUER"] = oidc.Issuer();
  env["VESKAR_OIDC_CLIENT_ID"] = "native-web";
  const std::string token_file = Home() + "/.config/veskar/oidc_token.json";
  {
    WebDriverSession first(env, Home() + "/driver-1.log", wrapper);
    ASSERT_TRUE(first.status().ok()) << first.DriverOutput();
    ASSERT_TRUE(first.WaitFor("return document.readyState === 'complete'"));
    auto before = first.ExecuteAsync(R"JS(
      const done = arguments[arguments.length - 1];
      window.veskarDesktopAuth.IsSignedIn().then(done, e => done('error ' + e.message));)JS");
    ASSERT_TRUE(before) << before.error().message();
    EXPECT_EQ(*before, false);
    auto started = first.Execute(R"JS(
      window.veskarLogin = window.veskarDesktopAuth.Login().then(
          v => 'resolved ' + JSON.stringify(v), e => 'rejected ' + (e.message || e));
      return true;)JS");
    ASSERT_TRUE(started) << started.error().message();

    // The stand-in browser is handed the provider's authorisation page.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (OpenedURLs().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string opened = OpenedURLs();
    ASSERT_FALSE(opened.empty()) << ReadFile(Home() + "/program.log");
    opened.erase(opened.find('\n'));
    EXPECT_TRUE(opened.starts_with(oidc.Issuer() + "/authorize?")) << opened;
    // Play the browser: the provider approves and sends it to the loopback callback.
    testing::TestBrowser browser;
    auto approve = browser.Get(opened);
    ASSERT_TRUE(approve) << approve.error().message();
    const std::string callback = approve->headers.Get("Location");
    EXPECT_TRUE(callback.starts_with("http://127.0.0.1:")) << callback;
    auto page = browser.Get(callback);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->status, 200);

    auto login = first.ExecuteAsync(R"JS(
      const done = arguments[arguments.length - 1];
      window.veskarLogin.then(done);)JS");
    ASSERT_TRUE(login) << login.error().message();
    EXPECT_EQ(*login, "resolved null");
    EXPECT_EQ(oidc.TokenRequests(), 1u);
    first.End();
    ASSERT_EQ(RecordedExitStatus(), 0);
  }
  std::remove((Home() + "/exit-status").c_str());
  struct stat file {};
  ASSERT_EQ(stat(token_file.c_str(), &file), 0) << "no token file at " << token_file;
  EXPECT_EQ(file.st_mode & 0777, 0600);

  WebDriverSession second(env, Home() + "/driver-2.log", wrapper);
  ASSERT_TRUE(second.status().ok()) << second.DriverOutput();
  ASSERT_TRUE(second.WaitFor("return document.readyState === 'complete'"));
  auto after = second.ExecuteAsync(R"JS(
    const done = arguments[arguments.length - 1];
    const auth = window.veskarDesktopAuth;
    (async () => {
      const kept = await auth.IsSignedIn();
      // Without a secret service the store reports the credential store's failure to
      // clear, after removing the file.
      const out = await auth.Logout().then(v => v, e => String(e.message || e).split(':')[0]);
      const gone = await auth.IsSignedIn();
      return JSON.stringify({kept, out, gone});
    })().then(done, e => done('error ' + e.message));)JS");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(*after, R"({"kept":true,"out":"credential store clear","gone":false})");
  EXPECT_NE(stat(token_file.c_str(), &file), 0) << "signing out left the token file";
  // The provider was asked for no second token: the restart read the store.
  EXPECT_EQ(oidc.TokenRequests(), 1u);
}

}  // namespace
}  // namespace veskar::gui
