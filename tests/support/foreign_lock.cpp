#include "tests/support/foreign_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/hang_guard.h"

namespace veskar::testing {

ForeignLock::ForeignLock(const std::string& path) {
  int ready[2];
  int release[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  const char* const target = path.c_str();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The child: only async-signal-safe calls from here on. It keeps no descriptor of the
    // test's but its own two pipe ends and the lock, so it sees the release at once.
    EndWithParent(parent);
    const unsigned lo = static_cast<unsigned>(std::min(ready[1], release[0]));
    const unsigned hi = static_cast<unsigned>(std::max(ready[1], release[0]));
    if (lo > 3) close_range(3, lo - 1, 0);
    if (hi > lo + 1) close_range(lo + 1, hi - 1, 0);
    close_range(hi + 1, ~0U, 0);
    const int fd = open(target, O_RDONLY | O_CLOEXEC);
    if (fd < 0) _exit(1);
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) _exit(1);
    }
    (void)!write(ready[1], "L", 1);
    close(ready[1]);
    char byte;
    while (read(release[0], &byte, 1) != 0) {
      if (errno != EINTR) break;
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  if (pid_ < 0) {
    close(ready[0]);
    return;
  }
  char byte = 0;
  ssize_t n;
  while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  held_ = n == 1;
}

ForeignLock::~ForeignLock() { Release(); }

void ForeignLock::Release() {
  if (release_fd_ >= 0) close(release_fd_);
  release_fd_ = -1;
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  held_ = false;
}

}  // namespace veskar::testing
