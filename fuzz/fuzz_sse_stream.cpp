// The chat stream reader over a whole reply body: the body is cut into lines as the HTTP
// client cuts them (line feed, one trailing CR dropped), each line goes through one
// StreamAssembler, and the assembled calls must always write out as JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/brain/sse_reader.h"
#include "core/brain/sse_reader_internal.h"
#include "fuzz/check.h"
#include "platform/json.h"

using veskar::brain::StreamAssembler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  const std::string_view body = veskar::fuzz::AsText(data, size);

  StreamAssembler assembler;
  std::string content;
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t before = content.size();
    const StreamAssembler::Step step = assembler.Line(line, &content);
    FUZZ_CHECK(content.size() >= before);  // fragments only ever append
    if (step == StreamAssembler::Step::kEnd) {
      FUZZ_CHECK(assembler.Finished());
      break;
    }
  }
  for (const auto& call : assembler.ToolCalls()) {
    FUZZ_CHECK(call.is_object());
    FUZZ_CHECK(call.contains("function"));
    const std::string text = veskar::platform::DumpSafe(call);
    FUZZ_CHECK(veskar::platform::ParseJson(text).ok());
  }
  (void)veskar::platform::DumpSafe(veskar::platform::Json(content));

  // One payload on its own, as the decoder sees the text after "data: ".
  auto chunk = veskar::brain::DecodeSseChunk(body);
  if (chunk) {
    for (const auto& delta : chunk->tool_calls) (void)delta.arguments.size();
  }
  return 0;
}
