#include "platform/terminal_view.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sysop_terminal.h"

namespace {

// The view on a pseudo-terminal; the test reads what it drew.
class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the view starts, because the choice between Unicode and ASCII follows the locale;
    // the last test overrides it with "C".
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_EQ(tcgetattr(terminal_.slave, &before_), 0);
  }
  void TearDown() override { terminal_view_stop(); }

  std::string drawn() { return terminal_.drawn(); }

  SysopTerminal terminal_;
  termios before_{};
};

TEST_F(TerminalViewTest, RawModeWhileActiveAndTheTerminalGivenBack) {
  ASSERT_TRUE(terminal_view_start(terminal_.output, terminal_.input));
  EXPECT_TRUE(terminal_view_active());
  termios during{};
  ASSERT_EQ(tcgetattr(terminal_.slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Enter stays CR on the way in; nothing is added on the way out.
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IXON), 0u);
  EXPECT_EQ(during.c_oflag & ONLCR, 0u);
  drawn();

  terminal_view_stop();
  EXPECT_FALSE(terminal_view_active());
  termios after{};
  ASSERT_EQ(tcgetattr(terminal_.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  // Stopping twice must do no harm: TearDown stops the view again after this.
  terminal_view_stop();
}

TEST_F(TerminalViewTest, DrawsChangedCellsAsUnicode) {
  ASSERT_TRUE(terminal_view_start(terminal_.output, terminal_.input));
  EXPECT_TRUE(terminal_view_utf8());
  TextScreen screen;
  terminal_view_draw(screen);
  drawn();

  std::string replies;
  // The bytes C4 C4 B3 are code page line-drawing characters, expected below as U+2500 twice and
  // U+2502 in UTF-8.
  screen.write("\x1b[3;5H\x1b[1;33mHello \xc4\xc4\xb3", replies);
  terminal_view_draw(screen);
  const std::string first = drawn();
  EXPECT_NE(first.find("Hello"), std::string::npos) << first;
  EXPECT_NE(first.find("\xe2\x94\x80\xe2\x94\x80\xe2\x94\x82"), std::string::npos) << first;

  // Nothing changed: nothing but perhaps the cursor goes out again.
  terminal_view_draw(screen);
  EXPECT_EQ(drawn().find("Hello"), std::string::npos);
}

TEST_F(TerminalViewTest, DrawsAsciiStandInsWithoutUnicode) {
  setenv("LC_ALL", "C", 1);
  ASSERT_TRUE(terminal_view_start(terminal_.output, terminal_.input));
  EXPECT_FALSE(terminal_view_utf8());
  TextScreen screen;
  terminal_view_draw(screen);
  drawn();
  std::string replies;
  // A corner, a double line, a corner and a shade become "+", "=", "+" and "#".
  screen.write("\x1b[2;2H\xc9\xcd\xbb\xb0", replies);
  terminal_view_draw(screen);
  EXPECT_NE(drawn().find("+=+#"), std::string::npos);
}

// The window is made smaller and larger while the view shows it: the view asks the terminal's
// size at each draw, says what it needs while it is too small, and draws the whole screen again
// once it fits, with the status line on the last row.
TEST_F(TerminalViewTest, FollowsTheTerminalsSizeAndSaysWhatItNeedsWhenTooSmall) {
  ASSERT_TRUE(terminal_view_start(terminal_.output, terminal_.input));
  TextScreen screen;
  std::string replies;
  screen.write("\x1b[3;5HHello\x1b[25;2HSTATUS\x1b[3;10H", replies);
  terminal_view_draw(screen);
  EXPECT_NE(drawn().find("Hello"), std::string::npos);

  auto resize = [&](unsigned short rows) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(terminal_.master, TIOCSWINSZ, &size), 0);
  };
  resize(20);
  terminal_view_draw(screen);
  const std::string small = drawn();
  EXPECT_NE(small.find("The console needs a terminal of 80x24 or more; this one is 80x20."),
            std::string::npos)
      << small;
  EXPECT_EQ(small.find("Hello"), std::string::npos);
  // Changes while it is too small are not drawn.
  screen.write("\x1b[5;1HLater", replies);
  terminal_view_draw(screen);
  EXPECT_EQ(drawn().find("Later"), std::string::npos);

  resize(24);
  terminal_view_draw(screen);
  const std::string again = drawn();
  EXPECT_NE(again.find("Hello"), std::string::npos) << again;
  EXPECT_NE(again.find("Later"), std::string::npos) << again;
  // The status line goes to row 24: curses moves there with ESC [ 24 d or ESC [ 24 ; n H.
  EXPECT_NE(again.find("STATUS"), std::string::npos) << again;
  EXPECT_TRUE(again.find("\x1b[24d") != std::string::npos ||
              again.find("\x1b[24;") != std::string::npos)
      << again;
}

}  // namespace
