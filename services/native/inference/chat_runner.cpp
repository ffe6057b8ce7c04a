#include "services/native/inference/chat_runner.h"

#include <string>

#include "platform/json.h"

namespace veskar::native::inference {

platform::Result<ChatRequest> DecodeChatRequest(std::string_view body) {
  auto parsed = platform::ParseJson(body);
  if (!parsed) return parsed.error();
  const platform::Json& j = *parsed;
  if (!j.is_null() && !j.is_object()) {
    return platform::Error("json: cannot unmarshal " + std::string(platform::JsonTypeName(j)) +
                               " into Go value of type brain.ChatRequest",
                           platform::ErrorKind::kDecode);
  }
  ChatRequest out;
  auto messages = platform::GetArray(j, "messages");
  if (!messages) return messages.error();
  for (const platform::Json& m : *messages) {
    if (!m.is_null() && !m.is_object()) {
      return platform::Error("json: cannot unmarshal " + std::string(platform::JsonTypeName(m)) +
                                 " into Go struct field ChatRequest.messages of type "
                                 "map[string]interface {}",
                             platform::ErrorKind::kDecode);
    }
    out.Messages.push_back(m);
  }
  auto stream = platform::GetBool(j, "stream");
  if (!stream) return stream.error();
  out.Stream = *stream;
  auto model = platform::GetString(j, "model");
  if (!model) return model.error();
  out.Model = std::move(*model);
  return out;
}

}  // namespace veskar::native::inference
