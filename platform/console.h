// The sysop's local console: an emulated 80x25 PC text screen (text_screen.h) fed like DOS's
// standard output with its ANSI driver, the direct write that never scrolls, and the keyboard
// queue in the PC's form (extended keys as 0 then the scan code). When the door runs in a
// terminal, the terminal view draws the screen and delivers keys; headless, nothing is drawn.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/text_screen.h"

// Standard output: interpreted by the ANSI driver (colours, ESC[2J, ESC[s/u, ESC[6n answered by
// typing the cursor report into the keyboard queue, cursor moves, a lone LF as CR LF).
void console_write(std::string_view bytes);
// Writes at the cursor in the console colours; never scrolls (see TextScreen::direct_write).
void console_direct_write(std::string_view text);
// The status line's room for the next line (see TextScreen::scroll_under_bottom_row): the bottom
// row blanked in `foreground` on `blank_background`, the screen scrolled up a row, `text` drawn
// on the bottom row in `foreground` on `background`, the cursor at the start of the row above.
void console_scroll_under_status_line(std::string_view text, int foreground, int background,
                                      int blank_background);
// Lines, each ending in CR LF, written as console_write writes them, each line's text and its
// line end on their own, and before each of them a cursor on the status line's row makes the
// status line's room as console_scroll_under_status_line does (TextScreen::
// write_lines_under_bottom_row).
void console_write_lines_under_status_line(std::string_view lines, std::string_view text,
                                           int foreground, int background, int blank_background);
// Console text colours (PC colour numbers, foreground 0-15, background 0-7).
void console_set_colors(int foreground, int background);
// Output past the right edge continues at the start of the same row (true) or wraps down.
void console_set_wrap_in_row(bool on);
// 1-based row and column.
void console_move_cursor(int row, int column);
int console_cursor_row();
int console_cursor_column();

// A key is waiting in the keyboard queue.
bool console_key_waiting();
// The next key (0 for the first byte of an extended key, then its scan code); -1 when none.
int console_read_key();
// Puts bytes into the keyboard queue as if typed (the cursor report; tests).
void console_type(std::string_view keys);
// Puts keys taken from the queue back in front of it, in their order, to be read again.
void console_put_back(std::string_view keys);
// Keys that arrive at monotonic time `at_us` (microseconds): the platform wait returns for them,
// and with the fake clock it moves the clock there (tests of a sysop pressing a key later).
void console_type_at(int64_t at_us, std::string_view keys);

// Whether a letter that a UTF-8 terminal sends with the eighth bit set (ALT-E as e acute, from a
// terminal that sends Meta that way) is the ALT key (on) or, when code page 437 has it, the letter
// (off, the start). In a single-byte locale such a byte is always the ALT key.
void console_set_eighth_bit_alt(bool on);

// The emulated screen (tests and the terminal view look at it).
TextScreen& console_screen();

// Attaches the real terminal when standard input and output are one (or the terminal a test
// gives): raw mode, the terminal view and its key decoder become a wait source. Returns false
// when headless. The terminal is restored by console_detach, which main runs on every way out.
bool console_attach_terminal(std::FILE* output = stdout, std::FILE* input = stdin);
void console_detach();
// Draws what changed on the terminal view (the wait calls it before it sleeps).
void console_present();
// Empties the screen and the keyboard queue and detaches; used by test fixtures.
void console_reset();
