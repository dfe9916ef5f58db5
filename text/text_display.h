// Showing a text file to the caller a page at a time, with its markup rendered and its control
// codes acted on, and a search mode that shows only the lines holding a phrase.
#pragma once

#include <cstdint>

// How text_display shows a file; a mode N > 0 instead skips the first N lines.
enum DisplayMode : int32_t {
  display_plain = 0,
  display_nonstop = -1,  // no prompt after each full page
  display_search = -2,   // searches the file for a phrase the caller gives
  display_force = -3,    // the caller can neither stop it with a key nor quit at a prompt
};

// Shows `name` (".ani" or ".txt" added to a name without a dot) in `mode`: a DisplayMode, or
// N > 0 to skip N lines. Returns the highest line number read.
int32_t text_display(const char* name, int32_t mode);
