#include "door/sysop_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/door_input.h"
#include "door/door_session.h"
#include "door/local_screen.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"
#include "platform/console.h"

namespace {

const std::string esc = "\x1b";

// An extended key as the local keyboard delivers it: 0, then the scan code.
std::string alt(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

// Scan codes the sysop console acts on.
const std::set<int> known_keys{16, 20, 23, 25, 32, 35, 37, 38, 44, 46, 72, 75, 77, 80};

std::string without_trailing_blanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// What the session fields the console keys can change hold now.
struct ConsoleFields {
  std::string marks;
  int32_t minutes_left;
  int32_t limit_ticks;
  uint8_t time_warned;
  uint8_t help_shown;
  ChatState chat_state;
  uint8_t local;
  uint8_t online;
  bool operator==(const ConsoleFields&) const = default;
};

ConsoleFields fields_now() {
  return ConsoleFields{std::string(session.door.status_marks, 4),
                       session.door.minutes_left,
                       session.door.limit_ticks,
                       session.door.time_warned,
                       session.door.help_shown,
                       session.door.chat_state,
                       session.door.local,
                       session.door.online};
}

void PrintTo(const ConsoleFields& f, std::ostream* os) {
  *os << "{marks '" << f.marks << "', minutes " << f.minutes_left << ", ticks " << f.limit_ticks
      << ", warned " << int{f.time_warned} << ", help " << int{f.help_shown} << ", chat "
      << static_cast<int>(f.chat_state) << ", local " << int{f.local} << ", online "
      << int{f.online} << "}";
}

// A caller on line; the sysop watches at the console.
class SysopConsoleTest : public RemoteFixture {
 protected:
  // The full-form status line of this caller with `minutes` shown and the marks in the order
  // T, Z, P, K as they appear on screen.
  static std::string status_line(const std::string& minutes, const std::string& shown_tzpk) {
    std::string line = " JOHN SMITH" + std::string(20, ' ') + " 2400N81   " + "   TL: " + minutes;
    line.resize(53, ' ');
    line += " <ALT><H>elp" + std::string(7, ' ');
    for (const char mark : shown_tzpk) {
      line += mark;
      line += ' ';
    }
    return line;
  }

  int64_t at_tick(int64_t tick) const { return start_us + tick_us(tick) + 1000; }

  const int64_t start_us = clock.monotonic_us();
};

using SysopConsoleLocal = DoorFixture;

// --- a local session: the sysop is the caller ---

TEST_F(SysopConsoleLocal, EveryKeyIsSwallowedWithoutAnyEffect) {
  session.door.minutes_left = 30;
  console_move_cursor(5, 7);
  const ConsoleFields before = fields_now();
  for (int scan_code = 0; scan_code < 256; ++scan_code) {
    SCOPED_TRACE(scan_code);
    // ALT-Q among them: a local session does not end by it.
    EXPECT_EQ(sysop_console(scan_code), 0);
    EXPECT_EQ(fields_now(), before);
  }
  EXPECT_EQ(std::string(session.door.status_text), std::string(80, ' '));
  EXPECT_EQ(console_screen().cursor_row(), 4);
  EXPECT_EQ(console_screen().cursor_column(), 6);
}

TEST_F(SysopConsoleLocal, TheFirstAltKeySaysOnceThatTheKeysNeedACaller) {
  const std::string note = " The ALT keys act only while a caller is on the line.";
  console_move_cursor(5, 7);
  // Cursor and function keys are no ALT keys: they say nothing.
  for (const int scan_code : {72, 59, 0}) EXPECT_EQ(sysop_console(scan_code), 0);
  EXPECT_EQ(screen_lines(), std::vector<std::string>{});
  EXPECT_EQ(sysop_console(35), 0);  // ALT-H
  std::vector<std::string> expected(24);
  expected.push_back(note);
  EXPECT_EQ(screen_lines(), expected);
  EXPECT_EQ(console_screen().cell(24, 1).attribute, 0x1F);
  EXPECT_EQ(console_screen().cursor_row(), 4);
  EXPECT_EQ(console_screen().cursor_column(), 6);
  // Wiped by the next refresh and not said again.
  status_line_refresh();
  EXPECT_EQ(sysop_console(16), 0);  // ALT-Q
  EXPECT_EQ(without_trailing_blanks(console_screen().row_text(24)),
            without_trailing_blanks(session.door.status_text));
}

// --- the marks ---

struct MarkCase {
  int scan_code;
  int index;  // in status_marks, kept as P, K, Z, T
  char letter;
  std::string shown_on;  // the status line's marks T, Z, P, K with this one on
};

TEST_F(SysopConsoleTest, EachMarkKeyFlipsItsOwnMark) {
  const MarkCase cases[] = {
      {20, 3, 'T', "T***"},
      {44, 2, 'Z', "*Z**"},
      {25, 0, 'P', "**P*"},
      {37, 1, 'K', "***K"},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.letter);
    std::memset(session.door.status_marks, '*', 4);
    EXPECT_EQ(sysop_console(c.scan_code), 0);
    std::string expected_marks = "****";
    expected_marks[static_cast<std::size_t>(c.index)] = c.letter;
    EXPECT_EQ(std::string(session.door.status_marks, 4), expected_marks);
    EXPECT_EQ(screen_row(25), status_line("30", c.shown_on));

    EXPECT_EQ(sysop_console(c.scan_code), 0);
    EXPECT_EQ(std::string(session.door.status_marks, 4), "****");
    EXPECT_EQ(screen_row(25), status_line("30", "****"));
  }
  EXPECT_EQ(received(), "");
}

TEST_F(SysopConsoleTest, AllFourMarksShowInTheirOrder) {
  for (const int scan_code : {25, 37, 44, 20}) sysop_console(scan_code);
  EXPECT_EQ(std::string(session.door.status_marks, 4), "PKZT");
  EXPECT_EQ(screen_row(25), status_line("30", "TZPK"));
  sysop_console(37);
  EXPECT_EQ(screen_row(25), status_line("30", "TZP*"));
}

// Mark K lets the sysop's keys count as the caller's activity: the key that switches it on
// already restarts the keyboard-timeout clock, another mark's key does not.
TEST_F(SysopConsoleTest, MarkKMakesLocalKeysRestartTheKeyboardTimeout) {
  const struct {
    int scan_code;
    int exit_code;  // -1: the answer came in time
  } cases[] = {{37, -1}, {20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scan_code);
    std::memset(session.door.status_marks, '*', 4);
    const int64_t now = tick_count();
    console_type_at(at_tick(now + 4000), alt(c.scan_code));
    console_type_at(at_tick(now + 9000), "\r");
    EXPECT_EQ(exit_code_of([] { door_input(5, nullptr); }), c.exit_code);
    while (console_key_waiting()) console_read_key();
  }
}

// --- the cursor keys ---

TEST_F(SysopConsoleTest, CursorKeysTypeABlankOrABackspace) {
  const struct {
    int scan_code;
    int typed;
  } cases[] = {{72, ' '}, {77, ' '}, {75, 8}, {80, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scan_code);
    const ConsoleFields before = fields_now();
    EXPECT_EQ(sysop_console(c.scan_code), c.typed);
    EXPECT_EQ(fields_now(), before);
    EXPECT_EQ(screen_row(25), status_line("30", "****"));
  }
}

TEST_F(SysopConsoleTest, CursorKeysEditTheAnswer) {
  const struct {
    std::string keys;
    std::string answer;
  } cases[] = {
      {"ab" + alt(75) + "c\r", "ac"},
      {"ab" + alt(80) + "c\r", "ac"},
      {"a" + alt(72) + "b\r", "a b"},
      {"a" + alt(77) + "b\r", "a b"},
  };
  for (const auto& c : cases) {
    type_local(c.keys);
    EXPECT_EQ(std::string(door_input(10, nullptr)), c.answer);
  }
}

// --- keys the console does not know ---

TEST_F(SysopConsoleTest, UnknownExtendedKeysAreSwallowed) {
  for (int scan_code = 0; scan_code < 256; ++scan_code) {
    if (known_keys.contains(scan_code)) continue;
    SCOPED_TRACE(scan_code);
    session.door.status_text[0] = '\0';
    const ConsoleFields before = fields_now();
    EXPECT_EQ(sysop_console(scan_code), 0);
    EXPECT_EQ(fields_now(), before);
    // The status line is redrawn all the same.
    EXPECT_EQ(std::string(session.door.status_text), status_line("30", "****"));
  }
  EXPECT_EQ(received(), "");
}

TEST_F(SysopConsoleTest, AnUnknownKeyNeitherTypesNorEndsAnAnswer) {
  // F1 (59) would type ";" and ALT-A (30) a control character if they were taken as typed.
  type_local(alt(59) + "x" + alt(30) + "\r");
  EXPECT_EQ(std::string(door_input(10, nullptr)), "x");
  // A call waiting for any key is not ended by one the console swallows.
  type_local(alt(59) + "q");
  EXPECT_EQ(std::string(door_input(0, nullptr)), "");
  EXPECT_FALSE(console_key_waiting());
  EXPECT_EQ(received(), "x\r\n\r\n");
}

// --- time up and down ---

struct TimeCase {
  const char* what;
  int scan_code;
  int32_t minutes_before;
  int32_t ticks_before;
  int32_t minutes_after;
  int32_t ticks_after;
  uint8_t warned_after;  // time_warned was 2 before the key
};

TEST_F(SysopConsoleTest, TimeUpAndDown) {
  const TimeCase cases[] = {
      {"ten more", 23, 30, 30 * 1092, 40, 40 * 1092, 10},
      {"ten more after the time ran out", 23, 0, -5, 10, 10915, 10},
      {"ten more at the top of the range", 23, INT32_MAX - 5, INT32_MAX - 100, INT32_MAX, INT32_MAX,
       10},
      {"ten less", 32, 30, 30 * 1092, 20, 20 * 1092, 2},
      {"ten less with seven left", 32, 7, 7 * 1092, 0, 7 * 1092 - 10920, 2},
      {"ten less with exactly ten left", 32, 10, 10 * 1092, 0, 0, 2},
      {"ten less with none left", 32, 0, -100, 0, -100 - 10920, 2},
      {"ten less at the bottom of the range", 32, 0, INT32_MIN + 5, 0, INT32_MIN, 2},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.what);
    session.door.minutes_left = c.minutes_before;
    session.door.limit_ticks = c.ticks_before;
    session.door.time_warned = 2;
    EXPECT_EQ(sysop_console(c.scan_code), 0);
    EXPECT_EQ(session.door.minutes_left, c.minutes_after);
    EXPECT_EQ(session.door.limit_ticks, c.ticks_after);
    EXPECT_EQ(session.door.time_warned, c.warned_after);
    EXPECT_EQ(std::string(session.door.time_text), std::to_string(c.minutes_after));
  }
  EXPECT_EQ(received(), "");
}

TEST_F(SysopConsoleTest, TenMoreMinutesHalfWayThroughAnHour) {
  session.door.limit_ticks = 60 * 1092;
  clock.advance_ticks(29 * 1092 + 546);
  type_local("\r");
  door_input(5, nullptr);
  ASSERT_EQ(session.door.minutes_left, 31);

  sysop_console(23);
  EXPECT_EQ(screen_row(25), status_line("41", "****"));
  // The time already used stays counted: door input's own count agrees.
  type_local("\r");
  door_input(5, nullptr);
  EXPECT_EQ(session.door.minutes_left, 41);
}

TEST_F(SysopConsoleTest, TakingTheLastMinutesLogsTheCallerOff) {
  session.door.minutes_left = 7;
  session.door.limit_ticks = 7 * 1092 - 500;
  sysop_console(32);
  EXPECT_EQ(screen_row(25), status_line("0", "****"));

  const uint32_t before = tick_count();
  EXPECT_EQ(exit_code_of([] { door_input(5, nullptr); }), 0);
  EXPECT_EQ(received(), esc + "[0;37;40m\r\nOver time limit!\nLogging off.....");
  // At the next pass, not after a keyboard timeout: a tick of waiting and the 20-tick pause.
  EXPECT_LE(tick_count() - before, 22u);
}

// Minutes shown are the remaining ticks / 1092 + 1: with 10 shown ten less leaves nothing, with
// 11 shown a last tick remains.
TEST_F(SysopConsoleTest, TenLessAtTheEdgeOfTheLastTenMinutes) {
  const struct {
    int32_t remaining;
    int exit_code;
  } cases[] = {{10 * 1092, 0}, {10 * 1092 + 1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining);
    session.door.start_tick = tick_count();
    session.door.limit_ticks = c.remaining;
    session.door.minutes_left = c.remaining / 1092 + 1;
    sysop_console(32);
    type_local("\r");
    EXPECT_EQ(exit_code_of([] { door_input(5, nullptr); }), c.exit_code);
    if (c.exit_code == -1) {
      EXPECT_EQ(session.door.minutes_left, 1);
    }
    while (console_key_waiting()) console_read_key();
  }
}

// --- ALT-Q ---

TEST_F(SysopConsoleTest, QuitEndsTheProgramWithCodeOne) {
  const struct {
    const char* what;
    uint8_t online;
  } cases[] = {{"a caller on line", 1}, {"waiting for a call", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console_reset();
    session.door.online = c.online;
    EXPECT_EQ(exit_code_of([] { sysop_console(16); }), 1);
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{"", "Ending session..."}));
    // The caller hears nothing before the closing routine.
    EXPECT_EQ(received(), "");
  }
}

// --- the help screen ---

TEST_F(SysopConsoleTest, HelpScreenIsShownLocallyAndHidesTheSessionUntilTurnedOff) {
  door_print("Earlier text");
  received();
  EXPECT_EQ(sysop_console(35), 0);
  EXPECT_EQ(session.door.help_shown, 1);
  const std::vector<std::string> help{
      "",
      "The following commands can be entered at the sysop's keyboard:",
      "",
      "",
      "<ALT><C> - Begin chat mode with user",
      "",
      "<ALT><I> - Increase user's time by 10 minutes",
      "",
      "<ALT><D> - Decrease user's time by 10 minutes",
      "",
      "<ALT><Q> - Quits the program and disconnects the caller",
      "",
      "<ALT><H> - Displays this screen",
      "",
      "",
      "",
      "Press <ALT><H> to resume normal operation.",
  };
  std::vector<std::string> with_status = help;
  with_status.resize(24);
  with_status.push_back(without_trailing_blanks(status_line("30", "****")));
  EXPECT_EQ(screen_lines(), with_status);
  EXPECT_EQ(received(), "");

  // The session goes on for the caller; the sysop's screen keeps the help.
  door_print("\r\nFor the caller");
  door_cls(0);
  sysop_console(20);
  EXPECT_EQ(received(), "\r\nFor the caller" + esc + "[40m" + esc + "[2J");
  with_status.back() = without_trailing_blanks(status_line("30", "T***"));
  EXPECT_EQ(screen_lines(), with_status);

  // Off again: nothing is written, and output carries on below the help text.
  EXPECT_EQ(sysop_console(35), 0);
  EXPECT_EQ(session.door.help_shown, 0);
  EXPECT_EQ(screen_lines(), with_status);
  door_print("\r\nBack");
  EXPECT_EQ(screen_row(18), "Back" + std::string(76, ' '));
  EXPECT_EQ(received(), "\r\nBack");
}

TEST_F(SysopConsoleTest, ChatAndZTakeTheHelpScreenDown) {
  for (const int scan_code : {44, 46}) {
    SCOPED_TRACE(scan_code);
    session.door.help_shown = 0;
    sysop_console(35);
    ASSERT_EQ(session.door.help_shown, 1);
    sysop_console(scan_code);
    EXPECT_EQ(session.door.help_shown, 0);
    session.door.chat_state = ChatState::none;
  }
}

// --- local logon while waiting ---

TEST_F(SysopConsoleTest, LocalLogonOnlyWhileWaitingForACall) {
  const struct {
    uint8_t online;
    uint8_t local_after;
  } cases[] = {{0, 1}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.online});
    session.door.local = 0;
    session.door.online = c.online;
    EXPECT_EQ(sysop_console(38), 0);
    EXPECT_EQ(session.door.local, c.local_after);
  }
  EXPECT_EQ(received(), "");
}

// --- the chat banners ---

const std::string chat_request = std::string(21, ' ') + "The Sysop Requests A Chat With You.";
const std::string chat_hint = std::string(19, ' ') + "(press <ALT><C> again to end chat mode)";
const std::string chat_ended = std::string(27, ' ') + "Chat Mode Ended.";

TEST_F(SysopConsoleTest, ChatStartAndEndBanners) {
  door_color(10);
  door_background(2);
  door_print("Your answer: ");
  received();

  EXPECT_EQ(sysop_console(46), 0);
  EXPECT_EQ(session.door.chat_state, ChatState::start_requested);
  // The hint is the sysop's alone.
  EXPECT_EQ(received(), esc + "[1;33m" + esc + "[40m" + esc + "[2J\r\n\r\n" + chat_request + esc +
                            "[1;36m\r\n\r\n");
  std::vector<std::string> screen{"", "", chat_request, chat_hint};
  screen.resize(24);
  screen.push_back(without_trailing_blanks(status_line("30", "****")));
  EXPECT_EQ(screen_lines(), screen);
  EXPECT_EQ(console_screen().cell(2, 21).attribute, 0x0E);  // yellow on black
  EXPECT_EQ(console_screen().cursor_row(), 5);
  EXPECT_EQ(console_screen().cursor_column(), 0);
  EXPECT_EQ(session.output.current_fg, 11);

  session.door.chat_state = ChatState::running;  // door input took the chat over
  door_print("Hello");
  received();
  EXPECT_EQ(sysop_console(46), 0);
  EXPECT_EQ(session.door.chat_state, ChatState::end_requested);
  // The colours of before the chat come back.
  EXPECT_EQ(received(), "\r\n\r\n" + chat_ended + esc + "[1;32m" + esc + "[42m");
  EXPECT_EQ(session.output.current_fg, 10);
  EXPECT_EQ(session.output.current_bg, 2);
  EXPECT_EQ(screen_row(8), chat_ended + std::string(80 - chat_ended.size(), ' '));
}

TEST_F(SysopConsoleTest, ChatBannersOnAPlainTerminal) {
  session.door.ansi = 0;
  sysop_console(46);
  EXPECT_EQ(received(), "\f\r\n\r\n" + chat_request + "\r\n\r\n");
  EXPECT_EQ(screen_row(4), chat_hint + std::string(80 - chat_hint.size(), ' '));
  session.door.chat_state = ChatState::running;
  sysop_console(46);
  EXPECT_EQ(received(), "\r\n\r\n" + chat_ended);
}

TEST_F(SysopConsoleTest, NoChatWhileWaitingForACall) {
  session.door.online = 0;
  session.door.help_shown = 1;
  EXPECT_EQ(sysop_console(46), 0);
  EXPECT_EQ(session.door.chat_state, ChatState::none);
  EXPECT_EQ(session.door.help_shown, 0);
  EXPECT_EQ(received(), "");
  std::vector<std::string> screen(24);
  screen.push_back(without_trailing_blanks(status_line("30", "****")));
  EXPECT_EQ(screen_lines(), screen);
}

// --- the status line after every key ---

TEST_F(SysopConsoleTest, EveryKeyRedrawsTheStatusLineAndKeepsTheCursor) {
  for (int scan_code = 0; scan_code < 256; ++scan_code) {
    if (scan_code == 16 || scan_code == 35 || scan_code == 46) continue;  // quit, help, chat
    SCOPED_TRACE(scan_code);
    console_move_cursor(25, 1);
    console_direct_write(std::string(80, ' '));
    console_move_cursor(6, 12);
    session.door.minutes_left = 17;
    sysop_console(scan_code);
    const std::string marks{session.door.status_marks[mark_t], session.door.status_marks[mark_z],
                            session.door.status_marks[mark_p], session.door.status_marks[mark_k]};
    EXPECT_EQ(screen_row(25), status_line(std::to_string(session.door.minutes_left), marks));
    EXPECT_EQ(console_screen().cursor_row(), 5);
    EXPECT_EQ(console_screen().cursor_column(), 11);
  }
}

}  // namespace
