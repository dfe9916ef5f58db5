// The door's time sources: a monotonic clock in microseconds, from which the tick timer counts,
// and the system clock in whole seconds for the pauses before fatal exits. The real clock is in
// force unless a test installs a FakeClock.
#pragma once

#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds since an arbitrary start; never goes back.
  virtual int64_t monotonic_us() = 0;
  // The system clock, whole seconds.
  virtual int64_t wall_seconds() = 0;
  // A fake clock does not sleep: the platform wait moves it forward instead.
  virtual bool is_fake() const { return false; }
  // Moves a fake clock forward to `monotonic` (microseconds); the real clock ignores it.
  virtual void advance_to(int64_t monotonic) { (void)monotonic; }
};

// The clock in force.
Clock& clock_source();
// Installs `clock` (owned by the caller); nullptr puts the real clock back.
void set_clock_source(Clock* clock);
