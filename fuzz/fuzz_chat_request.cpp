// The chat request body as the chat endpoint and the engine read it: the endpoint's count of
// messages, the typed decoder of the in-process mode, and the engine's reading of the
// message list (the question, and the list of the first model call). The count and the
// decoder must agree on every body the decoder takes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/brain/messages_internal.h"
#include "fuzz/check.h"
#include "platform/json.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/inference/chat_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  const std::string_view body = veskar::fuzz::AsText(data, size);

  const auto count = veskar::native::handler::CountMessages(body);
  auto request = veskar::native::inference::DecodeChatRequest(body);
  if (!request) return 0;
  FUZZ_CHECK(count.has_value());
  FUZZ_CHECK(*count == request->Messages.size());

  const std::string question = veskar::brain::RawUserText(request->Messages);
  const auto built =
      veskar::brain::BuildMessages("system prompt", request->Messages, question, question);
  FUZZ_CHECK(!built.empty());
  FUZZ_CHECK(built.front().value("role", "") == "system");
  for (std::size_t i = 1; i < built.size(); ++i) {
    FUZZ_CHECK(built[i].is_object());
    const auto role = built[i].find("role");
    if (role != built[i].end() && role->is_string()) {
      FUZZ_CHECK(*role != "system" && *role != "tool");
      // A caller's tool calls never reach the model as the assistant's own.
      if (*role == "assistant") FUZZ_CHECK(!built[i].contains("tool_calls"));
      if (*role == "user") FUZZ_CHECK(built[i].size() == 2);
    }
    FUZZ_CHECK(veskar::platform::ParseJson(veskar::platform::DumpSafe(built[i])).ok());
  }
  return 0;
}
