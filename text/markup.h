// The in-line markup codes of a line of text: colour codes become ANSI sequences (or nothing for
// a caller without ANSI), [COMMENT] hides the rest of the line, and for the text file display
// [FORCE] and [NONSTOP] are taken out and reported.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// A colour code and what it becomes. Rendering takes the codes of each table in its order, each
// code at every place it stands; a code that is taken out (no sequence) can join the text around
// it into another code, which a later code of the order then finds.
struct ColourCode {
  std::string_view code;         // as found in the upper-case copy
  std::string_view replacement;  // for an ANSI caller
  int number;                    // the colour it makes current; -1 for none
};

// The same sequences door_color and door_background send for these numbers.
inline constexpr std::array<ColourCode, 16> markup_foreground_codes{{
    {"[FC00]", "\x1b[0;37;40m", 0},
    {"[FC01]", "\x1b[34m", 1},
    {"[FC02]", "\x1b[32m", 2},
    {"[FC03]", "\x1b[36m", 3},
    {"[FC04]", "\x1b[31m", 4},
    {"[FC05]", "\x1b[35m", 5},
    {"[FC06]", "\x1b[33m", 6},
    {"[FC07]", "\x1b[37m", 7},
    {"[FC08]", "", -1},  // dark grey has no sequence: the code is only taken out
    {"[FC09]", "\x1b[1;34m", 9},
    {"[FC10]", "\x1b[1;32m", 10},
    {"[FC11]", "\x1b[1;36m", 11},
    {"[FC12]", "\x1b[1;31m", 12},
    {"[FC13]", "\x1b[1;35m", 13},
    {"[FC14]", "\x1b[1;33m", 14},
    {"[FC15]", "\x1b[1;37m", 15},
}};

inline constexpr std::array<ColourCode, 8> markup_background_codes{{
    {"[BC00]", "\x1b[40m", 0},
    {"[BC01]", "\x1b[44m", 1},
    {"[BC02]", "\x1b[42m", 2},
    {"[BC03]", "\x1b[46m", 3},
    {"[BC04]", "\x1b[41m", 4},
    {"[BC05]", "\x1b[45m", 5},
    {"[BC06]", "\x1b[43m", 6},
    {"[BC07]", "\x1b[47m", 7},
}};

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
