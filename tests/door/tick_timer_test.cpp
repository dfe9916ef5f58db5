#include "door/tick_timer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/testing/fake_clock.h"
#include "platform/wait.h"

namespace {

struct WrapCase {
  uint32_t deadline;
  uint32_t count;
  int reached;
};

TEST(TickDeadlinePassed, HalfRangeRule) {
  const WrapCase cases[] = {
      // Same half: plain unsigned comparison.
      {100, 99, 0},
      {100, 100, 1},
      {100, 101, 1},
      {0x9000'0000u, 0x8FFF'FFFFu, 0},
      {0x9000'0000u, 0x9000'0000u, 1},
      {0xFFFF'FFFFu, 0xFFFF'FFFEu, 0},
      // Deadline high, count low: reached once the count has wrapped into the first quarter.
      {0x8000'0000u, 0x4000'0000u, 1},
      {0x8000'0000u, 0x4000'FFFFu, 1},
      {0x8000'0000u, 0x4001'0000u, 0},
      {0xFFFF'FFFEu, 0x0000'0001u, 1},
      {0xFFFF'FFFEu, 0x7FFF'FFFFu, 0},
      // Deadline low, count high: the deadline lies beyond a wrap unless it is past the quarter.
      {0x3FFF'0000u, 0x8000'0000u, 0},
      {0x3FFF'FFFFu, 0x8000'0000u, 0},
      {0x4000'0000u, 0x8000'0000u, 1},
      {0x0000'0002u, 0xFFFF'FFF8u, 0},
      {0x7FFF'FFFFu, 0x8000'0000u, 1},
  };
  for (const WrapCase& c : cases) {
    EXPECT_EQ(tick_deadline_passed(c.deadline, c.count), c.reached)
        << std::hex << "deadline " << c.deadline << " count " << c.count;
  }
}

TEST(TickDeadlinePassed, DeadlineBeyondTheWrapStaysAheadUntilReached) {
  const uint32_t start = 0xFFFF'FFFFu - 7;  // 8 ticks before the count wraps
  const uint32_t deadline = start + 10;     // 2, beyond the wrap
  ASSERT_EQ(deadline, 2u);
  for (uint32_t step = 0; step < 10; ++step) {
    EXPECT_EQ(tick_deadline_passed(deadline, start + step), 0) << step;
  }
  EXPECT_EQ(tick_deadline_passed(deadline, start + 10), 1);
  EXPECT_EQ(tick_deadline_passed(deadline, start + 11), 1);
}

// Ticks still to wait from `count` to `deadline`: none once the deadline is reached, however far
// the count has gone past it.
TEST(TickDeadlineLeft, TicksToGoOrNone) {
  const struct {
    uint32_t deadline;
    uint32_t count;
    uint32_t left;
  } cases[] = {
      {100, 40, 60},
      {100, 99, 1},
      {100, 100, 0},
      {100, 101, 0},
      {100, 5'000, 0},
      // Beyond the wrap of the count.
      {2, 0xFFFF'FFF8u, 10},
      {2, 0xFFFF'FFFFu, 3},
      {2, 3, 0},
      // Different halves: the quarter after the wrap decides, as for the deadline test.
      {0x8000'0000u, 0x4000'0000u, 0},
      {0x8000'0000u, 0x4001'0000u, 0x3FFF'0000u},
      {0x3FFF'FFFFu, 0x8000'0000u, 0xBFFF'FFFFu},
      {0x4000'0000u, 0x8000'0000u, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tick_deadline_left(c.deadline, c.count), c.left)
        << std::hex << "deadline " << c.deadline << " count " << c.count;
  }
}

class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tick_timer_hook(0);
    ASSERT_EQ(tick_timer_hook(1), 0);
  }
  void TearDown() override { tick_timer_hook(0); }
  FakeClock clock;
};

TEST_F(TickTimerTest, HookTwiceAndUnhookTwiceAreRefused) {
  EXPECT_EQ(tick_timer_hook(1), -1);
  clock.advance_ticks(5);
  EXPECT_EQ(tick_count(), 5u);  // the refused hook did not restart the count
  EXPECT_EQ(tick_timer_hook(0), 0);
  EXPECT_EQ(tick_timer_hook(0), -1);
  EXPECT_EQ(tick_count(), 0u);
  EXPECT_EQ(tick_timer_hook(1), 0);
  EXPECT_EQ(tick_count(), 0u);
}

TEST_F(TickTimerTest, CountsEighteenPointTwoTicksASecond) {
  const struct {
    int64_t elapsed_us;
    uint32_t ticks;
  } cases[] = {
      {0, 0},
      {54'944, 0},
      {54'945, 0},
      {54'946, 1},
      {1'000'000, 18},
      {5'000'000, 91},
      {10'000'000, 182},
      {60'000'000, 1092},
      {3'600'000'000, 65'520},
  };
  const int64_t hooked_at = clock.monotonic_us();
  for (const auto& c : cases) {
    clock.advance_to(hooked_at + c.elapsed_us);
    EXPECT_EQ(tick_count(), c.ticks) << c.elapsed_us;
  }
}

TEST_F(TickTimerTest, CountWrapsAfterTwoToTheThirtyTwoTicks) {
  clock.advance_ticks(0xFFFF'FFFFll);
  EXPECT_EQ(tick_count(), 0xFFFF'FFFFu);
  uint32_t deadline = 0;
  tick_deadline_set(deadline, 3);
  EXPECT_EQ(deadline, 2u);
  EXPECT_EQ(tick_deadline_reached(deadline), 0);
  clock.advance_ticks(1);
  EXPECT_EQ(tick_count(), 0u);
  EXPECT_EQ(tick_deadline_reached(deadline), 0);
  tick_delay(2);
  EXPECT_EQ(tick_count(), 2u);
  EXPECT_EQ(tick_deadline_reached(deadline), 1);
}

TEST_F(TickTimerTest, DeadlineSetAndReached) {
  clock.advance_ticks(100);
  uint32_t deadline = 0;
  tick_deadline_set(deadline, 91);
  EXPECT_EQ(deadline, 191u);
  clock.advance_ticks(90);
  EXPECT_EQ(tick_deadline_reached(deadline), 0);
  clock.advance_ticks(1);
  EXPECT_EQ(tick_deadline_reached(deadline), 1);
}

TEST_F(TickTimerTest, DelayOfZeroReturnsAtOnce) {
  wait_count_reset();
  const int64_t before = clock.monotonic_us();
  EXPECT_EQ(tick_delay(0), 1);
  EXPECT_EQ(clock.monotonic_us(), before);
  EXPECT_EQ(wait_count(), 0u);
}

TEST_F(TickTimerTest, DelayWaitsExactlyItsTicksWithoutSpinning) {
  for (uint16_t ticks : {uint16_t{1}, uint16_t{3}, uint16_t{18}, uint16_t{91}, uint16_t{1092}}) {
    wait_count_reset();
    const uint32_t before = tick_count();
    EXPECT_EQ(tick_delay(ticks), 1);
    EXPECT_EQ(tick_count() - before, ticks);
    EXPECT_LE(wait_count(), 2u) << ticks;
  }
}

TEST_F(TickTimerTest, DelayFromTheMiddleOfATickEndsOnTheTickBoundary) {
  clock.advance(30'000);  // part way into tick 0
  tick_delay(2);
  EXPECT_EQ(tick_count(), 2u);
  clock.advance(-1);  // a fake clock never goes back
  EXPECT_EQ(tick_count(), 2u);
}

TEST_F(TickTimerTest, WaitUntilStopsAtTheDeadlineTick) {
  uint32_t deadline = 0;
  tick_deadline_set(deadline, 40);
  tick_wait_until(deadline);
  EXPECT_EQ(tick_count(), 40u);
  EXPECT_EQ(tick_deadline_reached(deadline), 1);
  // Already reached: one pass that does not move the clock.
  const int64_t before = clock.monotonic_us();
  tick_wait_until(deadline);
  EXPECT_EQ(clock.monotonic_us(), before);
}

// The count moves on between two looks, as a real one does when the door is slow to run: a
// deadline it passed meanwhile ends the wait, and does not become 2^32 ticks still to wait.
TEST_F(TickTimerTest, WaitUntilADeadlinePassedBetweenTwoLooksEndsAtOnce) {
  clock.advance_ticks(100);
  const int64_t before = clock.monotonic_us();
  clock.move_at_every_look(tick_us(2));
  tick_wait_until(101);
  clock.move_at_every_look(0);
  EXPECT_LT(clock.monotonic_us() - before, tick_us(20));
}

TEST_F(TickTimerTest, DelayStillTakesItsTimeWhileUnhooked) {
  tick_timer_hook(0);
  const int64_t before = clock.monotonic_us();
  tick_delay(182);
  EXPECT_GE(clock.monotonic_us() - before, 10'000'000);
  EXPECT_LT(clock.monotonic_us() - before, 10'100'000);
}

}  // namespace
