#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/screen_difference.h"

namespace {

// Row text comes back at full width, so an expected text has to be filled with spaces to 80
// columns before the two can be equal.
std::string padded(std::string_view text) {
  std::string row(text);
  row.resize(TextScreen::columns, ' ');
  return row;
}

class TextScreenTest : public ::testing::Test {
 protected:
  void push(std::string_view bytes) { screen.write(bytes, replies); }
  std::string row(int r) const { return screen.row_text(r); }
  void expect_cursor(int row_index, int column) const {
    EXPECT_EQ(screen.cursor_row(), row_index);
    EXPECT_EQ(screen.cursor_column(), column);
  }
  // Fills every row with its own label so that scrolling shows which rows moved.
  void fill_rows() {
    for (int r = 0; r < TextScreen::rows; ++r) {
      // Placing the cursor for each row, instead of sending line feeds, keeps the filling itself
      // from scrolling.
      screen.move_cursor(r, 0);
      push("row" + std::to_string(r));
    }
  }

  TextScreen screen;
  // Answers pile up over several pushes, since nothing empties this between them.
  std::string replies;
};

TEST_F(TextScreenTest, StartsBlankInLightGreyOnBlack) {
  for (int r = 0; r < TextScreen::rows; ++r) {
    EXPECT_EQ(row(r), padded(""));
    for (int c = 0; c < TextScreen::columns; ++c) EXPECT_EQ(screen.cell(r, c).attribute, 0x07);
  }
  expect_cursor(0, 0);
}

TEST_F(TextScreenTest, LineFeedAloneStartsTheNextLineAtColumnOne) {
  // The lone line feed after "ab" also goes back to column 0, and the CR LF pair moves down just
  // one row. The last CR stays on row 2, so X replaces the "e" of "ef".
  push("ab\ncd\r\nef\rX");
  EXPECT_EQ(row(0), padded("ab"));
  EXPECT_EQ(row(1), padded("cd"));
  EXPECT_EQ(row(2), padded("Xf"));
  expect_cursor(2, 1);
}

TEST_F(TextScreenTest, BackspaceMovesLeftWithoutErasingAndStopsAtTheEdge) {
  // After "abc" the cursor is at column 3; two backspaces bring it to column 1, where X replaces
  // "b". In the second push the backspaces start at column 0 and have no effect.
  push("abc\b\bX");
  EXPECT_EQ(row(0), padded("aXc"));
  push("\r\b\bY");
  EXPECT_EQ(row(0), padded("YXc"));
}

TEST_F(TextScreenTest, BellShowsNothingAndTabGoesToTheNextMultipleOfEight) {
  // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
  // The bell uses no cell, so "b" lands at column 1; the tabs then go from column 2 to 8 and from
  // 9 to 16.
  push(
      "a\x07"
      "b\tc\td");
  EXPECT_EQ(row(0), padded("ab      c       d"));
  // From column 77 the next tab stop would be 80, past the edge, so the cursor goes on to column 0
  // of row 2 and row 1 stays blank.
  screen.move_cursor(1, 77);
  push("\tZ");
  EXPECT_EQ(row(1), padded(""));
  EXPECT_EQ(row(2), padded("Z"));
}

// A form feed and the other control characters that the driver does not act on are shown as
// their code page glyphs, as DOS's console does.
TEST_F(TextScreenTest, OtherControlCharactersShowAsGlyphs) {
  push("\x0c\x01\x1a");
  EXPECT_EQ(screen.cell(0, 0).character, 0x0C);
  EXPECT_EQ(screen.cell(0, 1).character, 0x01);
  EXPECT_EQ(screen.cell(0, 2).character, 0x1A);
  expect_cursor(0, 3);
}

TEST_F(TextScreenTest, TextPastTheRightEdgeContinuesOnTheNextRow) {
  push(std::string(80, 'a'));
  // The wrap happens with the 80th character itself, not when the next one arrives.
  expect_cursor(1, 0);
  push("b");
  EXPECT_EQ(row(0), std::string(80, 'a'));
  EXPECT_EQ(row(1), padded("b"));
}

TEST_F(TextScreenTest, LineFeedOnTheBottomRowScrollsUpOneRow) {
  fill_rows();
  screen.move_cursor(24, 10);
  push("\nnew");
  EXPECT_EQ(row(0), padded("row1"));
  EXPECT_EQ(row(22), padded("row23"));
  EXPECT_EQ(row(23), padded("row24"));
  EXPECT_EQ(row(24), padded("new"));
  expect_cursor(24, 3);
}

TEST_F(TextScreenTest, WritingTheBottomRightCellScrollsAtOnce) {
  fill_rows();
  // Writing "z" moves the cursor past the last cell, so row 24 becomes row 23 with the "z" at its
  // end, and a blank row comes in below.
  screen.move_cursor(24, 79);
  push("z");
  EXPECT_EQ(row(23), padded("row24").substr(0, 79) + "z");
  EXPECT_EQ(row(24), padded(""));
  expect_cursor(24, 0);
}

TEST_F(TextScreenTest, TheRowScrolledInTakesTheAttributeUnderTheCursor) {
  push("\x1b[44m");
  screen.move_cursor(24, 0);
  // The x is stored with attribute 0x17, then the current colour goes back to 0x07. The CR puts
  // the cursor on the x again, so the line feed finds 0x17 under it and fills the new row with
  // that, not with the current 0x07.
  push("x\x1b[40m\r\n");
  for (int c = 0; c < TextScreen::columns; ++c) EXPECT_EQ(screen.cell(24, c).attribute, 0x17);
}

TEST_F(TextScreenTest, DirectWriteAtTheBottomRightCellWrapsInTheRowWithoutScrolling) {
  fill_rows();
  screen.set_wrap_in_row(true);
  screen.set_attribute(0x1F);
  screen.move_cursor(24, 0);
  // Eighty characters fill the row and bring the cursor back to column 0 of the same row, which is
  // why the "ab" that follows overwrites its start.
  screen.direct_write(std::string(80, '='));
  EXPECT_EQ(row(0), padded("row0"));
  EXPECT_EQ(row(24), std::string(80, '='));
  EXPECT_EQ(screen.cell(24, 79).attribute, 0x1F);
  expect_cursor(24, 0);
  screen.direct_write("ab");
  EXPECT_EQ(row(24), "ab" + std::string(78, '='));
  EXPECT_EQ(row(0), padded("row0"));
}

TEST_F(TextScreenTest, DirectWriteWithoutWrapInRowMovesDownButNeverScrolls) {
  fill_rows();
  screen.move_cursor(10, 78);
  // "ab" fills columns 78 and 79, and "c" goes to the start of row 11, where it replaces just the
  // "r" of "row11".
  screen.direct_write("abc");
  EXPECT_EQ(row(10).substr(78), "ab");
  EXPECT_EQ(row(11), padded("c" + std::string("row11").substr(1)));
  screen.move_cursor(24, 79);
  // There is no row below 24, so after "x" in the last column "y" goes to column 0 of the same
  // row: "row24" becomes "yow24" and nothing moves up.
  screen.direct_write("xy");
  EXPECT_EQ(row(0), padded("row0"));
  EXPECT_EQ(row(24), padded("yow24").substr(0, 79) + "x");
  expect_cursor(24, 1);
}

TEST_F(TextScreenTest, DirectWriteShowsControlCharactersAsGlyphs) {
  screen.direct_write("a\nb\x1b[2J");
  EXPECT_EQ(row(0).substr(0, 7), std::string("a\nb\x1b[2J"));
}

// A sequence and the attribute it must give when applied to 0x07. Bits 0 to 2 hold the foreground,
// bit 3 brightness, bits 4 to 6 the background and bit 7 blinking. ANSI and the PC number red and
// blue the other way round, so 31 gives 4 and 34 gives 1. Reverse swaps the two colours (0x70),
// and concealed text takes the background colour: 1;44;8 gives 0x11.
struct SgrCase {
  const char* sequence;
  uint8_t attribute;
};

// Every colour the door sends, starting from light grey on black.
const SgrCase sgr_cases[] = {
    {"\x1b[0;37;40m", 0x07}, {"\x1b[34m", 0x01},     {"\x1b[32m", 0x02},   {"\x1b[36m", 0x03},
    {"\x1b[31m", 0x04},      {"\x1b[35m", 0x05},     {"\x1b[33m", 0x06},   {"\x1b[37m", 0x07},
    {"\x1b[30m", 0x00},      {"\x1b[1;34m", 0x09},   {"\x1b[1;32m", 0x0A}, {"\x1b[1;36m", 0x0B},
    {"\x1b[1;31m", 0x0C},    {"\x1b[1;35m", 0x0D},   {"\x1b[1;33m", 0x0E}, {"\x1b[1;37m", 0x0F},
    {"\x1b[40m", 0x07},      {"\x1b[44m", 0x17},     {"\x1b[42m", 0x27},   {"\x1b[46m", 0x37},
    {"\x1b[41m", 0x47},      {"\x1b[45m", 0x57},     {"\x1b[43m", 0x67},   {"\x1b[47m", 0x77},
    {"\x1b[1m", 0x0F},       {"\x1b[m", 0x07},       {"\x1b[5m", 0x87},    {"\x1b[7m", 0x70},
    {"\x1b[8m", 0x00},       {"\x1b[1;44;8m", 0x11},
};

TEST_F(TextScreenTest, ColourSequencesGiveThePcAttribute) {
  for (const SgrCase& test : sgr_cases) {
    screen.set_attribute(0x07);
    push(test.sequence);
    push("x");
    EXPECT_EQ(screen.attribute(), test.attribute) << &test.sequence[1];
    EXPECT_EQ(screen.cell(0, 0).attribute, test.attribute) << &test.sequence[1];
    EXPECT_EQ(screen.cell(0, 0).character, 'x');
    screen.move_cursor(0, 0);
  }
}

TEST_F(TextScreenTest, PlainColourKeepsBrightnessUntilReset) {
  // Bright green is 0x0A; 34 changes the colour bits alone and leaves bit 3 set, giving 0x09. The
  // background makes that 0x19 until the reset takes everything back to 0x07.
  push("\x1b[1;32m\x1b[34m");
  EXPECT_EQ(screen.attribute(), 0x09);
  push("\x1b[44m\x1b[0m");
  EXPECT_EQ(screen.attribute(), 0x07);
}

TEST_F(TextScreenTest, ClearScreenUsesTheCurrentColoursAndHomesTheCursor) {
  fill_rows();
  push("\x1b[1;37m\x1b[44m\x1b[2J");
  for (int r = 0; r < TextScreen::rows; ++r) {
    EXPECT_EQ(row(r), padded(""));
    EXPECT_EQ(screen.cell(r, 40).attribute, 0x1F);
  }
  expect_cursor(0, 0);
}

TEST_F(TextScreenTest, EraseToEndOfLineBlanksFromTheCursor) {
  // The cursor goes from column 6 back to 2 before the erase. Columns 2 to 79 take the new red
  // background, while "ab" keeps its old attribute and the cursor stays where it is.
  push("abcdef\x1b[4D\x1b[41m\x1b[K");
  EXPECT_EQ(row(0), padded("ab"));
  EXPECT_EQ(screen.cell(0, 1).attribute, 0x07);
  EXPECT_EQ(screen.cell(0, 2).attribute, 0x47);
  EXPECT_EQ(screen.cell(0, 79).attribute, 0x47);
  expect_cursor(0, 2);
}

// The sequences count from 1 and the expected positions from 0, so "5;7" means row 4, column 6. A
// parameter that is left out or zero counts as 1: "0A" still moves up one row, from 10 to 9.
struct MoveCase {
  const char* sequence;
  int row;
  int column;
};

// From row 10, column 20 (0-based); moves stop at the edges.
const MoveCase move_cases[] = {
    {"\x1b[H", 0, 0},   {"\x1b[5;7H", 4, 6},     {"\x1b[5;7f", 4, 6}, {"\x1b[;7H", 0, 6},
    {"\x1b[5H", 4, 0},  {"\x1b[99;99H", 24, 79}, {"\x1b[0;0H", 0, 0}, {"\x1b[A", 9, 20},
    {"\x1b[3A", 7, 20}, {"\x1b[30A", 0, 20},     {"\x1b[B", 11, 20},  {"\x1b[20B", 24, 20},
    {"\x1b[C", 10, 21}, {"\x1b[70C", 10, 79},    {"\x1b[D", 10, 19},  {"\x1b[25D", 10, 0},
    {"\x1b[0A", 9, 20},
};

TEST_F(TextScreenTest, CursorMovesStayOnTheScreen) {
  for (const MoveCase& test : move_cases) {
    screen.move_cursor(10, 20);
    push(test.sequence);
    EXPECT_EQ(screen.cursor_row(), test.row) << &test.sequence[1];
    EXPECT_EQ(screen.cursor_column(), test.column) << &test.sequence[1];
  }
}

TEST_F(TextScreenTest, SaveAndRestoreCursor) {
  // The position saved is column 5, just after "hello". The status text on the bottom row ends
  // before the right edge, so nothing scrolls and the saved position still fits when "!" is
  // written.
  push("hello\x1b[s\x1b[25;1Hstatus\x1b[u!");
  EXPECT_EQ(row(0), padded("hello!"));
  EXPECT_EQ(row(24), padded("status"));
}

TEST_F(TextScreenTest, CursorPositionRequestIsAnsweredOneBased) {
  push("\x1b[12;34H\x1b[6n");
  EXPECT_EQ(replies, "\x1b[12;34R");
  EXPECT_EQ(row(11), padded(""));
  push("\x1b[H\x1b[6n");
  EXPECT_EQ(replies, "\x1b[12;34R\x1b[1;1R");
  expect_cursor(0, 0);
}

TEST_F(TextScreenTest, SequencesSplitAcrossWritesCarryOver) {
  const std::string text = "\x1b[1;33mA\x1b[2;5HB\x1b[6n";
  // Both ends are included, so one of the two writes is empty at the first and last cut. At the
  // other cuts the screen has to remember a half-read sequence between calls. The reply names
  // column 6 because writing B at column 5 moved the cursor on.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    TextScreen split;
    std::string split_replies;
    split.write(std::string_view(text).substr(0, cut), split_replies);
    split.write(std::string_view(text).substr(cut), split_replies);
    EXPECT_EQ(split.row_text(0), padded("A")) << cut;
    EXPECT_EQ(split.row_text(1), padded("    B")) << cut;
    EXPECT_EQ(split.cell(1, 4).attribute, 0x0E) << cut;
    EXPECT_EQ(split_replies, "\x1b[2;6R") << cut;
  }
}

// Generated text with long runs, rows written past their end, the bottom right cell, control
// bytes and sequences: written whole it leaves the screen, the cursor and the replies exactly as
// the same text written one byte at a time, both ways of writing.
TEST_F(TextScreenTest, TextWrittenWholeIsTheSameAsTextWrittenByteByByte) {
  // The piece with a zero byte needs its explicit length, or the string would end at that byte.
  static constexpr std::string_view pieces[] = {"abc",
                                                std::string_view("x\0y", 3),
                                                "\r\n",
                                                "\n",
                                                "\x1b[1;34m",
                                                "\x1b[44m",
                                                "\x1b[25;75H",
                                                "\x1b[24;80H",
                                                "\x1b[6n",
                                                "\t",
                                                "\b",
                                                "\a",
                                                "\x1b",
                                                "\x1bx",
                                                "\x1b[K",
                                                "\x1b[2J",
                                                "\x7f\xdb\xb3\x0c",
                                                "\x1b[s",
                                                "\x1b[u",
                                                "\x1b[12;40H"};
  uint32_t seed = 4242;
  auto next = [&seed] {
    // Unsigned arithmetic wraps by definition, so the series is the same everywhere. The result is
    // taken from the upper bits because the low bits of such a generator repeat in short cycles.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // The four screens live through all rounds. A round may end inside a sequence, and the next one
  // then has to continue it the same way on both screens of a pair.
  TextScreen whole;
  TextScreen bytewise;
  TextScreen direct_whole;
  TextScreen direct_bytewise;
  std::string whole_replies;
  std::string bytewise_replies;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(next() % 8);
    for (int i = 0; i < count; ++i) {
      // A run repeats just the first byte of the piece, 0 to 199 times, so it can also be a run of
      // escapes, line feeds or zero bytes.
      const auto piece = pieces[next() % std::size(pieces)];
      // Now and then a run longer than a row.
      text += next() % 5 == 0 ? std::string(next() % 200, piece[0]) : std::string(piece);
    }
    whole.write(text, whole_replies);
    for (const char c : text) bytewise.write(std::string_view(&c, 1), bytewise_replies);
    ASSERT_EQ(screen_difference(whole, bytewise), "") << "round " << round;
    ASSERT_EQ(whole_replies, bytewise_replies) << "round " << round;

    // Both screens of the pair must get the same wrap setting and start position, or the
    // comparison would say nothing about how the text was cut.
    const bool wrap_in_row = next() % 2 == 0;
    direct_whole.set_wrap_in_row(wrap_in_row);
    direct_bytewise.set_wrap_in_row(wrap_in_row);
    const int row = static_cast<int>(next() % TextScreen::rows);
    const int column = static_cast<int>(next() % TextScreen::columns);
    direct_whole.move_cursor(row, column);
    direct_bytewise.move_cursor(row, column);
    direct_whole.direct_write(text);
    for (const char c : text) direct_bytewise.direct_write(std::string_view(&c, 1));
    ASSERT_EQ(screen_difference(direct_whole, direct_bytewise), "") << "round " << round;
  }
}

TEST_F(TextScreenTest, EscapeNotFollowedByBracketIsShownAsAGlyph) {
  // The second escape is followed by another escape, so it is shown as a glyph, and the third one
  // begins the colour sequence. Y therefore stands at column 3 and is bright.
  push("\x1bx\x1b\x1b[1mY");
  EXPECT_EQ(row(0).substr(0, 4), "\x1bx\x1bY");
  EXPECT_EQ(screen.cell(0, 3).attribute, 0x0F);
}

TEST_F(TextScreenTest, UnknownAndModeSequencesAreSwallowed) {
  // Each sequence ends at its final letter and leaves neither text nor colour behind; the 1 in
  // "1;2;3q" must not switch on brightness.
  push("a\x1b[=7hb\x1b[?25lc\x1b[5zd\x1b[1;2;3qe");
  EXPECT_EQ(row(0), padded("abcde"));
  EXPECT_EQ(screen.attribute(), 0x07);
}

TEST_F(TextScreenTest, OverlongSequenceIsDroppedAndTextGoesOn) {
  // The digits and the closing "m" are swallowed together. Had the screen given up in the middle,
  // the rest of the digits would stand before "ok".
  push("\x1b[" + std::string(100, '1') + "mok");
  EXPECT_EQ(row(0).substr(0, 2), "ok");
  EXPECT_EQ(screen.attribute(), 0x07);
}

// The cells changed after a viewer's change number, counted over the whole screen.
int changed_after(const TextScreen& screen, uint64_t shown) {
  int changed = 0;
  for (int r = 0; r < TextScreen::rows; ++r) {
    for (int c = 0; c < TextScreen::columns; ++c) changed += screen.changed_since(r, c, shown);
  }
  return changed;
}

TEST_F(TextScreenTest, OnlyChangedCellsCountAsNews) {
  // Zero stands for a viewer that has not looked yet, so the whole screen is news to it.
  EXPECT_EQ(changed_after(screen, 0), TextScreen::rows * TextScreen::columns);
  const uint64_t shown = screen.generation();
  EXPECT_EQ(changed_after(screen, shown), 0);
  // Writing a cell again with what it holds is no change.
  push("\x1b[3;5Hab\x1b[3;5Ha");
  // Three characters were written but "a" went twice to the same cell, which leaves two changed
  // cells.
  EXPECT_EQ(changed_after(screen, shown), 2);
  EXPECT_TRUE(screen.changed_since(2, 4, shown));
  EXPECT_TRUE(screen.changed_since(2, 5, shown));
  const uint64_t later = screen.generation();
  // The letter stays the same here; a new attribute alone makes the cell count as changed.
  push("\x1b[3;5H\x1b[44ma");
  EXPECT_TRUE(screen.changed_since(2, 4, later));
  EXPECT_EQ(changed_after(screen, later), 1);
}

// Two viewers that look at different moments each get every change since their own last look:
// one viewer's look never hides a change from the other.
TEST_F(TextScreenTest, EachViewerSeesEveryChangeSinceItsOwnLook) {
  uint64_t first = screen.generation();
  uint64_t second = first;
  push("\x1b[1;1Hx");
  EXPECT_EQ(changed_after(screen, first), 1);
  first = screen.generation();
  push("\x1b[2;1Hy");
  EXPECT_EQ(changed_after(screen, first), 1);
  // The second viewer has not looked since the start, so it still gets both x and y, while the
  // first gets just y.
  EXPECT_EQ(changed_after(screen, second), 2);
  second = screen.generation();
  EXPECT_EQ(changed_after(screen, second), 0);
  EXPECT_EQ(changed_after(screen, first), 1);
}

TEST_F(TextScreenTest, ScrollAndResetCountAsChanges) {
  push("top");
  const uint64_t shown = screen.generation();
  screen.move_cursor(24, 0);
  push("\n");
  // The row that held "top" went off the screen; row 0 now shows the blank row 1 had.
  EXPECT_TRUE(screen.changed_since(0, 0, shown));
  // Column 5 was blank with the same attribute in both rows, so the scroll did not change what it
  // shows.
  EXPECT_FALSE(screen.changed_since(0, 5, shown));
  const uint64_t before_reset = screen.generation();
  screen.reset();
  // A reset marks all cells, including those that were blank before it.
  EXPECT_EQ(changed_after(screen, before_reset), TextScreen::rows * TextScreen::columns);
}

// Generated text full of line ends, colours and cursor moves, in pieces: after every piece each
// cell that shows something else than at the last look is seen as changed, and a scroll that
// moves rows of the same text marks no cell whose contents stayed.
TEST_F(TextScreenTest, EveryCellThatShowsSomethingElseIsSeenAsChanged) {
  static constexpr std::string_view pieces[] = {
      "abc",         "\r\n", "\x1b[1;34m", "\x1b[44m", "same line", "\x1b[0m", "\x1b[25;1H",
      "\x1b[12;40H", "\t",   "\x1b[K",     "\n\n",     "x",         "\x1b[2J", "\x1b[31m-----"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 3000; ++round) {
    // The copy keeps what a viewer saw at its last look. The check goes one way: a cell that
    // differs must be reported, but one that changed and changed back may be reported too.
    TextScreen before = screen;
    const uint64_t shown = screen.generation();
    std::string text;
    const int count = 1 + static_cast<int>(next() % 6);
    for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    push(text);
    for (int r = 0; r < TextScreen::rows; ++r) {
      for (int c = 0; c < TextScreen::columns; ++c) {
        const ScreenCell& was = before.cell(r, c);
        const ScreenCell& is = screen.cell(r, c);
        if (was.character != is.character || was.attribute != is.attribute) {
          ASSERT_TRUE(screen.changed_since(r, c, shown))
              << "round " << round << " row " << r << " column " << c;
        }
      }
    }
  }
  // Rows of one text scrolled up: only the row scrolled in at the bottom changes.
  screen.reset();
  for (int r = 0; r < TextScreen::rows; ++r) push("\x1b[" + std::to_string(r + 1) + ";1Hrow");
  screen.move_cursor(TextScreen::rows - 1, 0);
  const uint64_t shown = screen.generation();
  push("\n");
  // Rows 0 to 23 receive the same "row" they already showed. On the bottom row the three letters
  // turn into blanks, and these are the three changes.
  EXPECT_EQ(changed_after(screen, shown), 3);
}

TEST_F(TextScreenTest, PutCellCopiesACellAsItIs) {
  const uint64_t shown = screen.generation();
  // The escape byte is stored as a character here and does not begin a sequence.
  screen.put_cell(4, 7, ScreenCell{0x1B, 0x1F});
  EXPECT_EQ(screen.cell(4, 7).character, 0x1B);
  EXPECT_EQ(screen.cell(4, 7).attribute, 0x1F);
  EXPECT_EQ(changed_after(screen, shown), 1);
  const uint64_t again = screen.generation();
  screen.put_cell(4, 7, ScreenCell{0x1B, 0x1F});
  // Row 25 is just below the last row; the call must be ignored and not touch another cell.
  screen.put_cell(25, 0, ScreenCell{'x', 0x07});
  EXPECT_EQ(changed_after(screen, again), 0);
}

TEST_F(TextScreenTest, ResetForgetsEverything) {
  // Leaves behind a colour, a saved position at row 4, column 4, and a sequence that has begun but
  // not ended.
  push("\x1b[44mtext\x1b[5;5H\x1b[s\x1b[1");
  screen.set_wrap_in_row(true);
  screen.reset();
  EXPECT_EQ(row(0), padded(""));
  EXPECT_EQ(screen.attribute(), 0x07);
  expect_cursor(0, 0);
  // If the begun sequence had survived the reset, this "m" would complete it and not appear. The
  // restore goes to the top left corner because the saved position is forgotten as well.
  push("m\x1b[u");
  EXPECT_EQ(row(0), padded("m"));
  expect_cursor(0, 0);
}

}  // namespace

namespace {

// Generated console traffic: text with line ends, tabs, backspaces and every sequence the driver
// knows (some split between writes, some malformed), direct writes in and out of the bottom row,
// cursor moves, colours, wrapping, clears and copied cells.
class ScreenTraffic {
 public:
  explicit ScreenTraffic(uint32_t seed) : state_(seed) {}
  uint32_t next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }
  std::string text() {
    static const char* const pieces[] = {
        "\r\n",    "\n",      "\r",       "\b",      "\t",       "\a",         "\x1b[2J",
        "\x1b[K",  "\x1b[J",  "\x1b[1J",  "\x1b[s",  "\x1b[u",   "\x1b[6n",    "\x1b[1;36m",
        "\x1b[0m", "\x1b[7m", "\x1b[44m", "\x1b[5m", "\x1b[A",   "\x1b[3B",    "\x1b[10C",
        "\x1b[D",  "\x1b[",   "\x1b",     "\x1bx",   "\x1b[?7h", "\x1b[12;40H"};
    std::string out;
    const uint32_t count = 1 + next(6);
    for (uint32_t i = 0; i < count; ++i) {
      if (next(3) == 0) {
        out += pieces[next(std::size(pieces))];
      } else {
        out += std::string(1 + next(next(8) == 0 ? 200 : 90), static_cast<char>('A' + next(60)));
      }
    }
    return out;
  }

 private:
  uint32_t state_;
};

// A line's room under a status line, step by step as the door drew it: the bottom row blanked,
// a line feed there, the status line written directly and the cursor on the row above.
void room_under_bottom_row_by_steps(TextScreen& screen, std::string_view bottom,
                                    uint8_t bottom_attribute, uint8_t blank, std::string& replies) {
  const uint8_t attribute = screen.attribute();
  screen.set_attribute(blank);
  screen.move_cursor(TextScreen::rows - 1, 0);
  screen.direct_write(std::string(TextScreen::columns, ' '));
  screen.set_attribute(attribute);
  screen.move_cursor(TextScreen::rows - 1, 0);
  screen.write("\n", replies);
  screen.set_attribute(bottom_attribute);
  screen.direct_write(bottom);
  screen.set_attribute(attribute);
  screen.move_cursor(TextScreen::rows - 2, 0);
}

// Lines under a status line, part by part as the door wrote them: each line's text, then its
// line end (its last two bytes), and before each a cursor on the bottom row makes the room.
void lines_under_bottom_row_by_parts(TextScreen& screen, std::string_view lines,
                                     std::string_view bottom, uint8_t bottom_attribute,
                                     uint8_t blank, std::string& replies) {
  for (std::string_view rest = lines; !rest.empty();) {
    const std::size_t feed = rest.find('\n');
    const std::size_t end = feed == std::string_view::npos ? rest.size() : feed + 1;
    const std::size_t text_end = feed == std::string_view::npos ? end : feed > 0 ? feed - 1 : 0;
    for (const std::string_view part :
         {rest.substr(0, text_end), rest.substr(text_end, end - text_end)}) {
      if (screen.cursor_row() == TextScreen::rows - 1) {
        room_under_bottom_row_by_steps(screen, bottom, bottom_attribute, blank, replies);
      }
      screen.write(part, replies);
    }
    rest.remove_prefix(end);
  }
}

// Does the same to both screens; the one kept writes back until a look, and makes a line's room
// under the bottom row in one step, and writes lines under it in one call, where the other takes
// the steps one by one.
void drive(ScreenTraffic& traffic, TextScreen& kept, TextScreen& eager, std::string& kept_replies,
           std::string& eager_replies) {
  switch (traffic.next(12)) {
    case 6: {
      // Up to a few screens of lines ending in CR LF (a few in a lone LF, some without a line
      // end), their text generated traffic.
      std::string lines;
      const uint32_t count = 1 + traffic.next(traffic.next(4) == 0 ? 120 : 12);
      for (uint32_t line = 0; line < count; ++line) {
        lines += traffic.text();
        if (traffic.next(30) != 0) lines += traffic.next(10) == 0 ? "\n" : "\r\n";
      }
      const std::string bottom(traffic.next(TextScreen::columns + 1), 'S');
      kept.write_lines_under_bottom_row(lines, bottom, 0x1F, 0x0F, kept_replies);
      lines_under_bottom_row_by_parts(eager, lines, bottom, 0x1F, 0x0F, eager_replies);
      break;
    }
    case 5: {
      // Now and then an empty status line, which leaves the bottom row blank.
      const std::string bottom(traffic.next(4) == 0 ? 0 : traffic.next(TextScreen::columns + 1),
                               static_cast<char>('0' + traffic.next(10)));
      const auto bottom_attribute = static_cast<uint8_t>(traffic.next(256));
      const auto blank = static_cast<uint8_t>(traffic.next(256));
      kept.scroll_under_bottom_row(bottom, bottom_attribute, blank);
      room_under_bottom_row_by_steps(eager, bottom, bottom_attribute, blank, eager_replies);
      break;
    }
    case 0: {
      const std::string text(1 + traffic.next(120), static_cast<char>('a' + traffic.next(26)));
      kept.direct_write(text);
      eager.direct_write(text);
      break;
    }
    case 1: {
      const int row =
          traffic.next(3) == 0 ? TextScreen::rows - 1 : static_cast<int>(traffic.next(25));
      const int column = static_cast<int>(traffic.next(80));
      kept.move_cursor(row, column);
      eager.move_cursor(row, column);
      break;
    }
    case 2: {
      const auto attribute = static_cast<uint8_t>(traffic.next(256));
      kept.set_attribute(attribute);
      eager.set_attribute(attribute);
      break;
    }
    case 3: {
      const bool on = traffic.next(2) == 0;
      kept.set_wrap_in_row(on);
      eager.set_wrap_in_row(on);
      break;
    }
    case 4:
      if (traffic.next(20) == 0) {
        kept.clear();
        eager.clear();
      } else if (traffic.next(10) == 0) {
        const ScreenCell cell{static_cast<unsigned char>(traffic.next(256)),
                              static_cast<uint8_t>(traffic.next(256))};
        const int row = static_cast<int>(traffic.next(25));
        const int column = static_cast<int>(traffic.next(80));
        kept.put_cell(row, column, cell);
        eager.put_cell(row, column, cell);
      }
      break;
    default: {
      const std::string text = traffic.text();
      kept.write(text, kept_replies);
      eager.write(text, eager_replies);
    }
  }
}

void expect_same_screen(const TextScreen& kept, const TextScreen& eager) {
  const uint64_t generation = kept.generation();
  ASSERT_EQ(generation, eager.generation());
  for (int row = 0; row < TextScreen::rows; ++row) {
    for (int column = 0; column < TextScreen::columns; ++column) {
      const ScreenCell& a = kept.cell(row, column);
      const ScreenCell& b = eager.cell(row, column);
      ASSERT_EQ(a.character, b.character) << row << "," << column;
      ASSERT_EQ(a.attribute, b.attribute) << row << "," << column;
      for (const uint64_t shown : {uint64_t{0}, generation - 1}) {
        ASSERT_EQ(kept.changed_since(row, column, shown), eager.changed_since(row, column, shown));
      }
    }
  }
}

}  // namespace

TEST(TextScreenKeptWrites, ALookShowsWhatWritingAtOnceShows) {
  // Looks now and then and seldom, so that long stretches of writes are kept, cut back and shown.
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    ScreenTraffic traffic(seed);
    TextScreen kept;
    TextScreen eager;
    eager.set_deferred(false);
    std::string kept_replies, eager_replies;
    const uint32_t look_every = seed % 3 == 0 ? 40 : seed % 3 == 1 ? 400 : 20000;
    const int steps = seed % 3 == 0 ? 3000 : 20000;
    for (int step = 0; step < steps; ++step) {
      drive(traffic, kept, eager, kept_replies, eager_replies);
      ASSERT_EQ(kept.cursor_row(), eager.cursor_row());
      ASSERT_EQ(kept.cursor_column(), eager.cursor_column());
      ASSERT_EQ(kept.attribute(), eager.attribute());
      ASSERT_EQ(kept_replies, eager_replies);
      if (traffic.next(look_every) == 0) expect_same_screen(kept, eager);
    }
    expect_same_screen(kept, eager);
  }
}

TEST(TextScreenKeptWrites, ALongTextUnderAStatusLineShowsItsLastScreen) {
  // The door's way with a long text: each line, then the status line's row blanked, a scroll
  // and the status line drawn again below the text.
  TextScreen kept;
  TextScreen eager;
  eager.set_deferred(false);
  std::string replies;
  for (int line = 0; line < 30000; ++line) {
    for (TextScreen* screen : {&kept, &eager}) {
      screen->write("line " + std::to_string(line) + " of the text\r\n", replies);
      screen->set_attribute(0x0F);
      screen->move_cursor(TextScreen::rows - 1, 0);
      screen->direct_write(std::string(TextScreen::columns, ' '));
      screen->move_cursor(TextScreen::rows - 1, 0);
      screen->write(line % 50 == 0 ? "\x1b[1;36m\n" : "\n", replies);
      screen->set_attribute(0x1F);
      screen->direct_write(" status " + std::to_string(line));
      screen->set_attribute(0x07);
      screen->move_cursor(TextScreen::rows - 2, 0);
    }
  }
  expect_same_screen(kept, eager);
  EXPECT_EQ(kept.row_text(TextScreen::rows - 2), eager.row_text(TextScreen::rows - 2));
}

TEST(TextScreenKeptWrites, ALinesRoomUnderTheStatusLineInOneStepIsTheStepsOneByOne) {
  // The door's way with a long text, the status line's room made in one step on one screen
  // (kept until a look, and written at once) and by the steps on the other; now and then the
  // text ends in the middle of a sequence, which takes the line feed into it.
  for (const bool deferred : {true, false}) {
    SCOPED_TRACE(deferred);
    TextScreen one_step;
    one_step.set_deferred(deferred);
    TextScreen steps;
    steps.set_deferred(false);
    std::string replies;
    for (int line = 0; line < 20000; ++line) {
      const std::string text = "line " + std::to_string(line) +
                               (line % 97 == 0 ? " ends in\x1b[1;3" : " of the text\r\n");
      const std::string status = " status " + std::to_string(line);
      const auto attribute = static_cast<uint8_t>(line % 50 == 0 ? 0x4E : 0x07);
      for (TextScreen* screen : {&one_step, &steps}) {
        screen->set_attribute(attribute);
        screen->write(text, replies);
      }
      one_step.scroll_under_bottom_row(status, 0x1F, 0x0F);
      room_under_bottom_row_by_steps(steps, status, 0x1F, 0x0F, replies);
      ASSERT_EQ(one_step.cursor_row(), steps.cursor_row());
      ASSERT_EQ(one_step.cursor_column(), steps.cursor_column());
      ASSERT_EQ(one_step.attribute(), steps.attribute());
      if (line % 1000 == 999) expect_same_screen(one_step, steps);
    }
    expect_same_screen(one_step, steps);
  }
}

TEST(TextScreenKeptWrites, PagesOfLinesUnderTheStatusLineInOneCallAreTheLinesPartByPart) {
  // Pages of a long text, lines of every length (some wrap, some end in the middle of a
  // sequence), in one call on one screen (kept until a look, and written at once) and part by
  // part on the other.
  for (const bool deferred : {true, false}) {
    SCOPED_TRACE(deferred);
    TextScreen one_call;
    one_call.set_deferred(deferred);
    TextScreen parts;
    parts.set_deferred(false);
    std::string one_call_replies, parts_replies;
    int line = 0;
    for (int page = 0; page < 1500; ++page) {
      std::string lines;
      for (int in_page = 0; in_page < 1 + page % 30; ++in_page, ++line) {
        lines += std::string(static_cast<std::size_t>(line * 7 % 170),
                             static_cast<char>('a' + line % 26));
        if (line % 89 == 0) lines += "\x1b[1;3";
        if (line % 13 == 0) lines += "\x1b[6n";
        lines += "\r\n";
      }
      const std::string status = " page " + std::to_string(page);
      one_call.write_lines_under_bottom_row(lines, status, 0x1F, 0x0F, one_call_replies);
      lines_under_bottom_row_by_parts(parts, lines, status, 0x1F, 0x0F, parts_replies);
      ASSERT_EQ(one_call.cursor_row(), parts.cursor_row());
      ASSERT_EQ(one_call.cursor_column(), parts.cursor_column());
      ASSERT_EQ(one_call_replies, parts_replies);
      if (page % 100 == 99) expect_same_screen(one_call, parts);
    }
    expect_same_screen(one_call, parts);
  }
}

TEST(TextScreenKeptWrites, AColourCarriedDownByEmptyLinesSurvivesTheKeptWritesCutBack) {
  // A scroll gives the row it brings in the colour at the bottom row's start, and empty lines
  // carry that colour on from row to row. Long stretches of them, with the cursor put back on
  // the bottom row between them (so that each is a write of its own, and the kept writes are
  // cut back again and again), short texts and the status line's room in between.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    ScreenTraffic traffic(seed);
    TextScreen kept;
    TextScreen eager;
    eager.set_deferred(false);
    std::string kept_replies, eager_replies;
    for (int step = 0; step < 60000; ++step) {
      const uint32_t choice = traffic.next(100);
      if (choice < 80) {
        const int column = traffic.next(2) == 0 ? 0 : static_cast<int>(traffic.next(80));
        kept.move_cursor(TextScreen::rows - 1, column);
        eager.move_cursor(TextScreen::rows - 1, column);
        kept.write("\n", kept_replies);
        eager.write("\n", eager_replies);
      } else if (choice < 90) {
        const auto attribute = static_cast<uint8_t>(traffic.next(256));
        kept.set_attribute(attribute);
        eager.set_attribute(attribute);
        const int column = traffic.next(2) == 0 ? 0 : static_cast<int>(traffic.next(80));
        kept.move_cursor(TextScreen::rows - 1, column);
        eager.move_cursor(TextScreen::rows - 1, column);
        const std::string text(1 + traffic.next(3), 'x');
        if (traffic.next(2) == 0) {
          kept.write(text, kept_replies);
          eager.write(text, eager_replies);
        } else {
          kept.direct_write(text);
          eager.direct_write(text);
        }
      } else if (choice < 95) {
        const std::string bottom(traffic.next(2) == 0 ? 0 : traffic.next(81), 'S');
        const auto bottom_attribute = static_cast<uint8_t>(traffic.next(256));
        const auto blank = static_cast<uint8_t>(traffic.next(256));
        kept.scroll_under_bottom_row(bottom, bottom_attribute, blank);
        room_under_bottom_row_by_steps(eager, bottom, bottom_attribute, blank, eager_replies);
      } else {
        kept.move_cursor(TextScreen::rows - 1, 0);
        eager.move_cursor(TextScreen::rows - 1, 0);
        kept.write("\x1b[K", kept_replies);
        eager.write("\x1b[K", eager_replies);
      }
      if (traffic.next(20000) == 0) expect_same_screen(kept, eager);
    }
    expect_same_screen(kept, eager);
  }
}
