#include "platform/terminal_view.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/cp437.h"

// After the project's headers: curses' names must not reach them.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace {

SCREEN* view_screen = nullptr;
bool view_utf8 = false;
bool view_colors = false;
bool exit_hooks_installed = false;
// The screen's change number this view has drawn up to (0: nothing drawn yet).
uint64_t drawn_up_to = 0;
std::string note;
bool note_drawn = false;

// The note on the row below the screen, once, when the terminal has that row.
void draw_note() {
  if (note_drawn || LINES <= TextScreen::rows) return;
  note_drawn = true;
  wmove(stdscr, TextScreen::rows, 0);
  wclrtoeol(stdscr);
  waddnstr(stdscr, note.c_str(), std::min(COLS, static_cast<int>(note.size())));
}
std::terminate_handler previous_terminate = nullptr;

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, grey) as curses colours.
constexpr short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short pair_offset = 0;

// Pair 0 cannot be set. With the terminal's own default colours in pair 0 (which also keeps
// curses from blanking the bottom row when it gives the terminal back), grey on black gets a pair
// of its own when the terminal has 65 pairs; else it is the one that falls on pair 0.
short pair_of(short foreground, short background) {
  return static_cast<short>(pair_offset + background * 8 + (7 - foreground));
}

void init_pairs() {
  pair_offset = use_default_colors() == OK && COLOR_PAIRS > 64 ? 1 : 0;
  for (short background = 0; background < 8; ++background) {
    for (short foreground = 0; foreground < 8; ++foreground) {
      const short pair = pair_of(foreground, background);
      if (pair != 0) init_pair(pair, foreground, background);
    }
  }
}

void restore_on_terminate() {
  terminal_view_stop();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install_exit_hooks() {
  if (exit_hooks_installed) return;
  exit_hooks_installed = true;
  std::atexit(terminal_view_stop);
  previous_terminate = std::set_terminate(restore_on_terminate);
}

}  // namespace

bool terminal_view_start(std::FILE* output, std::FILE* input) {
  if (view_screen != nullptr) return true;
  // Only the character type follows the user's locale: the door's own formatting and case rules
  // stay those of the C locale.
  std::setlocale(LC_CTYPE, "");
  view_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  view_screen = newterm(nullptr, output, input);
  if (view_screen == nullptr) return false;
  set_term(view_screen);
  drawn_up_to = 0;
  note_drawn = note.empty();
  install_exit_hooks();
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  curs_set(1);
  view_colors = has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS >= 64;
  if (view_colors) init_pairs();
  return true;
}

bool terminal_view_active() { return view_screen != nullptr; }

bool terminal_view_utf8() { return view_utf8; }

void terminal_view_draw(const TextScreen& screen) {
  if (view_screen == nullptr) return;
  const int rows = std::min(TextScreen::rows, LINES);
  const int columns = std::min(TextScreen::columns, COLS);
  const uint64_t drawn_before = drawn_up_to;
  drawn_up_to = screen.generation();
  // Each run of changed cells in a row goes to curses in one call.
  cchar_t wide[TextScreen::columns];
  chtype narrow[TextScreen::columns];
  for (int row = 0; row < rows; ++row) {
    int column = 0;
    while (column < columns) {
      if (!screen.changed_since(row, column, drawn_before)) {
        ++column;
        continue;
      }
      const int first = column;
      for (; column < columns && screen.changed_since(row, column, drawn_before); ++column) {
        const ScreenCell& cell = screen.cell(row, column);
        attr_t attributes = A_NORMAL;
        if ((cell.attribute & 0x08) != 0) attributes |= A_BOLD;
        if ((cell.attribute & 0x80) != 0) attributes |= A_BLINK;
        const short pair = view_colors ? pair_of(pc_to_curses[cell.attribute & 0x07],
                                                 pc_to_curses[(cell.attribute >> 4) & 0x07])
                                       : 0;
        const auto at = static_cast<std::size_t>(column - first);
        if (view_utf8) {
          const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.character)), 0};
          setcchar(&wide[at], text, attributes, pair, nullptr);
        } else {
          narrow[at] =
              static_cast<chtype>(static_cast<unsigned char>(cp437_to_ascii(cell.character))) |
              attributes | static_cast<chtype>(COLOR_PAIR(pair));
        }
      }
      if (view_utf8) {
        mvwadd_wchnstr(stdscr, row, first, wide, column - first);
      } else {
        mvwaddchnstr(stdscr, row, first, narrow, column - first);
      }
    }
  }
  draw_note();
  wmove(stdscr, std::min(screen.cursor_row(), rows - 1),
        std::min(screen.cursor_column(), columns - 1));
  wrefresh(stdscr);
}

void terminal_view_note(std::string_view text) {
  note = std::string(text);
  note_drawn = note.empty();
}

void terminal_view_stop() {
  if (view_screen == nullptr) return;
  endwin();
  delscreen(view_screen);
  view_screen = nullptr;
}
