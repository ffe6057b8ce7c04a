#ifndef VESKAR_PLATFORM_THREAD_H_
#define VESKAR_PLATFORM_THREAD_H_

// Starting a thread whose exceptions stop at its edge, so none ends the process.
//
// The body runs on the new thread. An exception that escapes it is caught there and
// handed to `on_escape` on the same thread, after the body's own locals are gone; a
// body that must report a failure while some state is still alive keeps that state in
// the lambdas' captures, which live until both have run. The launcher then drops the
// body before on_escape, so captured state ends in a known order. on_escape must not
// throw. Without one, what escaped is logged at Error as "thread_exception" with the
// thread's name.
//
// Starting fails, with neither function run and both already dropped, when the system
// cannot give a new thread: "start <name>: <cause>".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"

namespace veskar::platform {

// What escaped a thread's body: the exception's what(), or nullopt when it was not a
// std::exception.
struct Escaped {
  std::optional<std::string> what;
};

using EscapeHandler = std::function<void(const Escaped&)>;

// The returned thread is joinable; join or detach it.
Result<std::thread> StartThread(std::string_view name, std::function<void()> body,
                                EscapeHandler on_escape = nullptr);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_THREAD_H_
