#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sysop_terminal.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_injection.h"
#include "platform/wait.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { console_reset(); }
  void TearDown() override { console_reset(); }

  static std::vector<int> drain_keys() {
    std::vector<int> keys;
    while (console_key_waiting()) keys.push_back(console_read_key());
    return keys;
  }
  static std::string row(int r) { return console_screen().row_text(r - 1); }

  FakeClock clock;
};

std::vector<int> keys_of(std::string_view text) {
  std::vector<int> keys;
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

TEST_F(ConsoleTest, CursorReportIsTypedIntoTheKeyboard) {
  EXPECT_FALSE(console_key_waiting());
  EXPECT_EQ(console_read_key(), -1);
  console_move_cursor(7, 12);
  console_write("\x1b[6n");
  EXPECT_TRUE(console_key_waiting());
  EXPECT_EQ(drain_keys(), keys_of("\x1b[7;12R"));
  EXPECT_EQ(console_read_key(), -1);
}

TEST_F(ConsoleTest, TypedKeysComeOutInOrderWithExtendedKeysAsZeroAndScanCode) {
  console_type(std::string("a\0\x2e", 3));
  console_type("\r");
  EXPECT_EQ(drain_keys(), (std::vector<int>{'a', 0, 46, 13}));
}

TEST_F(ConsoleTest, CursorIsOneBased) {
  console_move_cursor(25, 1);
  EXPECT_EQ(console_cursor_row(), 25);
  EXPECT_EQ(console_cursor_column(), 1);
  console_write("abc");
  EXPECT_EQ(console_cursor_column(), 4);
  console_move_cursor(30, 90);
  EXPECT_EQ(console_cursor_row(), 25);
  EXPECT_EQ(console_cursor_column(), 80);
}

TEST_F(ConsoleTest, ColoursApplyToWrittenAndDirectText) {
  console_set_colors(15, 1);
  console_write("a");
  console_direct_write("b");
  EXPECT_EQ(console_screen().cell(0, 0).attribute, 0x1F);
  EXPECT_EQ(console_screen().cell(0, 1).attribute, 0x1F);
  console_set_colors(14, 0);
  console_direct_write("c");
  EXPECT_EQ(console_screen().cell(0, 2).attribute, 0x0E);
}

// The status line: standard output on the last row scrolls, the direct write never does.
TEST_F(ConsoleTest, WriteOnTheLastRowScrollsButDirectWriteDoesNot) {
  console_write("top");
  console_set_wrap_in_row(true);
  console_move_cursor(25, 1);
  console_direct_write(std::string(80, 'S'));
  EXPECT_EQ(row(1).substr(0, 3), "top");
  EXPECT_EQ(row(25), std::string(80, 'S'));
  EXPECT_EQ(console_cursor_row(), 25);
  EXPECT_EQ(console_cursor_column(), 1);

  console_write("\n");
  EXPECT_EQ(row(24), std::string(80, 'S'));
  EXPECT_EQ(row(25), std::string(80, ' '));
  EXPECT_EQ(row(1), std::string(80, ' '));
}

TEST_F(ConsoleTest, ResetGivesAFreshConsole) {
  console_set_colors(15, 1);
  console_write("\x1b[2Jtext\x1b[6n");
  console_set_wrap_in_row(true);
  console_type_at(clock.monotonic_us() + 1000, "x");
  console_reset();
  EXPECT_FALSE(console_key_waiting());
  EXPECT_EQ(console_screen().attribute(), 0x07);
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(console_cursor_row(), 1);
  EXPECT_EQ(console_cursor_column(), 1);
  // Wrapping in the row is off again: a direct write past the edge moves down.
  console_direct_write(std::string(81, 'w'));
  EXPECT_EQ(console_cursor_row(), 2);
  // The scripted key is gone with the rest.
  EXPECT_FALSE(wait_until(clock.monotonic_us() + 5000));
  EXPECT_FALSE(console_key_waiting());
}

TEST_F(ConsoleTest, ScriptedKeysArriveAtTheirTimeThroughTheWait) {
  const int64_t start = clock.monotonic_us();
  console_type_at(start + 3'000'000,
                  "\x1b"
                  "c");
  console_type_at(start + 1'000'000, "y");
  EXPECT_TRUE(wait_until(start + 10'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 1'000'000);
  EXPECT_EQ(drain_keys(), keys_of("y"));
  EXPECT_TRUE(wait_until(start + 10'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 3'000'000);
  EXPECT_EQ(drain_keys(), keys_of("\x1b"
                                  "c"));
  EXPECT_FALSE(wait_until(start + 10'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 10'000'000);
}

// A pause that reads no keys must still sleep to its deadline while keys wait in the queue.
TEST_F(ConsoleTest, KeysAlreadyQueuedDoNotCutAWaitShort) {
  const int64_t start = clock.monotonic_us();
  console_type("k");
  console_type_at(start + 50, "late");
  EXPECT_TRUE(wait_until(start + 2'000'000));
  EXPECT_FALSE(wait_until(start + 2'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 2'000'000);
  EXPECT_EQ(drain_keys(), keys_of("klate"));
}

TEST_F(ConsoleTest, WithoutATerminalNothingIsAttached) {
  const int saved_input = dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_input, 0);
  ASSERT_EQ(dup2(null_input, STDIN_FILENO), STDIN_FILENO);
  const bool attached = console_attach_terminal();
  dup2(saved_input, STDIN_FILENO);
  close(null_input);
  close(saved_input);
  EXPECT_FALSE(attached);
  // The headless screen still works and the present does nothing.
  console_write("still here");
  console_present();
  EXPECT_EQ(row(1).substr(0, 10), "still here");
  console_detach();
}

// The console on the sysop's terminal, a pseudo-terminal the test reads.
class ConsoleOnTerminalTest : public ConsoleTest {
 protected:
  void TearDown() override {
    console_detach();
    ConsoleTest::TearDown();
  }
  std::string drawn() { return terminal_.drawn(); }

  SysopTerminal terminal_;
};

// Screens sent faster than a sysop can read are drawn once a frame (50 a second): the first
// change at once, the ones that follow within the frame together when the frame comes, and the
// wait wakes for that frame instead of sleeping past it.
TEST_F(ConsoleOnTerminalTest, TheTerminalIsDrawnAtMostOnceAFrame) {
  ASSERT_TRUE(console_attach_terminal(terminal_.output, terminal_.input));
  drawn();
  const int64_t start = clock.monotonic_us();
  console_write("first");
  wait_until(start);
  EXPECT_NE(drawn().find("first"), std::string::npos);

  clock.advance_to(start + 5'000);
  console_write(" second");
  wait_until(clock.monotonic_us());
  console_write(" third");
  wait_until(clock.monotonic_us());
  EXPECT_EQ(drawn().find("second"), std::string::npos);

  // The wait wakes when the frame comes, and the next one draws both changes together, then,
  // with nothing more to draw, sleeps to its deadline.
  const int64_t later = start + 1'000'000;
  wait_until(later);
  EXPECT_EQ(clock.monotonic_us(), start + 20'000);
  wait_until(later);
  const std::string frame = drawn();
  EXPECT_NE(frame.find("second"), std::string::npos) << frame;
  EXPECT_NE(frame.find("third"), std::string::npos) << frame;
  EXPECT_EQ(clock.monotonic_us(), later);
}

// A change that comes just before its frame is due, on a clock that moves on between the looks
// (a real one does, and one sped up by a factor creeps up on the frame in tiny waits): it is on
// the terminal before a long wait sleeps, not when the wait's deadline comes.
TEST_F(ConsoleOnTerminalTest, AChangeJustBeforeItsFrameIsDrawnBeforeALongWait) {
  ASSERT_TRUE(console_attach_terminal(terminal_.output, terminal_.input));
  const int64_t start = clock.monotonic_us();
  console_write("Ok");
  wait_until(start);
  EXPECT_NE(drawn().find("Ok"), std::string::npos);

  clock.advance_to(start + 19'995);
  console_write("Ring detected. Answering.......");
  const int64_t minute_out = start + 60'000'000;
  // The wait that draws the change began before the minute was out.
  int64_t began = start;
  std::string shown;
  for (int wait = 0; wait < 5 && shown.find("Answering") == std::string::npos; ++wait) {
    began = clock.monotonic_us();
    clock.move_at_every_look(10);
    wait_until(minute_out);
    clock.move_at_every_look(0);
    shown += drawn();
  }
  EXPECT_NE(shown.find("Answering"), std::string::npos);
  EXPECT_LT(began, minute_out);
}

struct KeyReadFault {
  const char* what;
  int error;
  bool lets_go;  // the terminal is no longer read
};

void PrintTo(const KeyReadFault& c, std::ostream* out) { *out << c.what; }

// The console on the sysop's terminal under the real wait, which reads the keys the terminal
// sends.
class ConsoleKeyReadTest : public ::testing::TestWithParam<KeyReadFault> {
 protected:
  void SetUp() override { console_reset(); }
  void TearDown() override { console_reset(); }
  // Types `keys` on the terminal and lets the wait see them; the keys that came.
  std::vector<int> type(const char* keys) {
    const auto length = static_cast<ssize_t>(std::strlen(keys));
    EXPECT_EQ(write(terminal_.master, keys, std::strlen(keys)), length);
    pollfd arrived{terminal_.slave, POLLIN, 0};
    EXPECT_EQ(poll(&arrived, 1, 5000), 1);
    for (int i = 0; i < 3; ++i) wait_until(clock_source().monotonic_us());
    std::vector<int> came;
    while (console_key_waiting()) came.push_back(console_read_key());
    return came;
  }

  SysopTerminal terminal_;
};

// A read of the terminal that fails lets go of the terminal: the door goes on without local keys,
// and the wait does not read again a terminal that would fail again at once. A read that a
// signal interrupts loses nothing.
TEST_P(ConsoleKeyReadTest, AFailedReadLetsGoOfTheTerminalAndAnInterruptedOneLosesNothing) {
  const KeyReadFault& c = GetParam();
  ASSERT_TRUE(console_attach_terminal(terminal_.output, terminal_.input));
  FaultInjection faults;
  faults.fail(FaultCall::read, 1, c.error);
  const std::vector<int> first = type("a");
  const std::vector<int> second = type("b");
  if (c.lets_go) {
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(faults.count(FaultCall::read), 1);
  } else {
    EXPECT_EQ(first, keys_of("a"));
    EXPECT_EQ(second, keys_of("b"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleKeyReadTest,
    ::testing::Values(KeyReadFault{.what = "the_terminal_fails", .error = EIO, .lets_go = true},
                      KeyReadFault{.what = "the_terminal_is_gone", .error = ENXIO, .lets_go = true},
                      KeyReadFault{.what = "a_signal_comes", .error = EINTR, .lets_go = false},
                      KeyReadFault{
                          .what = "nothing_there_after_all", .error = EAGAIN, .lets_go = false}),
    [](const ::testing::TestParamInfo<KeyReadFault>& param) {
      return std::string(param.param.what);
    });

}  // namespace
