#include "services/native/cmd/desktop/task_group.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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
    if (state_->stopping) return false;
    std::tie(ctx, cancel) = platform::WithCancel(state_->root);
    ++state_->running;
  }
  try {
    std::thread([state = state_, task = std::move(task), ctx, cancel] {
      try {
        task(ctx, cancel);
      } catch (...) {
        // The task's own edge reports failures; this only keeps the process alive.
      }
      cancel();
      std::lock_guard lock(state->mu);
      if (--state->running == 0) state->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    cancel();
    std::lock_guard lock(state_->mu);
    if (--state_->running == 0) state_->idle.notify_all();
    return false;
  }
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
  state_->idle.wait_for(lock, bound, [&] { return state_->running == 0; });
  return state_->running;
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace veskar::native::desktop
