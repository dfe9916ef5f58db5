// Puts the board and the door under it back to program start: the board's state and the door's
// session, the process's seams, and the door's values and timer as startup leaves them.
#pragma once

#include "board/board_session.h"
#include "door/fresh_door.h"

inline void fresh_board() {
  board_session.reset();
  start_as_startup_does();
}
