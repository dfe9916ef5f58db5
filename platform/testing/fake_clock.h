// A clock that moves only when told to or when the door waits: a five-minute timeout is an
// instant unit test. Installing it makes it the clock in force until it is destroyed.
#pragma once

#include <cstdint>

#include "platform/clock.h"

class FakeClock : public Clock {
 public:
  // Starts at `start_us` on the monotonic clock and `wall_start` seconds on the system clock.
  explicit FakeClock(int64_t start_us = 1'000'000'000, int64_t wall_start = 1'700'000'000);
  ~FakeClock() override;
  int64_t monotonic_us() override;
  int64_t wall_seconds() override;
  bool is_fake() const override { return true; }
  void advance_to(int64_t monotonic) override;
  void advance(int64_t microseconds) { advance_to(now_us_ + microseconds); }
  // Moves forward by whole timer ticks (18.2 per second).
  void advance_ticks(int64_t ticks);
  // From now on every look at the monotonic clock moves it on by `microseconds` after the look,
  // as a real clock moves on between two looks; 0 (the start) keeps it still between waits.
  void move_at_every_look(int64_t microseconds) { look_step_us_ = microseconds; }

 private:
  int64_t start_us_;
  int64_t now_us_;
  int64_t wall_start_;
  int64_t look_step_us_ = 0;
};

// A fake clock under the real wait: the wait polls the descriptors as in a running door (under a
// FakeClock it polls none), and the time moves only when the test moves it, so a pause of a
// second passes without sleeping. Its waits are for what is due now (wait_until(monotonic_us()));
// a later deadline would be slept for.
class PolledClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  bool is_fake() const override { return false; }
};
