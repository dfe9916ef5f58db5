// The local console's screen as text, for comparing what the sysop sees.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text_screen.h"

// The screen's rows as text without their trailing blanks, up to the last row with text.
inline std::vector<std::string> screen_lines() {
  std::vector<std::string> lines;
  for (int row = 0; row < TextScreen::rows; ++row) {
    std::string text = console_screen().row_text(row);
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}
