// The session's watchdogs outside the keys: the time limit, the status line's refresh, and the
// wait for room on the caller's line. Door input runs them on every pass of its polling loop;
// output that waits for a slow or stopped line runs them too, with the sysop's keys, through the
// wait this module installs for it from program start, so a caller who stops reading cannot
// hold the node: the time limit still ends the session, ALT-Q still quits, and a line that takes
// nothing for the keyboard timeout's five minutes counts as gone.
#pragma once

#include <cstdint>

// Ticks the answer being read may wait for a key, and a line may take nothing, before the
// session ends.
constexpr int32_t keyboard_timeout_ticks = 5460;

// Ticks of session time left (limit_ticks from start_tick); 0 or less when it is used up.
int32_t remaining_ticks();
// The allowance in ticks for `minutes` of session time from a drop file, held to what the
// remainder can count: a debt of time (a negative number of minutes) stays a debt.
int32_t allowance_ticks(int32_t minutes);
// Renews minutes_left; when the allowance is used up, logs the caller off ("Over time limit!")
// and ends the program with exit code 0.
void watch_time_limit();
// A termination signal (a service stop, a closed terminal, a kill) ends the session as a carrier
// loss does: the sysop is told "stopped by SIGTERM" and the program ends with exit code 1. The
// routine main gives the signals.
[[noreturn]] void session_stopped_by_signal(const char* signal_name);
// The status line is next refreshed `lead` ticks plus a refresh period from now.
void status_refresh_restart(uint32_t lead);
// Refreshes the status line when its period has passed.
void watch_status_refresh();
// Ticks until the status line is due again (at least 1).
int64_t status_refresh_due_in();

// The session is ending: output still goes out as far as the line takes it, but a line that
// takes nothing for a moment is given up instead of being waited for.
void session_ending();
// The session's wait for room on the caller's line, which output uses from program start: while
// a caller's session is on, its watchdogs and the sysop's keys run in every wait.
bool wait_watching_the_session(bool first_look);

// What the watchdogs keep between their passes.
struct SessionWatchState {
  // When the status line was last refreshed.
  uint32_t refresh_clock = 0;
  // The session is ending: the wait for room is patient no longer.
  bool ending = false;
  // The wait for room in progress: when the line last took bytes, and the ring's free space then.
  uint32_t last_progress = 0;
  uint16_t last_tx_free = 0;
};
