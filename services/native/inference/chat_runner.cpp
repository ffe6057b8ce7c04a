/*
 * Adapts the in-process brain engine to the ChatRunner interface and decodes a chat request body.
 * EngineRunner wraps a shared engine in a private runner that forwards RunChat and Shutdown
 * unchanged, so the engine's own event queue reaches the caller. DecodeChatRequest parses the
 * JSON, checks the type of each layer, and then fills messages, the stream flag and the model in
 * that order, returning the first error it meets.
 */
#include "services/native/inference/chat_runner.h"

#include <string>
#include <utility>

#include "platform/json.h"

namespace veskar::native::inference {
namespace {

class EngineChatRunner final : public ChatRunner {
 public:
  explicit EngineChatRunner(std::shared_ptr<const brain::Engine> engine)
      : engine_(std::move(engine)) {}
  platform::Result<std::shared_ptr<StreamEventQueue>> RunChat(const platform::Context& ctx,
                                                              const ChatRequest& request) override {
    return engine_->RunChat(ctx, request);
  }
  bool Shutdown(std::chrono::milliseconds timeout) override { return engine_->Shutdown(timeout); }

 private:
  std::shared_ptr<const brain::Engine> engine_;
};

}  // namespace

std::shared_ptr<ChatRunner> EngineRunner(std::shared_ptr<const brain::Engine> engine) {
  return std::make_shared<EngineChatRunner>(std::move(engine));
}

platform::Result<ChatRequest> DecodeChatRequest(std::string_view body) {
  auto parsed = platform::ParseJson(body);
  if (!parsed) return parsed.error();
  const platform::Json& j = *parsed;
  // A null top level passes this check; under the header's rule, each member then decodes as
  // empty.
  if (!j.is_null() && !j.is_object()) {
    return platform::JsonDecodeError("", "a chat request object", platform::JsonTypeName(j));
  }
  ChatRequest out;
  auto messages = platform::GetArray(j, "messages");
  if (!messages) return messages.error();
  // Each element is copied as it stands. Only its type is checked here, not its fields.
  for (const platform::Json& m : *messages) {
    if (!m.is_null() && !m.is_object()) {
      return platform::JsonDecodeError("messages", "an object per message",
                                       platform::JsonTypeName(m));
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
