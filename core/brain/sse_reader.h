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

namespace veskar::brain {

// One tool call being assembled: the first non-empty id and name win, argument
// fragments are appended in arrival order.
struct TcBuilder {
  std::string id;
  std::string name;
  std::string args_buf;
};

class StreamAssembler {
 public:
  enum class Step { kContinue, kEnd };

  // Handles one line, without its line end. A text fragment the line brought is
  // appended to `*content`. kEnd after "data: [DONE]". A malformed payload is logged
  // and skipped.
  Step Line(std::string_view line, std::string* content);

  // Whether the server said the answer is whole: "data: [DONE]" or a finish_reason.
  bool Finished() const { return saw_done_ || saw_finish_; }
  // The tool calls assembled so far, in index order.
  std::vector<nlohmann::json> ToolCalls() const;

 private:
  std::map<std::int64_t, TcBuilder> builders_;
  bool saw_done_ = false;
  bool saw_finish_ = false;
};

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_SSE_READER_H_
