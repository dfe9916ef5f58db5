#include "platform/terminal_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A pseudo-terminal standing in for the sysop's terminal; the test reads what the view drew.
class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    output_ = fdopen(dup(slave_), "w");
    input_ = fdopen(dup(slave_), "r");
    ASSERT_NE(output_, nullptr);
    ASSERT_NE(input_, nullptr);
  }
  void TearDown() override {
    terminal_view_stop();
    std::fclose(output_);
    std::fclose(input_);
    close(slave_);
    close(master_);
  }

  // Everything the terminal received so far.
  std::string drawn() {
    std::string bytes;
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
  std::FILE* output_ = nullptr;
  std::FILE* input_ = nullptr;
};

TEST_F(TerminalViewTest, RawModeWhileActiveAndTheTerminalGivenBack) {
  ASSERT_TRUE(terminal_view_start(output_, input_));
  EXPECT_TRUE(terminal_view_active());
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Enter stays CR on the way in; nothing is added on the way out.
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IXON), 0u);
  EXPECT_EQ(during.c_oflag & ONLCR, 0u);
  drawn();

  terminal_view_stop();
  EXPECT_FALSE(terminal_view_active());
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  terminal_view_stop();
}

TEST_F(TerminalViewTest, DrawsChangedCellsAsUnicode) {
  ASSERT_TRUE(terminal_view_start(output_, input_));
  EXPECT_TRUE(terminal_view_utf8());
  TextScreen screen;
  terminal_view_draw(screen);
  drawn();

  std::string replies;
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
  ASSERT_TRUE(terminal_view_start(output_, input_));
  EXPECT_FALSE(terminal_view_utf8());
  TextScreen screen;
  terminal_view_draw(screen);
  drawn();
  std::string replies;
  screen.write("\x1b[2;2H\xc9\xcd\xbb\xb0", replies);
  terminal_view_draw(screen);
  EXPECT_NE(drawn().find("+=+#"), std::string::npos);
}

}  // namespace
