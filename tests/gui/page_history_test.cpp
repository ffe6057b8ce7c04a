// The chat history in the real window: a turn asked through the page is kept in the web
// view's IndexedDB, and after the program is closed and started again the recents list
// shows it and opening it replays the turn. Each case is its own process under run_gui.sh.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/fake_hosted_backend.h"
#include "tests/gui/gui_support.h"
#include "tests/support/black_hole.h"

namespace veskar::gui {
namespace {

std::string Home() { return std::getenv("HOME"); }

// Both stores, as one JSON text the test can compare across the restart.
constexpr const char* kDumpStores = R"JS(
  const done = arguments[arguments.length - 1];
  const req = indexedDB.open('veskar', 1);
  req.onerror = () => done('open failed');
  req.onsuccess = () => {
    const t = req.result.transaction(['conversations', 'messages']);
    const c = t.objectStore('conversations').getAll();
    const m = t.objectStore('messages').getAll();
    t.oncomplete = () => {
      req.result.close();
      const messages = m.result.sort((a, b) => a.created_at - b.created_at)
          .map((x) => [x.role, x.content, x.conversation_id === (c.result[0] || {}).id]);
      done(JSON.stringify({titles: c.result.map((x) => x.title), messages,
                           active: localStorage.getItem('veskar.active_conversation') ===
                                   (c.result[0] || {}).id}));
    };
  };)JS";

TEST(PageHistoryTest, AStoredTurnOutlastsARestartAndReplays) {
  testing::FakeHostedBackend backend;
  EnvChanges env = QuietEnv(testing::DeadURL());
  env["VESKAR_API_URL"] = backend.BaseURL();
  const std::string question = "What fits a Gila?";
  std::string stored;
  {
    WebDriverSession first(env, Home() + "/driver-1.log", ProgramPath());
    ASSERT_TRUE(first.status().ok()) << first.DriverOutput();
    ASSERT_TRUE(first.WaitFor(
        "return document.querySelector('#sbList .veskar-recents-empty') !== null"))
        << first.DriverOutput();
    auto input = first.FindElement("#composerInput");
    ASSERT_TRUE(input) << input.error().message();
    ASSERT_TRUE(first.SendKeys(*input, question).ok());
    auto send = first.FindElement(".composer .send");
    ASSERT_TRUE(send) << send.error().message();
    ASSERT_TRUE(first.Click(*send).ok());
    // The turn is stored once its answer has ended.
    auto done = first.WaitFor(
        "return document.querySelector('.veskar-bubble-assistant .veskar-report-answer') &&"
        " document.querySelector('#sbList .sb-item.active .title-text')?.textContent");
    ASSERT_TRUE(done) << done.error().message() << "\n" << first.DriverOutput();
    EXPECT_EQ(*done, question);
    for (int i = 0; i < 600; ++i) {
      auto dump = first.ExecuteAsync(kDumpStores);
      ASSERT_TRUE(dump) << dump.error().message();
      stored = dump->get<std::string>();
      if (stored.find("Hello from the hosted back end") != std::string::npos) break;
      auto pause = first.ExecuteAsync(
          "const done = arguments[arguments.length - 1]; setTimeout(done, 50);");
      ASSERT_TRUE(pause);
    }
    ASSERT_NE(stored.find("Hello from the hosted back end"), std::string::npos) << stored;
    first.End();
  }

  WebDriverSession second(env, Home() + "/driver-2.log", ProgramPath());
  ASSERT_TRUE(second.status().ok()) << second.DriverOutput();
  auto row = second.WaitFor(
      "return document.querySelector('#sbList .sb-item.active .title-text')?.textContent");
  ASSERT_TRUE(row) << row.error().message() << "\n" << second.DriverOutput();
  EXPECT_EQ(*row, question);
  // Nothing is replayed until the row is picked.
  auto bubbles = second.Execute("return document.querySelectorAll('.veskar-bubble').length");
  ASSERT_TRUE(bubbles);
  EXPECT_EQ(*bubbles, 0);
  auto again = second.ExecuteAsync(kDumpStores);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->get<std::string>(), stored);

  auto item = second.FindElement("#sbList .sb-item");
  ASSERT_TRUE(item) << item.error().message();
  ASSERT_TRUE(second.Click(*item).ok());
  auto replayed = second.WaitFor(
      "const b = [...document.querySelectorAll('.veskar-bubble')];"
      "return b.length === 2 && b[1].querySelector('.veskar-report-answer') ?"
      " b.map((e) => e.className.split(' ').pop() + ':' +"
      " e.querySelector('.q-asked, .answer-content').textContent.trim()).join('|') : '';");
  ASSERT_TRUE(replayed) << replayed.error().message();
  const std::string shown = replayed->get<std::string>();
  EXPECT_TRUE(shown.starts_with("veskar-bubble-user:▸ " + question + "|veskar-bubble-assistant:"))
      << shown;
  EXPECT_NE(shown.find("Hello from the hosted back end"), std::string::npos) << shown;
  const std::string shot = ScreenshotDir() + "/window-history-replayed.png";
  EXPECT_TRUE(second.Screenshot(shot).ok());
  std::cout << "screenshot: " << shot << "\n";
}

}  // namespace
}  // namespace veskar::gui
