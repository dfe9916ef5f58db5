#include "door/terminal_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/session.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/telnet.h"
#include "platform/wait.h"

namespace {

const std::string esc = "\x1b";

// Lets a slow line take everything still queued in the transmit ring.
void drain_port() {
  for (int pass = 0; pass < 100000 && session.door.port.tx_free != session.door.port.tx_size;
       ++pass) {
    serial_poll(session.door.port);
  }
}

struct ColourCase {
  int colour;
  const char* sequence;  // what follows ESC [
};

constexpr ColourCase foreground_table[] = {
    {0, "0;37;40m"}, {1, "34m"},    {2, "32m"},    {3, "36m"},    {4, "31m"},
    {5, "35m"},      {6, "33m"},    {7, "37m"},    {9, "1;34m"},  {10, "1;32m"},
    {11, "1;36m"},   {12, "1;31m"}, {13, "1;35m"}, {14, "1;33m"}, {15, "1;37m"},
};

constexpr ColourCase background_table[] = {
    {0, "40m"}, {1, "44m"}, {2, "42m"}, {3, "46m"}, {4, "41m"}, {5, "45m"}, {6, "43m"}, {7, "47m"},
};

using TerminalOutputRemote = RemoteFixture;
using TerminalOutputLocal = DoorFixture;

TEST_F(TerminalOutputRemote, EveryForegroundColourSendsItsSequenceToBothSides) {
  for (const ColourCase& c : foreground_table) {
    SCOPED_TRACE(c.colour);
    console_move_cursor(1, 1);
    EXPECT_EQ(door_color(c.colour), c.colour);
    EXPECT_EQ(session.output.current_fg, c.colour);
    EXPECT_EQ(received(), esc + "[" + c.sequence);
  }
}

TEST_F(TerminalOutputRemote, EveryBackgroundColourSendsItsSequenceToBothSides) {
  for (const ColourCase& c : background_table) {
    SCOPED_TRACE(c.colour);
    EXPECT_EQ(door_background(c.colour), c.colour);
    EXPECT_EQ(session.output.current_bg, c.colour);
    EXPECT_EQ(received(), esc + "[" + c.sequence);
  }
}

TEST_F(TerminalOutputRemote, ColoursReachTheLocalScreen) {
  door_color(14);
  door_background(1);
  door_print("Y");
  const ScreenCell& cell = console_screen().cell(0, 0);
  EXPECT_EQ(cell.character, 'Y');
  EXPECT_EQ(cell.attribute, 0x1E);  // yellow on blue
}

TEST_F(TerminalOutputRemote, QueriesSendNothingAndReturnTheColoursInForce) {
  EXPECT_EQ(door_color(99), 37);
  EXPECT_EQ(door_background(99), 0);
  door_color(12);
  door_background(3);
  received();
  EXPECT_EQ(door_color(99), 12);
  EXPECT_EQ(door_background(99), 3);
  EXPECT_EQ(received(), "");
}

TEST_F(TerminalOutputRemote, ColoursWithoutASequenceLeaveTheColourAsItWas) {
  door_color(10);
  door_background(2);
  received();
  for (const int colour : {8, 16, -1, 37, 100}) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(door_color(colour), 10);
  }
  for (const int colour : {8, 37, -1, 15}) {
    SCOPED_TRACE(colour);
    EXPECT_EQ(door_background(colour), 2);
  }
  EXPECT_EQ(received(), "");
  EXPECT_EQ(session.output.current_fg, 10);
  EXPECT_EQ(session.output.current_bg, 2);
}

TEST_F(TerminalOutputRemote, WithoutAnsiColoursDoNothing) {
  session.door.ansi = 0;
  EXPECT_EQ(door_color(14), 37);
  EXPECT_EQ(door_background(4), 0);
  EXPECT_EQ(door_color(99), 37);
  EXPECT_EQ(session.output.current_fg, 37);
  EXPECT_EQ(session.output.current_bg, 0);
  EXPECT_EQ(received(), "");
}

TEST_F(TerminalOutputRemote, PlainColourAfterBrightStaysBrightOnTheTerminal) {
  door_color(9);
  door_color(1);
  EXPECT_EQ(received(), esc + "[1;34m" + esc + "[34m");
  door_print("B");
  EXPECT_EQ(console_screen().cell(0, 0).attribute & 0x0F, 0x09);  // bold blue
}

TEST_F(TerminalOutputRemote, PrintSendsTheSameBytesToTheCallerUnchanged) {
  door_print("one\r\ntwo\n");
  EXPECT_EQ(received(), "one\r\ntwo\n");
  EXPECT_EQ(screen_row(1).substr(0, 3), "one");
  EXPECT_EQ(screen_row(2).substr(0, 3), "two");
  EXPECT_EQ(console_cursor_row(), 3);
}

TEST_F(TerminalOutputRemote, NothingGoesToTheLineWithoutCarrier) {
  line.drop_carrier();
  serial_poll(session.door.port);
  door_print("lost");
  door_color(3);
  door_cls(0);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(screen_row(1).substr(0, 4), "    ");  // cleared locally all the same
}

TEST_F(TerminalOutputRemote, ALocalSessionSendsNothingToTheLine) {
  session.door.local = 1;
  door_print("sysop");
  door_color(3);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(screen_row(1).substr(0, 5), "sysop");
}

TEST_F(TerminalOutputRemote, WhileTheHelpScreenIsUpOnlyTheCallerGetsText) {
  session.door.help_shown = 1;
  door_print("hidden");
  door_color(14);
  EXPECT_EQ(received(), "hidden" + esc + "[1;33m");
  EXPECT_EQ(screen_row(1).substr(0, 6), "      ");
  // The colour still reaches the local screen.
  EXPECT_EQ(console_screen().attribute() & 0x0F, 0x0E);
}

TEST_F(TerminalOutputRemote, ASlowLineGetsEveryByteInOrder) {
  line.set_write_chunk(64);
  std::string text;
  for (int i = 0; i < 12000; ++i) text += static_cast<char>('a' + i % 26);
  wait_count_reset();
  door_print(text);
  door_print("end");
  drain_port();
  const std::string got = received();
  EXPECT_EQ(got.size(), text.size() + 3);
  EXPECT_TRUE(got == text + "end");
  // It waited for room instead of spinning on a full ring.
  EXPECT_GT(wait_count(), 0u);
  EXPECT_LT(wait_count(), 400u);
}

TEST_F(TerminalOutputRemote, ASlowLineThatLosesCarrierIsGivenUp) {
  line.set_write_chunk(8);
  door_print(std::string(4096, 'x'));  // the ring is full now
  line.drop_carrier_at(clock.monotonic_us() + 200'000);
  const std::string more(4000, 'y');
  door_print(more);
  // The print returned once carrier went, long before a slow line could have taken it all.
  drain_port();
  const std::string got = received();
  EXPECT_LT(got.size(), 4096u + more.size());
  EXPECT_TRUE(got.substr(0, 4096) == std::string(4096, 'x'));
}

// A wait for room that lets output wait twice per text and then gives the line up.
std::vector<bool> waits_seen;  // first_look of each wait
bool wait_twice_then_give_up(bool first_look) {
  waits_seen.push_back(first_look);
  return waits_seen.size() < 3;
}

TEST_F(TerminalOutputRemote, AStoppedLineIsWaitedForThroughTheInstalledWaitUntilItGivesUp) {
  line.stall_until();
  waits_seen.clear();
  set_output_wait(wait_twice_then_give_up);
  const std::string ring_full(session.door.port.tx_size, 'x');
  door_print(ring_full + "rest");
  door_print("more");
  EXPECT_EQ(waits_seen, (std::vector<bool>{true, false, false, true}));
  line.stall_until(0);
  drain_port();
  EXPECT_TRUE(received() == ring_full);
}

TEST_F(TerminalOutputRemote, WithNoWaitInstalledWhatTheLineDoesNotTakeIsDropped) {
  line.stall_until();
  set_output_wait(nullptr);
  const std::string ring_full(session.door.port.tx_size, 'x');
  const int64_t before = clock.monotonic_us();
  door_print(ring_full + "rest");
  EXPECT_EQ(clock.monotonic_us(), before);
  line.stall_until(0);
  drain_port();
  EXPECT_TRUE(received() == ring_full);
}

TEST_F(TerminalOutputLocal, PrintOnTheStatusRowScrollsAndPutsTheStatusLineBack) {
  console_move_cursor(1, 1);
  for (int row = 1; row <= 24; ++row) {
    door_print("row " + std::to_string(row) + "\n");
  }
  ASSERT_EQ(console_cursor_row(), 25);
  set_text(session.door.time_text, "30");
  door_print("X");
  status_line_compose();
  EXPECT_EQ(screen_row(25), std::string(session.door.status_text));
  EXPECT_EQ(screen_row(24), "X" + std::string(79, ' '));
  EXPECT_EQ(screen_row(23).substr(0, 7), "row 24 ");
  EXPECT_EQ(screen_row(1).substr(0, 6), "row 2 ");
  EXPECT_EQ(console_cursor_row(), 24);
  EXPECT_EQ(console_cursor_column(), 2);
  // The status line keeps its white on blue.
  EXPECT_EQ(console_screen().cell(24, 0).attribute, 0x1F);
}

// The local screen's cells and cursor, to compare two ways of showing the same.
std::vector<int> local_screen() {
  std::vector<int> cells;
  for (int row = 0; row < TextScreen::rows; ++row) {
    for (int column = 0; column < TextScreen::columns; ++column) {
      const ScreenCell& cell = console_screen().cell(row, column);
      cells.push_back(cell.character << 8 | cell.attribute);
    }
  }
  cells.push_back(console_cursor_row());
  cells.push_back(console_cursor_column());
  return cells;
}

TEST_F(TerminalOutputRemote, LinesShownTogetherLookAndGoOutAsEachTextAndLineEndShownInTurn) {
  // Several screens of lines, some longer than a row, some coloured, one ending in the middle of
  // a sequence; with the help screen up and without; from a cursor above the status line's row
  // and on it.
  std::string lines;
  for (int at = 0; at < 70; ++at) {
    lines +=
        std::string(static_cast<std::size_t>(at * 11 % 130), static_cast<char>('a' + at % 26));
    if (at % 9 == 0) lines += esc + "[1;3" + std::to_string(at % 8) + "m";
    if (at == 40) lines += esc + "[1";
    lines += "\r\n";
  }
  for (const int help_shown : {0, 1}) {
    for (const int start_row : {20, 25}) {
      SCOPED_TRACE(help_shown * 100 + start_row);
      std::vector<std::vector<int>> screens;
      std::vector<std::string> sent;
      for (const bool together : {true, false}) {
        console_reset();
        console_move_cursor(start_row, 1);
        session.door.help_shown = static_cast<uint8_t>(help_shown);
        received();
        if (together) {
          door_print_lines(lines);
        } else {
          for (std::string_view rest = lines; !rest.empty();) {
            const std::size_t end = rest.find('\n') + 1;
            door_print(std::string(rest.substr(0, end - 2)));
            door_print(std::string(rest.substr(end - 2, 2)));
            rest.remove_prefix(end);
          }
        }
        screens.push_back(local_screen());
        sent.push_back(received());
      }
      EXPECT_EQ(screens[0], screens[1]);
      EXPECT_TRUE(sent[0] == sent[1]);
      EXPECT_TRUE(sent[0] == lines);
    }
  }
}

TEST_F(TerminalOutputRemote, EmptyPrintOnTheStatusRowStillMakesRoomButSendsNothing) {
  console_move_cursor(25, 1);
  console_write("tail");
  console_move_cursor(25, 5);
  received();
  door_print("");
  EXPECT_EQ(received(), "");
  EXPECT_EQ(console_cursor_row(), 24);
  EXPECT_EQ(console_cursor_column(), 1);
  EXPECT_EQ(screen_row(24), std::string(80, ' '));
  EXPECT_EQ(screen_row(25).substr(0, 11), " JOHN SMITH");
}

TEST_F(TerminalOutputRemote, ClearForAnAnsiCallerSetsTheBackgroundFirst) {
  door_print("old text");
  received();
  EXPECT_EQ(door_cls(1), 0);
  EXPECT_EQ(received(), esc + "[44m" + esc + "[2J");
  EXPECT_EQ(screen_row(1), std::string(80, ' '));
  EXPECT_EQ(session.output.current_bg, 1);
}

TEST_F(TerminalOutputRemote, ClearForAPlainCallerIsAFormFeedButTheSysopGetsTheAnsiClear) {
  session.door.ansi = 0;
  door_print("old text");
  received();
  door_cls(4);
  EXPECT_EQ(received(), "\f");
  EXPECT_EQ(screen_row(1), std::string(80, ' '));
  EXPECT_EQ(session.output.current_bg, 0);
  // The status line is drawn again after the clear.
  EXPECT_EQ(screen_row(25).substr(0, 11), " JOHN SMITH");
}

TEST_F(TerminalOutputRemote, ClearUnderTheHelpScreenLeavesTheLocalScreen) {
  console_write("help text");
  session.door.help_shown = 1;
  door_cls(0);
  EXPECT_EQ(screen_row(1).substr(0, 9), "help text");
  EXPECT_EQ(received(), esc + "[40m" + esc + "[2J");
}

// --- the status line ---

TEST_F(TerminalOutputLocal, LocalFormHasNoHintAndNoMarks) {
  set_text(session.door.time_text, "45");
  status_line_compose();
  const std::string expected = " " + std::string("JOHN SMITH") + std::string(20, ' ') + " " +
                               "(local)   " + "   TL: " + "45  " + std::string(19, ' ') +
                               std::string(8, ' ');
  ASSERT_EQ(expected.size(), 80u);
  EXPECT_EQ(std::string(session.door.status_text), expected);
}

TEST_F(TerminalOutputRemote, FullFormEndsWithTheHintAndTheMarksInTheirOrder) {
  set_text(session.door.time_text, "59");
  status_line_compose();
  const std::string head = " " + std::string("JOHN SMITH") + std::string(20, ' ') + " " +
                           "2400N81   " + "   TL: " + "59  ";
  EXPECT_EQ(std::string(session.door.status_text), head + " <ALT><H>elp       * * * * ");
  // Marks are kept as P, K, Z, T and shown as T, Z, P, K.
  std::memcpy(session.door.status_marks, "PKZT", 4);
  status_line_compose();
  EXPECT_EQ(std::string(session.door.status_text), head + " <ALT><H>elp       T Z P K ");
  std::memcpy(session.door.status_marks, "P*Z*", 4);
  status_line_compose();
  EXPECT_EQ(std::string(session.door.status_text), head + " <ALT><H>elp       * Z P * ");
}

TEST_F(TerminalOutputRemote, WaitingForACallUsesTheFullForm) {
  session.door.local = 1;
  session.door.online = 0;
  status_line_compose();
  EXPECT_EQ(std::string(session.door.status_text).substr(72), "* * * * ");
}

TEST_F(TerminalOutputRemote, LongFieldsAreCutSoTheLineStaysEightyColumns) {
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz1";
  ASSERT_EQ(name.size(), 63u);
  set_text(session.door.user_name, name);
  set_text(session.door.speed_text, "115200N81EXTRA");
  set_text(session.door.time_text, "-2147483648");
  for (const int local : {0, 1}) {
    session.door.local = static_cast<uint8_t>(local);
    status_line_compose();
    const std::string status(session.door.status_text);
    EXPECT_EQ(status.size(), 80u);
    EXPECT_EQ(status.substr(0, 31), " " + name.substr(0, 30));
    EXPECT_EQ(status.substr(31, 12), " 115200N81E ");
  }
}

TEST_F(TerminalOutputRemote, RefreshRedrawsRowTwentyFiveAndPutsTheCursorBack) {
  console_move_cursor(7, 12);
  session.door.minutes_left = 41;
  received();
  status_line_refresh();
  EXPECT_STREQ(session.door.time_text, "41");
  EXPECT_EQ(screen_row(25), std::string(session.door.status_text));
  EXPECT_EQ(screen_row(25).substr(42, 9), "   TL: 41");
  EXPECT_EQ(console_cursor_row(), 7);
  EXPECT_EQ(console_cursor_column(), 12);
  EXPECT_EQ(console_screen().cell(24, 79).attribute, 0x1F);
  EXPECT_EQ(received(), "");
}

TEST_F(TerminalOutputRemote, RefreshKeepsTheTextColoursOfTheScreen) {
  door_color(14);
  const uint8_t before = console_screen().attribute();
  status_line_refresh();
  EXPECT_EQ(console_screen().attribute(), before);
}

// --- the ANSI probe ---

TEST_F(TerminalOutputLocal, TheLocalConsoleAnswersTheProbe) {
  type_local("zz");
  EXPECT_EQ(door_detect_ansi(), 1);
  EXPECT_FALSE(console_key_waiting());  // the answer and the old keys are gone
}

TEST_F(TerminalOutputRemote, ACallerWhoAnswersTheProbeHasAnsi) {
  line.set_responder([](std::string_view written) {
    return written == "\x1b[6n" ? std::string("\x1b[12;1R") : std::string();
  });
  EXPECT_EQ(door_detect_ansi(), 1);
  EXPECT_EQ(received(), esc + "[6n");
  EXPECT_EQ(session.door.port.rx_free, session.door.port.rx_size);  // the answer was thrown away
}

TEST_F(TerminalOutputRemote, AKeyWithinHalfASecondCountsAsAnAnswer) {
  line.send_at(clock.monotonic_us() + 400'000, "x");
  EXPECT_EQ(door_detect_ansi(), 1);
}

TEST_F(TerminalOutputRemote, NoAnswerWithinNineTicksMeansNoAnsi) {
  line.send_at(clock.monotonic_us() + 1'000'000, "late");
  const uint32_t before = tick_count();
  EXPECT_EQ(door_detect_ansi(), 0);
  EXPECT_EQ(tick_count() - before, 9u);
  EXPECT_EQ(received(), esc + "[6n");
}

TEST_F(TerminalOutputRemote, InputAlreadyWaitingIsNotTakenForAnAnswer) {
  line.set_write_chunk(1);
  door_print("queued output");  // still partly in the ring
  line.send("typed before");
  serial_poll(session.door.port);
  EXPECT_EQ(door_detect_ansi(), 0);
}

TEST_F(TerminalOutputRemote, WithoutCarrierTheProbeFails) {
  line.set_responder([](std::string_view) { return std::string("\x1b[1;1R"); });
  line.drop_carrier();
  EXPECT_EQ(door_detect_ansi(), 0);
  EXPECT_EQ(received(), "");
}

// A telnet caller: the port on the telnet layer over the same fake line.
class TerminalOutputTelnet : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    serial_close(session.door.port);
    ASSERT_EQ(
        serial_open_on(session.door.port, std::make_unique<TelnetLayer>(line.open_transport())), 0);
  }
  // A client's answers to the door's opening and its window size.
  const std::string answers = std::string(
      "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00\xff\xfb\x1f"
      "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0",
      27);
};

TEST_F(TerminalOutputTelnet, NegotiationsArrivingDuringTheProbeAreNoAnswer) {
  line.send_at(clock.monotonic_us() + 100'000, answers.substr(0, 9));
  line.send_at(clock.monotonic_us() + 300'000, answers.substr(9));
  EXPECT_EQ(door_detect_ansi(), 0);
  EXPECT_EQ(telnet_caller_window().columns, 80);
}

TEST_F(TerminalOutputTelnet, ACursorReportAmongNegotiationsIsAnAnswer) {
  line.set_responder([this](std::string_view written) {
    if (written.ends_with("\x1b[6n")) return answers + "\x1b[12;1R";
    return std::string();
  });
  EXPECT_EQ(door_detect_ansi(), 1);
  EXPECT_EQ(session.door.port.rx_free, session.door.port.rx_size);
}

// --- line helpers ---

struct TrimCase {
  const char* in;
  const char* out;
};

TEST(TrimLine, CutsBlanksAndTheLineEnd) {
  const TrimCase cases[] = {
      {"", ""},
      {"     ", ""},
      {"  abc \r\n", "abc "},
      {"NAME  \n", "NAME  "},
      {"  NAME  ", "NAME"},
      {"a\rb\nc", "a"},
      {"x\ny\rz", "x"},
      {"plain", "plain"},
      {" \n", ""},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.in);
    char buffer[40] = "####";
    char* text = buffer + 4;
    std::strcpy(text, c.in);
    EXPECT_EQ(trim_line(text), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(text, c.out);
    EXPECT_EQ(std::string(buffer, 4), "####");  // nothing before the string is touched
  }
}

TEST(SqueezeBlanks, RemovesBlanksAndLineEnds) {
  const TrimCase cases[] = {
      {" a b \r\n", "ab"}, {"PORT: 1\r\n", "PORT:1"}, {"", ""},
      {" \r\n \r\n", ""},  {"a\tb", "a\tb"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.in);
    char buffer[40];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(squeeze_blanks(buffer), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(buffer, c.out);
  }
}

}  // namespace
