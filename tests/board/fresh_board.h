// Puts the board's own state back to program start: the board values from the configuration,
// the files the editor and the save keep open, and the message a sysop's edit loaded.
#pragma once

#include "board/board_values.h"
#include "board/save_message.h"

inline void fresh_board() {
  board = BoardValues{};
  copy_files.board.close();
  copy_files.second.close();
  copy_files.work_name.clear();
  copy_files.work_damaged = false;
  loaded_message = LoadedMessage{};
}
