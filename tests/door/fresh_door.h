// Puts the whole door back to program start: the session and the process's seams it uses (the
// local console, the sysop's messages, the exit routines), then starts the door's values and
// timer as startup does. Unit tests and fuzz harnesses begin here.
#pragma once

#include "door/door_startup.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/sysop_messages.h"

// The process's seams back to start, then the door's values and timer as startup leaves them;
// whatever the session holds must have been reset before.
inline void start_as_startup_does() {
  console_reset();
  sysop_messages_reset();
  set_exit_routine(nullptr);
  set_termination_routine(nullptr);
  door_start_values();
  tick_timer_hook(1);
  session.door.start_tick = tick_count();
}

inline void fresh_door() {
  session.reset();
  start_as_startup_does();
}
