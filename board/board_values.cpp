// The board-wide values of the run; every field starts as the program-start defaults.
#include "board/board_values.h"

BoardValues board;
