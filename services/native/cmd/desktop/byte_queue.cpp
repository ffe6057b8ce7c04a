/*
 * A bounded, thread-safe byte queue between a writer and a blocking reader. The writer ends it
 * with Close or Fail, and the reader drains what is left before seeing either. The reader side can
 * abandon the queue, which drops its data, makes every later call give up and runs a one-shot
 * callback.
 */
#include "services/native/cmd/desktop/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace veskar::native::desktop {

// A capacity of 0 is raised to 1.
ByteQueue::ByteQueue(std::size_t capacity, std::function<void()> on_abandon)
    : capacity_(std::max<std::size_t>(capacity, 1)), on_abandon_(std::move(on_abandon)) {}

bool ByteQueue::Write(std::string_view bytes, const platform::Context& ctx) {
  if (ctx.Done()) return false;
  std::unique_lock lock(mu_);
  // Room means fewer than capacity unread bytes; the whole write is then appended, so with
  // capacity 4 and 3 unread, a 10-byte write leaves 13.
  auto room = [&] { return abandoned_ || closed_ || data_.size() - offset_ < capacity_; };
  cv_.wait(lock, ctx.StopToken(), room);
  if (abandoned_ || closed_ || ctx.Done()) return false;
  if (offset_ > 0) {
    data_.erase(0, offset_);
    offset_ = 0;
  }
  data_.append(bytes);
  cv_.notify_all();
  return true;
}

void ByteQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// After Close, Fail has no effect, so a body that ended normally cannot be turned into a failure.
void ByteQueue::Fail() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  failed_ = true;
  cv_.notify_all();
}

ByteQueue::ReadResult ByteQueue::Read(char* out, std::size_t max,
                                      const std::function<bool()>& stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock,
           [&] { return abandoned_ || closed_ || offset_ < data_.size() || (stop && stop()); });
  if (abandoned_) return {ReadStatus::kAbandoned};
  if (offset_ < data_.size()) {
    const std::size_t n = std::min(max, data_.size() - offset_);
    std::memcpy(out, data_.data() + offset_, n);
    offset_ += n;
    if (offset_ == data_.size()) {
      data_.clear();
      offset_ = 0;
    }
    cv_.notify_all();  // room for a waiting writer
    return {ReadStatus::kData, n};
  }
  if (closed_) return {failed_ ? ReadStatus::kFailed : ReadStatus::kEnd};
  // Nothing to read and not closed, so only the stop check can have ended the wait; Wake makes the
  // waiter run that check again.
  return {ReadStatus::kInterrupted};
}

void ByteQueue::Wake() {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void ByteQueue::Abandon() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return;
    abandoned_ = true;
    data_.clear();
    offset_ = 0;
    // The callback is moved out under the lock and run after releasing it, at most once, so it may
    // call into the queue again.
    callback = std::move(on_abandon_);
    cv_.notify_all();
  }
  if (callback) callback();
}

bool ByteQueue::abandoned() const {
  std::lock_guard lock(mu_);
  return abandoned_;
}

}  // namespace veskar::native::desktop
