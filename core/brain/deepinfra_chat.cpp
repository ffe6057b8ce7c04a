#include "core/brain/deepinfra_chat.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "core/brain/deepinfra_chat_internal.h"
#include "core/brain/sse_reader.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "platform/url.h"

namespace veskar::brain {
namespace {

using nlohmann::json;
using platform::Context;
using platform::Error;
using platform::Result;

std::atomic<int> g_live_readers{0};

struct LiveReader {
  LiveReader() { g_live_readers.fetch_add(1); }
  ~LiveReader() { g_live_readers.fetch_sub(1); }
  LiveReader(const LiveReader&) = delete;
  LiveReader& operator=(const LiveReader&) = delete;
};

// One attempt's transfer, shared by Stream and the reader thread. The reader reports
// the final status (or the transport failure) once; Stream decides on retries.
struct Transfer {
  std::promise<Result<int>> status;
  bool status_sent = false;  // reader thread only
  platform::CancelFunc cancel;

  void SendStatus(Result<int> r) {
    if (status_sent) return;
    status_sent = true;
    status.set_value(std::move(r));
  }
};

// After "data: [DONE]" the rest of the body is read and dropped, so the connection goes
// back to the pool instead of being closed with the aborted transfer (a new TLS handshake
// per model call otherwise). Bounded, for a server that keeps talking or stays silent.
// The queue closes only once the transfer is over, so the caller's next call finds the
// connection idle in the pool; a real server ends the body right after [DONE].
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr std::chrono::seconds kDrainTime{1};

// The reader thread's body: runs the transfer, hands the status over as soon as the
// headers are in, then turns the reply's lines into chunks. At "data: [DONE]" the final
// chunk goes out and the body is drained. The caller closes the queue after this returns.
void ReadStream(const Context& ctx, const platform::HttpClient& http,
                const platform::HttpRequest& request, Transfer& transfer,
                ports::ChatChunkQueue& queue) {
  bool accepted = false;
  bool stopped = false;
  bool answered = false;  // the final chunk went out at [DONE]
  std::size_t drained = 0;
  // The transfer's own context, so the drain's time limit can end it.
  // Named members, not a structured binding: the handlers below capture them, which
  // clang before version 16 refuses for bindings.
  auto io = platform::WithCancel(ctx);
  const platform::Context io_ctx = io.first;
  const auto io_cancel = io.second;
  std::optional<Context> drain_ctx;
  platform::CancelFunc drain_cancel;
  std::optional<Context::Registration> drain_limit;
  StreamAssembler assembler;
  platform::StreamHandlers handlers;
  handlers.on_headers = [&](int status, const platform::HeaderMap&) {
    accepted = status == 200;
    transfer.SendStatus(status);
    return true;
  };
  handlers.on_line = [&](std::string_view line) {
    if (!accepted) return false;  // an error reply's body is never read
    if (answered) {
      drained += line.size() + 1;
      return drained <= kDrainBytes;
    }
    if (ctx.Done()) {
      stopped = true;
      return false;
    }
    std::string content;
    StreamAssembler::Step step = assembler.Line(line, &content);
    if (!content.empty()) {
      ports::ChatChunk chunk;
      chunk.Content = std::move(content);
      if (!queue.Push(std::move(chunk), ctx)) {
        stopped = true;
        return false;
      }
    }
    if (step == StreamAssembler::Step::kContinue) return true;
    ports::ChatChunk final_chunk;
    final_chunk.Done = true;
    final_chunk.ToolCalls = assembler.ToolCalls();
    answered = true;
    if (!queue.Push(std::move(final_chunk), ctx)) return false;
    auto [limited, cancel_limit] = platform::WithTimeout(ctx, kDrainTime);
    drain_ctx = limited;
    drain_cancel = cancel_limit;
    drain_limit = limited.OnDone([cancel = io_cancel] { cancel(); });
    return true;
  };
  Result<platform::HttpResponse> result = http.DoStream(io_ctx, request, handlers);
  drain_limit.reset();
  if (drain_cancel) drain_cancel();
  io_cancel();
  if (!transfer.status_sent) {
    transfer.SendStatus(
        result.ok() ? Result<int>(Error("no response status", platform::ErrorKind::kTransport))
                    : Result<int>(result.error()));
    return;
  }
  if (answered) return;  // what followed [DONE] does not change the answer
  if (!accepted || stopped || ctx.Done()) return;  // a cancelled reply has no final chunk
  ports::ChatChunk final_chunk;
  final_chunk.Done = true;
  final_chunk.ToolCalls = assembler.ToolCalls();
  if (!result.ok()) {
    platform::DefaultLogger().Warn("deepinfra chat: scanner error",
                                   {{"error", result.error().message()}});
    if (!assembler.Finished()) {
      final_chunk.Err = Error::Wrap("deepinfra chat: read stream", result.error());
    }
  } else if (!assembler.Finished()) {
    final_chunk.Err = Error("deepinfra chat: stream ended before the answer was complete",
                            platform::ErrorKind::kTransport);
  }
  queue.Push(std::move(final_chunk), ctx);
}

}  // namespace

const platform::HttpClient& SharedChatHttpClient() {
  static const platform::HttpClient client([] {
    platform::HttpClientOptions o;
    o.timeout = std::chrono::milliseconds(0);
    o.connect_timeout = std::chrono::seconds(10);
    o.max_idle_connections = 20;
    o.max_idle_age = std::chrono::seconds(90);
    o.follow_redirects = false;
    return o;
  }());
  return client;
}

std::string ChatEndpoint(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/chat/completions";
}

std::string BuildBody(std::string_view model, const std::vector<json>& messages,
                      const std::vector<json>& tools, const json& options) {
  nlohmann::ordered_json body;
  body["model"] = model;
  body["messages"] = messages;
  body["stream"] = true;
  if (!tools.empty()) {
    body["tools"] = tools;
    body["tool_choice"] = "auto";
  }
  body["temperature"] = 0.0;
  body["top_p"] = 1.0;
  body["top_k"] = 1;
  body["seed"] = 42;
  body["max_tokens"] = 2048;
  body["chat_template_kwargs"] = nlohmann::ordered_json{{"enable_thinking", false}};
  body["frequency_penalty"] = 0.0;
  body["presence_penalty"] = 0.0;
  if (!options.is_object() || options.empty()) return platform::DumpSafe(body);
  // A sorted object: the merged body's keys come out in order, as a map would write them.
  json merged = body;
  for (const auto& [key, value] : options.items()) merged[key] = value;
  return platform::DumpSafe(merged);
}

std::chrono::milliseconds BackoffDelay(int attempt, std::chrono::milliseconds unit) {
  int exponent = std::clamp(attempt, 0, 5);  // 2^5 = 32 is the cap
  return unit * (1 << exponent);
}

int LiveChatReaders() { return g_live_readers.load(); }

DeepInfraChat::DeepInfraChat(BrainConfig cfg) : DeepInfraChat(std::move(cfg), Options{}) {}

DeepInfraChat::DeepInfraChat(BrainConfig cfg, Options options)
    : cfg_(std::move(cfg)),
      options_(std::move(options)),
      endpoint_(ChatEndpoint(cfg_.ChatBaseURL)) {}

bool DeepInfraChat::BackoffSleep(const Context& ctx, int attempt) const {
  std::chrono::milliseconds delay = BackoffDelay(attempt, options_.backoff_unit);
  if (options_.wait) return options_.wait(ctx, delay);
  return platform::SleepFor(ctx, delay);
}

Result<std::shared_ptr<ports::ChatChunkQueue>> DeepInfraChat::Stream(
    const Context& ctx, const std::vector<json>& messages, const std::vector<json>& tools,
    const json& options) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.body = BuildBody(cfg_.ChatModel, messages, tools, options);
  // A malformed address would otherwise fail as a transport error and be retried.
  Result<platform::URL> url = platform::URL::Parse(endpoint_);
  if (!url) return Error::Wrap("deepinfra chat: new request", url.error());
  if (url->host.empty() || (url->scheme != "http" && url->scheme != "https")) {
    return Error("deepinfra chat: new request: unsupported URL \"" + endpoint_ + "\"");
  }
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("Accept", "text/event-stream");
  if (!cfg_.ChatAPIKey.empty()) request.headers.Set("Authorization", "Bearer " + cfg_.ChatAPIKey);

  for (int attempt = 0;; ++attempt) {
    auto queue = std::make_shared<ports::ChatChunkQueue>(kChatQueueSize);
    auto transfer = std::make_shared<Transfer>();
    auto [transfer_ctx, cancel] = platform::WithCancel(ctx);
    transfer->cancel = cancel;
    std::future<Result<int>> status_future = transfer->status.get_future();
    // Counted from before the reader starts until its last step, the failure report
    // included: the last of its two functions to go takes the count along.
    auto live = std::make_shared<LiveReader>();
    auto reader = platform::StartThread(
        "reader",
        [live, transfer_ctx = transfer_ctx, http = options_.http, request, transfer, queue] {
          ReadStream(transfer_ctx, http, request, *transfer, *queue);
          queue->Close();
          transfer->cancel();
        },
        [live = std::move(live), transfer, queue](const platform::Escaped& e) {
          transfer->SendStatus(e.what ? Error("reader failed: " + *e.what)
                                      : Error("reader failed"));
          queue->Close();
          transfer->cancel();
        });
    if (!reader) {
      cancel();
      return Error::Wrap("deepinfra chat", reader.error());
    }
    reader->detach();

    Result<int> status = status_future.get();
    if (!status) {
      if (attempt < kChatAttempts - 1 && !ctx.Done()) {
        platform::DefaultLogger().Warn("deepinfra chat: dial failed, retrying",
                                       {{"attempt", attempt}, {"error", status.error().message()}});
        if (!BackoffSleep(ctx, attempt)) return *ctx.Err();
        continue;
      }
      return Error::Wrap("deepinfra chat: dial", status.error());
    }
    if (*status == 200) {
      // The caller's handle abandons the queue when its last copy goes, so a reader is
      // never left blocked on a consumer that stopped reading.
      ports::ChatChunkQueue* raw = queue.get();
      return std::shared_ptr<ports::ChatChunkQueue>(
          raw, [keep = std::move(queue)](ports::ChatChunkQueue* q) { q->Abandon(); });
    }
    cancel();  // the error reply's body is never read
    if ((*status == 429 || *status >= 500) && attempt < kChatAttempts - 1 && !ctx.Done()) {
      platform::DefaultLogger().Warn("deepinfra chat: transient status, retrying",
                                     {{"status", *status}, {"attempt", attempt}});
      if (!BackoffSleep(ctx, attempt)) return *ctx.Err();
      continue;
    }
    return Error("deepinfra chat: HTTP " + std::to_string(*status));
  }
}

std::shared_ptr<DeepInfraChat> NewDeepInfraChat(const BrainConfig& cfg) {
  auto chat = std::make_shared<DeepInfraChat>(cfg);
  Result<platform::URL> url = platform::URL::Parse(chat->endpoint());
  if (url && url->scheme == "http" && !cfg.ChatAPIKey.empty() &&
      !platform::IsLoopbackHost(url->host)) {
    platform::DefaultLogger().Warn(
        "brain: the chat key is sent over plain HTTP to a host that is not loopback",
        {{"host", url->host}});
  }
  return chat;
}

}  // namespace veskar::brain
