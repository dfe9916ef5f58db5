// Showing a text file to the caller a page at a time, with its markup rendered and its control
// codes acted on, and a search mode that shows only the lines holding a phrase.
#pragma once

#include <cstdint>

// Shows `name` (".ani" or ".txt" added to a name without a dot) in `mode`: 0 plain, -1 nonstop,
// -2 search, -3 force, N > 0 skip N lines. Returns the highest line number read.
int32_t text_display(const char* name, int32_t mode);
