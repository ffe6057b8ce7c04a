#ifndef VESKAR_PLATFORM_BOUNDED_QUEUE_H_
#define VESKAR_PLATFORM_BOUNDED_QUEUE_H_

// A queue of fixed capacity between a producer thread and a consumer thread.

//  - Push blocks while the queue is full. It gives up, dropping the item, when
//    the context ends or the consumer has abandoned the queue; a context that is
//    already done refuses the item even when there is room.
//  - Pop blocks while the queue is empty and returns nullopt once the queue is
//    closed and drained; the context form also returns nullopt when the context
//    ends (already done: at once, even with items queued).
//  - Close is the producer's "no more items"; Abandon is the consumer's "no more
//    reading", which discards what is queued and wakes a blocked producer, so a
//    consumer that goes away can never pin the producer's thread.
// Both are idempotent. Thread-safe; share it between the two ends through a
// std::shared_ptr.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/context.h"

namespace veskar::platform {

template <typename T>
class BoundedQueue {
 public:
  // A capacity of zero is taken as one: this queue has no rendezvous mode.
  explicit BoundedQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // False when the item was not queued: the context ended, the consumer
  // abandoned the queue, or it was already closed.
  bool Push(T item, const Context& ctx) { return PushUntil(std::move(item), &ctx); }
  // Waits for room without watching a context; false once abandoned or closed.
  bool Push(T item) { return PushUntil(std::move(item), nullptr); }

  std::optional<T> Pop() { return PopUntil(nullptr); }
  std::optional<T> Pop(const Context& ctx) { return PopUntil(&ctx); }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  void Abandon() {
    std::deque<T> discarded;
    {
      std::lock_guard lock(mu_);
      abandoned_ = true;
      discarded.swap(items_);
    }
    not_full_.notify_all();
    not_empty_.notify_all();
    // `discarded` is destroyed here, outside the lock.
  }

  std::size_t capacity() const { return capacity_; }

 private:
  bool PushUntil(T item, const Context* ctx) {
    if (ctx && ctx->Done()) return false;
    std::unique_lock lock(mu_);
    auto ready = [this] { return items_.size() < capacity_ || abandoned_ || closed_; };
    if (ctx) {
      not_full_.wait(lock, ctx->StopToken(), ready);
      if (!ready() || ctx->Done()) return false;
    } else {
      not_full_.wait(lock, ready);
    }
    if (abandoned_ || closed_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  std::optional<T> PopUntil(const Context* ctx) {
    if (ctx && ctx->Done()) return std::nullopt;
    std::unique_lock lock(mu_);
    auto ready = [this] { return !items_.empty() || closed_ || abandoned_; };
    if (ctx) {
      not_empty_.wait(lock, ctx->StopToken(), ready);
    } else {
      not_empty_.wait(lock, ready);
    }
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any not_full_;
  std::condition_variable_any not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_BOUNDED_QUEUE_H_
