#include "platform/lock_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace {

// Another node's hold on the file: its own open file, whose lock excludes ours.
struct OtherNode {
  OtherNode() {
    EXPECT_TRUE(file.open("board", OpenMode::read_write));
    EXPECT_TRUE(file.try_lock(0, 0));
  }
  File file;
};

class LockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mine.open("board", OpenMode::append)); }
  TempDir dir;
  File mine;
};

TEST_F(LockWaitTest, AFreeLockIsTakenAtOnce) {
  FakeClock clock;
  const int64_t start = clock.monotonic_us();
  EXPECT_TRUE(wait_for_lock(mine, 0, 0, start + 1'000'000));
  EXPECT_EQ(clock.monotonic_us(), start);
}

TEST_F(LockWaitTest, WithTheFakeClockAHeldLockTakesTheWholeWait) {
  FakeClock clock;
  OtherNode other;
  const int64_t deadline = clock.monotonic_us() + 1'000'000;
  EXPECT_FALSE(wait_for_lock(mine, 0, 0, deadline));
  EXPECT_EQ(clock.monotonic_us(), deadline);
  ASSERT_TRUE(other.file.unlock(0, 0));
  EXPECT_TRUE(wait_for_lock(mine, 0, 0, deadline + 1'000'000));
  EXPECT_EQ(clock.monotonic_us(), deadline);
}

// The real wait in the kernel's queue ends at its deadline when the lock stays taken.
TEST_F(LockWaitTest, TheRealWaitEndsAtItsDeadline) {
  OtherNode other;
  Clock& clock = clock_source();
  const int64_t deadline = clock.monotonic_us() + 30'000;
  EXPECT_FALSE(wait_for_lock(mine, 0, 0, deadline));
  EXPECT_GE(clock.monotonic_us(), deadline);
  // Nothing of the wait is left behind: the timer's signal is ours no more.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The waiter is given the lock when the holder lets it go, long before its deadline.
TEST_F(LockWaitTest, TheRealWaitEndsWithTheRelease) {
  OtherNode other;
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = other.file.unlock(0, 0);
  });
  Clock& clock = clock_source();
  const int64_t deadline = clock.monotonic_us() + 30'000'000;
  EXPECT_TRUE(wait_for_lock(mine, 0, 0, deadline));
  holder.join();
  EXPECT_TRUE(released);
  EXPECT_LT(clock.monotonic_us(), deadline);
  EXPECT_FALSE(other.file.try_lock(0, 0));
}

}  // namespace
