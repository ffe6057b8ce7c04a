#ifndef VESKAR_CORE_BRAIN_ENGINE_H_
#define VESKAR_CORE_BRAIN_ENGINE_H_

// The chat engine: answers one chat request from start to finish. It takes the user's
// last message, gathers knowledge context and sources, builds the system prompt, puts
// an authoritative wiki list ahead of a list question, runs the tool loop, tidies the
// answer's fit headers, runs the guard pipeline, and delivers the whole answer as one
// event followed by a done event.
//
// An Engine is built once at start-up and read-only afterwards; RunChat may be called
// from any thread at once. Each run gets a worker thread of its own that owns what it
// touches (shared pointers to the chat client, the core dependencies and the engine's
// state), so a run can never outlive what it uses. Shutdown cancels every running worker
// and waits for them; start-up calls it before it closes the static data.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/brain/chat_request.h"
#include "core/brain/config.h"
#include "core/brain/guards/pipeline.h"
#include "core/brain/retriever.h"
#include "core/brain/stream_event.h"
#include "core/ports/chat.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::brain {

// The answer when the tool loop and its forced final answer both gave nothing.
inline constexpr std::string_view kFallbackAnswer =
    "I was unable to generate a complete answer for this request. Please try rephrasing your "
    "question, or ask again — the model may need another attempt. If you asked for a fit, try: "
    "\"make me a [ship name] fit for [activity]\".";

struct EngineOptions {
  // Replaces the retriever of the core dependencies (tests use an in-process one).
  std::shared_ptr<const Retriever> retriever;
  // Replaces the guard pipeline's default steps.
  std::optional<std::vector<guards::GuardStep>> guard_steps;
};

class Engine {
 public:
  // `deps` may be null: the engine then runs without retrieval, and every tool call
  // answers "deterministic layer unavailable (SDE not loaded)".
  Engine(std::shared_ptr<const bootstrap::Deps> deps, std::shared_ptr<ports::Chat> chat,
         BrainConfig cfg, EngineOptions options = {});
  // Shuts down with a bounded wait; a worker still running after it keeps what it uses.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts one run on a worker of its own and returns its event queue at once. Fails
  // only when the engine has no chat interface ("engine: chat backend is nil") or the
  // worker cannot be started. Ending `ctx` ends the run without a done event.
  platform::Result<std::shared_ptr<StreamEventQueue>> RunChat(const platform::Context& ctx,
                                                              ChatRequest request) const;

  // The run's steps on the caller's thread: the guarded answer, or why there is none
  // ("engine: no user message in request", the tool loop's error, the context's error).
  // Shutdown neither cancels nor waits for such a call; the caller owns its thread.
  platform::Result<std::string> Run(const platform::Context& ctx, const ChatRequest& request) const;

  // Cancels every running worker and waits up to `timeout` for all of them to end; true
  // when none is left. Runs started afterwards end at once without events.
  bool Shutdown(std::chrono::milliseconds timeout) const;
  int LiveWorkers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The engine of start-up.
std::shared_ptr<Engine> NewEngine(std::shared_ptr<const bootstrap::Deps> deps,
                                  std::shared_ptr<ports::Chat> chat, BrainConfig cfg);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_ENGINE_H_
