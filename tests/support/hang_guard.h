#ifndef VESKAR_TESTS_SUPPORT_HANG_GUARD_H_
#define VESKAR_TESTS_SUPPORT_HANG_GUARD_H_

// Ends a test program whose test has not ended within a bound, naming the test: a wait
// that never ends (a lock never taken nor given up) would otherwise hold the program until
// ctest's time-out and say nothing. The bound times nothing: a test that ends at all ends
// far within it, on a loaded machine too.
//
// Installed once per test program, before the tests run:
//   const bool kGuarded = veskar::testing::GuardEveryTest(std::chrono::seconds(30));

#include <chrono>

namespace veskar::testing {

// Every test of the program from now on; true, for a static initializer.
bool GuardEveryTest(std::chrono::seconds bound);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_HANG_GUARD_H_
