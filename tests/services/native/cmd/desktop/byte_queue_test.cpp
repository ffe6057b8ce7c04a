#include "services/native/cmd/desktop/byte_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace veskar::native::desktop {
namespace {

std::string ReadSome(ByteQueue& q, std::size_t max = 64) {
  std::string out(max, '\0');
  auto r = q.Read(out.data(), max);
  EXPECT_EQ(r.status, ByteQueue::ReadStatus::kData);
  out.resize(r.bytes);
  return out;
}

TEST(ByteQueueTest, EachWriteIsReadableAtOnceThenEnd) {
  ByteQueue q(1024);
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(q.Write("data: one\n\n", ctx));
  EXPECT_EQ(ReadSome(q), "data: one\n\n");
  ASSERT_TRUE(q.Write("data: two\n\n", ctx));
  EXPECT_EQ(ReadSome(q, 4), "data");
  EXPECT_EQ(ReadSome(q), ": two\n\n");
  q.Close();
  char b[8];
  EXPECT_EQ(q.Read(b, sizeof b).status, ByteQueue::ReadStatus::kEnd);
}

TEST(ByteQueueTest, CloseLetsTheReaderDrainFirst) {
  ByteQueue q(1024);
  ASSERT_TRUE(q.Write("tail", platform::Context::Background()));
  q.Close();
  EXPECT_EQ(ReadSome(q), "tail");
  char b[8];
  EXPECT_EQ(q.Read(b, sizeof b).status, ByteQueue::ReadStatus::kEnd);
  EXPECT_FALSE(q.Write("late", platform::Context::Background()));
}

// A body cut short reaches the reader as what was queued, then an error; never as an end.
TEST(ByteQueueTest, FailLetsTheReaderDrainThenFails) {
  ByteQueue q(1024);
  ASSERT_TRUE(q.Write("part", platform::Context::Background()));
  q.Fail();
  q.Close();  // the writer's usual end afterwards changes nothing
  EXPECT_EQ(ReadSome(q), "part");
  char b[8];
  EXPECT_EQ(q.Read(b, sizeof b).status, ByteQueue::ReadStatus::kFailed);
  EXPECT_EQ(q.Read(b, sizeof b).status, ByteQueue::ReadStatus::kFailed);
  EXPECT_FALSE(q.Write("late", platform::Context::Background()));
}

TEST(ByteQueueTest, FailWakesAWaitingReaderAndComesTooLateAfterClose) {
  ByteQueue failed(1024);
  auto read = std::async(std::launch::async, [&] {
    char b[8];
    return failed.Read(b, sizeof b).status;
  });
  failed.Fail();
  EXPECT_EQ(read.get(), ByteQueue::ReadStatus::kFailed);

  ByteQueue closed(1024);
  closed.Close();
  closed.Fail();
  char b[8];
  EXPECT_EQ(closed.Read(b, sizeof b).status, ByteQueue::ReadStatus::kEnd);
}

TEST(ByteQueueTest, AFullQueueHoldsTheWriterUntilTheReaderMakesRoom) {
  ByteQueue q(4);
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(q.Write("abcd", ctx));
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_TRUE(q.Write("efgh", ctx));
    written = true;
  });
  // The writer cannot finish before the read below: the queue holds 4 of 4 bytes.
  EXPECT_FALSE(written.load());
  EXPECT_EQ(ReadSome(q), "abcd");
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(ReadSome(q), "efgh");
}

TEST(ByteQueueTest, AWriteLargerThanTheCapacityGoesInWhole) {
  ByteQueue q(4);
  ASSERT_TRUE(q.Write(std::string(100, 'x'), platform::Context::Background()));
  EXPECT_EQ(ReadSome(q, 1000), std::string(100, 'x'));
}

TEST(ByteQueueTest, AbandonWakesAWaitingWriterAndRunsTheCallbackOnce) {
  int abandoned = 0;
  ByteQueue q(2, [&] { ++abandoned; });
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(q.Write("ab", ctx));
  auto blocked = std::async(std::launch::async, [&] { return q.Write("cd", ctx); });
  q.Abandon();
  EXPECT_FALSE(blocked.get());
  q.Abandon();
  EXPECT_EQ(abandoned, 1);
  EXPECT_TRUE(q.abandoned());
  EXPECT_FALSE(q.Write("ef", ctx));
  char b[4];
  EXPECT_EQ(q.Read(b, sizeof b).status, ByteQueue::ReadStatus::kAbandoned);
}

TEST(ByteQueueTest, AnEndedContextStopsAWaitingWriter) {
  ByteQueue q(1);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  ASSERT_TRUE(q.Write("a", ctx));
  auto blocked = std::async(std::launch::async, [&, c = ctx] { return q.Write("b", c); });
  cancel();
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(q.abandoned());
  EXPECT_EQ(ReadSome(q), "a");
}

TEST(ByteQueueTest, WakeWithStopInterruptsAnEmptyRead) {
  ByteQueue q(16);
  std::atomic<bool> stop{false};
  auto reader = std::async(std::launch::async, [&] {
    char b[4];
    return q.Read(b, sizeof b, [&] { return stop.load(); }).status;
  });
  stop = true;
  q.Wake();
  EXPECT_EQ(reader.get(), ByteQueue::ReadStatus::kInterrupted);
  // Bytes already queued win over a stop.
  ASSERT_TRUE(q.Write("x", platform::Context::Background()));
  char b[4];
  auto r = q.Read(b, sizeof b, [] { return true; });
  EXPECT_EQ(r.status, ByteQueue::ReadStatus::kData);
  EXPECT_EQ(r.bytes, 1u);
}

}  // namespace
}  // namespace veskar::native::desktop
