/*
 * Answers chat requests through a shared State that holds the dependencies, chat client, config,
 * retriever and guard steps, plus a root context and a count of live workers under a mutex.
 * State::Run works on the calling thread: it strips think triggers, retrieves context, builds the
 * system prompt, injects an authoritative list, runs the tool loop, tidies fit headers, falls back
 * on an empty answer and runs the guard pipeline. RunChat runs that on a detached worker that
 * pushes the answer and then a done event. A shared Finish object closes the queue, cancels the
 * run and lowers the count when the worker ends. Shutdown cancels the root and waits for the count
 * to reach zero.
 */
#include "core/brain/engine.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "core/brain/guards/eft_cleanup.h"
#include "core/brain/messages_internal.h"
#include "core/brain/prompt/prompt.h"
#include "core/brain/retrieval_internal.h"
#include "core/brain/tool_loop.h"
#include "platform/log.h"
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

}  // namespace

struct Engine::State {
  std::shared_ptr<const bootstrap::Deps> deps;
  std::shared_ptr<ports::Chat> chat;
  BrainConfig cfg;
  std::shared_ptr<const Retriever> retriever;
  // Empty means the pipeline's default steps are used.
  std::optional<std::vector<guards::GuardStep>> guard_steps;

  // Ended by Shutdown; every run's context ends with it.
  Context root;
  platform::CancelFunc cancel_root;

  std::mutex mu;
  std::condition_variable workers_gone;
  // Guarded by mu; raised in RunChat before the worker starts and lowered only in Finish's
  // destructor.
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
  // The core dependencies supply a retriever only when the options gave none; with neither, runs
  // skip retrieval and list injection.
  if (!state_->retriever && state_->deps) {
    state_->retriever = QdrantKnowledge(state_->deps->Retriever);
  }
  state_->guard_steps = std::move(options.guard_steps);
  // The root derives from Background rather than from any caller, so only Shutdown ends it.
  auto [root, cancel] = platform::WithCancel(Context::Background());
  state_->root = std::move(root);
  state_->cancel_root = std::move(cancel);
}

// Shutdown's result is dropped here; a worker still running holds State through its own shared
// pointer.
Engine::~Engine() { Shutdown(kDestructorWait); }

std::shared_ptr<Engine> NewEngine(std::shared_ptr<const bootstrap::Deps> deps,
                                  std::shared_ptr<ports::Chat> chat, BrainConfig cfg) {
  return std::make_shared<Engine>(std::move(deps), std::move(chat), std::move(cfg));
}

Result<std::string> Engine::Run(const Context& ctx, const ChatRequest& request) const {
  return state_->Run(ctx, request);
}

Result<std::string> Engine::State::Run(const Context& ctx, const ChatRequest& request) const {
  // Checked first, so an ended context costs no retrieval or model call.
  if (std::optional<Error> err = ctx.Err()) return *err;

  const std::string raw = RawUserText(request.Messages);
  if (platform::TrimSpace(raw).empty()) return Error(std::string(kNoUserMessage));
  // The stripped text feeds retrieval, the prompt and the guards.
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
  // Null deps leave the tool loop without its tool dependencies.
  setup.deps = deps ? &deps->Tools : nullptr;
  // The raw text decides thinking: an explicit trigger asks for it even though the
  // prompt and the guards only ever see the question without it.
  Result<ToolLoopResult> loop =
      ToolLoop(ctx, BuildMessages(system, request.Messages, raw, user_message),
               prompt::ResolveThinking(raw), setup);
  if (!loop) return loop.error();

  std::string answer = guards::CleanEFTInResponse(loop->text);
  // The fallback replaces an answer only when it is blank after cleaning.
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
  // The configured steps are used when set; otherwise the pipeline runs its own defaults.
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

  // The run's context is a child of the caller's, and the registration cancels it when the root
  // ends, so either the caller or Shutdown stops the worker.
  auto [run_ctx, cancel_run] = platform::WithCancel(ctx);
  Context::Registration on_shutdown = state_->root.OnDone(cancel_run);
  {
    std::lock_guard lock(state_->mu);
    // Counted before the thread exists, so a Shutdown that races this start still waits for the
    // run.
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
    // The queue closes first so the reader sees the end. Dropping the registration detaches the
    // run from the root before its context is cancelled. Notifying last lets Shutdown wake only
    // once all the cleanup is done.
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
  // Both worker functions share this object, so its destructor runs once, after the later of the
  // two is destroyed.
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
    // An exception with no message still yields an error event.
    Error failure = e.what ? Error("engine: " + *e.what) : Error("engine: unknown exception");
    finish->queue->Push(StreamEvent{{}, std::move(failure), false}, run_ctx);
  };
  // A worker that cannot start drops both functions, so Finish undoes the bookkeeping.
  auto worker = platform::StartThread("worker", std::move(body), std::move(on_escape));
  // A failed start destroys both functions, so Finish lowers the count and closes the queue.
  if (!worker) return Error::Wrap("engine", worker.error());
  // Detached: the end of the run is tracked only through live_workers.
  worker->detach();
  return queue;
}

bool Engine::Shutdown(std::chrono::milliseconds timeout) const {
  // Cancelling before taking the lock lets workers reach Finish, which needs the same mutex.
  state_->cancel_root();
  std::unique_lock lock(state_->mu);
  // The predicate guards against spurious wake-ups; the result is false when the timeout passes
  // with workers left.
  return state_->workers_gone.wait_for(lock, timeout, [&] { return state_->live_workers == 0; });
}

// The count can change as soon as the lock is released.
int Engine::LiveWorkers() const {
  std::lock_guard lock(state_->mu);
  return state_->live_workers;
}

}  // namespace veskar::brain
