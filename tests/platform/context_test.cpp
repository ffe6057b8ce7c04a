/*
 * Exercises Context as a cancellation tree. Background is a root that never ends. WithCancel,
 * WithDeadline and WithTimeout make children that end through their cancel function, their
 * deadline or their parent. WithValue adds keyed values that share the parent's fate, and
 * WithoutCancel keeps the values but cuts off cancellation. A context's first reason to end,
 * canceled or deadline exceeded, is fixed for good and is seen through Err, Done, StopToken and
 * OnDone callbacks, while internal::ChildCount and PendingTimerCount let tests check that ended or
 * dropped children leave no registration or timer behind.
 */
#include "platform/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veskar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// Generous bound for "this should happen soon"; only ever a failure time-out.
constexpr auto kPatience = 10s;

// Blocks on a condition variable until the context's stop token is requested,
// the way the queues and the semaphore wait. False if it never woke.
bool WaitForStop(const Context& ctx) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token token = ctx.StopToken();
  // The predicate is always false, so the wait ends only through the stop token or the kPatience
  // timeout; stop_requested then tells which one ended it.
  cv.wait_for(lock, token, kPatience, [] { return false; });
  return token.stop_requested();
}

std::string ErrText(const Context& ctx) {
  auto err = ctx.Err();
  // A live context has no error and is shown as <live>, so mismatches print readably.
  return err ? err->message() : "<live>";
}

TEST(ContextTest, BackgroundIsNeverDone) {
  // A default-constructed Context must behave like Background.
  for (const Context& ctx : {Context::Background(), Context()}) {
    EXPECT_FALSE(ctx.Done());
    EXPECT_FALSE(ctx.Err().has_value());
    EXPECT_FALSE(ctx.Deadline().has_value());
    EXPECT_FALSE(ctx.StopToken().stop_possible());
    EXPECT_EQ(ctx.Value("anything"), nullptr);
    bool ran = false;
    // reg stays alive until the end of the iteration, so the callback remains registered, yet it
    // must never run.
    auto reg = ctx.OnDone([&] { ran = true; });
    EXPECT_FALSE(ran);
  }
}

TEST(ContextTest, ErrorsHaveFixedTextsAndKinds) {
  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  ASSERT_TRUE(cancelled.Err().has_value());
  EXPECT_EQ(cancelled.Err()->message(), "context canceled");
  EXPECT_TRUE(cancelled.Err()->Is(ErrorKind::kCanceled));

  // A deadline already in the past ends the context inside WithDeadline, so Err is set without
  // waiting for any timer.
  auto [expired, cancel2] = WithDeadline(Context::Background(), Clock::now() - 1s);
  ASSERT_TRUE(expired.Err().has_value());
  EXPECT_EQ(expired.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(expired.Err()->Is(ErrorKind::kDeadlineExceeded));
  cancel2();
}

TEST(ContextTest, FirstReasonWins) {
  {
    auto [ctx, cancel] = WithDeadline(Context::Background(), Clock::now() - 1ms);
    // The past deadline has already ended the context, so this cancel cannot replace the reason.
    cancel();
    EXPECT_EQ(ErrText(ctx), "context deadline exceeded");
  }
  {
    // Whichever of cancel and timer came first, the reason never changes after.
    const auto deadline = Clock::now() + 1ms;
    auto [ctx, cancel] = WithDeadline(Context::Background(), deadline);
    cancel();
    const std::string first = ErrText(ctx);
    while (Clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(5ms);  // give the timer its chance to try
    EXPECT_EQ(ErrText(ctx), first);
  }
  {
    // A parent's reason does not override a child that ended first.
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [child, cancel_child] = WithDeadline(parent, Clock::now() - 1ms);
    cancel_parent();
    EXPECT_EQ(ErrText(child), "context deadline exceeded");
    EXPECT_EQ(ErrText(parent), "context canceled");
    cancel_child();
  }
}

TEST(ContextTest, ChildReportsParentReason) {
  struct Case {
    const char* name;
    bool by_deadline;
    const char* want;
  };
  const Case kCases[] = {
      {"cancelled", false, "context canceled"},
      {"deadline", true, "context deadline exceeded"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // In the deadline case a 20ms timeout ends the parent on its own; in the other case
    // cancel_parent is called below.
    auto [parent, cancel_parent] = c.by_deadline ? WithTimeout(Context::Background(), 20ms)
                                                 : WithCancel(Context::Background());
    auto [child, cancel_child] = WithCancel(parent);
    // The child's own one-hour deadline is far off, so only the parent can end timed_child here.
    auto [timed_child, cancel_timed] = WithTimeout(parent, 1h);
    // A value context sits between child and grandchild, and the parent's end must still pass
    // through it.
    auto [grandchild, cancel_grandchild] = WithCancel(WithValue(child, "k", 1));
    if (!c.by_deadline) cancel_parent();

    // Waiting on the deepest context first means the checks below run after the end has had time
    // to reach it.
    ASSERT_TRUE(WaitForStop(grandchild));
    for (const Context* ctx : {&parent, &child, &timed_child, &grandchild}) {
      EXPECT_EQ(ErrText(*ctx), c.want);
      EXPECT_TRUE(ctx->StopToken().stop_requested());
    }
    // Each cancel function is still called after its context has ended, which must be harmless.
    cancel_child();
    cancel_timed();
    cancel_grandchild();
    cancel_parent();
  }
}

TEST(ContextTest, CancellingChildLeavesParentLive) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(parent.StopToken().stop_requested());
  cancel_parent();
}

TEST(ContextTest, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  cancel_parent();
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_EQ(ErrText(child), "context canceled");
  EXPECT_TRUE(child.StopToken().stop_requested());
  // A child made from a parent that has already ended is never added to the parent's child list,
  // so ChildCount stays 0.
  EXPECT_EQ(internal::ChildCount(parent), 0u);
  cancel_child();
}

TEST(ContextTest, ChildDeadlineIsTheEarlierOne) {
  // now is read once, so each expected deadline can be compared exactly; for example, a parent at
  // now+1h and a child at now+2h must give now+1h.
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::optional<Clock::duration> parent;
    Clock::duration child;
    Clock::duration want;
  };
  const Case kCases[] = {
      {"no parent deadline", std::nullopt, 2h, 2h},
      {"own is earlier", 3h, 2h, 2h},
      {"parent is earlier", 1h, 2h, 1h},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Context parent;
    // Without a parent deadline, parent stays a default Context, and the no-op cancel keeps the
    // cleanup below the same for all cases.
    CancelFunc cancel_parent = [] {};
    if (c.parent)
      std::tie(parent, cancel_parent) = WithDeadline(Context::Background(), now + *c.parent);
    auto [child, cancel_child] = WithDeadline(parent, now + c.child);
    ASSERT_TRUE(child.Deadline().has_value());
    EXPECT_EQ(*child.Deadline(), now + c.want);
    // Children without a deadline of their own inherit the parent's.
    auto [grandchild, cancel_grandchild] = WithCancel(WithValue(child, "k", 1));
    EXPECT_EQ(grandchild.Deadline(), child.Deadline());
    cancel_grandchild();
    cancel_child();
    cancel_parent();
  }
}

TEST(ContextTest, HugeTimeoutDoesNotOverflow) {
  // now + duration::max() cannot be represented, yet the resulting deadline must still lie in the
  // future and the context must stay live.
  auto [ctx, cancel] = WithTimeout(Context::Background(), Clock::duration::max());
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_GT(*ctx.Deadline(), Clock::now());
  EXPECT_FALSE(ctx.Done());
  cancel();
}

TEST(ContextTest, DeadlineFiresWithNoOnePolling) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  std::promise<void> fired;
  // reg must outlive the wait, so the callback is still registered when the timer ends the
  // context.
  auto reg = ctx.OnDone([&] { fired.set_value(); });
  // Nothing calls Err(); only the timer thread can end the context.
  EXPECT_TRUE(WaitForStop(ctx));
  EXPECT_EQ(fired.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(ErrText(ctx), "context deadline exceeded");
  cancel();
}

TEST(ContextTest, EarlierDeadlineWakesASleepingTimer) {
  // The timer thread is asleep until the far deadline; a nearer one added later
  // must still fire on time, and out-of-order deadlines all fire.
  auto [far, cancel_far] = WithTimeout(Context::Background(), 1h);
  ASSERT_FALSE(far.Done());
  std::vector<std::pair<Context, CancelFunc>> near;
  // Deadlines of 9, 3, 7, 1 and 5 ms arrive out of order, each earlier than the far one the timer
  // already waits for.
  for (int ms : {9, 3, 7, 1, 5}) near.push_back(WithTimeout(Context::Background(), ms * 1ms));
  // Waiting in insertion order still works because each context stays ended once its deadline has
  // passed.
  for (auto& [ctx, cancel] : near) {
    EXPECT_TRUE(WaitForStop(ctx));
    EXPECT_EQ(ErrText(ctx), "context deadline exceeded");
    cancel();
  }
  EXPECT_FALSE(far.Done());
  cancel_far();
}

TEST(ContextTest, ErrSeesPassedDeadlineBeforeTimer) {
  // A far parent deadline that no timer will fire during the test stands in for
  // a late timer: Err() must notice the passed deadline itself.
  const auto deadline = Clock::now() + 2ms;
  auto [parent, cancel_parent] = WithDeadline(Context::Background(), deadline);
  auto [child, cancel_child] = WithCancel(parent);
  while (Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ErrText(child), "context deadline exceeded");
  EXPECT_TRUE(child.StopToken().stop_requested());
  // The deadline belongs to the parent, which must agree, even if cancelled now.
  cancel_parent();
  EXPECT_EQ(ErrText(parent), "context deadline exceeded");
  cancel_child();
}

TEST(ContextTest, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The waiter holds ctx by reference; this is sound because woke is waited on before ctx leaves
  // scope.
  auto woke = std::async(std::launch::async, [&ctx = ctx] { return WaitForStop(ctx); });
  std::thread canceller([&cancel = cancel] { cancel(); });
  canceller.join();
  ASSERT_EQ(woke.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

TEST(ContextTest, OnDoneRunsInlineWhenAlreadyDone) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int runs = 0;
  auto reg = ctx.OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 1);  // before OnDone returned
  cancel();
  // A second cancel does not rerun a callback that already ran.
  EXPECT_EQ(runs, 1);
}

TEST(ContextTest, OnDoneRunsOnceAndNotAfterUnregistration) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int kept = 0;
  int dropped = 0;
  auto keep = ctx.OnDone([&] { ++kept; });
  {
    // drop is destroyed at the closing brace, which unregisters its callback before cancel.
    auto drop = ctx.OnDone([&] { ++dropped; });
  }
  auto replaced = ctx.OnDone([&] { ++dropped; });
  replaced = Context::Registration();  // move-assigning away unregisters too
  cancel();
  // The repeated cancel checks that the kept callback still runs exactly once.
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
}

TEST(ContextTest, CallbacksRunOutsideTheContextLocks) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool saw_done = false;
  int nested = 0;
  // self is filled only after the callback is registered, and the callback resets it while
  // running.
  Context::Registration self;
  // Each of these would deadlock if run under the context's own lock.
  auto reg = ctx.OnDone([&, &ctx = ctx] {
    saw_done = ctx.Done();
    auto inner = ctx.OnDone([&] { ++nested; });
    auto [child, cancel_child] = WithCancel(ctx);
    cancel_child();
    self = Context::Registration();  // a callback may drop its own registration
  });
  // This second registration exists only so the callback has one of its own to drop.
  self = ctx.OnDone([] {});
  cancel();
  EXPECT_TRUE(saw_done);
  // The inner OnDone is made on a context that has already ended, so it runs inline, and nested is
  // 1 before the outer callback returns.
  EXPECT_EQ(nested, 1);
}

TEST(ContextTest, DroppingRegistrationWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  // The Registration lives in a unique_ptr so another thread can destroy it while the callback is
  // blocked.
  auto reg = std::make_unique<Context::Registration>(ctx.OnDone([&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  }));
  std::thread canceller([&cancel = cancel] { cancel(); });
  // The registration is dropped from a second thread only after the callback has started.
  started.get_future().wait();
  std::atomic<bool> finished_when_dropped{false};
  std::thread dropper([&] {
    reg.reset();
    // reset must not return until the callback has finished, so finished is already true here;
    // release lets the callback complete.
    finished_when_dropped = finished.load();
  });
  release.set_value();
  dropper.join();
  canceller.join();
  EXPECT_TRUE(finished_when_dropped);
}

TEST(ContextTest, ValuesNearestFirstAndKeptWithoutCancel) {
  auto [parent, cancel] =
      WithTimeout(WithValue(Context::Background(), "id", std::string("outer")), 1h);
  Context inner = WithValue(WithValue(parent, "id", std::string("inner")), "other", 7);
  ASSERT_NE(inner.Value("id"), nullptr);
  // The nearest value for a key wins, so inner shadows outer.
  EXPECT_EQ(std::any_cast<std::string>(*inner.Value("id")), "inner");
  EXPECT_EQ(std::any_cast<std::string>(*parent.Value("id")), "outer");
  EXPECT_EQ(inner.Value("missing"), nullptr);
  // Values added below parent are not visible from parent.
  EXPECT_EQ(parent.Value("other"), nullptr);
  // A value context shares its parent's fate.
  EXPECT_EQ(inner.Deadline(), parent.Deadline());

  // detached keeps inner's values but not its deadline or stop token, so cancelling parent below
  // leaves it live.
  Context detached = WithoutCancel(inner);
  cancel();
  EXPECT_TRUE(inner.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_FALSE(detached.StopToken().stop_possible());
  EXPECT_EQ(std::any_cast<int>(*detached.Value("other")), 7);
  // A child of a detached context has no parent that could end it.
  auto [detached_child, cancel_detached] = WithCancel(detached);
  EXPECT_FALSE(detached_child.Done());
  cancel_detached();
}

TEST(ContextTest, LongLivedParentCollectsNoDeadChildren) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  // Timers are compared with this starting count, since other contexts in the process may still
  // hold timers.
  const std::size_t timers_before = internal::PendingTimerCount();
  for (int i = 0; i < 100; ++i) {
    auto [cancelled, cancel] = WithTimeout(parent, 1h);
    // Cancelling each child must remove it from parent and drop its timer.
    cancel();
  }
  EXPECT_EQ(internal::ChildCount(parent), 0u);
  std::vector<CancelFunc> kept;
  for (int i = 0; i < 100; ++i) {
    // Dropped without being cancelled; a kept cancel function must not pin it.
    auto [dropped, cancel] = WithTimeout(parent, 1h);
    kept.push_back(cancel);
  }
  // Letting each Context leave scope is enough to unregister it and its timer, even though its
  // CancelFunc lives on in kept.
  EXPECT_EQ(internal::ChildCount(parent), 0u);
  EXPECT_EQ(internal::PendingTimerCount(), timers_before);
  for (auto& cancel : kept) cancel();  // harmless once the context is gone

  {
    auto [a, cancel_a] = WithCancel(parent);
    auto [b, cancel_b] = WithTimeout(parent, 1h);
    Context value_child = WithValue(parent, "k", 1);  // shares the parent, registers nothing
    EXPECT_EQ(internal::ChildCount(parent), 2u);
    // Only b has a deadline, so exactly one more timer is pending.
    EXPECT_EQ(internal::PendingTimerCount(), timers_before + 1);
    // a is left uncancelled, so only leaving scope at the brace unregisters it.
    cancel_b();
  }
  EXPECT_EQ(internal::ChildCount(parent), 0u);
  EXPECT_EQ(internal::PendingTimerCount(), timers_before);
  cancel_parent();
}

TEST(ContextTest, SleepFor) {
  EXPECT_TRUE(SleepFor(Context::Background(), 1ms));

  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  // An already-cancelled context makes the one-hour sleep return false at once.
  EXPECT_FALSE(SleepFor(cancelled, 1h));

  auto [timed, cancel_timed] = WithTimeout(Context::Background(), 5ms);
  // Only the 5ms deadline can wake this one-hour sleep.
  auto by_deadline =
      std::async(std::launch::async, [&timed = timed] { return SleepFor(timed, 1h); });
  ASSERT_EQ(by_deadline.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(by_deadline.get());
  cancel_timed();

  auto [live, cancel_live] = WithCancel(Context::Background());
  // Here it is cancel_live, not a deadline, that must wake the one-hour sleep.
  auto by_cancel = std::async(std::launch::async, [&live = live] { return SleepFor(live, 1h); });
  cancel_live();
  ASSERT_EQ(by_cancel.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(by_cancel.get());
}

TEST(ContextTest, ConcurrentCancelAndChildCreation) {
  auto [root, cancel_root] = WithCancel(Context::Background());
  std::atomic<int> callbacks{0};
  std::vector<Context::Registration> regs;
  // Each of the eight callbacks must run exactly once, even with several threads calling
  // cancel_root at the same moment.
  for (int i = 0; i < 8; ++i) regs.push_back(root.OnDone([&] { ++callbacks; }));

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<Context> children(8);
  for (int t = 0; t < 8; ++t) {
    // Even-numbered threads cancel root while odd ones create children, half of which they cancel
    // themselves.
    threads.emplace_back([&, t, &root = root, &cancel_root = cancel_root] {
      while (!go) std::this_thread::yield();
      if (t % 2 == 0) {
        cancel_root();
      } else {
        for (int i = 0; i < 50; ++i) {
          auto [child, cancel_child] = WithTimeout(root, 1h);
          if (i % 2 == 0) cancel_child();
          // children[t] is written only by thread t, so no lock is needed.
          children[t] = child;
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(callbacks.load(), 8);
  for (int t = 1; t < 8; t += 2) {
    // The last child of each creator either saw the root end or was ended by it.
    EXPECT_TRUE(children[t].Done());
  }
  // Ended children are removed from root, so the ones still held in children count for nothing.
  EXPECT_EQ(internal::ChildCount(root), 0u);
}

}  // namespace
}  // namespace veskar::platform
