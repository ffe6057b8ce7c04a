// Tests for the hang guard to judge, run one at a time by hang_guard_test:
//   hang_guard_plant BOUND_SECONDS LOCK_FOLDER --gtest_filter=Plant.NAME
// What a test leaves behind it says on stdout, one "pid N" or "folder PATH" a line, so the
// caller can look for it once the program has ended.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/foreign_lock.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_folder.h"

namespace veskar::testing {
namespace {

using namespace std::chrono_literals;

std::string& LockFolder() {
  static std::string folder;
  return folder;
}

void Report(const char* what, const std::string& value) {
  std::printf("%s %s\n", what, value.c_str());
  std::fflush(stdout);
}

[[noreturn]] void WaitForever() {
  for (;;) pause();
}

TEST(Plant, EndsAtOnce) { SUCCEED(); }

// Twice the bound of 2 s in all, but never more than a tenth of it without a step.
TEST(Plant, KeepsMovingPastItsBound) {
  for (int step = 0; step < 20; ++step) {
    std::this_thread::sleep_for(200ms);
    NoteProgress();
  }
}

TEST(Plant, NeverEnds) { WaitForever(); }

TEST(Plant, StopsMoving) {
  for (int step = 0; step < 5; ++step) {
    std::this_thread::sleep_for(100ms);
    NoteProgress();
  }
  WaitForever();
}

// A folder of the test's own; a child holding a lock; and an orphan: the grandchild of a
// child that has exited. Both processes keep the program's output open.
TEST(Plant, LeavesProcessesALockAndAFolder) {
  TempFolder folder("veskar-hang-guard-plant");
  Report("folder", folder.path());
  ForeignLock lock(LockFolder());
  ASSERT_TRUE(lock.held());
  Report("pid", std::to_string(lock.pid()));
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild == 0) WaitForever();
    (void)!write(told[1], &grandchild, sizeof grandchild);
    _exit(0);
  }
  close(told[1]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  pid_t orphan = -1;
  ASSERT_EQ(read(told[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(told[0]);
  Report("pid", std::to_string(orphan));
  WaitForever();
}

// Waits for a lock that a child holds and never lets go; once the child is gone, the test
// writes in its folder again, as a sign-in that gets its lock at last does, and ends.
TEST(Plant, WritesInItsFolderOnceItsChildIsGone) {
  TempFolder folder("veskar-hang-guard-plant");
  Report("folder", folder.path());
  ForeignLock lock(folder.path());
  ASSERT_TRUE(lock.held());
  Report("pid", std::to_string(lock.pid()));
  const int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  flock(fd, LOCK_EX);
  std::filesystem::create_directories(folder.path() + "/again");
  std::ofstream(folder.path() + "/again/token") << "written once the child was gone";
  close(fd);
}

}  // namespace
}  // namespace veskar::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BOUND_SECONDS LOCK_FOLDER [gtest flags]\n", argv[0]);
    return 2;
  }
  veskar::testing::LockFolder() = argv[2];
  veskar::testing::GuardEveryTest(std::chrono::seconds(std::atoi(argv[1])));
  return RUN_ALL_TESTS();
}
