// Reading the board: from a line, or by searching forwards or backwards for a phrase, a page at
// a time with a step back.
#pragma once

#include <cstdint>

// How board_reader starts; a mode N > 0 instead starts at record N.
enum ReaderMode : int32_t {
  reader_from_first = 0,
  reader_search = -1,  // searches the board for a phrase the caller gives
};

// Reads board file `name` in `mode`: a ReaderMode, or N > 0 from record N. Returns the highest
// record number read; 0 when none.
int32_t board_reader(const char* name, int32_t mode);
