#include "platform/testing/fake_clock.h"

namespace {

constexpr int64_t tick_numerator = 10'000'000;  // microseconds per 182 ticks
constexpr int64_t tick_denominator = 182;

}  // namespace

FakeClock::FakeClock(int64_t start_us, int64_t wall_start)
    : start_us_(start_us), now_us_(start_us), wall_start_(wall_start) {
  set_clock_source(this);
}

FakeClock::~FakeClock() {
  if (&clock_source() == this) set_clock_source(nullptr);
}

int64_t FakeClock::monotonic_us() {
  const int64_t now = now_us_;
  now_us_ += look_step_us_;
  return now;
}

int64_t FakeClock::wall_seconds() { return wall_start_ + (now_us_ - start_us_) / 1'000'000; }

void FakeClock::advance_to(int64_t monotonic) {
  if (monotonic > now_us_) now_us_ = monotonic;
}

// Ticks are counted on a grid that starts where the clock starts, so a timer hooked at the start
// sees exactly `ticks` more after the call, however the clock was moved before.
void FakeClock::advance_ticks(int64_t ticks) {
  const int64_t current = (now_us_ - start_us_) * tick_denominator / tick_numerator;
  const int64_t target = current + ticks;
  advance_to(start_us_ + (target * tick_numerator + tick_denominator - 1) / tick_denominator);
}
