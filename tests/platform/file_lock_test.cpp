// The bounded flock against a lock held by another process. Nothing here is timed: a wait
// that never ended would hold the test to its time-out.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/foreign_lock.h"

namespace veskar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/veskar-file-lock-XXXXXX";
    folder = mkdtemp(tmpl);
  }
  ~Fixture() { fs::remove_all(folder); }
  // A descriptor of its own, as each caller of the lock has.
  int Open() const { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

  std::string folder;
};

// The real-time signals of `set`, which the waits' own signal is among.
std::vector<int> RealTimeSignals(const sigset_t& set) {
  std::vector<int> found;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&set, signal) == 1) found.push_back(signal);
  }
  return found;
}

TEST(TryLockFileUntil, AFreeLockIsTakenAndHeldAgainstOthers) {
  Fixture f;
  const int fd = f.Open();
  ASSERT_GE(fd, 0);
  auto taken = TryLockFileUntil(fd, Clock::now() + 60s);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(*taken);
  const int other = f.Open();
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(other);
  close(fd);
}

TEST(TryLockFileUntil, AHolderThatNeverLetsGoEndsTheWaitAtTheDeadline) {
  struct Case {
    const char* name;
    Clock::duration wait;
  };
  const Case cases[] = {
      {"a deadline to come", 100ms},
      {"a deadline already past: one try", -1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    testing::ForeignLock foreign(f.folder);
    ASSERT_TRUE(foreign.held());
    const int fd = f.Open();
    ASSERT_GE(fd, 0);
    auto taken = TryLockFileUntil(fd, Clock::now() + c.wait);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_FALSE(*taken);
    close(fd);
  }
}

// Each waiter's signal goes to its own thread: one sent to the process could land in a
// thread that is not waiting, and a waiter would then never be interrupted.
TEST(TryLockFileUntil, ManyThreadsWaitingAllGiveUp) {
  constexpr int kThreads = 8;
  Fixture f;
  testing::ForeignLock foreign(f.folder);
  ASSERT_TRUE(foreign.held());
  const auto deadline = Clock::now() + 200ms;
  std::vector<std::future<Result<bool>>> waits;
  for (int i = 0; i < kThreads; ++i) {
    waits.push_back(std::async(std::launch::async, [&f, deadline] {
      const int fd = f.Open();
      auto taken = TryLockFileUntil(fd, deadline);
      close(fd);
      return taken;
    }));
  }
  for (auto& wait : waits) {
    auto taken = wait.get();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_FALSE(*taken);
  }
}

// The wait unblocks its signal in the thread, so a thread that blocks every signal (as
// threads started by some libraries do) still has its wait ended; afterwards the thread's
// mask is as it was, and no instance of the signal is left to interrupt a later call.
TEST(TryLockFileUntil, TheThreadsSignalMaskIsAsBeforeAndNothingIsLeftPending) {
  struct Case {
    const char* name;
    bool block_all;
  };
  const Case cases[] = {
      {"a thread blocking every signal", true},
      {"a thread blocking none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    testing::ForeignLock foreign(f.folder);
    ASSERT_TRUE(foreign.held());
    auto outcome = std::async(std::launch::async, [&f, &c] {
      sigset_t before;
      if (c.block_all) {
        sigfillset(&before);
      } else {
        sigemptyset(&before);
      }
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      const int fd = f.Open();
      auto taken = TryLockFileUntil(fd, Clock::now() + 100ms);
      close(fd);
      sigset_t after;
      sigset_t pending;
      pthread_sigmask(SIG_BLOCK, nullptr, &after);
      sigpending(&pending);
      return std::tuple(taken, RealTimeSignals(before) == RealTimeSignals(after),
                        RealTimeSignals(pending));
    });
    auto [taken, same_mask, pending] = outcome.get();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_FALSE(taken.value());
    EXPECT_TRUE(same_mask);
    EXPECT_EQ(pending, std::vector<int>{});
  }
}

// A lock let go during a long wait is taken then, not at the deadline.
TEST(TryLockFileUntil, ALockLetGoDuringTheWaitIsTaken) {
  Fixture f;
  testing::ForeignLock foreign(f.folder);
  ASSERT_TRUE(foreign.held());
  const int fd = f.Open();
  ASSERT_GE(fd, 0);
  auto wait =
      std::async(std::launch::async, [fd] { return TryLockFileUntil(fd, Clock::now() + 1h); });
  // A moment for the wait to block; the outcome is not timed.
  std::this_thread::sleep_for(100ms);
  foreign.Release();
  auto taken = wait.get();
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(*taken);
  close(fd);
}

// A deadline a moment away makes the timer's first signal land about when the thread
// enters flock, often just before it blocks: only the repeats end those waits.
TEST(TryLockFileUntil, DeadlinesAMomentAwayAllEnd) {
  constexpr int kRounds = 500;
  Fixture f;
  testing::ForeignLock foreign(f.folder);
  ASSERT_TRUE(foreign.held());
  const int fd = f.Open();
  ASSERT_GE(fd, 0);
  int timed_out = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto taken = TryLockFileUntil(fd, Clock::now() + std::chrono::microseconds(round % 100));
    ASSERT_TRUE(taken) << taken.error().message();
    timed_out += !*taken;
  }
  EXPECT_EQ(timed_out, kRounds);
  close(fd);
}

TEST(TryLockFileUntil, ADescriptorThatIsNotOpenIsAnError) {
  auto taken = TryLockFileUntil(-1, Clock::now() + 1s);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message().rfind("flock: ", 0), 0u) << taken.error().message();
}

}  // namespace
}  // namespace veskar::platform
