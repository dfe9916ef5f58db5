#include "platform/terminal_view.h"

#include <langinfo.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/cp437.h"
#include "platform/syscalls.h"
#include "platform/view_layout.h"

// After the project's headers: curses' names must not reach them.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace {

SCREEN* view_screen = nullptr;
bool view_utf8 = false;
bool view_colors = false;
bool exit_hooks_installed = false;
int view_fd = -1;
// The screen's change number this view has drawn up to (0: nothing drawn yet).
uint64_t drawn_up_to = 0;
// The layout the view was drawn in last; another one is drawn afresh.
ViewLayout drawn_layout;
int drawn_rows = 0;
int drawn_columns = 0;
std::string note;
bool note_drawn = false;

// A line of plain text at `row`, cut at the terminal's edge.
void draw_text(int row, const std::string& text) {
  wmove(stdscr, row, 0);
  wclrtoeol(stdscr);
  waddnstr(stdscr, text.c_str(), std::min(COLS, static_cast<int>(text.size())));
}

// The note on its row, once.
void draw_note(const ViewLayout& layout) {
  if (note_drawn || layout.note_row < 0) return;
  note_drawn = true;
  draw_text(layout.note_row, note);
}

// Curses is told the terminal's size when it has changed (the window was made larger or
// smaller): the terminal is asked at every draw, so no signal has to reach curses first.
void follow_terminal_size() {
  winsize size{};
  if (syscalls().ioctl(view_fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return;
  }
  if (size.ws_row != LINES || size.ws_col != COLS) resize_term(size.ws_row, size.ws_col);
}

bool same_layout(const ViewLayout& a, const ViewLayout& b) {
  return a.fits == b.fits && a.top == b.top && a.caller_rows == b.caller_rows &&
         a.status_row == b.status_row && a.note_row == b.note_row;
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
  view_fd = fileno(output);
  drawn_up_to = 0;
  drawn_layout = ViewLayout{};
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
  follow_terminal_size();
  const ViewLayout layout =
      view_layout(LINES, COLS, !note.empty(), screen.cursor_row(), drawn_layout.top);
  if (drawn_up_to != 0 &&
      (!same_layout(layout, drawn_layout) || LINES != drawn_rows || COLS != drawn_columns)) {
    // Another size or another part of the screen: everything is drawn afresh.
    werase(stdscr);
    drawn_up_to = 0;
    note_drawn = note.empty();
  }
  drawn_layout = layout;
  drawn_rows = LINES;
  drawn_columns = COLS;
  if (!layout.fits) {
    if (drawn_up_to == 0) {
      draw_text(0, view_too_small_text(LINES, COLS));
      if (!note.empty()) draw_text(1, note);
    }
    drawn_up_to = screen.generation();
    wmove(stdscr, std::min(LINES - 1, note.empty() ? 1 : 2), 0);
    wrefresh(stdscr);
    return;
  }
  const uint64_t drawn_before = drawn_up_to;
  drawn_up_to = screen.generation();
  // Each run of changed cells in a row goes to curses in one call: the caller's rows shown, then
  // the status line on its own row.
  cchar_t wide[TextScreen::columns];
  chtype narrow[TextScreen::columns];
  auto draw_row = [&](int row, int on_row) {
    int column = 0;
    while (column < TextScreen::columns) {
      if (!screen.changed_since(row, column, drawn_before)) {
        ++column;
        continue;
      }
      const int first = column;
      for (; column < TextScreen::columns && screen.changed_since(row, column, drawn_before);
           ++column) {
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
        mvwadd_wchnstr(stdscr, on_row, first, wide, column - first);
      } else {
        mvwaddchnstr(stdscr, on_row, first, narrow, column - first);
      }
    }
  };
  for (int shown = 0; shown < layout.caller_rows; ++shown) draw_row(layout.top + shown, shown);
  draw_row(TextScreen::rows - 1, layout.status_row);
  draw_note(layout);
  // The cursor where the screen has it; off the rows shown, at the nearest edge of them.
  const int cursor = screen.cursor_row();
  const int on_row = cursor >= TextScreen::rows - 1
                         ? layout.status_row
                         : std::clamp(cursor - layout.top, 0, layout.caller_rows - 1);
  wmove(stdscr, on_row, std::min(screen.cursor_column(), TextScreen::columns - 1));
  wrefresh(stdscr);
}

void terminal_view_note(std::string_view text) {
  note = std::string(text);
  note_drawn = note.empty();
  // Another layout: the next draw starts afresh.
  drawn_layout = ViewLayout{};
}

void terminal_view_stop() {
  if (view_screen == nullptr) return;
  endwin();
  delscreen(view_screen);
  view_screen = nullptr;
}
