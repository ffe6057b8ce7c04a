/*
 * Checks that Start runs a callable on another thread with its own context and cancel function,
 * that CancelAll ends every context and makes later Start calls return false, and that Wait(bound)
 * returns how many tasks still run once the bound passes. Promises order each test's steps so no
 * check rests on timing.
 */
#include "services/native/cmd/desktop/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace veskar::native::desktop {
namespace {

TEST(TaskGroupTest, RunsTasksOffTheCallersThread) {
  TaskGroup group;
  std::promise<std::thread::id> ran;
  ASSERT_TRUE(group.Start([&](const platform::Context&, const platform::CancelFunc&) {
    ran.set_value(std::this_thread::get_id());
  }));
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(group.Wait(std::chrono::seconds(30)), 0u);
}

TEST(TaskGroupTest, CancelAllEndsEveryContextAndRefusesNewTasks) {
  TaskGroup group;
  std::atomic<int> ended{0};
  std::promise<void> both_started;
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(group.Start([&](const platform::Context& ctx, const platform::CancelFunc&) {
      // Only the second task to arrive sets both_started, so Running() is read while both are
      // live; the hour-long sleep means only cancellation ends the loop.
      if (++started == 2) both_started.set_value();
      while (!ctx.Done()) platform::SleepFor(ctx, std::chrono::hours(1));
      ++ended;
    }));
  }
  both_started.get_future().wait();
  EXPECT_EQ(group.Running(), 2u);
  group.CancelAll();
  EXPECT_EQ(group.Wait(std::chrono::seconds(30)), 0u);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_FALSE(group.Start([](const platform::Context&, const platform::CancelFunc&) {}));
}

TEST(TaskGroupTest, ATasksCancelEndsOnlyItsOwnContext) {
  TaskGroup group;
  std::promise<bool> first_done;
  std::promise<bool> second_done;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The first task cancels its own context, then reads Done(), which is expected to be true.
  ASSERT_TRUE(group.Start([&](const platform::Context& ctx, const platform::CancelFunc& cancel) {
    cancel();
    first_done.set_value(ctx.Done());
  }));
  // This task reads Done() only after the first task's result is in, so false shows that the first
  // cancel did not reach it.
  ASSERT_TRUE(group.Start([&, released](const platform::Context& ctx, const platform::CancelFunc&) {
    released.wait();
    second_done.set_value(ctx.Done());
  }));
  EXPECT_TRUE(first_done.get_future().get());
  release.set_value();
  EXPECT_FALSE(second_done.get_future().get());
}

TEST(TaskGroupTest, WaitReportsTasksThatOutliveTheBound) {
  TaskGroup group;
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(group.Start([released](const platform::Context&, const platform::CancelFunc&) {
    released.wait();  // ignores its context, as a stuck task would
  }));
  group.CancelAll();
  // With a zero bound Wait returns at once, counting the task that ignores its cancelled context.
  EXPECT_EQ(group.Wait(std::chrono::milliseconds(0)), 1u);
  release.set_value();
  EXPECT_EQ(group.Wait(std::chrono::seconds(30)), 0u);
}

TEST(TaskGroupTest, AThrowingTaskStillCountsAsEnded) {
  TaskGroup group;
  ASSERT_TRUE(group.Start([](const platform::Context&, const platform::CancelFunc&) {
    throw std::runtime_error("boom");
  }));
  // A task that throws still counts as ended, so Wait reports 0.
  EXPECT_EQ(group.Wait(std::chrono::seconds(30)), 0u);
}

}  // namespace
}  // namespace veskar::native::desktop
