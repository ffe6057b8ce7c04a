#ifndef VESKAR_PLATFORM_SEMAPHORE_H_
#define VESKAR_PLATFORM_SEMAPHORE_H_

// Counting primitives for limiting and joining concurrent work.
//  - CtxSemaphore: a weighted semaphore whose waits end with a context, granted
//    strictly first come, first served (a large request at the front holds back
//    smaller ones behind it). A waiter whose context ends never keeps a unit.
//  - Semaphore: a plain counting semaphore whose waits do not watch a context,
//    for fan-outs whose every task fails fast on its own once cancelled.
//  - WaitGroup: waits for a set of tasks to finish.
// All are thread-safe, and neither copyable nor movable.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "platform/context.h"
#include "platform/error.h"

namespace veskar::platform {

class CtxSemaphore {
 public:
  explicit CtxSemaphore(std::int64_t size);
  CtxSemaphore(const CtxSemaphore&) = delete;
  CtxSemaphore& operator=(const CtxSemaphore&) = delete;

  // Takes `n` units, waiting in line until they are free. Fails with the
  // context's own error when the context ends first, and also when it has
  // already ended, even with units free. Asking for more than the size fails at
  // once, since it could never be granted.
  Status Acquire(const Context& ctx, std::int64_t n = 1);
  // Takes `n` units only if they are free now and nobody is waiting.
  bool TryAcquire(std::int64_t n = 1);
  // Gives back `n` units held. Releasing more than is held is a programmer
  // error and throws std::logic_error.
  void Release(std::int64_t n = 1);

  // How many callers are in line now.
  std::size_t Waiting() const;

 private:
  // Lives on the waiting thread's stack; the line holds it while it waits.
  struct Waiter {
    std::int64_t n = 0;
    bool granted = false;  // guarded by mu_
    std::condition_variable_any cv;
  };
  void GrantWaiters();  // requires mu_

  const std::int64_t size_;
  mutable std::mutex mu_;
  std::int64_t used_ = 0;
  std::list<Waiter*> waiters_;  // first come, first served
};

class Semaphore {
 public:
  explicit Semaphore(std::int64_t units);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire();
  bool TryAcquire();
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t free_;
};

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds `n` tasks (may be negative). A count below zero throws std::logic_error.
  void Add(std::int64_t n = 1);
  void Done() { Add(-1); }
  // Blocks until the count is zero.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t count_ = 0;
};

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_SEMAPHORE_H_
