#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veskar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long an ended test's thread, which its children's end may wake, has to reach its end.
constexpr std::chrono::seconds kSettle{2};

// The parent of process `pid` as /proc says, or nullopt once it is gone.
std::optional<pid_t> ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold spaces and brackets, the last ')' ends it.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) {
    return std::nullopt;
  }
  return parent;
}

// The live and exited-but-unreaped children of this process.
std::vector<pid_t> Children() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator("/proc", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || pid <= 0) continue;
    if (ParentOf(static_cast<pid_t>(pid)) == self) found.push_back(static_cast<pid_t>(pid));
  }
  return found;
}

// Kills a child and waits until it is gone. The test's own thread may reap it first (it
// may be waiting for it), so the child is held by a pidfd and asked for once more that
// it is still ours: a pid that was reaped and given to another process is left alone.
void KillChild(pid_t pid) {
  // Through syscall: this glibc's header declares its wrappers without C linkage.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return;  // reaped already
    // No pidfd to be had: the plain calls, which the same race can mislead.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  if (ParentOf(pid) == getpid()) {
    // Fails only for a child that has exited already.
    syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    siginfo_t info{};
    // ECHILD: the test's thread reaped it, and so it is gone too.
    while (waitid(P_PIDFD, fd, &info, WEXITED) != 0 && errno == EINTR) {
    }
  }
  close(fd);
}

// What is left behind when the program ends: its processes, and the tests' folders.
// Orphans of our children are ours (the program is their subreaper), so killing children
// until none is left leaves no descendant at all, whatever order they die in.
void KillEveryDescendant() {
  for (std::vector<pid_t> children = Children(); !children.empty(); children = Children()) {
    for (pid_t pid : children) KillChild(pid);
  }
}

class Guard {
 public:
  void Start(std::string name, std::chrono::seconds bound) {
    Stop();
    {
      std::lock_guard lock(end_mu_);
      at_end_ = false;
    }
    std::lock_guard lock(mu_);
    running_ = true;
    name_ = std::move(name);
    bound_ = bound;
    last_step_ = Clock::now();
    watcher_ = std::thread([this] { Watch(); });
  }

  // On the test's thread, as the test ends; once the guard has begun to end the program,
  // the thread stays here.
  void Stop() {
    {
      std::lock_guard lock(end_mu_);
      at_end_ = true;
    }
    at_end_cv_.notify_all();
    {
      std::lock_guard lock(mu_);
      running_ = false;
    }
    moved_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  void Progress() {
    std::lock_guard lock(mu_);
    // The watcher finds the new step when its wait runs out, so it needs no wake-up.
    if (running_) last_step_ = Clock::now();
  }

  void Keep(const std::string& folder) {
    std::lock_guard lock(folders_mu_);
    folders_.insert(folder);
  }
  void Forget(const std::string& folder) {
    std::lock_guard lock(folders_mu_);
    if (auto at = folders_.find(folder); at != folders_.end()) folders_.erase(at);
  }

 private:
  void Watch() {
    std::unique_lock lock(mu_);
    while (running_) {
      const Clock::time_point due = last_step_ + bound_;
      if (!moved_.wait_until(lock, due, [&] { return !running_ || last_step_ + bound_ > due; })) {
        // mu_ stays held to the end, so the test's thread cannot report the test over.
        EndProgram();
      }
    }
  }

  [[noreturn]] void EndProgram() {
    std::fprintf(stderr, "\n%s did not move for %lld s: a wait in it never ends; test ended\n",
                 name_.c_str(), static_cast<long long>(bound_.count()));
    std::fflush(stderr);
    KillEveryDescendant();
    // A test that waited for a child goes on once the child is gone, and may write in its
    // folders again (a sign-in that gets the lock makes its token folder anew): it has a
    // moment to reach its end, where its own folders are removed and it is held. One that
    // is hung elsewhere does not come, and its folders are removed without it.
    {
      std::unique_lock lock(end_mu_);
      at_end_cv_.wait_for(lock, kSettle, [&] { return at_end_; });
    }
    KillEveryDescendant();  // any it started meanwhile
    {
      std::lock_guard lock(folders_mu_);
      for (const std::string& folder : folders_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    }
    _exit(1);
  }

  std::mutex mu_;
  std::condition_variable moved_;
  bool running_ = false;
  std::string name_;
  std::chrono::seconds bound_{0};
  Clock::time_point last_step_;
  std::thread watcher_;

  std::mutex end_mu_;
  std::condition_variable at_end_cv_;
  bool at_end_ = true;  // the test's thread has reached the test's end

  std::mutex folders_mu_;
  std::multiset<std::string> folders_;
};

// Never destroyed: a child forked during a test that calls exit() would otherwise join, in
// the guard's destructor, a watcher thread that only its parent has.
Guard& TheGuard() {
  static Guard* const guard = new Guard;
  return *guard;
}

class Listener : public ::testing::EmptyTestEventListener {
 public:
  explicit Listener(std::chrono::seconds bound) : bound_(bound) {}
  void OnTestStart(const ::testing::TestInfo& test) override {
    TheGuard().Start(std::string(test.test_suite_name()) + "." + test.name(), bound_);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { TheGuard().Stop(); }

 private:
  const std::chrono::seconds bound_;
};

}  // namespace

bool GuardEveryTest(std::chrono::seconds bound) {
  // Orphans of the program's children come to the program instead of to init, so the
  // guard finds them among its own children.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The listener list owns what it is given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new Listener(bound));
  return true;
}

void NoteProgress() { TheGuard().Progress(); }

void EndWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the call, and then no signal is coming.
  if (getppid() != parent) _exit(1);
}

void RemoveWhenEnded(const std::string& folder) { TheGuard().Keep(folder); }
void ForgetWhenEnded(const std::string& folder) { TheGuard().Forget(folder); }

}  // namespace veskar::testing
