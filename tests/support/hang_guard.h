#ifndef VESKAR_TESTS_SUPPORT_HANG_GUARD_H_
#define VESKAR_TESTS_SUPPORT_HANG_GUARD_H_

// Ends a test program whose running test has stopped moving, naming the test: a wait that
// never ends (a lock never taken nor given up, a child that never answers) would otherwise
// hold the program until ctest's time-out and say nothing.
//
// A test moves when it starts and whenever it calls NoteProgress. One that goes `bound`
// without moving is ended, so a test that notes nothing has `bound` in all, and one made of
// many steps that a loaded machine slows (processes taking turns on a busy disk) notes each
// step, so that only a step that never ends meets the bound. The bound times nothing: a
// step that ends at all ends far within it.
//
// Ending the program, on the guard's own thread: it names the test on stderr; kills and
// reaps every process the program started, and those that they started (the program
// adopts its orphans), so that none lives on holding a lock or ctest's output pipe; gives
// a test that this wakes (it waited for a child) a moment to run to its end, where the
// guard holds it, so that it does not write in its folders while they go; kills what it
// started meanwhile; removes the folders of live TempFolders; and _exits with 1. Nothing
// else is cleaned up: a test still running is stopped where it is, and no destructor of
// its runs.
//
// Installed once per test program, before the tests run:
//   const bool kGuarded = veskar::testing::GuardEveryTest(std::chrono::seconds(30));

#include <sys/types.h>

#include <chrono>
#include <string>

namespace veskar::testing {

// Every test of the program from now on; true, for a static initializer. The program
// becomes the subreaper of its descendants, so that orphans of its children are its own.
bool GuardEveryTest(std::chrono::seconds bound);

// The running test took a step: its bound starts again. Any thread of the test may call
// it; without a guard or a running test it does nothing.
void NoteProgress();

// A child that a test forked calls this first thing, passing the pid of the program that
// forked it: the child is killed once that program ends, for any reason (a crash, ctest's
// time-out), and ends at once should the program already be gone. The system ties the
// child to the forking thread, so fork only on a thread that outlives the child. Only
// async-signal-safe calls, as a child of a threaded program may make.
void EndWithParent(pid_t parent);

// The folders that go when the guard ends the program; TempFolder keeps them.
void RemoveWhenEnded(const std::string& folder);
void ForgetWhenEnded(const std::string& folder);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_HANG_GUARD_H_
