#include "platform/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

namespace veskar::platform {

namespace {

using TimePoint = Context::Clock::time_point;

// A process-lifetime object that is never destroyed, so contexts that outlive
// static destruction (detached threads, other statics) still find it intact.
template <typename T>
class NoDestructor {
 public:
  NoDestructor() { new (storage_) T(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

class CancelNode;

// One thread for every deadline in the process. Entries are keyed by
// (deadline, node id) so a node can remove its entry when it ends early; the
// ordered map doubles as the priority queue.
class DeadlineTimer {
 public:
  using Key = std::pair<TimePoint, std::uint64_t>;

  DeadlineTimer() {
    std::thread([this] { Run(); }).detach();
  }

  void Add(const Key& key, std::weak_ptr<CancelNode> node) {
    bool earliest = false;
    {
      std::lock_guard lock(mu_);
      auto [it, inserted] = entries_.emplace(key, std::move(node));
      earliest = inserted && it == entries_.begin();
    }
    if (earliest) cv_.notify_one();
  }

  void Remove(const Key& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

  std::size_t Size() {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<CancelNode>> entries_;
};

DeadlineTimer& Timer() {
  static NoDestructor<DeadlineTimer> timer;
  return *timer.get();
}

std::atomic<std::uint64_t> next_node_id{1};

// A callback registered through OnDone. Its state is guarded by the owning
// node's mutex.
struct CallbackSlot {
  enum class State { kRegistered, kQueued, kRunning, kFinished, kRemoved };
  std::function<void()> fn;
  State state = State::kRegistered;
  std::thread::id runner;
};

// The cancellable part of a context: its reason, deadline, children and
// callbacks. Value-only contexts share their parent's node.
class CancelNode : public std::enable_shared_from_this<CancelNode> {
 public:
  CancelNode(std::shared_ptr<CancelNode> parent, std::optional<TimePoint> deadline)
      : id_(next_node_id.fetch_add(1, std::memory_order_relaxed)),
        parent_(std::move(parent)),
        deadline_(deadline) {}

  CancelNode(const CancelNode&) = delete;
  CancelNode& operator=(const CancelNode&) = delete;

  ~CancelNode() {
    // A destroyed child must not linger in a long-lived parent's registry.
    if (parent_) parent_->RemoveChild(id_);
    if (owns_timer_) Timer().Remove({*deadline_, id_});
  }

  // Links the node to its parent and, when its deadline is its own, to the
  // timer. Runs under the node's lock, so a parent or timer that fires at once
  // waits until the links it must undo exist.
  void Start(bool own_deadline) {
    std::optional<Error> inherited;
    bool expired = false;
    {
      std::lock_guard lock(mu_);
      deadline_owner_ = this;
      if (parent_) {
        if (!own_deadline && deadline_) deadline_owner_ = parent_->deadline_owner_;
        inherited = parent_->AddChild(id_, weak_from_this());
      }
      if (inherited) {
        err_ = inherited;
      } else if (own_deadline) {
        if (Context::Clock::now() >= *deadline_) {
          expired = true;
        } else {
          owns_timer_ = true;
          Timer().Add({*deadline_, id_}, weak_from_this());
        }
      }
    }
    if (inherited) stop_.request_stop();
    if (expired) Cancel(Error::DeadlineExceeded());
  }

  // Ends the node with `err` unless it has already ended; the first reason wins.
  // Children end with the same reason; callbacks run here, outside every lock.
  void Cancel(const Error& err) {
    std::unordered_map<std::uint64_t, std::weak_ptr<CancelNode>> children;
    std::vector<std::shared_ptr<CallbackSlot>> slots;
    {
      std::lock_guard lock(mu_);
      if (err_) return;
      err_ = err;
      children.swap(children_);
      slots.reserve(callbacks_.size());
      for (auto& [id, slot] : callbacks_) {
        slot->state = CallbackSlot::State::kQueued;
        slots.push_back(std::move(slot));
      }
      callbacks_.clear();
    }
    if (parent_) parent_->RemoveChild(id_);
    if (owns_timer_) Timer().Remove({*deadline_, id_});
    stop_.request_stop();
    for (auto& [id, weak_child] : children) {
      if (auto child = weak_child.lock()) child->Cancel(err);
    }
    children.clear();
    for (auto& slot : slots) RunCallback(*slot);
  }

  // The reason, checking the deadline itself so a late timer is never observed.
  std::optional<Error> Err() {
    {
      std::lock_guard lock(mu_);
      if (err_) return err_;
    }
    if (!deadline_ || Context::Clock::now() < *deadline_) return std::nullopt;
    // The deadline may be an ancestor's: end that one so that parent and child
    // agree, then take its reason in case its propagation has not reached us.
    deadline_owner_->Cancel(Error::DeadlineExceeded());
    if (auto owner_err = deadline_owner_->StoredErr()) Cancel(*owner_err);
    return StoredErr();
  }

  std::optional<Error> StoredErr() {
    std::lock_guard lock(mu_);
    return err_;
  }

  const std::optional<TimePoint>& deadline() const { return deadline_; }
  std::stop_token token() const { return stop_.get_token(); }

  // Registers `fn`, or returns nullptr when the node has already ended (the
  // caller then runs it inline).
  std::shared_ptr<CallbackSlot> AddCallback(std::function<void()>& fn, std::uint64_t* id) {
    std::lock_guard lock(mu_);
    if (err_) return nullptr;
    auto slot = std::make_shared<CallbackSlot>();
    slot->fn = std::move(fn);
    *id = next_callback_id_++;
    callbacks_.emplace(*id, slot);
    return slot;
  }

  // After this returns the callback never runs and is not running, unless the
  // caller is the callback itself.
  void RemoveCallback(std::uint64_t id, CallbackSlot& slot) {
    std::unique_lock lock(mu_);
    switch (slot.state) {
      case CallbackSlot::State::kRegistered:
        callbacks_.erase(id);
        slot.state = CallbackSlot::State::kRemoved;
        break;
      case CallbackSlot::State::kQueued:
        slot.state = CallbackSlot::State::kRemoved;
        break;
      case CallbackSlot::State::kRunning:
        if (slot.runner != std::this_thread::get_id()) {
          callback_done_.wait(lock, [&] { return slot.state == CallbackSlot::State::kFinished; });
        }
        break;
      case CallbackSlot::State::kFinished:
      case CallbackSlot::State::kRemoved:
        break;
    }
  }

  std::size_t ChildCount() {
    std::lock_guard lock(mu_);
    return children_.size();
  }

  void TimerFired() { Cancel(Error::DeadlineExceeded()); }

 private:
  std::optional<Error> AddChild(std::uint64_t id, std::weak_ptr<CancelNode> child) {
    std::lock_guard lock(mu_);
    if (err_) return err_;
    children_.emplace(id, std::move(child));
    return std::nullopt;
  }

  void RemoveChild(std::uint64_t id) {
    std::lock_guard lock(mu_);
    children_.erase(id);
  }

  void RunCallback(CallbackSlot& slot) {
    {
      std::lock_guard lock(mu_);
      if (slot.state != CallbackSlot::State::kQueued) return;
      slot.state = CallbackSlot::State::kRunning;
      slot.runner = std::this_thread::get_id();
    }
    try {
      slot.fn();
    } catch (...) {
      // A callback runs on whichever thread ended the context; its failure must
      // not unwind that thread.
    }
    {
      std::lock_guard lock(mu_);
      slot.state = CallbackSlot::State::kFinished;
      slot.fn = nullptr;
    }
    callback_done_.notify_all();
  }

  const std::uint64_t id_;
  const std::shared_ptr<CancelNode> parent_;
  const std::optional<TimePoint> deadline_;  // the earlier of its own and the parent's
  // The node whose timer fires deadline_ (this one or an ancestor); set in Start,
  // before the node is shared, and kept alive by the parent_ chain.
  CancelNode* deadline_owner_ = nullptr;
  bool owns_timer_ = false;  // set in Start, before the node is shared
  std::stop_source stop_;

  std::mutex mu_;
  std::condition_variable callback_done_;
  std::optional<Error> err_;
  std::unordered_map<std::uint64_t, std::weak_ptr<CancelNode>> children_;
  std::unordered_map<std::uint64_t, std::shared_ptr<CallbackSlot>> callbacks_;
  std::uint64_t next_callback_id_ = 1;
};

void DeadlineTimer::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    // A copy: the entry may be removed while we wait, and wait_until reads its
    // argument again after waking.
    const TimePoint next = first->first.first;
    if (Context::Clock::now() < next) {
      cv_.wait_until(lock, next);
      continue;
    }
    std::weak_ptr<CancelNode> weak = std::move(first->second);
    entries_.erase(first);
    lock.unlock();
    // The node may die here with the last reference; its destructor takes mu_,
    // which is why the lock is released first.
    if (auto node = weak.lock()) node->TimerFired();
    lock.lock();
  }
}

// Unregisters an OnDone callback when the Registration is dropped.
class CallbackRegistration {
 public:
  CallbackRegistration(std::shared_ptr<CancelNode> node, std::uint64_t id,
                       std::shared_ptr<CallbackSlot> slot)
      : node_(std::move(node)), id_(id), slot_(std::move(slot)) {}
  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;
  ~CallbackRegistration() { node_->RemoveCallback(id_, *slot_); }

 private:
  std::shared_ptr<CancelNode> node_;
  std::uint64_t id_;
  std::shared_ptr<CallbackSlot> slot_;
};

}  // namespace

namespace internal {

// What a Context handle points at: an optional value, the parent for value
// lookups, and the cancellation node (null for a context that is never done).
struct ContextState {
  std::shared_ptr<const ContextState> parent;
  std::optional<std::pair<std::string, std::any>> value;
  std::shared_ptr<CancelNode> node;
};

std::size_t ChildCount(const Context& ctx) {
  if (!ctx.state_ || !ctx.state_->node) return 0;
  return ctx.state_->node->ChildCount();
}

std::size_t PendingTimerCount() { return Timer().Size(); }

}  // namespace internal

Context::Context() = default;
Context::Context(std::shared_ptr<internal::ContextState> state) : state_(std::move(state)) {}

Context Context::Background() { return Context(); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (!state_ || !state_->node) return std::nullopt;
  return state_->node->Err();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_ || !state_->node) return std::nullopt;
  return state_->node->deadline();
}

std::stop_token Context::StopToken() const {
  if (!state_ || !state_->node) return {};
  return state_->node->token();
}

Context::Registration Context::OnDone(std::function<void()> callback) const {
  Registration registration;
  if (!state_ || !state_->node) return registration;  // never done: nothing will run
  const auto& node = state_->node;
  std::uint64_t id = 0;
  auto slot = node->AddCallback(callback, &id);
  if (!slot) {
    callback();  // already done; runs on the caller's thread, outside every lock
    return registration;
  }
  registration.handle_ = std::make_shared<CallbackRegistration>(node, id, std::move(slot));
  return registration;
}

const std::any* Context::Value(const std::string& key) const {
  for (const internal::ContextState* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->value && s->value->first == key) return &s->value->second;
  }
  return nullptr;
}

namespace {

std::pair<std::shared_ptr<internal::ContextState>, CancelFunc> MakeCancellable(
    const std::shared_ptr<internal::ContextState>& parent, std::optional<TimePoint> own_deadline) {
  std::shared_ptr<CancelNode> parent_node = parent ? parent->node : nullptr;
  std::optional<TimePoint> deadline = parent_node ? parent_node->deadline() : std::nullopt;
  bool own = own_deadline && (!deadline || *own_deadline < *deadline);
  if (own) deadline = own_deadline;

  auto node = std::make_shared<CancelNode>(std::move(parent_node), deadline);
  node->Start(own);
  auto state = std::make_shared<internal::ContextState>();
  state->parent = parent;
  state->node = node;
  // The cancel function holds the node weakly: once every handle is gone the
  // node unregisters even if a cancel function is kept around.
  CancelFunc cancel = [weak = std::weak_ptr<CancelNode>(node)] {
    if (auto n = weak.lock()) n->Cancel(Error::Canceled());
  };
  return {std::move(state), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [state, cancel] = MakeCancellable(parent.state_, std::nullopt);
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  auto [state, cancel] = MakeCancellable(parent.state_, deadline);
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  const auto now = Context::Clock::now();
  // Saturate rather than overflow for "practically forever" time-outs.
  const auto deadline = timeout >= Context::Clock::time_point::max() - now
                            ? Context::Clock::time_point::max()
                            : now + timeout;
  return WithDeadline(parent, deadline);
}

Context WithoutCancel(const Context& parent) {
  auto state = std::make_shared<internal::ContextState>();
  state->parent = parent.state_;
  return Context(std::move(state));
}

Context WithValue(const Context& parent, std::string key, std::any value) {
  auto state = std::make_shared<internal::ContextState>();
  state->parent = parent.state_;
  state->value.emplace(std::move(key), std::move(value));
  if (parent.state_) state->node = parent.state_->node;
  return Context(std::move(state));
}

bool SleepFor(const Context& ctx, Context::Clock::duration duration) {
  if (ctx.Done()) return false;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token token = ctx.StopToken();
  cv.wait_for(lock, token, duration, [] { return false; });
  return !token.stop_requested() && !ctx.Done();
}

}  // namespace veskar::platform
