// Where two screens differ: the first cell that shows something else, or the cursor; empty when
// they are the same. For tests that compare text written whole with the same text in pieces.
#pragma once

#include <string>

#include "platform/text_screen.h"

inline std::string screen_difference(const TextScreen& a, const TextScreen& b) {
  for (int row = 0; row < TextScreen::rows; ++row) {
    for (int column = 0; column < TextScreen::columns; ++column) {
      const ScreenCell& one = a.cell(row, column);
      const ScreenCell& other = b.cell(row, column);
      if (one.character != other.character || one.attribute != other.attribute) {
        return "row " + std::to_string(row) + " column " + std::to_string(column) + ": " +
               std::to_string(one.character) + "/" + std::to_string(one.attribute) + " against " +
               std::to_string(other.character) + "/" + std::to_string(other.attribute);
      }
    }
  }
  if (a.cursor_row() != b.cursor_row() || a.cursor_column() != b.cursor_column()) {
    return "cursor " + std::to_string(a.cursor_row()) + "," + std::to_string(a.cursor_column()) +
           " against " + std::to_string(b.cursor_row()) + "," + std::to_string(b.cursor_column());
  }
  if (a.attribute() != b.attribute()) return "attribute";
  return "";
}
