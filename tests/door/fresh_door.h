// Puts the whole door back to program start: the session record, every module's own state and
// the local console. Unit tests and fuzz harnesses begin here.
#pragma once

#include "door/door_input.h"
#include "door/door_session.h"
#include "door/door_startup.h"
#include "door/node_console.h"
#include "door/port_modem.h"
#include "door/session_watch.h"
#include "door/sysop_console.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/sysop_messages.h"

inline void fresh_door() {
  tick_timer_hook(0);  // -1 when it was not hooked: either way it is off now
  door_session_reset();
  terminal_output_reset();
  door_input_reset();
  session_watch_reset();
  sysop_console_reset();
  port_modem_reset();
  node_console_reset();
  console_reset();
  sysop_messages_reset();
  set_exit_routine(nullptr);
  set_termination_routine(nullptr);
  door_start_values();
  tick_timer_hook(1);
  door.start_tick = tick_count();
}
