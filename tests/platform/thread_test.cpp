/*
 * Checks StartThread, which runs a body on a named thread and returns a result whose ok() and
 * error() tell whether it started, and whose value is joined. An exception that escapes the body
 * goes to an optional handler as an Escaped. Its what holds a std::exception's text and is empty
 * for anything else. With no handler, a thread_exception record naming the thread is logged at
 * error level. The last tests pin that a throwing handler does not escape and that the body's
 * captures are destroyed before the handler's.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log.h"

namespace veskar::platform {
namespace {

TEST(StartThread, RunsTheBody) {
  bool ran = false;
  auto thread = StartThread("worker", [&] { ran = true; });
  ASSERT_TRUE(thread.ok()) << thread.error().message();
  thread->join();
  EXPECT_TRUE(ran);
}

TEST(StartThread, HandsAnEscapedExceptionsTextToTheHandler) {
  std::optional<Escaped> seen;
  auto thread = StartThread(
      "worker", [] { throw std::runtime_error("boom"); }, [&](const Escaped& e) { seen = e; });
  ASSERT_TRUE(thread.ok());
  thread->join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->what, "boom");
}

TEST(StartThread, NonStandardExceptionHasNoText) {
  std::optional<Escaped> seen;
  auto thread = StartThread(
      "worker", [] { throw 42; }, [&](const Escaped& e) { seen = e; });
  ASSERT_TRUE(thread.ok());
  thread->join();
  ASSERT_TRUE(seen.has_value());
  // A thrown int has no what() to read, so what stays empty rather than holding placeholder text.
  EXPECT_FALSE(seen->what.has_value());
}

TEST(StartThread, HandlerIsNotCalledWhenTheBodyReturns) {
  bool called = false;
  auto thread = StartThread(
      "worker", [] {}, [&](const Escaped&) { called = true; });
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_FALSE(called);
}

TEST(StartThread, WithoutHandlerLogsWhatEscaped) {
  ScopedCaptureLog log;
  auto thread = StartThread("reader", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread.ok());
  thread->join();
  const auto records = log.sink().Find("thread_exception");
  ASSERT_EQ(records.size(), 1u) << log.sink().Dump();
  ASSERT_NE(records[0].Find("thread"), nullptr);
  EXPECT_EQ(records[0].Find("thread")->String(), "reader");
  EXPECT_EQ(records[0].level, LogLevel::kError);
}

// Passes as long as the handler's own exception does not end the process; there is nothing else to
// observe.
TEST(StartThread, ThrowingHandlerStillEndsTheThreadQuietly) {
  auto thread = StartThread(
      "worker", [] { throw std::runtime_error("boom"); },
      [](const Escaped&) { throw std::runtime_error("again"); });
  ASSERT_TRUE(thread.ok());
  thread->join();
}

// Captured state outlives the handler, and the body's captures go first.
TEST(StartThread, DropsBodyCapturesBeforeHandlerCaptures) {
  // Held by shared_ptr so the record outlives both lambdas and the thread that destroys them.
  auto order = std::make_shared<std::vector<std::string>>();
  struct Mark {
    Mark(std::shared_ptr<std::vector<std::string>> o, std::string n)
        : order(std::move(o)), name(std::move(n)) {}
    ~Mark() { order->push_back(name); }
    std::shared_ptr<std::vector<std::string>> order;
    std::string name;
  };
  auto body_mark = std::make_shared<Mark>(order, "body");
  auto handler_mark = std::make_shared<Mark>(order, "handler");
  auto thread = StartThread(
      "worker", [m = std::move(body_mark)] { throw std::runtime_error("boom"); },
      [order, m = std::move(handler_mark)](const Escaped&) { order->push_back("handled"); });
  ASSERT_TRUE(thread.ok());
  thread->join();
  // The body's captures are released before the handler runs, and the handler's only after it
  // returns.
  EXPECT_EQ(*order, (std::vector<std::string>{"body", "handled", "handler"}));
}

}  // namespace
}  // namespace veskar::platform
