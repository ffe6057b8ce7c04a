#ifndef VESKAR_TESTS_SUPPORT_FOREIGN_LOCK_H_
#define VESKAR_TESTS_SUPPORT_FOREIGN_LOCK_H_

// Another program of the same user holding an exclusive flock on a file or folder: a child
// process that takes the lock and keeps it until Release, the destructor, or the end of
// the test process (EndWithParent), however that ends. The child is always reaped, so no
// holder outlives the test. Make one on a thread that outlives it, such as the test's own.

#include <sys/types.h>

#include <string>

namespace veskar::testing {

class ForeignLock {
 public:
  // Returns once the child holds the lock, or has failed to take it (held() is false).
  explicit ForeignLock(const std::string& path);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  bool held() const { return held_; }
  // The holding process, -1 once released.
  pid_t pid() const { return pid_; }
  // Returns once the child has exited, and so the lock is free. Later calls do nothing.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;  // write end: closing it tells the child to go
  bool held_ = false;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_FOREIGN_LOCK_H_
