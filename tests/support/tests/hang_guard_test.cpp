// The hang guard over the plant program: a test that stops moving is ended at its bound and
// named, and leaves no process, lock or folder behind; a test that ends, or keeps moving
// past the bound, is left alone. Nothing is timed but the bound itself.

#include "tests/support/hang_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace veskar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A plant that leaves something behind would hold this program's read of its output.
[[maybe_unused]] const bool kHangGuard = GuardEveryTest(std::chrono::seconds(60));

struct PlantRun {
  int status = -1;     // as waitpid gives it
  std::string output;  // stdout and stderr together, read until every writer closed them
  Clock::duration took{};
  std::vector<pid_t> pids;           // the processes it reported
  std::vector<std::string> folders;  // the folders it reported
};

// Runs one test of the plant with `bound` seconds, its lock taken on `lock_folder`.
PlantRun RunPlant(const std::string& test, int bound, const std::string& lock_folder) {
  PlantRun run;
  const std::string bound_text = std::to_string(bound);
  const std::string filter = "--gtest_filter=Plant." + test;
  const char* argv[] = {VESKAR_HANG_GUARD_PLANT, bound_text.c_str(), lock_folder.c_str(),
                        filter.c_str(), nullptr};
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  const pid_t parent = getpid();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    EndWithParent(parent);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  run.took = Clock::now() - start;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pid ", 0) == 0) run.pids.push_back(std::stoi(line.substr(4)));
    if (line.rfind("folder ", 0) == 0) run.folders.push_back(line.substr(7));
  }
  return run;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// What the guard does to a plant test that stops moving, run with a bound of 1 s: the
// program fails, naming the test, and not before the bound.
void ExpectEndedAtTheBound(const PlantRun& run, const std::string& test) {
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.output;
  EXPECT_NE(run.output.find("Plant." + test + " did not move for 1 s"), std::string::npos)
      << run.output;
  EXPECT_GE(run.took, std::chrono::seconds(1));
}

TEST(HangGuard, ATestThatEndsOrKeepsMovingIsLeftAlone) {
  struct Case {
    const char* test;
    int bound;
  };
  const Case cases[] = {
      {"EndsAtOnce", 1},
      {"KeepsMovingPastItsBound", 2},
  };
  TempFolder lock_folder("veskar-hang-guard-lock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    const PlantRun run = RunPlant(c.test, c.bound, lock_folder.path());
    EXPECT_TRUE(ExitedWith(run.status, 0)) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("did not move"), std::string::npos) << run.output;
  }
}

TEST(HangGuard, ATestThatStopsMovingFailsAtItsBoundNamingItself) {
  struct Case {
    const char* test;
    const char* what;
  };
  const Case cases[] = {
      {"NeverEnds", "a test that never moves"},
      {"StopsMoving", "a test that moves for a while, then stops"},
  };
  TempFolder lock_folder("veskar-hang-guard-lock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectEndedAtTheBound(RunPlant(c.test, 1, lock_folder.path()), c.test);
  }
}

// The children of a hung test, an orphan of theirs, the lock one holds and the test's
// folder all go before the program exits: this program's read of the plant's output ends
// only once no process holds it open. A test that its child's end wakes writes in its
// folder again, and the folder goes all the same.
TEST(HangGuard, AnEndedTestLeavesNoProcessLockOrFolder) {
  struct Case {
    const char* test;
    std::size_t processes;
  };
  const Case cases[] = {
      {"LeavesProcessesALockAndAFolder", 2},
      {"WritesInItsFolderOnceItsChildIsGone", 1},
  };
  TempFolder lock_folder("veskar-hang-guard-lock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    const PlantRun run = RunPlant(c.test, 1, lock_folder.path());
    ExpectEndedAtTheBound(run, c.test);
    ASSERT_EQ(run.pids.size(), c.processes) << run.output;
    for (pid_t pid : run.pids) {
      // Gone, not even a zombie: reaped before the plant exited.
      EXPECT_EQ(kill(pid, 0), -1) << "process " << pid << " is still there";
      EXPECT_EQ(errno, ESRCH);
    }
    const int fd = open(lock_folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
    close(fd);
    ASSERT_EQ(run.folders.size(), 1u) << run.output;
    EXPECT_FALSE(std::filesystem::exists(run.folders[0])) << run.folders[0];
  }
}

}  // namespace
}  // namespace veskar::testing
