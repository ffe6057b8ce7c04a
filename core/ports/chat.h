#ifndef VESKAR_CORE_PORTS_CHAT_H_
#define VESKAR_CORE_PORTS_CHAT_H_

// The chat interface: one streamed model call from messages, tool schemas and request
// options to a queue of chunks. The tool loop, the forced final answer and the guards
// that ask the model again all go through it, so the HTTP client and test fakes are
// interchangeable.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bounded_queue.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::ports {

// One piece of a streamed answer. Text fragments come first, each in a chunk of its
// own; the last chunk has `Done` set and carries the assembled tool calls.
// A reply that broke off (read failure, or an end before the server said it was
// finished) still ends with a done chunk, but `Err` says why it is not a whole answer:
// callers must not treat its text or tool arguments as complete.
struct ChatChunk {
  std::string Content;
  std::vector<nlohmann::json> ToolCalls;  // only in the done chunk
  bool Done = false;
  std::optional<platform::Error> Err;  // only in the done chunk
};

using ChatChunkQueue = platform::BoundedQueue<ChatChunk>;

// Implementations are shared by every request and must be safe to call from many
// threads at once.
class Chat {
 public:
  virtual ~Chat() = default;

  // Starts one model call. `messages` are sent as they are; an empty `tools` list offers
  // no tools; `options` (null or an object) holds top-level request keys that replace the
  // defaults. The queue is returned once the service has accepted the call and before
  // any of the answer is read. The caller reads it until it is closed; the queue ends
  // without a done chunk only when `ctx` ended during the reading.
  virtual platform::Result<std::shared_ptr<ChatChunkQueue>> Stream(
      const platform::Context& ctx, const std::vector<nlohmann::json>& messages,
      const std::vector<nlohmann::json>& tools, const nlohmann::json& options) = 0;
};

// Everything one call brought, read to the queue's end.
struct DrainedChat {
  std::string text;                        // the fragments, concatenated
  std::vector<nlohmann::json> tool_calls;  // from the done chunk
  bool saw_done = false;
  std::optional<platform::Error> err;  // from the done chunk
};

// Reads `queue` until it is closed. Never stops early, so the producer always finishes.
inline DrainedChat Drain(ChatChunkQueue& queue) {
  DrainedChat out;
  while (std::optional<ChatChunk> chunk = queue.Pop()) {
    out.text += chunk->Content;
    if (chunk->Done) {
      out.saw_done = true;
      out.tool_calls = std::move(chunk->ToolCalls);
      out.err = std::move(chunk->Err);
    }
  }
  return out;
}

}  // namespace veskar::ports

#endif  // VESKAR_CORE_PORTS_CHAT_H_
