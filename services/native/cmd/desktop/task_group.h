#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_TASK_GROUP_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_TASK_GROUP_H_

// The window's running work. Every request of the web view and every call of the bound
// object runs on a thread of its own, never on the GTK main thread (a chat may stream for
// minutes, a desktop sign-in waits up to five), each under a context of its own that is a
// child of one root. At shutdown the root is cancelled and the group waits, with a bound,
// for the threads to end, so nothing still uses the static data when it is closed.
// Thread-safe. A task that outlives the group's owner keeps the shared state alive.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/context.h"

namespace veskar::native::desktop {

class TaskGroup {
 public:
  // `ctx`: the task's own context; `cancel` ends it (and only it).
  using Task =
      std::function<void(const platform::Context& ctx, const platform::CancelFunc& cancel)>;

  TaskGroup();
  // Cancels what still runs; does not wait.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread. False, with the task not run, once CancelAll was called or
  // the thread could not be started. Exceptions from the task are caught and dropped: the
  // task reports its own failures.
  bool Start(Task task);

  // Cancels every running task's context and refuses new tasks.
  void CancelAll();

  // Waits until no task runs or `bound` passed; how many still run.
  std::size_t Wait(std::chrono::milliseconds bound);

  std::size_t Running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_TASK_GROUP_H_
