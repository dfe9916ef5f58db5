// Shows the emulated PC screen on the real terminal with curses: 80x25 in the top left corner,
// only the cells that changed, PC colours as curses colour pairs, code page 437 as Unicode under
// a UTF-8 locale and as ASCII stand-ins otherwise. Owns the terminal's raw mode and gives the
// terminal back as it was on every way out (detach, normal exit, std::terminate).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

// Takes over the terminal that `output` writes to and `input` reads from: raw mode, no echo, no
// CR/LF translation either way, no key translation by curses. False when curses cannot start
// (unknown terminal type); the terminal is then left alone.
bool terminal_view_start(std::FILE* output, std::FILE* input);
bool terminal_view_active();
// The terminal shows Unicode (the locale's character set is UTF-8).
bool terminal_view_utf8();
// Draws the cells of `screen` that changed since this view last drew it (all of them after a
// start) and puts the cursor where the screen has it.
void terminal_view_draw(const TextScreen& screen);
// A line shown below the 25 rows of the screen when the terminal has room for it (the attach's
// detach key); empty for none.
void terminal_view_note(std::string_view text);
// Gives the terminal back; does nothing when the view is not active.
void terminal_view_stop();
