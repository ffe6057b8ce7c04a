#ifndef VESKAR_TESTS_CORE_TOOLS_TOOL_TEST_TEXT_H_
#define VESKAR_TESTS_CORE_TOOLS_TOOL_TEST_TEXT_H_

// Reading a tool's answer in the tool tests: the text of a result that must have
// succeeded, and its lines.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/tools/handlers.h"
#include "platform/text.h"

namespace veskar::tools {

// The answer text; a failed result fails the test and reads as "".
inline std::string Answer(const ToolResult& result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
  return result.ok() ? result.value() : std::string();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : platform::SplitLines(text)) out.emplace_back(line);
  return out;
}

inline bool HasLine(const std::string& text, std::string_view line) {
  for (std::string_view l : platform::SplitLines(text)) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace veskar::tools

#endif  // VESKAR_TESTS_CORE_TOOLS_TOOL_TEST_TEXT_H_
