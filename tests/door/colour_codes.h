// The sequences an ANSI caller receives for the door's colours, for building expected output.
#pragma once

#include <string>

// Foreground colour 0 to 15 (colour 8 sends nothing).
inline std::string fg(int colour) {
  static const char* const table[] = {"0;37;40", "34",   "32",   "36",   "31",   "35",
                                      "33",      "37",   "",     "1;34", "1;32", "1;36",
                                      "1;31",    "1;35", "1;33", "1;37"};
  return std::string("\x1b[") + table[colour] + "m";
}

// Background colour 0 to 7.
inline std::string bg(int colour) {
  static const char* const table[] = {"40", "44", "42", "46", "41", "45", "43", "47"};
  return std::string("\x1b[") + table[colour] + "m";
}
