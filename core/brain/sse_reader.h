#ifndef VESKAR_CORE_BRAIN_SSE_READER_H_
#define VESKAR_CORE_BRAIN_SSE_READER_H_

// Turns the event lines of one streamed chat-completions reply into text fragments and
// assembled tool calls. Pure and single-threaded: the reader task of one call owns one.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace veskar::brain {

// One fragment of a tool call, as a delta of the stream carries it.
struct ToolCallDelta {
  std::int64_t Index = 0;  // a delta without index belongs to call 0
  std::string ID;
  std::string Type;
  std::string Name;
  std::string Arguments;
};

// The members of one event payload that are read. Only the first choice counts.
struct SseChunk {
  bool HasChoice = false;
  std::string Content;
  std::vector<ToolCallDelta> ToolCalls;
  std::string FinishReason;
};

// Decodes one payload: unknown members are ignored, null reads as empty, and a member
// of the wrong type makes the whole payload malformed.

platform::Result<SseChunk> DecodeSseChunk(std::string_view payload);

// One tool call being assembled: the first non-empty id and name win, argument
// fragments are appended in arrival order.
struct TcBuilder {
  std::string ID;
  std::string Name;
  std::string ArgsBuf;
};

// The tool-call objects {id, type "function", function {name, arguments}}, in index
// order; indexes never seen are skipped. The arguments stay a JSON text.
std::vector<nlohmann::json> AssembleToolCalls(const std::map<std::int64_t, TcBuilder>& builders);

class StreamAssembler {
 public:
  enum class Step { kContinue, kEnd };

  // Handles one line, without its line end. A text fragment the line brought is
  // appended to `*content`. kEnd after "data: [DONE]". A malformed payload is logged
  // and skipped.
  Step Line(std::string_view line, std::string* content);

  // Whether the server said the answer is whole: "data: [DONE]" or a finish_reason.
  bool Finished() const { return saw_done_ || saw_finish_; }
  std::vector<nlohmann::json> ToolCalls() const { return AssembleToolCalls(builders_); }

 private:
  std::map<std::int64_t, TcBuilder> builders_;
  bool saw_done_ = false;
  bool saw_finish_ = false;
};

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_SSE_READER_H_
