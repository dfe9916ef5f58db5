// The board-wide values of the run: the board's own configuration keys and the message the sysop
// chose to edit.
#pragma once

#include <cstdint>

struct BoardValues {
  uint8_t save_old = 0;      // "SAVEOLD": copy the old board to the save file before a reset
  int32_t reset_line = 0;    // "RESETLINE:": reset when a save would take the board past it
  int32_t edit_message = 0;  // 0 = write a new message, else the sysop edits that number
};
