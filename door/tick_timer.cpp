#include "door/tick_timer.h"

#include "door/session.h"
#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// 18.2 ticks a second: a tick lasts 10'000'000 / 182 microseconds.
constexpr int64_t us_per_182_ticks = 10'000'000;
constexpr int64_t ticks_per_period = 182;

int64_t now_us() { return clock_source().monotonic_us(); }

// Ticks since the hook, not yet cut to 32 bits.
int64_t ticks_since_hook() {
  return (now_us() - session.timer.hook_us) * ticks_per_period / us_per_182_ticks;
}

// Monotonic time at which the tick with index `tick` (counted from the hook) begins.
int64_t time_of_tick(int64_t tick) { return session.timer.hook_us + tick_us(tick); }

}  // namespace

int64_t tick_us(int64_t ticks) {
  return (ticks * us_per_182_ticks + ticks_per_period - 1) / ticks_per_period;
}

int tick_timer_hook(int install) {
  if (install != 0) {
    if (session.timer.hooked) return -1;
    session.timer.hooked = true;
    session.timer.hook_us = now_us();
    return 0;
  }
  if (!session.timer.hooked) return -1;
  session.timer.hooked = false;
  return 0;
}

uint32_t tick_count() {
  return session.timer.hooked ? static_cast<uint32_t>(ticks_since_hook()) : 0;
}

void tick_deadline_set(uint32_t& deadline, uint16_t ticks) { deadline = tick_count() + ticks; }

int tick_deadline_passed(uint32_t deadline, uint32_t count) {
  const bool deadline_high = (deadline & 0x8000'0000u) != 0;
  const bool count_high = (count & 0x8000'0000u) != 0;
  if (deadline_high == count_high) return deadline <= count ? 1 : 0;
  // Different halves: the quarter just after the wrap decides which one lies ahead.
  if (deadline_high) return (count >> 16) <= 0x4000 ? 1 : 0;
  return (deadline >> 16) >= 0x4000 ? 1 : 0;
}

uint32_t tick_deadline_left(uint32_t deadline, uint32_t count) {
  return tick_deadline_passed(deadline, count) != 0 ? 0 : deadline - count;
}

int tick_deadline_reached(uint32_t deadline) {
  return tick_deadline_passed(deadline, tick_count());
}

// One look at the count decides both whether the deadline is reached and how long is left: a
// second look could find the deadline passed since the first and make the ticks left wrap round.
void tick_wait_until(uint32_t deadline) {
  if (!session.timer.hooked) {
    // Nothing to wait for, but the pass still lets the sources move what has arrived.
    wait_until(now_us());
    return;
  }
  const int64_t elapsed = ticks_since_hook();
  // A deadline already reached asks for a tick that has begun: the pass returns at once.
  wait_until(time_of_tick(elapsed + tick_deadline_left(deadline, static_cast<uint32_t>(elapsed))));
}

int tick_delay(uint16_t ticks) {
  if (ticks == 0) return 1;
  if (!session.timer.hooked) {
    // Without the hook the count stands still; the delay still takes its time.
    const int64_t end = now_us() + tick_us(ticks);
    while (now_us() < end) wait_until(end);
    return 1;
  }
  uint32_t deadline = 0;
  tick_deadline_set(deadline, ticks);
  while (!tick_deadline_reached(deadline)) tick_wait_until(deadline);
  return 1;
}
