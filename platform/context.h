#ifndef VESKAR_PLATFORM_CONTEXT_H_
#define VESKAR_PLATFORM_CONTEXT_H_

// Context carries cancellation, a deadline and request-scoped values across API
// boundaries and threads:

//  - a child ends when its parent ends, reporting the parent's reason;
//  - the first reason wins ("context canceled" or "context deadline exceeded");
//  - a child's deadline is the earlier of its own and its parent's.
// A Context is a cheap, copyable handle; every method is thread-safe and a context
// may be cancelled from any thread. Deadlines are fired by one process-wide timer
// thread, and Err() also checks the deadline itself, so no firing is ever missed.
// A cancelled or destroyed child unregisters from its parent, so a long-lived
// parent never accumulates dead children.

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/error.h"

namespace veskar::platform {

class Context;

namespace internal {
struct ContextState;
// For tests: how many live children are registered with `ctx`, and how many
// deadlines the timer thread is waiting on.
std::size_t ChildCount(const Context& ctx);
std::size_t PendingTimerCount();
}  // namespace internal

using CancelFunc = std::function<void()>;  // idempotent; safe from any thread

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never done, no deadline, no values. Also what a default-constructed Context is.
  static Context Background();
  Context();

  bool Done() const;
  // nullopt while the context is live; Error::Canceled() or Error::DeadlineExceeded() after.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Stop token requested when the context ends, for std::condition_variable_any waits.
  std::stop_token StopToken() const;

  // Runs `callback` once when the context ends (inline, now, if it already has).
  // Dropping the registration unregisters the callback; it never runs after that returns.
  // Callbacks run outside the context's locks and must be quick (wake a poll, notify a cv).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration() = default;

   private:
    friend class Context;
    std::shared_ptr<void> handle_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> callback) const;

  // A value set by WithValue on this context or an ancestor, nearest first.
  const std::any* Value(const std::string& key) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  friend Context WithoutCancel(const Context&);
  friend Context WithValue(const Context&, std::string, std::any);
  friend std::size_t internal::ChildCount(const Context&);
  explicit Context(std::shared_ptr<internal::ContextState> state);
  std::shared_ptr<internal::ContextState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);
// Keeps the parent's values; never done and without deadline.
Context WithoutCancel(const Context& parent);
Context WithValue(const Context& parent, std::string key, std::any value);

// Sleeps for `duration` or until the context ends; false when the context ended first.
bool SleepFor(const Context& ctx, Context::Clock::duration duration);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_CONTEXT_H_
