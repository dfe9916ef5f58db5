// The tick timer: a 32-bit count of timer ticks (18.2 a second, 1092 a minute) since the timer
// was hooked, deadlines on it with the half-range wrap rule, and delays that sleep in the
// platform wait instead of spinning.
#pragma once

#include <cstdint>

constexpr int32_t ticks_per_minute = 1092;

// Non-zero installs, 0 removes. 0 on success, -1 when already in that state.
int tick_timer_hook(int install);
// Ticks since the hook (0 when not hooked); wraps at 2^32.
uint32_t tick_count();
// deadline = tick count + ticks (32-bit sum).
void tick_deadline_set(uint32_t& deadline, uint16_t ticks);
// The wrap rule as a pure function: 1 when `count` has reached `deadline`, else 0.
int tick_deadline_passed(uint32_t deadline, uint32_t count);
// Ticks from `count` until `deadline` under the wrap rule; 0 once it is reached.
uint32_t tick_deadline_left(uint32_t deadline, uint32_t count);
// 1 when the tick count has reached `deadline`, else 0.
int tick_deadline_reached(uint32_t deadline);
// How long `ticks` ticks last, in microseconds rounded up (18.2 ticks a second).
int64_t tick_us(int64_t ticks);
// Waits `ticks` ticks in the platform wait; returns 1.
int tick_delay(uint16_t ticks);
// One idle pass: waits until `deadline` (a tick count) or until input arrives, whichever first.
void tick_wait_until(uint32_t deadline);

// The hook: whether the timer runs, and the monotonic time at which it was hooked.
struct TickTimerState {
  bool hooked = false;
  int64_t hook_us = 0;
};
