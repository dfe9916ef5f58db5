// Finding the lines of a text that a display can show exactly as they stand in the file: lines
// with nothing in them to render, act on or cut, whose bytes are already what the caller gets.
#pragma once

#include <cstddef>
#include <string_view>

// Whole lines at the start of a text, their bytes and their count.
struct LineRun {
  std::size_t bytes = 0;
  int lines = 0;
};

// The lines at the start of `text`, at most `most`, that each end in CR LF, hold no other CR or
// LF, no NUL and no '[' (so no markup code), and are at most `longest` bytes with their line end:
// a line read whole, which the text file display shows as its text and CR LF unchanged.
LineRun unmarked_lines(std::string_view text, std::size_t longest, int most);
