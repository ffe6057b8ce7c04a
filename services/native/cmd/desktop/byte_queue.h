#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BYTE_QUEUE_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BYTE_QUEUE_H_

// The body of a streamed response between the handler's task (the writer) and WebKit's
// reader. Each write is readable at once, so a server-sent event reaches the page as soon
// as the handler flushes it. Holds at most about `capacity` bytes: a writer that runs ahead
// of the page waits for room (a single write larger than the capacity goes in whole once
// the queue is empty).
//  - Write gives up when the request's context ends or the reader has gone.
//  - Close is the writer's end of body; Fail is its end of a body cut short, which the
//    reader meets as an error once it has read what was queued (so the page never takes
//    the cut body for whole); Abandon is the reader's "stop", which discards what
//    is queued, wakes a waiting writer and runs the abandon callback once (the bridge
//    cancels the request's context there, so a stopped chat stops its model calls even
//    while it has nothing to write).
// Thread-safe. Shared by both ends through a shared_ptr.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace veskar::native::desktop {

class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity, std::function<void()> on_abandon = {});
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  // False when the bytes were not queued: the context ended, or the reader abandoned.
  bool Write(std::string_view bytes, const platform::Context& ctx);
  void Close();
  // Ends the body as broken; a Close after it changes nothing.
  void Fail();

  enum class ReadStatus { kData, kEnd, kFailed, kInterrupted, kAbandoned };
  struct ReadResult {
    ReadStatus status;
    std::size_t bytes = 0;
  };
  // Up to `max` bytes into `out`. Blocks while empty and open; returns kEnd once closed and
  // drained (kFailed when it was ended by Fail), kInterrupted when `stop` (checked under the
  // queue's lock, after every Wake) holds.
  ReadResult Read(char* out, std::size_t max, const std::function<bool()>& stop = {});
  // Wakes a blocked reader so it checks its stop condition again.
  void Wake();
  void Abandon();

  bool abandoned() const;

 private:
  const std::size_t capacity_;
  std::function<void()> on_abandon_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::string data_;
  std::size_t offset_ = 0;  // bytes of data_ already read
  bool closed_ = false;
  bool failed_ = false;
  bool abandoned_ = false;
};

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BYTE_QUEUE_H_
