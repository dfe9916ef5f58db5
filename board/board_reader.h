// Reading the board: from a line, or by searching forwards or backwards for a phrase, a page at
// a time with a step back.
#pragma once

#include <cstdint>

// Reads board file `name` in `mode`: 0 from record 1, N > 0 from record N, -1 search. Returns
// the highest record number read; 0 when none.
int32_t board_reader(const char* name, int32_t mode);
