/*
 * Runs each task on a detached thread under a child context of one cancellable root, and counts
 * running tasks so shutdown can cancel them and wait with a bound. Start admits a task under the
 * mutex and raises the count. A shared Done object, held by both thread functions, cancels the
 * child and lowers the count when its last copy goes. CancelAll sets stopping, then cancels the
 * root.
 */
#include "services/native/cmd/desktop/task_group.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/thread.h"

namespace veskar::native::desktop {

struct TaskGroup::State {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t running = 0;
  bool stopping = false;
  platform::Context root;
  platform::CancelFunc cancel_root;
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  state_->root = ctx;
  state_->cancel_root = cancel;
}

TaskGroup::~TaskGroup() { CancelAll(); }

bool TaskGroup::Start(Task task) {
  platform::Context ctx;
  platform::CancelFunc cancel;
  {
    std::lock_guard lock(state_->mu);
    // Checked under the mutex CancelAll takes, so any task admitted earlier has a child of the
    // root, which cancel_root then ends.
    if (state_->stopping) return false;
    std::tie(ctx, cancel) = platform::WithCancel(state_->root);
    ++state_->running;
  }
  // Counted out however the task ends, once the last of the thread's functions is gone.
  struct Done {
    Done(std::shared_ptr<State> s, platform::CancelFunc c)
        : state(std::move(s)), cancel(std::move(c)) {}
    ~Done() {
      // This ends the task's context even when the task never called cancel.
      cancel();
      std::lock_guard lock(state->mu);
      // Waiters are woken only at zero, which matches Wait's predicate.
      if (--state->running == 0) state->idle.notify_all();
    }
    std::shared_ptr<State> state;
    platform::CancelFunc cancel;
  };
  auto done = std::make_shared<Done>(state_, cancel);
  auto thread = platform::StartThread(
      "task", [done, task = std::move(task), ctx, cancel] { task(ctx, cancel); },
      // The task's own edge reports failures; this only keeps the process alive.
      [done = std::move(done)](const platform::Escaped&) {});
  if (!thread) return false;
  thread->detach();
  return true;
}

void TaskGroup::CancelAll() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cancel_root();
}

std::size_t TaskGroup::Wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mu);
  // This returns at the bound even with tasks still running, and the caller gets their count.
  state_->idle.wait_for(lock, bound, [&] { return state_->running == 0; });
  return state_->running;
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace veskar::native::desktop
