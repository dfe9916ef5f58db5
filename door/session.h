// The owner of the session's state: the session record every routine reaches and, beside it,
// what each door module keeps from one call to the next, each part declared by its module. The
// run has one instance, `session`; its reset puts all of it back to program start.
#pragma once

#include "door/call_log.h"
#include "door/door_input.h"
#include "door/door_session.h"
#include "door/node_console.h"
#include "door/port_modem.h"
#include "door/session_watch.h"
#include "door/sysop_console.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"

struct Session {
  DoorSession door;
  TickTimerState timer;
  // Output waits for a slow line through the session's watch from program start.
  TerminalOutputState output{.output_wait = wait_watching_the_session};
  DoorInputState input;
  SessionWatchState watch;
  SysopConsoleState console;
  PortModemState modem;
  NodeConsoleState node;
  CallLogState call_log;

  // Back to program start: the port closed, the timer unhooked, the node's socket gone and every
  // part as it began. Tests and the fuzz harnesses start from here.
  void reset();
};

extern Session session;
