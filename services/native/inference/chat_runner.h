#ifndef VESKAR_SERVICES_NATIVE_INFERENCE_CHAT_RUNNER_H_
#define VESKAR_SERVICES_NATIVE_INFERENCE_CHAT_RUNNER_H_

// What the in-process mode needs from the assistant engine: one call that starts a run
// and hands back a queue of events. The engine plugs in behind ChatRunner (EngineRunner);
// tests use a scripted runner. A run sends one event with the whole answer and then a done event,
// or one event with an error, and closes the queue when it ends.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/engine.h"
#include "platform/bounded_queue.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::native::inference {

// The engine's own request and event types, so its queue passes through unchanged.
using ChatRequest = brain::ChatRequest;
using StreamEvent = brain::StreamEvent;
using StreamEventQueue = brain::StreamEventQueue;

// Shared by every request; RunChat must be safe to call from many threads at once.
class ChatRunner {
 public:
  virtual ~ChatRunner() = default;
  // Starts a run that ends with `ctx`. The caller reads the queue until it is closed, or
  // abandons it.
  virtual platform::Result<std::shared_ptr<StreamEventQueue>> RunChat(
      const platform::Context& ctx, const ChatRequest& request) = 0;
  // Cancels the runs still going and waits up to `timeout` for them; true when none is
  // left. The program calls it before the static data is closed.
  virtual bool Shutdown(std::chrono::milliseconds timeout) {
    (void)timeout;
    return true;
  }
};

// The in-process engine behind ChatRunner.
std::shared_ptr<ChatRunner> EngineRunner(std::shared_ptr<const brain::Engine> engine);

// Decodes a body with the rules of a typed JSON decoder: the top level an object (or
// null), `messages` an array of objects, `stream` a boolean, `model` a text; a missing
// or null member is empty, a member of the wrong type is an error, unknown keys are
// ignored.
platform::Result<ChatRequest> DecodeChatRequest(std::string_view body);

}  // namespace veskar::native::inference

#endif  // VESKAR_SERVICES_NATIVE_INFERENCE_CHAT_RUNNER_H_
