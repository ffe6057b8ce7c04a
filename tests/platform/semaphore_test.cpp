/*
 * Tests a context-aware counting semaphore, a plain semaphore and a wait group. The context-aware
 * one grants units in arrival order and lets no caller jump a waiting one. It frees the place of a
 * caller whose context ends and rejects requests it could never meet. The tests watch the line
 * through Waiting() and run blocking acquires on other threads via std::async. kPatience only
 * bounds how long a broken case hangs.
 */
#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace veskar::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // failure time-out only

// Waits until `n` callers stand in line, or fails after kPatience.
::testing::AssertionResult LineReaches(const CtxSemaphore& sem, std::size_t n) {
  // Spins with yield rather than sleeping, so the test moves on as soon as the count matches. On
  // time-out it reports the last count seen.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The check is for equality, so a line longer than n also keeps spinning until the deadline.
  while (sem.Waiting() != n) {
    if (std::chrono::steady_clock::now() > give_up) {
      return ::testing::AssertionFailure() << sem.Waiting() << " waiting, want " << n;
    }
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

// sem is captured by reference, so it must outlive the future. Futures declared after the
// semaphore are destroyed first, and with launch::async their destructors block until the acquire
// returns.
std::future<Status> AcquireAsync(CtxSemaphore& sem, Context ctx, std::int64_t n = 1) {
  return std::async(std::launch::async, [&sem, ctx, n] { return sem.Acquire(ctx, n); });
}

// An already cancelled context, or one whose deadline has passed, must make Acquire fail at once
// even with units free. It must carry the kind and message shown and leave both units free.
TEST(CtxSemaphoreTest, AcquireOnDoneContextFailsWithUnitsFree) {
  struct Case {
    const char* name;
    bool by_deadline;
    ErrorKind kind;
    const char* text;
  };
  const Case kCases[] = {
      {"cancelled", false, ErrorKind::kCanceled, "context canceled"},
      {"deadline", true, ErrorKind::kDeadlineExceeded, "context deadline exceeded"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CtxSemaphore sem(2);
    auto [ctx, cancel] = c.by_deadline
                             ? WithDeadline(Context::Background(), Context::Clock::now() - 1ms)
                             : WithCancel(Context::Background());
    // For the deadline row cancel() still runs before Acquire, and the expected kind stays
    // deadline exceeded, so cancelling after expiry does not replace the reason.
    cancel();
    Status s = sem.Acquire(ctx);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().Is(c.kind));
    EXPECT_EQ(s.error().message(), c.text);
    EXPECT_TRUE(sem.TryAcquire(2)) << "a failed acquire kept units";
  }
}

// Holding the only unit makes every thread queue. Each new thread starts only after the line
// reaches i+1, which fixes the arrival order 0 to 4. The single Release then passes the unit down
// the chain, each thread releasing after recording itself.
TEST(CtxSemaphoreTest, GrantsInArrivalOrder) {
  CtxSemaphore sem(1);
  ASSERT_TRUE(sem.Acquire(Context::Background()).ok());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      if (!sem.Acquire(Context::Background()).ok()) return;
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      sem.Release();
    });
    ASSERT_TRUE(LineReaches(sem, static_cast<std::size_t>(i) + 1));
  }
  sem.Release();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// With 3 of 4 units held, 1 is free, yet the front request for 2 must block TryAcquire(1) and the
// later request for 1. Release(3) frees all 4: big takes 2 and small takes 1, leaving 1, which the
// last two TryAcquire calls confirm.
TEST(CtxSemaphoreTest, LargeRequestAtFrontHoldsBackSmallerOnes) {
  CtxSemaphore sem(4);
  ASSERT_TRUE(sem.Acquire(Context::Background(), 3).ok());
  auto big = AcquireAsync(sem, Context::Background(), 2);
  ASSERT_TRUE(LineReaches(sem, 1));
  // One unit is free, but someone is in line: nobody jumps it.
  EXPECT_FALSE(sem.TryAcquire(1));
  auto small = AcquireAsync(sem, Context::Background(), 1);
  ASSERT_TRUE(LineReaches(sem, 2));
  sem.Release(3);
  ASSERT_EQ(big.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(small.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(big.get().ok());
  EXPECT_TRUE(small.get().ok());
  EXPECT_FALSE(sem.TryAcquire(2));
  EXPECT_TRUE(sem.TryAcquire(1));
}

// After the cancelled waiter leaves, the line is empty and the one released unit must be
// acquirable. This shows the waiter neither kept a unit nor stayed queued.
TEST(CtxSemaphoreTest, CancelledWaiterLeaksNoSlot) {
  CtxSemaphore sem(1);
  ASSERT_TRUE(sem.Acquire(Context::Background()).ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto waiter = AcquireAsync(sem, ctx);
  ASSERT_TRUE(LineReaches(sem, 1));
  cancel();
  ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
  Status s = waiter.get();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(sem.Waiting(), 0u);
  sem.Release();
  EXPECT_TRUE(sem.TryAcquire(1)) << "the cancelled waiter kept the unit";
}

// The 5 ms timeout must end the wait with the deadline message. cancel() runs only after the
// result is read, so it cannot change the reported reason.
TEST(CtxSemaphoreTest, WaiterEndedByDeadlineKeepsItsIdentity) {
  CtxSemaphore sem(1);
  ASSERT_TRUE(sem.Acquire(Context::Background()).ok());
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5ms);
  auto waiter = AcquireAsync(sem, ctx);
  ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
  Status s = waiter.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
  cancel();
}

TEST(CtxSemaphoreTest, CancelledFrontWaiterUnblocksTheNext) {
  // 1 unit free; the front wants 2 and blocks a request for 1 behind it. Once the
  // front gives up, the one behind must be served without anyone releasing.
  CtxSemaphore sem(4);
  ASSERT_TRUE(sem.Acquire(Context::Background(), 3).ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto front = AcquireAsync(sem, ctx, 2);
  ASSERT_TRUE(LineReaches(sem, 1));
  auto behind = AcquireAsync(sem, Context::Background(), 1);
  ASSERT_TRUE(LineReaches(sem, 2));
  // Cancelling the front frees nothing, since it held no units; the unit left free by the 3-of-4
  // acquire is what the request behind receives.
  cancel();
  ASSERT_EQ(front.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(front.get().ok());
  ASSERT_EQ(behind.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(behind.get().ok());
}

// Release past the units held throws logic_error: first with nothing held, then Release(3) after
// acquiring 2. The failed Release(3) leaves the count as it was, since Release(2) and
// TryAcquire(2) then succeed.
TEST(CtxSemaphoreTest, ImpossibleAndInvalidRequests) {
  CtxSemaphore sem(2);
  Status s = sem.Acquire(Context::Background(), 3);
  ASSERT_FALSE(s.ok());  // would otherwise wait forever
  EXPECT_EQ(s.error().message(), "semaphore: acquire 3 of 2 units");
  EXPECT_THROW(sem.Release(), std::logic_error);
  ASSERT_TRUE(sem.Acquire(Context::Background(), 2).ok());
  EXPECT_THROW(sem.Release(3), std::logic_error);
  sem.Release(2);
  EXPECT_TRUE(sem.TryAcquire(2));
}

// Eight threads each acquire and release 200 times, and one pass in five uses an already cancelled
// context. At most 3 holders may be seen at once, and afterwards all 3 units must be free, so
// failed acquires lose none.
TEST(CtxSemaphoreTest, ChurnLeavesEveryUnitFree) {
  CtxSemaphore sem(3);
  std::vector<std::thread> threads;
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto [ctx, cancel] = WithCancel(Context::Background());
        if ((i + t) % 5 == 0) cancel();  // some callers give up
        if (!sem.Acquire(ctx).ok()) continue;
        int now = ++in_flight;
        int seen = most.load();
        // Raises most to now only when now is larger. compare_exchange_weak reloads seen on
        // failure, so the loop ends once another thread has stored a value at least as large.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --in_flight;
        sem.Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_TRUE(sem.TryAcquire(3));
}

// The same churn runs on a plain semaphore of 2. Add is called before each thread starts, so Wait
// cannot return early, and afterwards exactly two TryAcquire calls succeed.
TEST(SemaphoreTest, LimitsConcurrency) {
  Semaphore sem(2);
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  WaitGroup wg;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    wg.Add();
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        sem.Acquire();
        int now = ++in_flight;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --in_flight;
        sem.Release();
      }
      wg.Done();
    });
  }
  wg.Wait();
  for (auto& th : threads) th.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_FALSE(sem.TryAcquire());
}

// Starting from zero units, Acquire blocks until the Release. If the Release runs before the async
// task starts, Acquire finds the unit already there.
TEST(SemaphoreTest, AcquireWaitsForRelease) {
  Semaphore sem(0);
  EXPECT_FALSE(sem.TryAcquire());
  auto got = std::async(std::launch::async, [&sem] { sem.Acquire(); });
  sem.Release();
  EXPECT_EQ(got.wait_for(kPatience), std::future_status::ready);
}

// Wait on an empty group returns at once. Add(16) comes before any thread starts, so an early Done
// cannot bring the count to zero first. After all 16 tasks finish, one more Done would go below
// zero and throws logic_error.
TEST(WaitGroupTest, WaitSeesEveryTaskFinished) {
  WaitGroup wg;
  wg.Wait();  // nothing added: returns at once
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  wg.Add(16);
  for (int i = 0; i < 16; ++i) {
    tasks.emplace_back([&] {
      ++finished;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(finished.load(), 16);
  for (auto& t : tasks) t.join();
  EXPECT_THROW(wg.Done(), std::logic_error);
}

}  // namespace
}  // namespace veskar::platform
