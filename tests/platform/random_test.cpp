/*
 * Checks three things: random bytes and their hex form come back at the requested length, two
 * draws differ, and a source that refuses yields an error status.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include "platform/random_internal.h"

namespace veskar::platform {
namespace {

TEST(RandomBytes, GivesTheLengthAskedAndDiffers) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(RandomBytes, ZeroBytesIsEmpty) {
  auto a = RandomBytes(0);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->empty());
}

TEST(RandomHex, TwoLowerHexDigitsPerByte) {
  auto a = RandomHex(16);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *RandomHex(16));
}

TEST(RandomBytes, RefusingSourceIsAnErrorNotAFixedValue) {
  // While this guard lives the source refuses, and both calls must report failure instead of
  // returning bytes.
  detail::ScopedRandomFailure refuse;
  EXPECT_FALSE(RandomBytes(16).ok());
  EXPECT_FALSE(RandomHex(16).ok());
}

}  // namespace
}  // namespace veskar::platform
