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
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/brain/config.h"
#include "core/brain/guards/pipeline.h"
#include "core/ports/chat.h"
#include "core/rag/qdrant_retriever.h"
#include "core/rag/retrieve.h"
#include "platform/bounded_queue.h"
#include "platform/context.h"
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

// A chat request as the page sends it.
struct ChatRequest {
  std::vector<nlohmann::json> Messages;  // "messages": role/content objects
  bool Stream = false;                   // "stream"
  std::string Model;                     // "model": carried but unused; the configured one answers
};

// The answer when the tool loop and its forced final answer both gave nothing.
inline constexpr std::string_view kFallbackAnswer =
    "I was unable to generate a complete answer for this request. Please try rephrasing your "
    "question, or ask again — the model may need another attempt. If you asked for a fit, try: "
    "\"make me a [ship name] fit for [activity]\".";

inline constexpr std::string_view kAuthoritativeHeader =
    "=== AUTHORITATIVE EVE WIKI SOURCE — copy the relevant list verbatim. Every list entry must "
    "appear EXACTLY as it does below — same names, same numbering, same wording. Do NOT merge "
    "similar-sounding entries (e.g. 'Capacitor Management' and 'Capacitor Systems Operation' are "
    "TWO separate skills, not one). ===";
// How much of a document goes ahead of a list question; more would crowd out the answer.
inline constexpr std::size_t kAuthoritativeMaxBytes = 8000;
inline constexpr int kAuthoritativeChunks = 10;

// What the engine reads from the vector store. Implementations are shared by every run
// and must be safe to call from many threads at once.
class Retriever {
 public:
  virtual ~Retriever() = default;
  // Passages and fits that bear on the question.
  virtual platform::Result<std::vector<rag::RAGResult>> Retrieve(
      const platform::Context& ctx, std::string_view question) const = 0;
  // Up to `limit` chunks of the one known document the question names; an empty title
  // when it names none.
  virtual platform::Result<rag::TitleChunks> ScrollByTitle(const platform::Context& ctx,
                                                           std::string_view question,
                                                           int limit) const = 0;
};

// The vector-store client of the core dependencies behind the Retriever interface.
std::shared_ptr<const Retriever> QdrantKnowledge(
    std::shared_ptr<const rag::QdrantRetriever> retriever);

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

// Retrieval for one question: the context text ("" when nothing was found or retrieval
// failed, which is logged) and one {"title", "url"} source per result, in order.
struct RetrievedContext {
  std::string context;
  std::vector<nlohmann::json> sources;
};
RetrievedContext RetrieveContextWithSources(const platform::Context& ctx,
                                            const Retriever& retriever, std::string_view text);

// The block that replaces a list question: the named document's chunks (at most
// kAuthoritativeMaxBytes, cut on a character boundary) between the fixed header and
// end lines, then the question. The question as it is when the fetch fails (logged) or
// finds no document or no chunks.
std::string FetchAuthoritativeList(const platform::Context& ctx, const Retriever& retriever,
                                   std::string_view question);

// The message list of the first model call: the system prompt, then the request's
// messages without system and tool messages. User messages keep only role and content;
// those equal to `raw_user` carry `user_message`, the others lose their think triggers.
// Assistant messages lose their tool calls: results a caller supplies are not this turn's
// and must never pass as tool output. Entries that are not objects are dropped.
std::vector<nlohmann::json> BuildMessages(std::string_view system_prompt,
                                          const std::vector<nlohmann::json>& request_messages,
                                          std::string_view raw_user, std::string_view user_message);

// "chatcmpl-" and 32 lower-case hexadecimal digits from 16 cryptographically random bytes.
std::string NewChatID();
// The current time in whole Unix seconds.
std::int64_t TimeNowUnix();

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_ENGINE_H_
