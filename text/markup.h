// The in-line markup codes of a line of text: colour codes become ANSI sequences (or nothing for
// a caller without ANSI), [COMMENT] hides the rest of the line, and for the text file display
// [FORCE] and [NONSTOP] are taken out and reported.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The colour numbers the codes of a display have set so far; they carry from line to line.
struct MarkupColors {
  int fg;
  int bg;
};

// One rendered line. Kept by the caller and reused line after line, so its storage grows once.
struct RenderedLine {
  std::string text;   // the rendered line, escape sequences included
  std::string upper;  // the same with a-z folded to A-Z, for finding control codes and phrases
  bool force_seen = false;
  bool nonstop_seen = false;
};

// The longest rendering of a line of `source_length` characters: every six characters of the
// source become at most ten (an "[FC00]" code), and replacements never take part in a code.
constexpr std::size_t rendered_length_bound(std::size_t source_length) {
  return source_length + source_length / 6 * 4;
}

// Renders the in-line codes of `line` (without its line end) into `out`. `file_display` turns on
// the removal of [FORCE] and [NONSTOP]. `colors` is updated by every colour code found, whether
// or not the caller has ANSI. Never fails and writes nothing to the screen.
void render_markup(std::string_view line, bool ansi, bool file_display, MarkupColors& colors,
                   RenderedLine& out);
