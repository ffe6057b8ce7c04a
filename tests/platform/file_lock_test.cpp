// The bounded flock against a lock held by another process. Nothing here is timed; a wait
// that never ends fails its test at the hang guard's bound, well before ctest's time-out.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/foreign_lock.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_folder.h"

namespace veskar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[maybe_unused]] const bool kHangGuard = testing::GuardEveryTest(std::chrono::seconds(60));

struct Fixture {
  // A descriptor of its own, as each caller of the lock has.
  int Open() const { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

  testing::TempFolder temp{"veskar-file-lock"};
  const std::string folder = temp.path();
};

// The real-time signals of `set`, which the waits' own signal is among.
std::vector<int> RealTimeSignals(const sigset_t& set) {
  std::vector<int> found;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&set, signal) == 1) found.push_back(signal);
  }
  return found;
}

// The process's POSIX timers, one "ID:" entry each; nullopt when the system does not list
// them.
std::optional<int> TimerCount() {
  std::ifstream in("/proc/self/timers");
  if (!in) return std::nullopt;
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.rfind("ID:", 0) == 0;
  return count;
}

// A read that blocks for 50 ms and finds nothing: EAGAIN when it ran its course, EINTR
// when a signal cut it short.
int BlockingReadError() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const timeval limit{0, 50'000};
  setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  const int err = read(ends[0], &byte, 1) < 0 ? errno : 0;
  close(ends[0]);
  close(ends[1]);
  return err;
}

// Lowers the process's pending-signal limit, which a timer needs room in, and puts it back.
class PendingSignalLimit {
 public:
  explicit PendingSignalLimit(rlim_t limit) {
    getrlimit(RLIMIT_SIGPENDING, &before_);
    rlimit lowered = before_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_SIGPENDING, &lowered);
  }
  ~PendingSignalLimit() { setrlimit(RLIMIT_SIGPENDING, &before_); }
  PendingSignalLimit(const PendingSignalLimit&) = delete;
  PendingSignalLimit& operator=(const PendingSignalLimit&) = delete;

 private:
  rlimit before_{};
};

// Whether the system still makes a timer (left unarmed, so it sends nothing).
bool CanMakeTimer() {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMAX;
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  timer_delete(timer);
  return true;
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

// A timer left behind keeps sending its signal to the thread every few milliseconds: the
// process counts one timer more, and the thread's later blocking calls end with EINTR.
TEST(TryLockFileUntil, AWaitLeavesNoTimerAndNoSignalBehind) {
  struct Case {
    const char* name;
    Clock::duration wait;
    bool lets_go;  // the holder lets go during the wait
    bool want;
  };
  const Case cases[] = {
      {"a wait that times out", 100ms, false, false},
      {"a wait that takes the lock", 1h, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    testing::ForeignLock foreign(f.folder);
    ASSERT_TRUE(foreign.held());
    const std::optional<int> timers_before = TimerCount();
    ASSERT_TRUE(timers_before.has_value()) << "/proc/self/timers cannot be read";
    auto outcome = std::async(std::launch::async, [&f, &c] {
      // Nothing blocked, so a stray signal would reach the read.
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      const int fd = f.Open();
      auto taken = TryLockFileUntil(fd, Clock::now() + c.wait);
      close(fd);
      return std::pair(taken, BlockingReadError());
    });
    if (c.lets_go) {
      // A moment for the wait to block; the outcome is not timed.
      std::this_thread::sleep_for(100ms);
      foreign.Release();
    }
    auto [taken, read_error] = outcome.get();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(*taken, c.want);
    EXPECT_EQ(TimerCount(), timers_before);
    EXPECT_EQ(read_error, EAGAIN) << std::strerror(read_error);
  }
}

// A library took every real-time signal: each gets a handler of its own until the end of
// the scope, as the library's would.
class EveryRealTimeSignalTaken {
 public:
  EveryRealTimeSignalTaken() {
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) != 0) continue;
      struct sigaction taken {};
      taken.sa_handler = Ignore;
      sigemptyset(&taken.sa_mask);
      if (sigaction(signal, &taken, nullptr) == 0) before_.emplace_back(signal, old);
    }
  }
  ~EveryRealTimeSignalTaken() {
    for (const auto& [signal, old] : before_) sigaction(signal, &old, nullptr);
  }
  EveryRealTimeSignalTaken(const EveryRealTimeSignalTaken&) = delete;
  EveryRealTimeSignalTaken& operator=(const EveryRealTimeSignalTaken&) = delete;

 private:
  static void Ignore(int) {}
  std::vector<std::pair<int, struct sigaction>> before_;
};

// With nothing to end a blocked flock, the wait tries again until its deadline instead of
// failing at once: a holder that lets go is outwaited, one that never does ends the wait.
void ExpectTheWaitToPoll(const std::function<void()>& before_waiting,
                         const std::function<void()>& after_waiting) {
  struct Case {
    const char* name;
    Clock::duration wait;
    bool lets_go;  // the holder lets go once during the wait
    bool want;
  };
  const Case cases[] = {
      {"a holder that lets go: the lock is taken", 1h, true, true},
      {"a holder that never lets go: the deadline ends the wait", 100ms, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    testing::ForeignLock foreign(f.folder);
    ASSERT_TRUE(foreign.held());
    const int fd = f.Open();
    ASSERT_GE(fd, 0);
    before_waiting();
    auto wait = std::async(std::launch::async,
                           [fd, &c] { return TryLockFileUntil(fd, Clock::now() + c.wait); });
    if (c.lets_go) {
      // A moment for the wait to start trying; the outcome is not timed.
      std::this_thread::sleep_for(100ms);
      foreign.Release();
    }
    Result<bool> taken = wait.get();
    after_waiting();
    close(fd);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(*taken, c.want);
  }
}

// No room for a timer's signal: the pending-signal limit is lowered around each wait.
TEST(TryLockFileUntil, WithNoTimerToBeHadTheWaitStillWaits) {
  std::optional<PendingSignalLimit> no_room;
  bool timers_made = false;
  ExpectTheWaitToPoll(
      [&] {
        no_room.emplace(0);
        timers_made = timers_made || CanMakeTimer();
      },
      [&] { no_room.reset(); });
  if (timers_made) GTEST_SKIP() << "this system makes timers beyond the limit";
}

// Every real-time signal taken before the process's first wait, which picks its signal
// once; ctest runs each test in a process of its own.
TEST(TryLockFileUntil, WithEveryRealTimeSignalTakenTheWaitStillWaits) {
  EveryRealTimeSignalTaken taken;
  ExpectTheWaitToPoll([] {}, [] {});
}

TEST(TryLockFileUntil, ADescriptorThatIsNotOpenIsAnError) {
  auto taken = TryLockFileUntil(-1, Clock::now() + 1s);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message().rfind("flock: ", 0), 0u) << taken.error().message();
}

}  // namespace
}  // namespace veskar::platform
