#include "platform/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_injection.h"

namespace {

// A source that says what a test tells it to and records what the wait did with it.
class ScriptedSource : public WaitSource {
 public:
  ScriptedSource() { wait_source_add(this); }
  ~ScriptedSource() override { wait_source_remove(this); }
  int wait_fd() const override { return fd; }
  short wait_events() const override { return events; }
  bool input_pending() override {
    ++pending_checks;
    if (event_us >= 0 && clock_source().monotonic_us() >= event_us) {
      event_us = -1;
      pending = true;
    }
    return pending;
  }
  void on_ready(short revents) override { ready.push_back(revents); }
  int64_t next_event_us() const override { return event_us; }
  void before_sleep() override { ++shown; }

  int fd = -1;
  short events = 0;
  bool pending = false;
  int64_t event_us = -1;
  int pending_checks = 0;
  int shown = 0;
  std::vector<short> ready;
};

class FakeWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { wait_count_reset(); }
  FakeClock clock;
  int64_t start = clock.monotonic_us();
};

TEST_F(FakeWaitTest, WithNothingToComeTheClockGoesToTheDeadline) {
  EXPECT_FALSE(wait_until(start + 5'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 5'000'000);
  EXPECT_EQ(wait_count(), 1u);
}

// Every source shows what changed before the wait looks for input, also when input is there.
TEST_F(FakeWaitTest, EverySourceIsToldBeforeTheWaitLooks) {
  ScriptedSource first;
  ScriptedSource second;
  EXPECT_FALSE(wait_until(start + 1'000));
  second.pending = true;
  EXPECT_TRUE(wait_until(start + 2'000));
  EXPECT_EQ(first.shown, 2);
  EXPECT_EQ(second.shown, 2);
}

TEST_F(FakeWaitTest, PendingInputReturnsWithoutMovingTheClock) {
  ScriptedSource source;
  source.pending = true;
  EXPECT_TRUE(wait_until(start + 5'000'000));
  EXPECT_EQ(clock.monotonic_us(), start);
}

TEST_F(FakeWaitTest, StopsAtTheEarliestEventBeforeTheDeadline) {
  ScriptedSource early, late;
  early.event_us = start + 2'000;
  late.event_us = start + 1'000;
  EXPECT_TRUE(wait_until(start + 5'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 1'000);
  EXPECT_TRUE(late.pending);
  EXPECT_FALSE(early.pending);
  late.pending = false;
  EXPECT_TRUE(wait_until(start + 5'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 2'000);
}

TEST_F(FakeWaitTest, EventsAfterTheDeadlineWaitTheirTurn) {
  ScriptedSource source;
  source.event_us = start + 10'000;
  EXPECT_FALSE(wait_until(start + 4'000));
  EXPECT_EQ(clock.monotonic_us(), start + 4'000);
  EXPECT_TRUE(wait_until(start + 20'000));
  EXPECT_EQ(clock.monotonic_us(), start + 10'000);
}

TEST_F(FakeWaitTest, DeadlineInThePastDoesNotMoveTheClock) {
  ScriptedSource source;
  source.event_us = start + 10'000;
  clock.advance(1'000);
  EXPECT_FALSE(wait_until(start));
  EXPECT_EQ(clock.monotonic_us(), start + 1'000);
}

// A source judges its event by its own look at the clock, and the clock moves on before the
// wait plans its sleep: an event that fell due in between is news, not a time already behind.
TEST_F(FakeWaitTest, AnEventFallingDueWhileTheSourcesLookIsNotSleptPast) {
  ScriptedSource source;
  source.event_us = start + 5;
  clock.move_at_every_look(10);
  EXPECT_TRUE(wait_until(start + 5'000'000));
  clock.move_at_every_look(0);
  EXPECT_LT(clock.monotonic_us(), start + 1'000);
  EXPECT_TRUE(source.pending);
}

TEST_F(FakeWaitTest, RemovedSourceIsNotAsked) {
  auto source = std::make_unique<ScriptedSource>();
  source->pending = true;
  wait_source_remove(source.get());
  EXPECT_FALSE(wait_until(start + 100));
  EXPECT_EQ(source->pending_checks, 0);
  // Adding twice registers once.
  wait_source_add(source.get());
  wait_source_add(source.get());
  wait_until(start + 200);
  EXPECT_EQ(source->pending_checks, 1);
}

// Asking one source may close another (a port closed from inside the wait).
class RemovingSource : public ScriptedSource {
 public:
  bool input_pending() override {
    victim.reset();
    return ScriptedSource::input_pending();
  }
  std::unique_ptr<ScriptedSource> victim = std::make_unique<ScriptedSource>();
};

TEST_F(FakeWaitTest, SourceRemovedWhileAskingIsSkipped) {
  RemovingSource remover;
  EXPECT_FALSE(wait_until(start + 100));
  EXPECT_EQ(remover.victim, nullptr);
  EXPECT_EQ(clock.monotonic_us(), start + 100);
}

TEST_F(FakeWaitTest, CountsEveryEntry) {
  for (int i = 1; i <= 5; ++i) wait_until(start + i);
  EXPECT_EQ(wait_count(), 5u);
  wait_count_reset();
  EXPECT_EQ(wait_count(), 0u);
}

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

TEST(RealWaitTest, ReadyDescriptorIsHandedToItsSource) {
  Pipe pipe;
  ScriptedSource source;
  source.fd = pipe.ends[0];
  ASSERT_EQ(write(pipe.ends[1], "x", 1), 1);
  Clock& clock = clock_source();
  ASSERT_FALSE(clock.is_fake());
  const int64_t before = clock.monotonic_us();
  wait_until(before + 10'000'000);  // returns at once: the pipe is readable
  EXPECT_LT(clock.monotonic_us() - before, 5'000'000);
  ASSERT_EQ(source.ready.size(), 1u);
  EXPECT_NE(source.ready[0] & POLLIN, 0);
}

TEST(RealWaitTest, ExtraEventsArePolledFor) {
  Pipe pipe;
  ScriptedSource source;
  source.fd = pipe.ends[1];  // the write end is writable at once
  source.events = POLLOUT;
  wait_until(clock_source().monotonic_us() + 10'000'000);
  ASSERT_EQ(source.ready.size(), 1u);
  EXPECT_NE(source.ready[0] & POLLOUT, 0);
}

TEST(RealWaitTest, PendingInputSkipsThePoll) {
  Pipe pipe;
  ScriptedSource source;
  source.fd = pipe.ends[0];
  source.pending = true;
  const int64_t before = clock_source().monotonic_us();
  EXPECT_TRUE(wait_until(before + 10'000'000));
  EXPECT_LT(clock_source().monotonic_us() - before, 5'000'000);
  EXPECT_TRUE(source.ready.empty());
}

// A signal that interrupts the poll ends the wait with nothing handed over (the poll's events
// are no news); what was ready is handed to its source by the next wait.
TEST(RealWaitTest, AnInterruptedPollHandsNothingOverAndTheNextWaitDoes) {
  Pipe pipe;
  ScriptedSource source;
  source.fd = pipe.ends[0];
  ASSERT_EQ(write(pipe.ends[1], "x", 1), 1);
  FaultInjection faults;
  faults.fail(FaultCall::poll, 1, EINTR);
  EXPECT_FALSE(wait_until(clock_source().monotonic_us() + 10'000'000));
  EXPECT_TRUE(source.ready.empty());
  wait_until(clock_source().monotonic_us() + 10'000'000);
  ASSERT_EQ(source.ready.size(), 1u);
  EXPECT_NE(source.ready[0] & POLLIN, 0);
}

TEST(RealWaitTest, NeverReturnsBeforeTheDeadline) {
  // Part of a millisecond left: a timeout rounded down would come back early.
  const int64_t deadline = clock_source().monotonic_us() + 1'500;
  EXPECT_FALSE(wait_until(deadline));
  EXPECT_GE(clock_source().monotonic_us(), deadline);
}

}  // namespace
