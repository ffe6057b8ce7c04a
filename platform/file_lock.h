#ifndef VESKAR_PLATFORM_FILE_LOCK_H_
#define VESKAR_PLATFORM_FILE_LOCK_H_

// Waiting for an exclusive flock on an open file or folder, for no longer than a deadline.
//
// A blocking flock is woken the moment the holder lets go but knows no time limit; a
// poller with LOCK_NB knows one but rarely catches the short gap between one holder's
// release and its next lock, so it starves beside a busy writer. Here the wait blocks in
// flock while a timer of the calling thread sends that thread a signal at the deadline
// and again every few milliseconds after it: a signal that lands just before the thread
// blocks interrupts nothing, but the next one finds it blocked. So a wait ends soon after
// the lock is let go, and at the latest about one repeat past its deadline.
//
// The process gives one real-time signal to these waits: the highest one that nothing in
// it handles or ignores when the first wait needs it, given a handler that does nothing
// (installed once, without SA_RESTART). Nothing else may take that signal over. The
// signal is unblocked in the waiting thread only while it waits; afterwards its timer is
// deleted, the thread's signal mask is as it was and no instance of the signal is left
// pending for it.
//
// When no timer can be made (the pending-signal limit leaves none) or no real-time signal
// is free, the wait tries again every few milliseconds up to the same deadline instead:
// bounded as well, but it may miss a busy holder's short releases.
//
// Thread-safe: each waiting thread has a timer of its own. The lock itself is the
// system's, held by the open file description, as with a plain flock.

#include <chrono>

#include "platform/error.h"

namespace veskar::platform {

// True once the lock is held, false when another holder still had it at the deadline
// (a deadline already past makes one try). Error "flock: <cause>" when the system
// refuses the lock.
Result<bool> TryLockFileUntil(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_FILE_LOCK_H_
