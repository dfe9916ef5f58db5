#include "platform/view_layout.h"

#include <algorithm>

#include "platform/text_screen.h"

ViewLayout view_layout(int rows, int columns, bool note, int cursor_row, int shown_top) {
  ViewLayout layout;
  if (rows < view_least_rows || columns < view_least_columns) return layout;
  layout.fits = true;
  const int callers = TextScreen::rows - 1;
  const int note_rows = note ? 1 : 0;
  if (rows >= TextScreen::rows + note_rows) {
    layout.caller_rows = callers;
    layout.status_row = callers;
    layout.note_row = note ? TextScreen::rows : -1;
    return layout;
  }
  layout.status_row = rows - 1;
  layout.note_row = note ? rows - 2 : -1;
  layout.caller_rows = rows - 1 - note_rows;
  int top = std::clamp(shown_top, 0, callers - layout.caller_rows);
  if (cursor_row >= 0 && cursor_row < callers) {
    if (cursor_row < top) top = cursor_row;
    if (cursor_row >= top + layout.caller_rows) top = cursor_row - layout.caller_rows + 1;
  }
  layout.top = top;
  return layout;
}

std::string view_too_small_text(int rows, int columns) {
  return "The console needs a terminal of " + std::to_string(view_least_columns) + "x" +
         std::to_string(view_least_rows) + " or more; this one is " + std::to_string(columns) +
         "x" + std::to_string(rows) + ".";
}
