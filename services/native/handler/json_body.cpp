#include "services/native/handler/json_body.h"

#include <cstddef>
#include <optional>

namespace veskar::native::handler {
namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the first value of `text` (which starts at the value), or nullopt when
// the text ends before the value does.
std::optional<std::size_t> FirstValueLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char first = text[0];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth <= 0) return i + 1;
      }
    }
    return std::nullopt;
  }
  // A literal or a number: it runs to the first white space.
  std::size_t end = 0;
  while (end < text.size() && !IsJSONSpace(text[end])) ++end;
  return end;
}

}  // namespace

platform::Result<platform::Json> DecodeFirstValue(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size() && IsJSONSpace(body[start])) ++start;
  const std::string_view rest = body.substr(start);
  // Without an end the parser reports the input as cut short, as it should.
  const std::size_t length = FirstValueLength(rest).value_or(rest.size());
  return platform::ParseJson(rest.substr(0, length));
}

}  // namespace veskar::native::handler
