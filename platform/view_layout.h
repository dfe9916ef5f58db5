// Where the console's 80x25 screen goes on a sysop's terminal of another size. On 80x26 or more
// it stands in the top left corner with the note (the attach's detach key) on the row below. On
// fewer rows the status line (the screen's last row) stays on the terminal's last row and the
// note just above it, and the rows left show part of the caller's 24: the part that holds the
// cursor, moved no further than it must be when the cursor leaves it, so the sysop sees what
// the caller is typing and a page that fits is seen whole. A terminal under 80x24 shows nothing
// of the screen, only what size is needed.
#pragma once

#include <string>

constexpr int view_least_rows = 24;
constexpr int view_least_columns = 80;

struct ViewLayout {
  bool fits = false;    // the terminal has 80x24 or more
  int caller_rows = 0;  // how many of the caller's rows (the screen's rows 0-23) are shown
  int top = 0;          // the first of them, shown on the terminal's first row
  int status_row = -1;  // the terminal's row for the status line
  int note_row = -1;    // the terminal's row for the note; -1 for none
};

// The layout on a terminal of `rows` by `columns`, with a note or not, for a screen whose cursor
// is on `cursor_row` (0-based), when the rows shown began at `shown_top` before.
ViewLayout view_layout(int rows, int columns, bool note, int cursor_row, int shown_top);

// What a terminal too small for the screen says instead of it.
std::string view_too_small_text(int rows, int columns);
