#include "core/brain/engine.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "core/brain/guards/eft_cleanup.h"
#include "core/brain/prompt/prompt.h"
#include "core/brain/tool_loop.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace veskar::brain {

using nlohmann::json;
using platform::Context;
using platform::Error;
using platform::Result;

namespace {

platform::Logger Log() { return platform::DefaultLogger(); }

// How long the destructor waits for running workers: a run ends at its next model read
// or round start, which takes far less than this unless a tool query is mid-way.
constexpr std::chrono::seconds kDestructorWait{5};

constexpr std::string_view kNoUserMessage = "engine: no user message in request";

class QdrantRetrieverAdapter : public Retriever {
 public:
  explicit QdrantRetrieverAdapter(std::shared_ptr<const rag::QdrantRetriever> retriever)
      : retriever_(std::move(retriever)) {}

  Result<std::vector<rag::RAGResult>> Retrieve(const Context& ctx,
                                               std::string_view question) const override {
    return retriever_->Retrieve(ctx, question);
  }
  Result<rag::TitleChunks> ScrollByTitle(const Context& ctx, std::string_view question,
                                         int limit) const override {
    return retriever_->ScrollByTitle(ctx, question, limit);
  }

 private:
  std::shared_ptr<const rag::QdrantRetriever> retriever_;
};

std::string_view TextMember(const json& message, const char* key) {
  if (!message.is_object()) return {};
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The content of the last user message; "" when it is not a text. Earlier user
// messages are never consulted: the last one is the question.
std::string RawUserText(const std::vector<json>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (TextMember(*it, "role") == "user") return std::string(TextMember(*it, "content"));
  }
  return {};
}

}  // namespace

std::shared_ptr<const Retriever> QdrantKnowledge(
    std::shared_ptr<const rag::QdrantRetriever> retriever) {
  if (!retriever) return nullptr;
  return std::make_shared<QdrantRetrieverAdapter>(std::move(retriever));
}

struct Engine::State {
  std::shared_ptr<const bootstrap::Deps> deps;
  std::shared_ptr<ports::Chat> chat;
  BrainConfig cfg;
  std::shared_ptr<const Retriever> retriever;
  std::optional<std::vector<guards::GuardStep>> guard_steps;

  // Ended by Shutdown; every run's context ends with it.
  Context root;
  platform::CancelFunc cancel_root;

  std::mutex mu;
  std::condition_variable workers_gone;
  int live_workers = 0;

  Result<std::string> Run(const Context& ctx, const ChatRequest& request) const;
};

Engine::Engine(std::shared_ptr<const bootstrap::Deps> deps, std::shared_ptr<ports::Chat> chat,
               BrainConfig cfg, EngineOptions options)
    : state_(std::make_shared<State>()) {
  state_->deps = std::move(deps);
  state_->chat = std::move(chat);
  state_->cfg = std::move(cfg);
  state_->retriever = std::move(options.retriever);
  if (!state_->retriever && state_->deps) {
    state_->retriever = QdrantKnowledge(state_->deps->Retriever);
  }
  state_->guard_steps = std::move(options.guard_steps);
  auto [root, cancel] = platform::WithCancel(Context::Background());
  state_->root = std::move(root);
  state_->cancel_root = std::move(cancel);
}

Engine::~Engine() { Shutdown(kDestructorWait); }

std::shared_ptr<Engine> NewEngine(std::shared_ptr<const bootstrap::Deps> deps,
                                  std::shared_ptr<ports::Chat> chat, BrainConfig cfg) {
  return std::make_shared<Engine>(std::move(deps), std::move(chat), std::move(cfg));
}

Result<std::string> Engine::Run(const Context& ctx, const ChatRequest& request) const {
  return state_->Run(ctx, request);
}

Result<std::string> Engine::State::Run(const Context& ctx, const ChatRequest& request) const {
  if (std::optional<Error> err = ctx.Err()) return *err;

  const std::string raw = RawUserText(request.Messages);
  if (platform::TrimSpace(raw).empty()) return Error(std::string(kNoUserMessage));
  const std::string stripped = prompt::StripThinkTriggers(raw);

  RetrievedContext retrieved;
  if (retriever) retrieved = RetrieveContextWithSources(ctx, *retriever, stripped);

  const std::string system = prompt::BuildSystem(stripped, retrieved.context);

  prompt::ListFetch fetch;
  if (retriever) {
    fetch = [&](std::string_view question) {
      return FetchAuthoritativeList(ctx, *retriever, question);
    };
  }
  const std::string user_message = prompt::MaybeInjectAuthoritativeList(stripped, fetch);

  ToolLoopSetup setup;
  setup.chat = chat.get();
  setup.max_tool_rounds = cfg.MaxToolRounds;
  setup.deps = deps ? &deps->Tools : nullptr;
  // The raw text decides thinking: an explicit trigger asks for it even though the
  // prompt and the guards only ever see the question without it.
  Result<ToolLoopResult> loop =
      ToolLoop(ctx, BuildMessages(system, request.Messages, raw, user_message),
               prompt::ResolveThinking(raw), setup);
  if (!loop) return loop.error();

  std::string answer = guards::CleanEFTInResponse(loop->text);
  if (platform::TrimSpace(answer).empty()) {
    Log().Warn(
        "engine: never_empty_net_fired — both toolLoop and forceFinalProse returned empty; "
        "using fallback");
    answer = std::string(kFallbackAnswer);
  }

  guards::GuardInput input;
  input.Response = answer;
  input.UserMessage = stripped;
  input.Messages = std::move(loop->messages);
  input.Sources = std::move(retrieved.sources);
  input.RAGContext = std::move(retrieved.context);
  input.Deps = deps;
  input.Chat = chat;
  input.AlphaClone = false;
  input.Stream = request.Stream;
  std::string guarded = guard_steps ? guards::RunPipeline(ctx, std::move(input), *guard_steps)
                                    : guards::RunPipeline(ctx, std::move(input));
  Log().Info(
      "engine: guard_pipeline_applied",
      {{"stream", request.Stream}, {"input_len", answer.size()}, {"output_len", guarded.size()}});
  return guarded;
}

Result<std::shared_ptr<StreamEventQueue>> Engine::RunChat(const Context& ctx,
                                                          ChatRequest request) const {
  if (!state_->chat) return Error("engine: chat backend is nil");
  auto queue = std::make_shared<StreamEventQueue>(kEngineQueueSize);

  auto [run_ctx, cancel_run] = platform::WithCancel(ctx);
  Context::Registration on_shutdown = state_->root.OnDone(cancel_run);
  {
    std::lock_guard lock(state_->mu);
    ++state_->live_workers;
  }
  // Ends the run however the worker ends, exceptions included: the last of the
  // worker's two functions to go takes it along, after any failure was reported.
  struct Finish {
    Finish(std::shared_ptr<State> s, std::shared_ptr<StreamEventQueue> q, platform::CancelFunc c,
           Context::Registration r)
        : state(std::move(s)),
          queue(std::move(q)),
          cancel(std::move(c)),
          registration(std::move(r)) {}
    ~Finish() {
      queue->Close();
      registration = {};
      cancel();
      std::lock_guard lock(state->mu);
      --state->live_workers;
      state->workers_gone.notify_all();
    }
    std::shared_ptr<State> state;
    std::shared_ptr<StreamEventQueue> queue;
    platform::CancelFunc cancel;
    Context::Registration registration;
  };
  auto finish = std::make_shared<Finish>(state_, queue, cancel_run, std::move(on_shutdown));

  auto body = [finish, run_ctx = run_ctx, request = std::move(request)] {
    Result<std::string> answer = finish->state->Run(run_ctx, request);
    StreamEventQueue& out = *finish->queue;
    if (!answer) {
      // Nobody is listening once the context has ended.
      if (!run_ctx.Done()) out.Push(StreamEvent{{}, answer.error(), false}, run_ctx);
      return;
    }
    // A refused push: the reader or the context went before the answer was taken.
    if (out.Push(StreamEvent{std::move(*answer), std::nullopt, false}, run_ctx)) {
      out.Push(StreamEvent{{}, std::nullopt, true}, run_ctx);
    }
  };
  auto on_escape = [finish = std::move(finish), run_ctx = run_ctx](const platform::Escaped& e) {
    if (run_ctx.Done()) return;
    Error failure = e.what ? Error("engine: " + *e.what) : Error("engine: unknown exception");
    finish->queue->Push(StreamEvent{{}, std::move(failure), false}, run_ctx);
  };
  // A worker that cannot start drops both functions, so Finish undoes the bookkeeping.
  auto worker = platform::StartThread("worker", std::move(body), std::move(on_escape));
  if (!worker) return Error::Wrap("engine", worker.error());
  worker->detach();
  return queue;
}

bool Engine::Shutdown(std::chrono::milliseconds timeout) const {
  state_->cancel_root();
  std::unique_lock lock(state_->mu);
  return state_->workers_gone.wait_for(lock, timeout, [&] { return state_->live_workers == 0; });
}

int Engine::LiveWorkers() const {
  std::lock_guard lock(state_->mu);
  return state_->live_workers;
}

RetrievedContext RetrieveContextWithSources(const Context& ctx, const Retriever& retriever,
                                            std::string_view text) {
  Result<std::vector<rag::RAGResult>> results = retriever.Retrieve(ctx, text);
  if (!results) {
    Log().Warn("engine: RAG retrieve failed — continuing without context",
               {{"error", results.error()}});
    return {};
  }
  RetrievedContext out;
  out.context = rag::FormatContext(*results);
  out.sources.reserve(results->size());
  for (const rag::RAGResult& r : *results) {
    out.sources.push_back(json{{"title", r.source}, {"url", r.url}});
  }
  return out;
}

std::string FetchAuthoritativeList(const Context& ctx, const Retriever& retriever,
                                   std::string_view question) {
  Result<rag::TitleChunks> fetched = retriever.ScrollByTitle(ctx, question, kAuthoritativeChunks);
  if (!fetched) {
    Log().Warn("engine: list_query_chunks_fetch_failed", {{"error", fetched.error()}});
    return std::string(question);
  }
  if (fetched->title.empty() || fetched->texts.empty()) return std::string(question);

  std::string joined = platform::Join(fetched->texts, "\n\n");
  if (joined.size() > kAuthoritativeMaxBytes) {
    // A cut inside a character would leave invalid UTF-8 in every later request body.
    joined = std::string(platform::CutUTF8(joined, kAuthoritativeMaxBytes)) + "\n…[truncated]";
  }
  Log().Info("engine: list_query_authoritative_inject", {{"title", fetched->title},
                                                         {"chunk_count", fetched->texts.size()},
                                                         {"total_chars", joined.size()}});
  std::string out(kAuthoritativeHeader);
  out += "\nPage: ";
  out += fetched->title;
  out += "\n\n";
  out += joined;
  out += "\n=== END AUTHORITATIVE SOURCE ===\n\nNow answer the user's question:\n\n";
  out += question;
  return out;
}

std::vector<json> BuildMessages(std::string_view system_prompt,
                                const std::vector<json>& request_messages,
                                std::string_view raw_user, std::string_view user_message) {
  std::vector<json> out;
  out.reserve(request_messages.size() + 1);
  out.push_back(json{{"role", "system"}, {"content", std::string(system_prompt)}});
  for (const json& message : request_messages) {
    if (!message.is_object()) continue;
    const std::string_view role = TextMember(message, "role");
    // The request cannot replace the system prompt, and a tool result it carries was
    // never produced by this turn's tools.
    if (role == "system" || role == "tool") continue;
    if (role == "user") {
      const std::string_view content = TextMember(message, "content");
      out.push_back(json{{"role", "user"},
                         {"content", content == raw_user ? std::string(user_message)
                                                         : prompt::StripThinkTriggers(content)}});
      continue;
    }
    json copy = message;
    if (role == "assistant") {
      copy.erase("tool_calls");
      // Without its calls, an assistant message needs content to stay valid.
      if (!copy.contains("content") || copy["content"].is_null()) copy["content"] = "";
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::string NewChatID() {
  if (auto hex = platform::RandomHex(16)) return "chatcmpl-" + *hex;
  // With no random source at all, an id still has to be unique; it never has to be
  // secret, since it only names the reply. The clock and a counter make it so.
  static std::atomic<std::uint64_t> counter{0};
  const auto now =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  char digits[33];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return std::string("chatcmpl-") + digits;
}

std::int64_t TimeNowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace veskar::brain
