#include "platform/semaphore.h"

#include <stdexcept>
#include <string>

namespace veskar::platform {

CtxSemaphore::CtxSemaphore(std::int64_t size) : size_(size) {}

Status CtxSemaphore::Acquire(const Context& ctx, std::int64_t n) {
  if (n < 0) throw std::logic_error("semaphore: negative acquire");
  // A done context fails even with units free, so a cancelled caller never
  // starts work it would have been allowed to skip.
  if (auto err = ctx.Err()) return *err;
  std::unique_lock lock(mu_);
  if (size_ - used_ >= n && waiters_.empty()) {
    used_ += n;
    return {};
  }
  if (n > size_) {
    return Error("semaphore: acquire " + std::to_string(n) + " of " + std::to_string(size_) +
                 " units");
  }
  Waiter self;
  self.n = n;
  auto place = waiters_.insert(waiters_.end(), &self);
  self.cv.wait(lock, ctx.StopToken(), [&] { return self.granted; });
  if (self.granted) {
    // Whoever granted it has already taken it out of the line.
    if (auto err = ctx.Err()) {
      // Granted just as the context ended: hand the units to the next in line.
      used_ -= n;
      GrantWaiters();
      return *err;
    }
    return {};
  }
  // The context ended while waiting. Leaving the front may unblock waiters that
  // were held back only by this one.
  const bool was_front = place == waiters_.begin();
  waiters_.erase(place);
  if (was_front && size_ > used_) GrantWaiters();
  if (auto err = ctx.Err()) return *err;
  return Error::Canceled();  // not reached: the stop token is requested only once done
}

bool CtxSemaphore::TryAcquire(std::int64_t n) {
  std::lock_guard lock(mu_);
  if (size_ - used_ >= n && waiters_.empty()) {
    used_ += n;
    return true;
  }
  return false;
}

void CtxSemaphore::Release(std::int64_t n) {
  std::lock_guard lock(mu_);
  if (n < 0 || n > used_) throw std::logic_error("semaphore: released more than held");
  used_ -= n;
  GrantWaiters();
}

std::size_t CtxSemaphore::Waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void CtxSemaphore::GrantWaiters() {
  while (!waiters_.empty()) {
    Waiter* front = waiters_.front();
    if (size_ - used_ < front->n) break;  // strictly in order: nobody overtakes the front
    used_ += front->n;
    front->granted = true;
    waiters_.pop_front();
    // Under mu_, so the waiter cannot return and take its entry away first.
    front->cv.notify_one();
  }
}

Semaphore::Semaphore(std::int64_t units) : free_(units) {}

void Semaphore::Acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

bool Semaphore::TryAcquire() {
  std::lock_guard lock(mu_);
  if (free_ <= 0) return false;
  --free_;
  return true;
}

void Semaphore::Release() {
  std::lock_guard lock(mu_);
  ++free_;
  // Under the lock, so an owner that sees the last unit back may destroy us.
  cv_.notify_one();
}

void WaitGroup::Add(std::int64_t n) {
  std::lock_guard lock(mu_);
  if (count_ + n < 0) throw std::logic_error("wait group: negative counter");
  count_ += n;
  // Under the lock: a waiter that wakes may destroy the group at once.
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace veskar::platform
