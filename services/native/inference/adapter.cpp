#include "services/native/inference/adapter.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/brain/reply_stamps.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "services/native/client/backend_paths.h"

namespace veskar::native::inference {
namespace {

using client::Streamed;

constexpr std::size_t kErrorBodyLimit = 1024;

// Closing the reader's end cancels the run and waits for the writer task.
class LocalBrainStream final : public client::ByteStream {
 public:
  LocalBrainStream(std::shared_ptr<client::Pipe> pipe, std::thread writer,
                   platform::CancelFunc cancel)
      : pipe_(std::move(pipe)), writer_(std::move(writer)), cancel_(std::move(cancel)) {}
  ~LocalBrainStream() override { Close(); }
  platform::Result<std::size_t> Read(char* out, std::size_t max) override {
    return pipe_->Read(out, max);
  }
  void Close() override {
    pipe_->CloseRead();
    if (cancel_) cancel_();
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::shared_ptr<client::Pipe> pipe_;
  std::thread writer_;
  platform::CancelFunc cancel_;
};

nlohmann::ordered_json Chunk(const std::string& id, std::int64_t created, const std::string& model,
                             nlohmann::ordered_json delta, nlohmann::ordered_json finish) {
  nlohmann::ordered_json choice;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  choice["finish_reason"] = std::move(finish);
  nlohmann::ordered_json chunk;
  chunk["id"] = id;
  chunk["object"] = "chat.completion.chunk";
  chunk["created"] = created;
  chunk["model"] = model;
  chunk["choices"] = nlohmann::ordered_json::array({std::move(choice)});
  return chunk;
}

// The writer task: the engine's events in, chunk frames out, one at the reader's pace.
void WriteChunks(const platform::Context& ctx, StreamEventQueue& events, client::Pipe& pipe,
                 const LocalBrain::Stamps& stamps, const std::string& model) {
  const std::string id = stamps.chat_id();
  auto frame = [](const nlohmann::ordered_json& chunk) {
    return "data: " + MarshalChunk(chunk) + "\n\n";
  };
  for (;;) {
    std::optional<StreamEvent> event = events.Pop(ctx);
    if (auto err = ctx.Err()) {
      pipe.CloseWithError(*err);
      return;
    }
    if (!event) break;  // closed without a done event: end the answer all the same
    if (event->Err) {
      pipe.CloseWithError(*event->Err);
      return;
    }
    if (event->Done) break;
    if (event->Content.empty()) continue;
    nlohmann::ordered_json delta;
    delta["content"] = event->Content;
    platform::Status written =
        pipe.Write(frame(Chunk(id, stamps.now_unix(), model, std::move(delta), nullptr)));
    if (!written) {
      pipe.CloseWithError(written.error());
      return;
    }
  }
  platform::Status written = pipe.Write(
      frame(Chunk(id, stamps.now_unix(), model, nlohmann::ordered_json::object(), "stop")));
  if (!written) {
    pipe.CloseWithError(written.error());
    return;
  }
  written = pipe.Write("data: [DONE]\n\n");
  pipe.CloseWithError(written ? std::nullopt : std::optional<platform::Error>(written.error()));
}

}  // namespace

Streamed Cloud::StreamSSE(const platform::Context& ctx, std::string body) {
  return api_->StreamSSEAuth(ctx, client::kChatCompletionsPath, std::move(body), bearer_);
}

const platform::HttpClient& SharedOllamaHTTP() {
  static const platform::HttpClient client([] {
    platform::HttpClientOptions o;
    o.connect_timeout = std::chrono::seconds(10);
    o.follow_redirects = false;
    o.max_body_bytes = 1 << 20;  // bounds an error page read whole before it is cut
    o.max_idle_connections = 20;
    o.max_idle_age = std::chrono::seconds(90);
    return o;
  }());
  return client;
}

platform::Result<std::string> InjectModel(std::string_view body, std::string_view model) {
  auto parsed = platform::ParseJson(body);
  if (!parsed) {
    // The decoder's own words, as a typed decoder reports them.
    const std::string_view why = platform::TrimPrefix(parsed.error().message(), "parse json: ");
    return platform::Error::Wrap("body not JSON",
                                 platform::Error(std::string(why), platform::ErrorKind::kDecode));
  }
  if (!parsed->is_object()) {
    // null decodes into an empty map, as a typed decoder does.
    if (!parsed->is_null()) {
      return platform::Error::Wrap(
          "body not JSON",
          platform::JsonDecodeError("", "an object", platform::JsonTypeName(*parsed)));
    }
    *parsed = platform::Json::object();
  }
  (*parsed)["model"] = std::string(model);
  return platform::DumpSafe(*parsed);
}

Streamed Ollama::StreamSSE(const platform::Context& ctx, std::string body) {
  auto injected = InjectModel(body, model_);
  if (!injected) return Streamed::Failed(0, platform::Error::Wrap("ollama", injected.error()));
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url_ + "/v1/chat/completions";
  request.body = std::move(*injected);
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("Accept", "text/event-stream");
  auto reply = client::OpenStream(http_, ctx, std::move(request), kErrorBodyLimit);
  if (!reply) {
    if (reply.error().IsContextError()) return Streamed::Failed(0, reply.error());
    return Streamed::Failed(0, platform::Error::Wrap("ollama dial", reply.error()));
  }
  if (reply->status != 200) {
    return Streamed::Failed(
        reply->status,
        platform::Error("ollama " + std::to_string(reply->status) + ": " + reply->error_body));
  }
  return Streamed{std::move(reply->stream), 200, std::nullopt};
}

LocalBrain::LocalBrain(std::shared_ptr<ChatRunner> engine)
    : LocalBrain(std::move(engine), Stamps{brain::NewChatID, brain::TimeNowUnix}) {}

LocalBrain::LocalBrain(std::shared_ptr<ChatRunner> engine, Stamps stamps)
    : engine_(std::move(engine)), stamps_(std::move(stamps)) {}

Streamed LocalBrain::StreamSSE(const platform::Context& ctx, std::string body) {
  auto request = DecodeChatRequest(body);
  if (!request) {
    return Streamed::Failed(400,
                            platform::Error::Wrap("local_brain: decode request", request.error()));
  }
  // The run gets a context of its own, so a reader that closes early stops the engine
  // even when the caller's context lives on.
  auto [run_ctx, cancel] = platform::WithCancel(ctx);
  auto events = engine_->RunChat(run_ctx, *request);
  if (!events) {
    cancel();
    return Streamed::Failed(500, platform::Error::Wrap("local_brain: RunChat", events.error()));
  }
  auto pipe = std::make_shared<client::Pipe>();
  const std::string model = request->Model.empty() ? "local_brain" : request->Model;
  // Whatever is left unread must not hold the engine's worker, so both ways out abandon.
  auto writer = platform::StartThread(
      "writer",
      [run_ctx = run_ctx, queue = *events, pipe, stamps = stamps_, model] {
        WriteChunks(run_ctx, *queue, *pipe, stamps, model);
        queue->Abandon();
      },
      [queue = *events, pipe](const platform::Escaped& e) {
        pipe->CloseWithError(e.what ? platform::Error("local_brain: writer: " + *e.what)
                                    : platform::Error("local_brain: writer failed"));
        queue->Abandon();
      });
  if (!writer) {
    cancel();
    (*events)->Abandon();
    return Streamed::Failed(500, platform::Error::Wrap("local_brain", writer.error()));
  }
  return Streamed{std::make_unique<LocalBrainStream>(pipe, std::move(*writer), cancel), 200,
                  std::nullopt};
}

std::string MarshalChunk(const nlohmann::ordered_json& chunk) {
  const std::string dumped = platform::DumpSafe(chunk);
  std::string out;
  out.reserve(dumped.size() + 16);
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace veskar::native::inference
