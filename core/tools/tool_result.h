#ifndef VESKAR_CORE_TOOLS_TOOL_RESULT_H_
#define VESKAR_CORE_TOOLS_TOOL_RESULT_H_

// What one tool call gives back: the text for the model, or an error; and, with a text,
// whether the tool got the data the call asked for. A handler that answers with one of
// its failure texts (the peer could not be reached or answered an error status, nothing
// was found, the arguments were refused) says so with NoData, so that nobody downstream
// has to recognise failures by their wording. A partial answer (some pages, some
// killmails) is data. An error never counts as data.
//
// Built from a text it reads as data, so a handler's plain `return text;` is a success.
// Immutable once built; cheap to move.

#include <string>
#include <utility>

#include "platform/error.h"

namespace veskar::tools {

class [[nodiscard]] ToolResult {
 public:
  ToolResult(std::string text) : result_(std::move(text)) {}        // NOLINT: implicit
  ToolResult(const char* text) : result_(std::string(text)) {}      // NOLINT
  ToolResult(platform::Error error) : result_(std::move(error)) {}  // NOLINT
  ToolResult(platform::Result<std::string> result)                  // NOLINT
      : result_(std::move(result)) {}

  // A failure text: the model reads it, but the tool got none of the data asked for.
  static ToolResult NoData(std::string text) {
    ToolResult out(std::move(text));
    out.got_data_ = false;
    return out;
  }

  bool ok() const { return result_.ok(); }
  explicit operator bool() const { return ok(); }
  // A text, and not a failure text.
  bool GotData() const { return ok() && got_data_; }

  const std::string& value() const& { return result_.value(); }
  std::string&& value() && { return std::move(result_).value(); }
  const std::string& operator*() const& { return value(); }
  std::string&& operator*() && { return std::move(*this).value(); }
  const std::string* operator->() const { return &value(); }
  const platform::Error& error() const { return result_.error(); }

 private:
  platform::Result<std::string> result_;
  bool got_data_ = true;
};

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_TOOL_RESULT_H_
