#include "platform/file_lock.h"

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace veskar::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the timer fires again once the deadline has passed. A signal can land between
// two flock calls and interrupt nothing; the next one comes this much later at most, so a
// wait overruns its deadline by about this much at most.
constexpr std::chrono::milliseconds kRepeat{5};

// How often a wait without a timer tries again; it overruns its deadline by this at most.
constexpr std::chrono::milliseconds kPoll{5};

Error Errno(std::string_view op, int err) {
  return Error(std::string(op) + ": " + std::strerror(err));
}

// Runs only so that the signal counts as caught: without SA_RESTART, a caught signal ends
// the thread's blocked flock with EINTR.
void Interrupt(int) {}

// The wait's signal, given our handler the first time; 0 when every real-time signal is
// taken. From the top down, since libraries that want one of their own tend to count up
// from SIGRTMIN; a signal a debugger keeps refuses the handler and is passed over.
int WakeSignal() {
  static const int chosen = [] {
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = Interrupt;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;
      if (sigaction(signal, &action, nullptr) == 0) return signal;
    }
    return 0;
  }();
  return chosen;
}

timespec ToTimespec(Clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(d - seconds).count())};
}

sigset_t SignalSet(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

// A timer that sends the calling thread `signal` at the deadline and every kRepeat after
// it, with the signal unblocked in the thread. Ending it deletes the timer, takes any
// instance of the signal still pending for the thread (so none interrupts a later call of
// the thread's) and puts the thread's signal mask back. Lives on the waiting thread.
class WakeTimer {
 public:
  static Result<WakeTimer> Start(int signal, Clock::time_point deadline) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = gettid();  // glibc names this field sigev_notify_thread_id only later
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return Errno("timer", errno);
    WakeTimer wake(signal, timer);
    // A relative first expiry, so it holds whatever epoch the steady clock counts from; it
    // is never zero, which would disarm the timer.
    itimerspec when{};
    when.it_value =
        ToTimespec(std::max<Clock::duration>(deadline - Clock::now(), Clock::duration(1)));
    when.it_interval = ToTimespec(kRepeat);
    if (timer_settime(timer, 0, &when, nullptr) != 0) return Errno("timer", errno);
    return wake;
  }
  WakeTimer(WakeTimer&& other) noexcept
      : signal_(other.signal_),
        timer_(other.timer_),
        mask_(other.mask_),
        live_(std::exchange(other.live_, false)) {}
  WakeTimer& operator=(WakeTimer&&) = delete;
  ~WakeTimer() {
    if (!live_) return;
    const int saved = errno;
    timer_delete(timer_);
    const sigset_t only = SignalSet(signal_);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    const timespec no_wait{0, 0};
    // -1 with EAGAIN once none is pending.
    while (sigtimedwait(&only, nullptr, &no_wait) == signal_ || errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    errno = saved;
  }

 private:
  // The signal is unblocked from here on; mask_ keeps the thread's mask from before.
  WakeTimer(int signal, timer_t timer) : signal_(signal), timer_(timer) {
    const sigset_t only = SignalSet(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, &mask_);
  }

  int signal_;
  timer_t timer_;
  sigset_t mask_;
  bool live_ = true;
};

// One try without blocking: true when taken, false when another holder has it.
Result<bool> TryLockOnce(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Errno("flock", errno);
  }
}

// The wait when no timer can end a blocked flock: the pending-signal limit leaves none
// for a timer (ulimit -i 0), or every real-time signal is taken. A poller rarely catches
// the gap between a busy holder's release and its next lock, so it is never the usual
// path; but a wait that starves now and then still beats a call that fails at once.
Result<bool> PollUntil(int fd, Clock::time_point deadline) {
  for (;;) {
    auto taken = TryLockOnce(fd);
    if (!taken || *taken) return taken;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, deadline - now));
  }
}

}  // namespace

Result<bool> TryLockFileUntil(int fd, Clock::time_point deadline) {
  // A free lock is taken at once, with no timer or signal.
  auto at_once = TryLockOnce(fd);
  if (!at_once || *at_once) return at_once;
  if (Clock::now() >= deadline) return false;
  const int signal = WakeSignal();
  if (signal == 0) return PollUntil(fd, deadline);
  auto timer = WakeTimer::Start(signal, deadline);
  if (!timer) return PollUntil(fd, deadline);
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return Errno("flock", errno);
    // The timer's signal, or another of the thread's: only the deadline ends the wait.
    if (Clock::now() >= deadline) return false;
  }
}

}  // namespace veskar::platform
