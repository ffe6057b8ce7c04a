/*
 * Checks BoundedQueue, a fixed-capacity FIFO shared by producer and consumer threads, through its
 * Push, Pop, Close and Abandon calls, with and without a Context. Close refuses new pushes but
 * lets queued items drain in order before Pop yields nullopt. Abandon refuses pushes and lets go
 * of whatever was queued. Blocking calls run on their own threads through Async, and each must
 * finish within kPatience once a close, abandon, push, cancel or deadline should wake it. Queues
 * used across threads are held by shared_ptr, so the worker thread's copy keeps the queue alive.
 */
#include "platform/bounded_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace veskar::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // failure time-out only

// Forces std::launch::async so the call gets its own thread; under the default policy it could be
// deferred, and wait_for would then report deferred instead of running it.
template <typename F>
auto Async(F f) {
  return std::async(std::launch::async, std::move(f));
}

TEST(BoundedQueueTest, CloseThenDrainInOrder) {
  BoundedQueue<int> q(4);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Push(i));
  q.Close();
  q.Close();  // idempotent
  EXPECT_FALSE(q.Push(9));
  for (int want = 1; want <= 3; ++want) EXPECT_EQ(q.Pop(), want);
  // Once the queue is closed and empty, Pop returns nullopt at once instead of blocking, with or
  // without a context.
  EXPECT_EQ(q.Pop(), std::nullopt);
  EXPECT_EQ(q.Pop(Context::Background()), std::nullopt);
}

TEST(BoundedQueueTest, CloseWakesBlockedPop) {
  auto q = std::make_shared<BoundedQueue<int>>(1);
  // Whether Close lands before or after this Pop starts waiting on the empty queue, the result
  // must be nullopt.
  auto popped = Async([q] { return q->Pop(); });
  q->Close();
  ASSERT_EQ(popped.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(popped.get(), std::nullopt);
}

TEST(BoundedQueueTest, PopWaitsForPush) {
  // A move-only item type means the test compiles only if the queue moves values in and out.
  auto q = std::make_shared<BoundedQueue<std::unique_ptr<int>>>(1);
  auto popped = Async([q] { return q->Pop(); });
  ASSERT_TRUE(q->Push(std::make_unique<int>(7)));
  ASSERT_EQ(popped.wait_for(kPatience), std::future_status::ready);
  auto item = popped.get();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(**item, 7);
}

TEST(BoundedQueueTest, RefusedPushes) {
  struct Case {
    const char* name;
    bool done_ctx;
    bool abandoned;
    bool closed;
  };
  const Case kCases[] = {
      {"context already done, room left", true, false, false},
      {"consumer abandoned", false, true, false},
      {"producer closed", false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoundedQueue<int> q(4);
    auto [ctx, cancel] = WithCancel(Context::Background());
    if (c.done_ctx) cancel();
    if (c.abandoned) q.Abandon();
    if (c.closed) q.Close();
    EXPECT_FALSE(q.Push(1, ctx));
    // A plain Push ignores the cancelled context, and the queue still has room, so in that case it
    // would succeed; it is checked only for the abandoned and closed cases.
    if (!c.done_ctx) {
      EXPECT_FALSE(q.Push(1));
    }
    // Closing and then popping shows that no refused push left an item behind; in the closed case
    // this second Close changes nothing.
    q.Close();
    EXPECT_EQ(q.Pop(), std::nullopt) << "a refused item was queued";
    // cancel runs in every case, so the context is ended even when done_ctx was false.
    cancel();
  }
}

TEST(BoundedQueueTest, PushBlockedWhileFullEndsWithContext) {
  auto q = std::make_shared<BoundedQueue<int>>(2);
  ASSERT_TRUE(q->Push(1));
  ASSERT_TRUE(q->Push(2));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Both slots are full, so Push(3) blocks; cancelling must end it with false and without taking a
  // slot.
  auto pushed = Async([q, ctx = ctx] { return q->Push(3, ctx); });
  cancel();
  ASSERT_EQ(pushed.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(pushed.get());
  q->Close();
  EXPECT_EQ(q->Pop(), 1);
  EXPECT_EQ(q->Pop(), 2);
  EXPECT_EQ(q->Pop(), std::nullopt) << "the queue went over its capacity";
}

TEST(BoundedQueueTest, PushBlockedWhileFullEndsAtDeadline) {
  auto q = std::make_shared<BoundedQueue<int>>(1);
  ASSERT_TRUE(q->Push(1));
  // Nothing cancels this context early, so only its 5ms deadline can end the blocked Push(2).
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5ms);
  auto pushed = Async([q, ctx = ctx] { return q->Push(2, ctx); });
  ASSERT_EQ(pushed.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(pushed.get());
  cancel();
}

TEST(BoundedQueueTest, AbandonWakesBlockedPush) {
  auto q = std::make_shared<BoundedQueue<std::shared_ptr<int>>>(1);
  auto first = std::make_shared<int>(1);
  ASSERT_TRUE(q->Push(first));
  auto pushed = Async([q] { return q->Push(std::make_shared<int>(2)); });
  // Abandon must both wake the blocked producer and drop the item already queued.
  q->Abandon();
  ASSERT_EQ(pushed.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(pushed.get());
  // What was queued is let go, not kept alive by a queue nobody reads.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(q->Pop(), std::nullopt);
}

TEST(BoundedQueueTest, PopWithContext) {
  {
    auto q = std::make_shared<BoundedQueue<int>>(1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto popped = Async([q, ctx = ctx] { return q->Pop(ctx); });
    cancel();
    ASSERT_EQ(popped.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(popped.get(), std::nullopt);
  }
  {
    BoundedQueue<int> q(1);
    ASSERT_TRUE(q.Push(1));
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    EXPECT_EQ(q.Pop(ctx), std::nullopt);
    EXPECT_EQ(q.Pop(), 1) << "a refused pop must not consume the item";
  }
}

TEST(BoundedQueueTest, ZeroCapacityHoldsOne) {
  BoundedQueue<int> q(0);
  // A requested capacity of 0 is raised to 1, so one Push succeeds and the second blocks until its
  // 1ms deadline.
  EXPECT_EQ(q.capacity(), 1u);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  EXPECT_TRUE(q.Push(1, Context::Background()));
  EXPECT_FALSE(q.Push(2, ctx));  // full: waits, then the deadline ends it
  cancel();
}

TEST(BoundedQueueTest, ManyItemsThroughASmallQueueKeepOrder) {
  // Three slots against 20000 items make the producer block again and again, testing the wake-ups
  // under contention.
  auto q = std::make_shared<BoundedQueue<int>>(3);
  constexpr int kItems = 20000;
  std::thread producer([q] {
    for (int i = 0; i < kItems; ++i) {
      // A refused push would stop the producer early and leave want short of kItems.
      if (!q->Push(i, Context::Background())) return;
    }
    q->Close();
  });
  int want = 0;
  bool in_order = true;
  // The loop ends only when Pop returns nullopt after the producer's Close; want counts every item
  // received.
  while (auto item = q->Pop()) {
    if (*item != want) in_order = false;
    ++want;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(want, kItems);
}

}  // namespace
}  // namespace veskar::platform
