#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/testing/fake_clock.h"

namespace {

TEST(ClockTest, RealClockByDefault) {
  Clock& clock = clock_source();
  EXPECT_FALSE(clock.is_fake());
  const int64_t first = clock.monotonic_us();
  clock.advance_to(first + 1'000'000'000);  // ignored by the real clock
  const int64_t second = clock.monotonic_us();
  EXPECT_GE(second, first);
  EXPECT_LT(second - first, 1'000'000'000);
  const int64_t wall = clock.wall_seconds();
  EXPECT_LE(wall, static_cast<int64_t>(time(nullptr)));
  EXPECT_GE(wall + 5, static_cast<int64_t>(time(nullptr)));
}

TEST(FakeClockTest, InstalledWhileItLives) {
  {
    FakeClock clock(5'000, 100);
    EXPECT_EQ(&clock_source(), &clock);
    EXPECT_TRUE(clock_source().is_fake());
    EXPECT_EQ(clock_source().monotonic_us(), 5'000);
    EXPECT_EQ(clock_source().wall_seconds(), 100);
  }
  EXPECT_FALSE(clock_source().is_fake());
}

TEST(FakeClockTest, MovesOnlyForwardAndCarriesTheSystemClock) {
  FakeClock clock(0, 100);
  clock.advance(999'999);
  EXPECT_EQ(clock.wall_seconds(), 100);
  clock.advance(1);
  EXPECT_EQ(clock.wall_seconds(), 101);
  clock.advance_to(500);
  EXPECT_EQ(clock.monotonic_us(), 1'000'000);
  clock.advance(-5);
  EXPECT_EQ(clock.monotonic_us(), 1'000'000);
}

TEST(FakeClockTest, AdvanceTicksLandsOnTickBoundaries) {
  FakeClock clock(0);
  const struct {
    int64_t ticks;
    int64_t at_us;  // first microsecond of the tick reached, counted from the start
  } steps[] = {{1, 54'946}, {1, 109'891}, {16, 989'011}, {1, 1'043'957}, {1092 - 19, 60'000'000}};
  for (const auto& step : steps) {
    clock.advance_ticks(step.ticks);
    EXPECT_EQ(clock.monotonic_us(), step.at_us);
  }
  clock.advance(10);  // off the boundary: the next whole tick is still one step
  clock.advance_ticks(1);
  EXPECT_EQ(clock.monotonic_us(), 60'054'946);
}

}  // namespace
