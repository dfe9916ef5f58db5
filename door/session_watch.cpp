#include "door/session_watch.h"

#include <algorithm>
#include <string>

#include "door/call_log.h"
#include "door/session.h"
#include "door/sysop_console.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/scan_codes.h"
#include "platform/sysop_messages.h"
#include "platform/wait.h"

namespace {

constexpr int32_t status_refresh_ticks = 55;
constexpr uint16_t logoff_pause_ticks = 20;
// While the session ends, a line that takes nothing for about a second is not waited for.
constexpr int32_t ending_patience_ticks = 20;

int32_t elapsed_since(uint32_t clock) { return static_cast<int32_t>(tick_count() - clock); }

// Keys that type something or start a chat belong to the next answer; the others act now.
bool kept_for_the_answer(int scan) {
  return scan == scan_code::alt_c || scan == scan_code::cursor_up ||
         scan == scan_code::cursor_left || scan == scan_code::cursor_right ||
         scan == scan_code::cursor_down;
}

// The sysop's keys while output waits: ALT keys act at once, in the order typed; every other
// key stays in the keyboard queue, in its order, for the answer read next.
void sysop_keys_while_output_waits() {
  std::string kept;
  while (console_key_waiting()) {
    const int key = console_read_key();
    if (key != 0) {
      kept += static_cast<char>(key);
      continue;
    }
    if (!console_key_waiting()) {
      kept += '\0';  // its scan code has not come yet
      break;
    }
    const int scan = console_read_key();
    if (kept_for_the_answer(scan)) {
      kept += '\0';
      kept += static_cast<char>(scan);
      continue;
    }
    if (scan == scan_code::alt_q) session_ending();
    sysop_console(scan);
  }
  console_put_back(kept);
}

// The line took nothing for the keyboard timeout: the caller is as good as gone.
[[noreturn]] void give_up_the_line() {
  set_output_wait(nullptr);
  session_ending();
  call_log_end_reason("line_stalled");
  sysop_message("Caller's line took nothing for 5 minutes....", SysopLevel::notice);
  sysop_quit();
}

void note_progress(bool first_look) {
  if (first_look || session.door.port.tx_free > session.watch.last_tx_free)
    session.watch.last_progress = tick_count();
  session.watch.last_tx_free = session.door.port.tx_free;
}

void wait_a_tick() { wait_until(clock_source().monotonic_us() + tick_us(1)); }

// A line that takes nothing for about a second is given up, and nothing waits for it after.
bool wait_briefly(bool first_look) {
  note_progress(first_look);
  if (elapsed_since(session.watch.last_progress) > ending_patience_ticks) {
    set_output_wait(nullptr);
    return false;
  }
  wait_a_tick();
  return true;
}

// Output the watchdogs themselves make (the time limit's last words, a chat, the status line)
// waits briefly for the line, without running them again; the session's wait comes back after
// them unless they gave the line up.
class BriefWaitsWhileWatching {
 public:
  BriefWaitsWhileWatching() { set_output_wait(wait_briefly); }
  ~BriefWaitsWhileWatching() {
    if (installed_output_wait() == wait_briefly) set_output_wait(wait_watching_the_session);
  }
  BriefWaitsWhileWatching(const BriefWaitsWhileWatching&) = delete;
  BriefWaitsWhileWatching& operator=(const BriefWaitsWhileWatching&) = delete;
};

void watch_while_output_waits() {
  const BriefWaitsWhileWatching brief_waits;
  watch_time_limit();
  watch_status_refresh();
  sysop_keys_while_output_waits();
  if (elapsed_since(session.watch.last_progress) > keyboard_timeout_ticks) give_up_the_line();
}

}  // namespace

// A caller who stops reading cannot hold the node.
bool wait_watching_the_session(bool first_look) {
  if (session.watch.ending) return wait_briefly(first_look);
  note_progress(first_look);
  if (session.door.online != 0) watch_while_output_waits();
  wait_a_tick();
  return true;
}

int32_t remaining_ticks() {
  return static_cast<int32_t>(static_cast<uint32_t>(session.door.limit_ticks) -
                              (tick_count() - session.door.start_tick));
}

int32_t allowance_ticks(int32_t minutes) {
  // The remainder counts down from the allowance in 32 bits: an allowance near the lowest value
  // would come round as billions of ticks still left, so a debt stops well short of it.
  constexpr int64_t lowest = INT32_MIN / 2;
  const int64_t ticks = int64_t{minutes} * ticks_per_minute;
  return static_cast<int32_t>(std::clamp<int64_t>(ticks, lowest, INT32_MAX));
}

void watch_time_limit() {
  const int32_t remaining = remaining_ticks();
  session.door.minutes_left = remaining / ticks_per_minute + 1;
  if (remaining > 0) return;
  session_ending();
  call_log_end_reason("time_limit");
  door_color(0);
  door_print(session.door.crlf);
  door_print("Over time limit!\n");
  sysop_note("Over time limit!");
  door_print("Logging off.....");
  tick_delay(logoff_pause_ticks);
  program_exit(0);
}

void session_stopped_by_signal(const char* signal_name) {
  session_ending();
  call_log_end_reason("signal");
  sysop_message(std::string("stopped by ") + signal_name, SysopLevel::notice);
  sysop_quit();
}

void status_refresh_restart(uint32_t lead) { session.watch.refresh_clock = tick_count() + lead; }

void watch_status_refresh() {
  if (elapsed_since(session.watch.refresh_clock) <= status_refresh_ticks) return;
  status_line_refresh();
  session.watch.refresh_clock = tick_count();
}

int64_t status_refresh_due_in() {
  return std::max<int64_t>(
      int64_t{status_refresh_ticks} + 1 - elapsed_since(session.watch.refresh_clock), 1);
}

void session_ending() { session.watch.ending = true; }
