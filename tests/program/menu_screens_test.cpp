/*
 * The tests set the session's colour, sysop and minutes fields, draw a menu box and compare what
 * the remote caller received, byte for byte, with text built from shared pieces. Plain callers get
 * ASCII frames, ANSI callers get line-drawing characters and colours, and one test strips the
 * colours to show that both have the same shape. Other tests check the pause after the title and
 * the copy of the menu on the local screen.
 */
#include "program/menu_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/editor_menu.h"
#include "door/door_fixture.h"
#include "door/session.h"

namespace {

// Resets the attributes to white on black. In the names below, the number is the PC's bright text
// colour, 8 plus a base colour whose bits run in the opposite order to ANSI's: 9 is blue, hence
// 34, and 12 is red, hence 31.
const std::string c0 = "\x1b[0;37;40m";
const std::string c9 = "\x1b[1;34m";
const std::string c10 = "\x1b[1;32m";
const std::string c11 = "\x1b[1;36m";
const std::string c12 = "\x1b[1;31m";
const std::string c13 = "\x1b[1;35m";
const std::string c14 = "\x1b[1;33m";
const std::string c15 = "\x1b[1;37m";
// The box is 26 columns wide, 24 inside and two edges, so this margin puts it in columns 27 to 52.
const std::string pad26(26, ' ');

// Drops the colour sequences, leaving what the caller sees.
std::string without_colours(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      // Moves to the closing 'm', and the loop's own step then passes it. This suits colour
      // sequences only, as they end in that letter.
      i = bytes.find('m', i);
      continue;
    }
    text += bytes[i];
  }
  return text;
}

// Each plain line's length, frame characters counted as one each.
std::vector<std::size_t> line_lengths(const std::string& text) {
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  // Text after the last line end is not counted: "ab\r\n\r\nx" gives 2 and 0.
  for (std::size_t end; (end = text.find("\r\n", start)) != text.npos; start = end + 2) {
    lengths.push_back(end - start);
  }
  return lengths;
}

class MenuScreensTest : public RemoteFixture {
 protected:
  std::string drawn(void (*draw)(), bool ansi) {
    session.door.ansi = ansi ? 1 : 0;
    // Drains what was sent earlier, so that the result holds this drawing alone.
    received();
    draw();
    return received();
  }
};

const std::string plain_title =
    "\r\n" + pad26 + "/------------------------\\\r\n" + pad26 + "|       Wallscrib!       |\r\n" +
    pad26 + "|        ver. 1.0        |\r\n" + pad26 + "|                        |\r\n" + pad26 +
    "|                        |\r\n" + pad26 + "\\------------------------/\r\n";

TEST_F(MenuScreensTest, TitleBoxForAPlainCaller) {
  EXPECT_EQ(drawn(show_title_box, false), plain_title);
}

TEST_F(MenuScreensTest, TitleBoxForAnAnsiCaller) {
  // Code page 437 double lines: C9 and BB are the upper corners, C8 and BC the lower ones, CD the
  // horizontal and BA the upright.
  const std::string top = "\xC9" + std::string(24, '\xCD') + "\xBB";
  const std::string bottom = "\xC8" + std::string(24, '\xCD') + "\xBC";
  // The frame colour is sent again before each edge of a text row, even where it is already
  // active, and the box ends by restoring the normal colour.
  EXPECT_EQ(drawn(show_title_box, true),
            c9 + "\r\n" + pad26 + top + "\r\n" + pad26 + c9 + "\xBA" + c12 +
                "       Wallscrib!       " + c9 + "\xBA\r\n" + pad26 + c9 + "\xBA" + c11 +
                "        ver. 1.0        " + c9 + "\xBA\r\n" + pad26 + c9 + "\xBA" + c11 +
                std::string(24, ' ') + c9 + "\xBA\r\n" + pad26 + c9 + "\xBA" + c11 +
                std::string(24, ' ') + c9 + "\xBA\r\n" + pad26 + bottom + "\r\n" + c0);
}

TEST_F(MenuScreensTest, TitleBoxWaitsTwoSecondsAfterDrawing) {
  const int64_t before = clock.monotonic_us();
  show_title_box();
  const int64_t waited = clock.monotonic_us() - before;
  // The clock counts microseconds, so the wait may be 50 ms short of two seconds or 100 ms over.
  EXPECT_GE(waited, 1'950'000);
  EXPECT_LE(waited, 2'100'000);
}

// The menu is kept in three parts because the sysop rows go between the last item and the bottom
// frame.
const std::string plain_menu_rows =
    pad26 + "       Wallscrib!\r\n" + pad26 + "/------------------------\\\r\n" + pad26 +
    "|       Main Menu        |\r\n" + pad26 + "|                        |\r\n" + pad26 +
    "| <I> Instructions       |\r\n" + pad26 + "|                        |\r\n" + pad26 +
    "| <R> Read all messages  |\r\n" + pad26 + "| <N> New messages       |\r\n" + pad26 +
    "| <G> Go to line #...    |\r\n" + pad26 + "| <S> Search for message |\r\n" + pad26 +
    "|                        |\r\n" + pad26 + "| <W> Write to the board |\r\n" + pad26 +
    "|                        |\r\n" + pad26 + "| <E> Exit Wallscrib!    |\r\n";
const std::string plain_sysop_rows =
    pad26 + "|                        |\r\n" + pad26 + "|     SysOp Options      |\r\n" + pad26 +
    "| <M>essage Edit         |\r\n" + pad26 + "| <C>opy message to file |\r\n";
// The tests that use this leave the minutes at the fixture's 30. The 27 spaces start the text
// under the first column inside the frame.
const std::string plain_menu_end = pad26 + "\\------------------------/\r\n" +
                                   std::string(27, ' ') + "You have 30 minutes left\r\n";

TEST_F(MenuScreensTest, MainMenuForAPlainCallerWithoutSysopRows) {
  EXPECT_EQ(drawn(show_main_menu_box, false), plain_menu_rows + plain_menu_end);
}

TEST_F(MenuScreensTest, MainMenuForThePlainSysop) {
  session.door.is_sysop = 1;
  EXPECT_EQ(drawn(show_main_menu_box, false), plain_menu_rows + plain_sysop_rows + plain_menu_end);
}

TEST_F(MenuScreensTest, MainMenuForAnAnsiSysopByteForByte) {
  session.door.is_sysop = 1;
  session.door.minutes_left = 123;
  const std::string edge = "\xBA";
  const std::string blank = pad26 + c9 + edge + c11 + std::string(24, ' ') + c9 + edge + "\r\n";
  // The key has its own colour, so the text begins with the closing bracket. " <", the key and 21
  // characters of text fill the 24 columns.
  auto item = [&](const char* key, const std::string& key_colour, const char* text) {
    return pad26 + c9 + edge + c15 + " <" + key_colour + key + c15 + text + c9 + edge + "\r\n";
  };
  // The bottom frame has no colour of its own: it continues the blue of the edge just before it.
  const std::string expected =
      c12 + pad26 + "       Wallscrib!\r\n" + c9 + pad26 + "\xC9" + std::string(24, '\xCD') +
      "\xBB\r\n" + pad26 + c9 + edge + c14 + "       Main Menu        " + c9 + edge + "\r\n" +
      blank + item("I", c10, "> Instructions       ") + blank +
      item("R", c14, "> Read all messages  ") + item("N", c14, "> New messages       ") +
      item("G", c14, "> Go to line #...    ") + item("S", c14, "> Search for message ") + blank +
      item("W", c14, "> Write to the board ") + blank + item("E", c12, "> Exit Wallscrib!    ") +
      blank + pad26 + c9 + edge + c13 + "     SysOp Options      " + c9 + edge + "\r\n" +
      item("M", c13, ">essage Edit         ") + item("C", c13, ">opy message to file ") + pad26 +
      "\xC8" + std::string(24, '\xCD') + "\xBC\r\n" + c10 + std::string(27, ' ') +
      "You have 123 minutes left\r\n" + c0;
  EXPECT_EQ(drawn(show_main_menu_box, true), expected);
}

TEST_F(MenuScreensTest, MainMenuMinutesFollowTheMomentOfDrawing) {
  session.door.minutes_left = 7;
  // Starting the match at the line end proves that a single digit is neither padded nor shifts the
  // text.
  EXPECT_NE(drawn(show_main_menu_box, false)
                .find("\r\n" + std::string(27, ' ') + "You have 7 minutes left\r\n"),
            std::string::npos);
}

TEST_F(MenuScreensTest, BothKindsOfCallerGetBoxesOfTheSameShape) {
  session.door.is_sysop = 1;
  for (void (*draw)() : {show_title_box, show_main_menu_box, show_editor_menu_box}) {
    const std::string ansi = without_colours(drawn(draw, true));
    const std::string plain = drawn(draw, false);
    EXPECT_EQ(line_lengths(ansi), line_lengths(plain));
    // Must stop the test on a difference, because the loop below indexes both strings by the
    // length of one.
    ASSERT_EQ(ansi.size(), plain.size());
    for (std::size_t i = 0; i < ansi.size(); ++i) {
      // Without the cast a signed char would make the frame bytes negative and never reach 0x80.
      // Frame characters differ by design; all others have to be equal.
      const bool frame = static_cast<unsigned char>(ansi[i]) >= 0x80;
      if (!frame) {
        EXPECT_EQ(ansi[i], plain[i]) << i;
      }
    }
  }
}

TEST_F(MenuScreensTest, TheSysopSeesTheBoxOnTheLocalScreenToo) {
  session.door.ansi = 0;
  session.door.is_sysop = 1;
  show_main_menu_box();
  bool found = false;
  for (int row = 1; row <= 25; ++row) {
    std::string text = screen_row(row);
    // On a row of blanks nothing is found, and npos plus 1 wraps to 0, so the whole row is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    found = found || text == pad26 + "| <C>opy message to file |";
  }
  EXPECT_TRUE(found);
}

}  // namespace
