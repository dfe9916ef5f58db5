// Everything the session shows goes through here: the same bytes to the local console and, with
// a caller on line and carrier, to the serial port; colours by the PC colour numbers; clearing
// both screens; the status line on row 25 of the local screen; the ANSI probe; and two small
// line helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One wait for room on the caller's line, output having found too little in the transmit ring;
// `first_look` for the first wait of a text. False when the line is given up: the rest of the
// text goes nowhere. The session installs its own from program start, which keeps its watchdogs
// and the sysop's keys going while the line is slow; with none installed, nothing waits for the
// line and what it does not take is dropped.
using OutputWait = bool (*)(bool first_look);
void set_output_wait(OutputWait wait);
OutputWait installed_output_wait();

// What output keeps between its calls.
struct TerminalOutputState {
  // The colour numbers in force (37 and 0 at start).
  int16_t current_fg = 37;
  int16_t current_bg = 0;
  // The wait for room on the caller's line; none: what the line does not take is dropped.
  OutputWait output_wait = nullptr;
};

int door_print(const char* text);
inline int door_print(const std::string& text) { return door_print(text.c_str()); }
// Shows whole lines, each its text (no CR, LF or NUL) and then CR LF: the same as door_print of
// each line's text and then of its line end, with the caller's copy handed on in one piece.
int door_print_lines(std::string_view lines);
int door_color(int colour);
int door_background(int colour);
int door_cls(int background);
int door_detect_ansi();
void status_line_compose();
void status_line_refresh();
// Shows `text` on the status line's row in its colours until the next refresh (local only).
void status_line_note(std::string_view text);
// Trims a line in place; returns its new length.
int trim_line(char* text);
// Removes every blank, CR and LF in place; returns the new length.
int squeeze_blanks(char* text);
