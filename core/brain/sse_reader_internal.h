#ifndef VESKAR_CORE_BRAIN_SSE_READER_INTERNAL_H_
#define VESKAR_CORE_BRAIN_SSE_READER_INTERNAL_H_

// The stream assembler's steps, apart so tests can check them alone. Pure.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/sse_reader.h"
#include "platform/error.h"

namespace veskar::brain {

// One fragment of a tool call, as a delta of the stream carries it.
struct ToolCallDelta {
  std::int64_t index = 0;  // a delta without index belongs to call 0
  std::string id;
  std::string type;
  std::string name;
  std::string arguments;
};

// The members of one event payload that are read. Only the first choice counts.
struct SseChunk {
  bool has_choice = false;
  std::string content;
  std::vector<ToolCallDelta> tool_calls;
  std::string finish_reason;
};

// Decodes one payload: unknown members are ignored, null reads as empty, and a member
// of the wrong type makes the whole payload malformed.
platform::Result<SseChunk> DecodeSseChunk(std::string_view payload);

// The tool-call objects {id, type "function", function {name, arguments}}, in index
// order; indexes never seen are skipped. The arguments stay a JSON text.
std::vector<nlohmann::json> AssembleToolCalls(const std::map<std::int64_t, TcBuilder>& builders);

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_SSE_READER_INTERNAL_H_
