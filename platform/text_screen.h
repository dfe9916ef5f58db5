// An 80x25 PC text screen: cells of a character byte (code page 437) and a colour attribute,
// a cursor, and the interpreter for the part of the ANSI driver that DOS's console understands.
// Deterministic: it is what the unit tests look at.
//
// Writes reach the cells only when someone looks at them (cell, row_text, generation,
// changed_since): until then each write is kept with the cursor and colours it starts from, and
// only the cursor, the colours, the colour of the bottom row's first cell (a scroll, which always
// comes with the cursor there, fills the new row with the colour under the cursor) and cursor
// reports are worked out at once. Writes that every row they
// touched has since scrolled away from are dropped unseen. A look shows what writing at once
// would have shown; set_deferred(false) writes at once, for comparing the two.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ScreenCell {
  unsigned char character = ' ';
  uint8_t attribute = 0x07;  // background << 4 | foreground (bit 3 = bright)
};
static_assert(sizeof(ScreenCell) == 2, "a cell is its character and its attribute, no padding");

class TextScreen {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;

  TextScreen();
  // Interprets `bytes` as the ANSI driver does; split escape sequences carry over between calls.
  // A cursor position request appends its report (ESC[row;colR) to `replies`. CR, LF (as CR LF),
  // backspace, tab and bell act; every other byte, a form feed included, shows as its glyph.
  void write(std::string_view bytes, std::string& replies);
  // Direct write at the cursor in the current attribute: never scrolls; past the right edge it
  // continues at the start of the same row when wrap_in_row is on, else on the next row (but
  // never below the last row). Every byte is shown as its glyph.
  void direct_write(std::string_view text);
  // A line's room under a status line on the bottom row, in one step: the bottom row blanked in
  // `blank`, a line feed there (the screen scrolls up a row, the new row in `blank` too), then
  // `bottom` (at most a row of it) written directly at the bottom row's start in
  // `bottom_attribute`, and the cursor at the start of the row above, in the colours it had. The
  // screen and the cursor end as those steps one by one leave them.
  void scroll_under_bottom_row(std::string_view bottom, uint8_t bottom_attribute, uint8_t blank);
  // Lines as the door shows them under a status line on the bottom row: each line's text and
  // then its line end (the line's last two bytes, CR LF) are written as by write, and before
  // each of them a cursor on the bottom row makes the status line's room first, as
  // scroll_under_bottom_row does. What follows the last line feed is all text.
  void write_lines_under_bottom_row(std::string_view lines, std::string_view bottom,
                                    uint8_t bottom_attribute, uint8_t blank, std::string& replies);
  void clear();

  const ScreenCell& cell(int row, int column) const;  // 0-based
  // Row `row` (0-based) as text, 80 characters.
  std::string row_text(int row) const;
  int cursor_row() const { return cursor_row_; }        // 0-based
  int cursor_column() const { return cursor_column_; }  // 0-based
  void move_cursor(int row, int column);                // 0-based, clamped
  uint8_t attribute() const { return attribute_; }
  void set_attribute(uint8_t attribute) {
    attribute_ = attribute;
    continues_kept_ = false;
  }
  void set_wrap_in_row(bool on) {
    wrap_in_row_ = on;
    continues_kept_ = false;
  }
  // Changes are numbered when a viewer looks. A viewer (the terminal view, each attached sysop)
  // keeps the number it has shown the screen up to and asks for the cells changed after it, so
  // no viewer takes the news from another; 0 means nothing shown yet, which asks for every cell.
  // A look compares the cells with what they held at the last look, so a cell counts as changed
  // only when it shows something else, and writing costs nothing while nobody looks.
  uint64_t generation() const;
  bool changed_since(int row, int column, uint64_t shown) const;
  // Puts one cell as it is, with no interpretation (a copy of another node's screen).
  void put_cell(int row, int column, ScreenCell value);
  // Back to a blank screen in light grey on black, cursor home, no partial sequence.
  void reset();
  // Writes are kept until a look (on, the start) or shown at once (off).
  void set_deferred(bool on);

 private:
  // The interpreter, with `cells` false working out only what does not wait for a look: the
  // cursor, the colours, the bottom row's first colour and the scrolls.
  template <bool cells>
  void interpret(std::string_view bytes, std::string& replies);
  template <bool cells>
  void direct(std::string_view text);
  // The status line's room: in one step, or step by step when a partial sequence would take in
  // its line feed.
  template <bool cells>
  void make_room(std::string_view bottom, uint8_t bottom_attribute, uint8_t blank);
  template <bool cells>
  void room_under_bottom_row(std::string_view bottom, uint8_t bottom_attribute, uint8_t blank);
  // The lines written at once (a kept stretch of them shown, or no write kept at all).
  void lines_under_bottom_row(std::string_view lines, std::string_view bottom,
                              uint8_t bottom_attribute, uint8_t blank, std::string& replies);
  // The line from `at` on; returns where it ends.
  template <bool cells>
  std::size_t line_under_bottom_row(std::string_view lines, std::size_t at, std::string_view bottom,
                                    uint8_t bottom_attribute, uint8_t blank, std::string& replies);
  template <bool cells>
  void clear_all();
  template <bool cells>
  void put(unsigned char c);
  // Shows `text` from the cursor on in the current attribute; it fits in the row.
  template <bool cells>
  void put_run(std::string_view text);
  template <bool cells>
  void line_feed();
  template <bool cells>
  void scroll_up();
  template <bool cells>
  void set_cell(int row, int column, unsigned char c);
  template <bool cells>
  void erase(int row, int from_column, int to_column);  // blanks in the current attribute
  void select_graphic_rendition(std::span<const int> values);
  template <bool cells>
  void run_escape(char final_byte, std::string& replies, std::string_view parameters);

  // A write kept for the next look, with the cursor and colours it starts from.
  enum class Kept : uint8_t { driver, direct, room_under_bottom_row, lines_under_bottom_row };
  struct KeptWrite {
    Kept kind;
    int8_t row, column, saved_row, saved_column;
    uint8_t attribute;
    bool wrap_in_row;
    // The bottom row's colour and the blank's, for a line's room under the bottom row; for
    // lines under it, how many of the bytes are the bottom row's text, before the lines.
    uint8_t bottom_attribute, blank, bottom_length;
    // In kept_bytes_ from `from` on: the partial sequence it starts in, then its bytes.
    uint8_t escape_length;
    std::size_t from, length;
  };
  // Where the kept writes could start from instead: the bottom row's first colour before write
  // `index`, and how many scrolls had come before it.
  struct StartPoint {
    std::size_t index;
    uint64_t scrolls;
    uint8_t bottom_start;
  };
  void keep(Kept kind, std::string_view bytes, uint8_t bottom_attribute = 0, uint8_t blank = 0);
  // Kept writes beyond this many, or this many bytes of them, are dropped or shown.
  static constexpr std::size_t most_kept_writes = 4096;
  static constexpr std::size_t most_kept_bytes = 256 * 1024;
  void trim_kept() {
    if (kept_.size() >= most_kept_writes || kept_bytes_.size() >= most_kept_bytes) cut_kept();
  }
  // Drops kept writes whose every row has scrolled away since, or shows them when none has.
  void cut_kept();
  // Drops the kept writes before the latest start point that every row has scrolled away from
  // since; false when there is no such point.
  bool drop_scrolled_away();
  // Shows the kept writes in the cells.
  void show_kept() const;

  // Numbers what changed since the last look.
  void settle() const;

  using Row = std::array<ScreenCell, columns>;
  using Cells = std::array<Row, rows>;
  // The rows are a ring: a scroll moves where the top row is, not the cells.
  Row& row_at(int row) { return cells_[static_cast<std::size_t>((top_ + row) % rows)]; }
  const Row& row_at(int row) const { return cells_[static_cast<std::size_t>((top_ + row) % rows)]; }
  Cells cells_{};
  int top_ = 0;
  // The cells as the last look saw them, the change number of every cell and the latest number.
  mutable Cells looked_{};
  mutable std::array<std::array<uint64_t, columns>, rows> changed_at_{};
  mutable uint64_t generation_ = 0;
  // Cells were written after the last look.
  mutable bool unsettled_ = false;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  int saved_row_ = 0;
  int saved_column_ = 0;
  uint8_t attribute_ = 0x07;
  bool wrap_in_row_ = false;
  std::string escape_;  // a partial escape sequence carried over between writes

  bool deferred_ = true;
  mutable std::vector<KeptWrite> kept_;
  mutable std::string kept_bytes_;
  mutable std::deque<StartPoint> start_points_;
  // The scrolls at which the next write is to have a start point of its own.
  mutable uint64_t next_start_point_ = 0;
  // Nothing but the driver's own work has changed the cursor or the colours since the last kept
  // write, which went through the driver: the next one through it just goes on with it.
  mutable bool continues_kept_ = false;
  // The cells are what the first kept write starts from, or stale where every row of them
  // scrolls away before the last kept write ends, but for the bottom row's first colour.
  // The bottom row's first colour once the kept writes are shown (the colour a scroll gives the
  // row it brings in), and the scrolls so far.
  uint8_t bottom_start_ = 0x07;
  uint64_t scrolls_ = 0;
};
