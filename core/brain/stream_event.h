#ifndef VESKAR_CORE_BRAIN_STREAM_EVENT_H_
#define VESKAR_CORE_BRAIN_STREAM_EVENT_H_

// What a chat run sends back: its events and the queue they travel in.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/bounded_queue.h"
#include "platform/error.h"

namespace veskar::brain {

// One engine event; exactly one of its fields is set. A successful run sends
// {Content} and then {Done}; a failed run sends one {Err}; a run whose context ended
// sends nothing more. The queue is closed after the last event in every case.
struct StreamEvent {
  std::string Content;                 // the whole guarded answer
  std::optional<platform::Error> Err;  // why the run failed
  bool Done = false;                   // the answer is complete
};

using StreamEventQueue = platform::BoundedQueue<StreamEvent>;

// Far more than the two events of a run, so the worker never waits for the reader.
inline constexpr std::size_t kEngineQueueSize = 32;

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_STREAM_EVENT_H_
