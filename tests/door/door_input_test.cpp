#include "door/door_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/door_fixture.h"
#include "door/door_session.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/scan_codes.h"
#include "platform/transport.h"
#include "platform/wait.h"

namespace {

using namespace std::string_literals;

const std::string rub = "\b \b";

std::string rubs(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += rub;
  return out;
}

// The sysop's extended key with `scan` as the console delivers it: 0, then the scan code.
std::string alt_key(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// The answer field and the session clocks run from the moment the fixture hooked the timer, so
// tick n of a test is tick n of the session.
class TickedSession {
 public:
  explicit TickedSession(FakeClock& clock) : hook_us_(clock.monotonic_us()) {}
  // Monotonic time at which tick `n` begins.
  int64_t at_tick(int64_t n) const { return hook_us_ + tick_us(n); }

 private:
  int64_t hook_us_;
};

class DoorInputLocal : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    ASSERT_EQ(tick_count(), 0u);
  }
  int64_t at_tick(int64_t n) const { return ticks.at_tick(n); }
  TickedSession ticks{clock};
};

class DoorInputRemote : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    ASSERT_EQ(tick_count(), 0u);
  }
  int64_t at_tick(int64_t n) const { return ticks.at_tick(n); }

  // The caller types `bytes`; returns the answer of one call, or a failure when the call ended
  // the program instead.
  std::string answer_to(std::string_view bytes, int max_len, const char* initial = nullptr) {
    line.send(bytes);
    return answer(max_len, initial);
  }
  std::string answer(int max_len, const char* initial = nullptr) {
    try {
      return door_input(max_len, initial);
    } catch (const ProgramExit& end) {
      ADD_FAILURE() << "the call ended the program with exit code " << end.code;
      return "<exit>";
    }
  }
  // Starts the session clock again at the current time, as if the door had just started.
  void restart_clock() {
    tick_timer_hook(0);
    tick_timer_hook(1);
    session.door.start_tick = tick_count();
    session.door.limit_ticks = 30 * 1092;
    ticks = TickedSession(clock);
  }

  TickedSession ticks{clock};
};

// ---- one-shot options and what a call leaves behind ----

TEST_F(DoorInputRemote, OneShotOptionsAreUsedByOneCallOnly) {
  set_text(session.door.hot_keys, "12");
  session.door.input_max = 20;
  session.door.input_min = 1;
  session.door.word_wrap = 1;
  session.door.input_masked = 1;
  session.door.input_background = 3;
  session.door.no_enter_echo = 1;
  EXPECT_EQ(answer_to("1\r", 5), "1");
  EXPECT_STREQ(session.door.hot_keys, "");
  EXPECT_EQ(session.door.input_max, 0);
  EXPECT_EQ(session.door.input_min, 0);
  EXPECT_EQ(session.door.word_wrap, 0);
  EXPECT_EQ(session.door.input_masked, 0);
  // The caller sets these two back itself.
  EXPECT_EQ(session.door.input_background, 3);
  EXPECT_EQ(session.door.no_enter_echo, 1);

  session.door.input_background = -1;
  session.door.no_enter_echo = 0;
  received();
  EXPECT_EQ(answer_to("x9\r", 5), "x9");
  EXPECT_EQ(received(), "x9\r\n");
}

TEST_F(DoorInputRemote, AnswerIsLeftInTheScratchText) {
  line.send("ok\r");
  char* returned = door_input(5, nullptr);
  EXPECT_EQ(returned, session.door.scratch_text);
  EXPECT_STREQ(session.door.scratch_text, "ok");
}

TEST_F(DoorInputRemote, NoEnterEchoEndsTheAnswerWithoutALineEnd) {
  session.door.no_enter_echo = 1;
  EXPECT_EQ(answer_to("ab\r", 5), "ab");
  EXPECT_EQ(received(), "ab");
}

TEST_F(DoorInputRemote, InitialTextIsShownAndCanBeEdited) {
  EXPECT_EQ(answer_to("\b\bE\r", 10, "JOHN"), "JOE");
  EXPECT_EQ(received(), "JOHN" + rub + rub + "E\r\n");
}

TEST_F(DoorInputRemote, InitialTextLongerThanTheFieldIsCutBeforeItIsShown) {
  EXPECT_EQ(answer_to("\r", 3, "abcdef"), "abc");
  EXPECT_EQ(received(), "abc\r\n");
}

TEST_F(DoorInputRemote, TheWorkLineHoldsNinetyNineCharacters) {
  const std::string long_text(120, 'i');
  EXPECT_EQ(answer_to("\r", 150, long_text.c_str()), std::string(99, 'i'));
  received();
  EXPECT_EQ(answer_to(std::string(120, 't') + "\r", 150), std::string(99, 't'));
  EXPECT_EQ(received(), std::string(99, 't') + "\r\n");
}

struct FieldCase {
  const char* name;
  int16_t ansi;
  int16_t background;
  const char* sent;  // what the caller receives for the answer "ab" in a field of 5
};

TEST_F(DoorInputRemote, AFieldBackgroundIsPaintedUnderTheAnswerAndTakenAwayAfter) {
  const FieldCase cases[] = {
      {"painted", 1, 4, "\x1b[41m\x1b[s     \x1b[uab\r\n\x1b[40m"},
      {"no background", 1, -1, "ab\r\n"},
      {"no ansi", 0, 4, "ab\r\n"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    session.door.ansi = static_cast<uint8_t>(c.ansi);
    session.door.input_background = c.background;
    received();
    EXPECT_EQ(answer_to("ab\r", 5), "ab");
    EXPECT_EQ(received(), c.sent);
  }
}

TEST_F(DoorInputRemote, TheBackgroundInForceBeforeTheFieldComesBack) {
  door_background(2);
  session.door.input_background = 7;
  received();
  EXPECT_EQ(answer_to("\r", 2), "");
  EXPECT_EQ(received(), "\x1b[47m\x1b[s  \x1b[u\r\n\x1b[42m");
  EXPECT_EQ(session.output.current_bg, 2);
}

// ---- which characters are typed ----

struct TypedCase {
  const char* name;
  std::string keys;  // from the caller, before the Enter that ends the answer
  std::string answer;
  std::string echo;  // what the caller sees before the closing CR LF
};

TEST_F(DoorInputRemote, OnlyPrintableCharactersAndAFewControlsAreTyped) {
  const TypedCase cases[] = {
      {"printable", "a~ Z", "a~ Z", "a~ Z"},
      {"delete", "\x7f", "", ""},
      // The board's letters and signs from a code page 437 terminal are text.
      {"byte 128 is C cedilla", "\x80", "\x80", "\x80"},
      {"byte 130 is e acute", "caf\x82", "caf\x82", "caf\x82"},
      {"byte 255",
       "a\xff"
       "b",
       "a\xff"
       "b",
       "a\xff"
       "b"},
      {"control A", "\x01", "", ""},
      {"line feed", "\n", "", ""},
      {"character 29", "\x1d", "\x1d", "\x1d"},
      {"tab is a blank", "a\tb", "a b", "a b"},
      {"backspace erases", "ab\b", "a", "ab" + rub},
      {"backspace on an empty line prints nothing", "\b\b", "", ""},
      {"a NUL from the line is no key", "\0a"s, "a", "a"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    received();
    EXPECT_EQ(answer_to(c.keys + "\r", 10), c.answer);
    EXPECT_EQ(received(), c.echo + "\r\n");
  }
}

TEST_F(DoorInputRemote, AnyKeyEndsAZeroLengthAnswer) {
  for (const std::string& keys : {"x"s, "\r"s, "\x1b"s, "\x80"s, "\x7f"s}) {
    SCOPED_TRACE(keys);
    received();
    EXPECT_EQ(answer_to(keys, 0), "");
    EXPECT_EQ(received(), "\r\n");
    serial_flush_input(session.door.port);
  }
}

TEST_F(DoorInputRemote, KeysTheSysopConsoleSwallowsDoNotEndAZeroLengthAnswer) {
  for (const int scan : {scan_code::alt_t, scan_code::f1}) {
    SCOPED_TRACE(scan);
    const uint32_t start = tick_count();
    type_local(alt_key(scan));
    line.send_at(at_tick(start + 5), "x");
    EXPECT_EQ(answer(0), "");
    EXPECT_EQ(tick_count(), start + 5);
  }
  EXPECT_EQ(session.door.status_marks[mark_t], 'T');
}

TEST_F(DoorInputRemote, TheSysopTypesToo) {
  struct LocalCase {
    const char* name;
    std::string keys;
    std::string answer;
  };
  const LocalCase cases[] = {
      {"plain keys", "hi", "hi"},
      {"cursor left erases", "ab" + alt_key(scan_code::cursor_left), "a"},
      {"cursor down erases", "ab" + alt_key(scan_code::cursor_down), "a"},
      {"cursor up types a blank", "a" + alt_key(scan_code::cursor_up) + "b", "a b"},
      {"cursor right types a blank", "a" + alt_key(scan_code::cursor_right) + "b", "a b"},
      {"a function key types nothing", "a" + alt_key(scan_code::f1), "a"},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    type_local(c.keys + "\r");
    EXPECT_EQ(answer(10), c.answer);
  }
}

TEST_F(DoorInputRemote, SysopKeysThatCameTogetherAreAllTakenInOrderHoweverTheyAreGrouped) {
  // ALT-T, ALT-Z, ALT-P, ALT-K and ALT-H, then the caller answers; typed whole and split in two
  // at every byte, the second part coming later.
  const std::string keys = alt_key(scan_code::alt_t) + alt_key(scan_code::alt_z) +
                           alt_key(scan_code::alt_p) + alt_key(scan_code::alt_k) +
                           alt_key(scan_code::alt_h);
  for (std::size_t cut = 0; cut <= keys.size(); ++cut) {
    SCOPED_TRACE(cut);
    restart_clock();
    std::memcpy(session.door.status_marks, "****", 4);
    session.door.help_shown = 0;
    console_type_at(at_tick(10), keys.substr(0, cut));
    console_type_at(at_tick(12), keys.substr(cut));
    line.send_at(at_tick(14), "x\r");
    EXPECT_EQ(answer(1), "x");
    EXPECT_EQ(std::string(session.door.status_marks, 4), "PKZT");
    EXPECT_EQ(session.door.help_shown, 1);
    EXPECT_FALSE(console_key_waiting());
    EXPECT_EQ(tick_count(), 14u);
    received();
  }
}

TEST_F(DoorInputRemote, ALocalKeyAndACallersByteInTheSamePassAreBothKeptLocalFirst) {
  type_local("a");
  line.send("b\r");
  EXPECT_EQ(answer(5), "ab");
  EXPECT_EQ(received(), "ab\r\n");
}

// ---- hot keys ----

TEST_F(DoorInputRemote, HotKeysAdmitTheirLettersInEitherCase) {
  const TypedCase cases[] = {
      {"other letter ignored", "x", "", ""},
      {"upper case", "Y", "Y", "Y"},
      {"lower case", "y", "y", "y"},
      {"after an ignored one", "xN", "N", "N"},
      {"a further key ends the answer and is discarded", "Yq", "Y", "Y"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_text(session.door.hot_keys, "yn");
    received();
    // A key that ends a full answer needs no Enter; the Enter then belongs to the next call.
    EXPECT_EQ(answer_to(c.keys + "\r", 1), c.answer);
    EXPECT_EQ(received(), c.echo + "\r\n");
    serial_flush_input(session.door.port);
  }
}

TEST_F(DoorInputRemote, TheKeyThatFindsTheFieldFullEndsTheAnswer) {
  set_text(session.door.hot_keys, "yn");
  line.send("Yq");
  EXPECT_EQ(answer(1), "Y");
  EXPECT_EQ(received(), "Y\r\n");
  EXPECT_EQ(session.door.port.rx_size,
            session.door.port.rx_free);  // the q was taken, not left for later
}

// ---- numbers ----

struct NumberCase {
  const char* name;
  int32_t min;
  int32_t max;
  int max_len;
  std::string keys;
  std::string answer;
};

TEST_F(DoorInputRemote, NumbersAreBoundedByTheirValue) {
  const std::string huge = "99999999999999999999999";
  const NumberCase cases[] = {
      {"a digit that would pass the bound is refused", 1, 20, 2, "25\r", "2"},
      {"the bound itself", 1, 20, 2, "20\r", "20"},
      {"Enter below the least is ignored", 1, 20, 2, "0\r\b2\r", "2"},
      {"Enter on the least", 1, 20, 2, "1\r", "1"},
      {"letters inside a number are refused", 1, 20, 2, "1a2\r", "12"},
      {"a number is not held to the field length", 0, 500, 1, "123\r", "123"},
      {"the digit past the most is refused", 0, 500, 5, "1234\r", "123"},
      {"leading zeros never pass the bound", 0, 20, 2, "0000000000007\r", "0000000000007"},
      {"zero is a number when there is no least", 0, 20, 2, "0\r", "0"},
      {"only a least: any size above it", 5, 0, 40, "3\r7\r", "37"},
      {"only a least: a huge number", 5, 0, 40, huge + "\r", huge},
      {"a letter first is a one-letter answer", 1, 20, 1, "x\r", "x"},
      {"a letter first then a digit finds the field full", 1, 20, 1, "x5", "x"},
      {"no bounds: digits and letters alike", 0, 0, 5, "1a\r", "1a"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    session.door.input_min = c.min;
    session.door.input_max = c.max;
    EXPECT_EQ(answer_to(c.keys, c.max_len), c.answer);
    serial_flush_input(session.door.port);
  }
}

TEST_F(DoorInputRemote, ALetterFirstInANumberPromptStillNeedsTheHotKeys) {
  session.door.input_min = 1;
  session.door.input_max = 20;
  set_text(session.door.hot_keys, "q");
  EXPECT_EQ(answer_to("xQ\r", 1), "Q");
}

TEST_F(DoorInputRemote, ANumberLongerThanTheWorkLineStopsAtNinetyNineDigits) {
  session.door.input_max = 5;
  EXPECT_EQ(answer_to(std::string(150, '0') + "\r", 1), std::string(99, '0'));
}

// ---- masking ----

TEST_F(DoorInputRemote, MaskedAnswersShowStarsOnBothSides) {
  session.door.input_masked = 1;
  EXPECT_EQ(answer_to("abc\r", 8), "abc");
  EXPECT_EQ(received(), "***\r\n");
  EXPECT_EQ(screen_row(1).substr(0, 4), "*** ");

  session.door.input_masked = 1;
  EXPECT_EQ(answer_to("ab\b\r", 8), "a");
  EXPECT_EQ(received(), "**" + rub + "\r\n");
}

// ---- a full field ----

TEST_F(DoorInputRemote, AFullFieldTakesOnlyBackspaceAndEndsOnAnyOtherKey) {
  const TypedCase cases[] = {
      {"a letter ends it", "abcd", "abc", "abc"},
      {"Enter ends it", "abc\r", "abc", "abc"},
      {"backspace makes room", "abc\bd\r", "abd", "abc" + rub + "d"},
      {"a dropped control still ends it", "abc\x01", "abc", "abc"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    received();
    EXPECT_EQ(answer_to(c.keys, 3), c.answer);
    EXPECT_EQ(received(), c.echo + "\r\n");
    serial_flush_input(session.door.port);
  }
}

// ---- word wrap ----

struct WrapCase {
  const char* name;
  std::string line;  // the 74 characters on the line
  char typed;        // the 75th
  std::string answer;
  std::string carried;
  std::size_t erased;  // "\b \b" sent
};

TEST_F(DoorInputRemote, AFullEditorLineCarriesItsLastWordToTheNextLine) {
  const std::string a59(59, 'a');
  const WrapCase cases[] = {
      {"blank at 60", std::string(60, 'a') + " " + std::string(13, 'b'), 'c', std::string(60, 'a'),
       std::string(13, 'b') + "c", 14},
      {"blank at 59", a59 + " " + std::string(14, 'b'), 'c', a59, std::string(14, 'b') + "c", 15},
      {"blank only at 58", std::string(58, 'a') + " " + std::string(15, 'b'), 'c',
       std::string(58, 'a') + " ", std::string(15, 'b') + "c", 15},
      {"no blank", std::string(74, 'a'), 'b', a59, std::string(15, 'a') + "b", 15},
      {"a blank typed at the end", std::string(74, 'a'), ' ', std::string(74, 'a'), "", 0},
      {"the new character after a late blank", std::string(73, 'a') + " ", 'z',
       std::string(73, 'a'), "z", 1},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.line.size(), 74u);
    received();
    session.door.word_wrap = 1;
    EXPECT_EQ(answer_to(c.line + c.typed, 74), c.answer);
    EXPECT_EQ(received(), c.line + rubs(c.erased) + "\r\n");
    // The next line starts with what was carried, shown again.
    session.door.word_wrap = 1;
    EXPECT_EQ(answer_to("\r", 74), c.carried);
    EXPECT_EQ(received(), c.carried + "\r\n");
  }
}

TEST_F(DoorInputRemote, WordWrapNeedsAFieldOfMoreThanFifteen) {
  struct ShortCase {
    int length;
    std::string answer;
    std::string carried;
  };
  const ShortCase cases[] = {
      {15, std::string(15, 'a'), ""},
      {16, "a", std::string(15, 'a') + "b"},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.length);
    session.door.word_wrap = 1;
    EXPECT_EQ(answer_to(std::string(static_cast<std::size_t>(c.length), 'a') + "b", c.length),
              c.answer);
    session.door.word_wrap = 1;
    EXPECT_EQ(answer_to("\r", c.length), c.carried);
  }
}

TEST_F(DoorInputRemote, ACarryIsDroppedByACallWithoutWordWrap) {
  session.door.word_wrap = 1;
  EXPECT_EQ(answer_to(std::string(74, 'a') + "b", 74), std::string(59, 'a'));
  EXPECT_EQ(answer_to("\r", 74), "");
  session.door.word_wrap = 1;
  EXPECT_EQ(answer_to("\r", 74), "");
}

TEST_F(DoorInputRemote, ACarryFollowsTheInitialText) {
  session.door.word_wrap = 1;
  EXPECT_EQ(answer_to(std::string(74, 'a') + "b", 74), std::string(59, 'a'));
  session.door.word_wrap = 1;
  EXPECT_EQ(answer_to("\r", 74, "x "), "x " + std::string(15, 'a') + "b");
}

TEST_F(DoorInputRemote, AWrapCountsAsAKeyThatEndsTheLineEvenWhenItIsDropped) {
  // An ESC from the line finds the field full: the line breaks at its last blank.
  session.door.word_wrap = 1;
  const std::string text = std::string(65, 'a') + " " + std::string(8, 'b');
  EXPECT_EQ(answer_to(text + "\x1b", 74), std::string(65, 'a'));
  session.door.word_wrap = 1;
  EXPECT_EQ(answer_to("\r", 74), std::string(8, 'b'));
}

// ---- the caller's cursor keys ----

const TypedCase cursor_key_cases[] = {
    {"up types a blank", "\x1b[A", " ", " "},
    {"up then a plain B", "\x1b[AB", " B", " B"},
    {"down erases", "ab\x1b[B", "a", "ab" + rub},
    {"right types a blank", "\x1b[C", " ", " "},
    {"left erases", "ab\x1b[D", "a", "ab" + rub},
    {"ESC again starts over", "\x1b\x1b[C", " ", " "},
    {"ESC inside a sequence starts over", "\x1b[\x1b[A", " ", " "},
    {"another final letter is typed", "\x1b[Z", "Z", "Z"},
    {"ESC then a letter",
     "\x1b"
     "A",
     "A", "A"},
    {"no ESC: plain brackets", "[A", "[A", "[A"},
    {"ESC and bracket type nothing", "x\x1b[", "x", "x"},
    {"a modifier breaks the sequence", "\x1b[1;5A", "1;5A", "1;5A"},
    {"the other form is not a cursor key", "\x1bOA", "OA", "OA"},
};

TEST_F(DoorInputRemote, TheCallersCursorKeysTypeABlankOrErase) {
  for (const TypedCase& c : cursor_key_cases) {
    SCOPED_TRACE(c.name);
    received();
    EXPECT_EQ(answer_to(c.keys + "\r", 10), c.answer);
    EXPECT_EQ(received(), c.echo + "\r\n");
  }
}

TEST_F(DoorInputRemote, TheCallersCursorKeysTypeTheSameWhereverTheirBytesAreSplit) {
  for (const TypedCase& c : cursor_key_cases) {
    const std::string keys = c.keys + "\r";
    for (std::size_t cut = 1; cut < keys.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      received();
      line.send(std::string_view(keys).substr(0, cut));
      line.send_at(clock.monotonic_us() + tick_us(2), std::string_view(keys).substr(cut));
      EXPECT_EQ(answer(10), c.answer);
      EXPECT_EQ(received(), c.echo + "\r\n");
    }
  }
}

TEST_F(DoorInputRemote, ACursorKeyInPiecesIsStillACursorKey) {
  line.send("ab\x1b");
  line.send_at(at_tick(3), "[");
  line.send_at(at_tick(6), "D");
  line.send_at(at_tick(9), "\r");
  EXPECT_EQ(answer(10), "a");
  EXPECT_EQ(tick_count(), 9u);
}

TEST_F(DoorInputRemote, ACursorKeyOnAFullFieldEndsItAndTheRestReachesTheNextCall) {
  EXPECT_EQ(answer_to("x\x1b[A", 1), "x");
  EXPECT_EQ(answer_to("\r", 5), "[A");
}

TEST_F(DoorInputRemote, EveryCallStartsOutsideASequence) {
  EXPECT_EQ(answer_to("\x1b", 0), "");
  EXPECT_EQ(answer_to("[A\r", 5), "[A");
}

// ---- carrier ----

TEST_F(DoorInputRemote, CarrierLossEndsTheSessionWithCodeOne) {
  line.drop_carrier_at(at_tick(50));
  received();
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 1);
  EXPECT_EQ(tick_count(), 50u);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(screen_row(1).substr(0, 16), "Carrier loss....");
  EXPECT_EQ(screen_row(2).substr(0, 17), "Ending session...");
}

TEST_F(DoorInputRemote, CarrierLossComesBeforeKeysStillWaiting) {
  line.send("abc\r");
  serial_poll(session.door.port);
  line.drop_carrier();
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 1);
}

TEST_F(DoorInputRemote, ALocalSessionDoesNotWatchCarrier) {
  session.door.local = 1;
  line.drop_carrier();
  type_local("ok\r");
  EXPECT_EQ(answer(5), "ok");
}

// ---- keyboard timeout ----

TEST_F(DoorInputRemote, FiveMinutesWithoutAKeyEndTheSessionWithCodeZero) {
  door_color(14);
  received();
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 0);
  EXPECT_EQ(tick_count(), 5461u);
  EXPECT_EQ(received(), "\x1b[0;37;40m\r\nKeyboard timeout!\n");
}

TEST_F(DoorInputRemote, TheKeyboardTimeoutIsMoreThan5460Ticks) {
  struct EdgeCase {
    int64_t key_tick;
    int exit_code;  // -1: the answer came
  };
  for (const EdgeCase& c : {EdgeCase{5460, -1}, EdgeCase{5461, 0}}) {
    SCOPED_TRACE(c.key_tick);
    restart_clock();
    line.send_at(at_tick(c.key_tick), "\r");
    EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), c.exit_code);
    serial_flush_input(session.door.port);
  }
}

struct ClockCase {
  const char* name;
  bool local_session;
  bool from_keyboard;  // the key at tick 3000 comes from the local keyboard, else the line
  bool mark_k;
  int exit_code;  // -1: the Enter at tick 8000 still finds the call waiting
};

TEST_F(DoorInputRemote, OnlyCountedLocalKeysRestartTheKeyboardTimeout) {
  const ClockCase cases[] = {
      {"local session, local key", true, true, false, -1},
      {"caller's key", false, false, false, 0},
      {"sysop's key", false, true, false, 0},
      {"sysop's key with mark K", false, true, true, -1},
      {"caller's key with mark K", false, false, true, 0},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    restart_clock();
    session.door.local = c.local_session ? 1 : 0;
    session.door.status_marks[mark_k] = c.mark_k ? 'K' : '*';
    if (c.from_keyboard) {
      console_type_at(at_tick(3000), "a");
      console_type_at(at_tick(8000), "\r");
    } else {
      line.send_at(at_tick(3000), "a");
      line.send_at(at_tick(8000), "\r");
    }
    int code = -1;
    try {
      EXPECT_STREQ(door_input(10, nullptr), "a");
    } catch (const ProgramExit& end) {
      code = end.code;
      EXPECT_EQ(tick_count(), 5461u);
    }
    EXPECT_EQ(code, c.exit_code);
    // What is still scripted for this case is let through and thrown away.
    clock.advance_to(at_tick(8001));
    serial_poll(session.door.port);
    serial_flush_input(session.door.port);
    console_reset();
  }
}

TEST_F(DoorInputRemote, TheSysopsMarkKIsSwitchedAtTheConsole) {
  type_local(alt_key(scan_code::alt_k));
  console_type_at(at_tick(4000), "a");
  line.send_at(at_tick(9000), "\r");
  EXPECT_EQ(answer(10), "a");
}

// ---- time limit ----

TEST_F(DoorInputRemote, MinutesLeftAndTheEndOfTheAllowance) {
  struct LimitCase {
    int32_t remaining;  // ticks left when the call starts
    int32_t minutes_left;
    int exit_code;  // -1: the answer came
  };
  const LimitCase cases[] = {
      {1093, 2, -1}, {1092, 2, -1}, {1091, 1, -1}, {1, 1, -1}, {0, 1, 0}, {-5000, -3, 0},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.remaining);
    session.door.limit_ticks =
        static_cast<int32_t>(tick_count() - session.door.start_tick) + c.remaining;
    line.send("\r");
    EXPECT_EQ(exit_code_of([] { door_input(5, nullptr); }), c.exit_code);
    EXPECT_EQ(session.door.minutes_left, c.minutes_left);
    serial_flush_input(session.door.port);
  }
}

TEST_F(DoorInputRemote, OverTheTimeLimitTheCallerIsLoggedOff) {
  session.door.limit_ticks = 100;
  received();
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 0);
  EXPECT_EQ(received(), "\x1b[0;37;40m\r\nOver time limit!\nLogging off.....");
  EXPECT_EQ(tick_count(), 120u);  // ended at tick 100, then the pause of 20
}

TEST_F(DoorInputRemote, TimeTheSysopTakesAwayEndsTheSessionAtTheNextPass) {
  session.door.limit_ticks = 7 * 1092;
  session.door.minutes_left = 7;
  type_local(alt_key(scan_code::alt_d));
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 0);
  EXPECT_NE(received().find("Over time limit!\n"), std::string::npos);
  EXPECT_LE(tick_count(), 21u);
}

// ---- the status line ----

TEST_F(DoorInputLocal, TheStatusLineIsFirstRefreshedAfter147Ticks) {
  struct RefreshCase {
    int64_t key_tick;
    bool drawn;
  };
  for (const RefreshCase& c : {RefreshCase{147, false}, RefreshCase{148, true}}) {
    SCOPED_TRACE(c.key_tick);
    fresh_door();
    session.door.local = 1;
    session.door.online = 1;
    session.door.limit_ticks = 30 * 1092;
    set_text(session.door.user_name, "JOHN SMITH");
    TickedSession from_here(clock);
    console_type_at(from_here.at_tick(c.key_tick), "\r");
    door_input(5, nullptr);
    EXPECT_EQ(screen_row(25).substr(0, 11), c.drawn ? " JOHN SMITH" : std::string(11, ' '));
  }
}

TEST_F(DoorInputLocal, TheStatusLineIsRefreshedEvery56TicksAfterThat) {
  struct RefreshCase {
    int64_t key_tick;
    const char* minutes;  // the minutes shown when the key comes
  };
  // One minute and 150 ticks: two minutes at the first refresh (tick 148), one from tick 151.
  for (const RefreshCase& c : {RefreshCase{203, "2   "}, RefreshCase{204, "1   "}}) {
    SCOPED_TRACE(c.key_tick);
    fresh_door();
    session.door.local = 1;
    session.door.online = 1;
    session.door.limit_ticks = 1092 + 150;
    TickedSession from_here(clock);
    console_type_at(from_here.at_tick(c.key_tick), "\r");
    door_input(5, nullptr);
    EXPECT_EQ(screen_row(25).substr(45, 8), std::string("TL: ") + c.minutes);
  }
}

TEST_F(DoorInputRemote, TheStatusRefreshIsForTheLocalScreenOnly) {
  console_move_cursor(3, 7);
  line.send_at(at_tick(400), "k\r");
  received();
  EXPECT_EQ(answer(5), "k");
  EXPECT_EQ(received(), "k\r\n");
  EXPECT_EQ(screen_row(25), std::string(session.door.status_text));
  EXPECT_EQ(screen_row(3).substr(6, 1), "k");  // the echo went where the cursor was
}

// ---- waiting ----

TEST_F(DoorInputLocal, AnIdleCallSleepsFromOneDeadlineToTheNext) {
  // Deadlines: the status refreshes at ticks 148, 204 and 260, the end of the allowance at 300,
  // then the pause before logging off.
  session.door.limit_ticks = 300;
  wait_count_reset();
  EXPECT_EQ(exit_code_of([] { door_input(5, nullptr); }), 0);
  EXPECT_EQ(tick_count(), 320u);
  EXPECT_LE(wait_count(), 6u);
}

TEST_F(DoorInputLocal, FiveMinutesOfWaitingAreAHundredWaitsAtMost) {
  wait_count_reset();
  EXPECT_EQ(exit_code_of([] { door_input(5, nullptr); }), 0);
  EXPECT_EQ(tick_count(), 5461u);
  // One wait per status refresh (every 56 ticks from tick 148) and the last one to the timeout.
  EXPECT_LE(wait_count(), 100u);
}

// What the door does with the caller's line, in order: "w" for a write, "r" and the count for
// a read.
class LineLog : public TransportLayer {
 public:
  LineLog(std::unique_ptr<Transport> inner, std::string& log)
      : TransportLayer(std::move(inner)), log_(log) {}
  ssize_t read_some(unsigned char* data, std::size_t max) override {
    const ssize_t got = TransportLayer::read_some(data, max);
    log_ += " r" + std::to_string(got);
    return got;
  }
  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    if (length > 0) log_ += " w";
    return TransportLayer::write_some(data, length);
  }

 private:
  std::string& log_;
};

TEST_F(DoorInputRemote, AKeyTheWaitBringsInGoesToWorkWithoutAnotherLookAtTheLine) {
  // The prompt goes out and the line is looked at, then by the wait before the door sleeps; the
  // wait's read that brings the keys is the last until the line is looked at again for the
  // carrier before the ENTER still waiting is taken. The echo waits for the ENTER.
  std::string log;
  session.door.port.transport =
      std::make_unique<LineLog>(std::move(session.door.port.transport), log);
  door_print("Name? ");
  line.send_at(at_tick(5), "x\r");
  EXPECT_EQ(answer(5), "x");
  EXPECT_EQ(log, " w r0 r0 r2 r0");
  EXPECT_EQ(tick_count(), 5u);
  EXPECT_EQ(received(), "Name? x\r\n");
}

TEST_F(DoorInputRemote, KeysTypedTogetherAreEchoedInOneWriteAfterThePromptWentOut) {
  // The prompt goes out on the answer's first pass, before any key is taken; the line is looked
  // at before every key still waiting, and their echo goes out in one write with what follows.
  std::string log;
  session.door.port.transport =
      std::make_unique<LineLog>(std::move(session.door.port.transport), log);
  door_print("Name? ");
  line.send("abc\r");
  EXPECT_EQ(answer(5), "abc");
  EXPECT_EQ(log, " w r4 r0 r0 r0");
  door_print("Next? ");
  line.send("d\r");
  EXPECT_EQ(answer(5), "d");
  EXPECT_EQ(log, " w r4 r0 r0 r0 w r2 r0");
  EXPECT_EQ(received(), "Name? abc\r\nNext? d\r\n");
}

TEST_F(DoorInputRemote, TheCallerSeesTheSameBytesHoweverTheKeysArriveTogether) {
  // Generated answers (letters, blanks, tabs, backspaces, controls and ENTER) typed all at once,
  // split in two at every byte, and one key a tick: the answers and every byte the caller
  // receives are the same, the prompt before each answer included.
  const char alphabet[] = {'a', 'b', ' ', '\t', '\b', '\x01', '\x7f', '\x82', 'z', '9'};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 40; ++round) {
    std::string keys;
    const std::size_t length = next() % 30;
    for (std::size_t i = 0; i < length; ++i) keys += alphabet[next() % sizeof alphabet];
    keys += '\r';
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << keys);
    auto run = [&](const std::vector<std::string>& pieces, bool a_tick_apart) {
      received();
      door_print("Say? ");
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (a_tick_apart) {
          line.send_at(at_tick(tick_count() + 1 + static_cast<int64_t>(i)), pieces[i]);
        } else {
          line.send(pieces[i]);
        }
      }
      const std::string got = answer(40);
      door_print("Next? ");
      return got + "|" + answer_to("b\r", 40) + "|" + received();
    };
    const std::string together = run({keys}, false);
    std::vector<std::string> one_by_one;
    for (const char c : keys) one_by_one.emplace_back(1, c);
    EXPECT_EQ(run(one_by_one, true), together);
    for (std::size_t at = 1; at < keys.size(); ++at) {
      EXPECT_EQ(run({keys.substr(0, at), keys.substr(at)}, true), together) << "split at " << at;
    }
  }
}

// ---- chat ----

class DoorInputChat : public DoorInputRemote {
 protected:
  void SetUp() override {
    DoorInputRemote::SetUp();
    door_color(10);
    received();
  }
  // The sysop presses ALT-C at tick `tick`.
  void alt_c_at(int64_t tick) { console_type_at(at_tick(tick), alt_key(scan_code::alt_c)); }
};

const std::string chat_banner =
    "\x1b[1;33m\x1b[40m\x1b[2J\r\n\r\n                     The Sysop Requests A Chat With You."
    "\x1b[1;36m\r\n\r\n";
const std::string chat_end_banner =
    "\r\n\r\n                           Chat Mode Ended.\x1b[1;32m\x1b[40m";

TEST_F(DoorInputChat, AChatInterruptsTheAnswerWhichGoesOnAfterIt) {
  line.send("ab");
  alt_c_at(10);
  line.send_at(at_tick(20), "hi\r");
  console_type_at(at_tick(30), "yo\r");
  alt_c_at(40);
  line.send_at(at_tick(50), "c\r");
  EXPECT_EQ(answer(20), "abc");
  EXPECT_EQ(session.door.chat_state, ChatState::none);
  // Every chat line ends with the field's background put back: black.
  EXPECT_EQ(received(), "ab" + chat_banner + "\r\n\x1b[40m" + "hi\r\n\x1b[40m" + "yo\r\n\x1b[40m" +
                            chat_end_banner + "\r\n" + "ab" + "c\r\n");
  EXPECT_EQ(session.output.current_fg, 10);
}

TEST_F(DoorInputChat, AChatLineCarriesItsLastWord) {
  alt_c_at(1);
  line.send_at(at_tick(2), std::string(75, 'x') + " abcde\r");
  alt_c_at(3);
  line.send_at(at_tick(4), "\r");
  EXPECT_EQ(answer(5), "");
  const std::string sent = received();
  EXPECT_NE(sent.find(std::string(75, 'x') + " abc" + rubs(4) + "\r\n\x1b[40mabcde\r\n"),
            std::string::npos)
      << sent;
}

TEST_F(DoorInputChat, TheInterruptedOptionsComeBackAfterTheChat) {
  set_text(session.door.hot_keys, "yn");
  session.door.no_enter_echo = 1;
  alt_c_at(1);
  // During the chat every key is typed and each line ends with CR LF.
  line.send_at(at_tick(2), "hello\r");
  alt_c_at(3);
  line.send_at(at_tick(4), "xy\r");
  EXPECT_EQ(answer(1), "y");
  const std::string sent = received();
  EXPECT_NE(sent.find("hello\r\n"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 1), "y");  // no line end: the option is back
}

TEST_F(DoorInputChat, AMaskedAnswerStaysMaskedWhenItIsShownAgain) {
  session.door.input_masked = 1;
  line.send("pw");
  alt_c_at(10);
  alt_c_at(20);
  line.send_at(at_tick(30), "d\r");
  EXPECT_EQ(answer(8), "pwd");
  const std::string sent = received();
  EXPECT_EQ(sent.find("pw"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 5),
            "**"
            "*\r\n");
}

TEST_F(DoorInputChat, ANumberPromptDoesNotBindTheChatLines) {
  session.door.input_min = 5;
  session.door.input_max = 20;
  line.send("1");
  alt_c_at(10);
  line.send_at(at_tick(20), "30 apples\r");
  alt_c_at(30);
  line.send_at(at_tick(40), "\r5\r");
  EXPECT_EQ(answer(2), "15");
  EXPECT_NE(received().find("30 apples\r\n"), std::string::npos);
}

TEST_F(DoorInputChat, TheKeyboardTimeoutCountsFromTheLastLocalKey) {
  alt_c_at(1000);
  line.send_at(at_tick(5000), "hello\r");
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 0);
  EXPECT_EQ(tick_count(), 6461u);
}

TEST_F(DoorInputChat, AChatDuringAnyKeyPromptEndsBackAtThePrompt) {
  alt_c_at(5);
  alt_c_at(10);
  line.send_at(at_tick(15), "z");
  EXPECT_EQ(answer(0), "");
  EXPECT_EQ(tick_count(), 15u);
  EXPECT_EQ(session.door.chat_state, ChatState::none);
}

}  // namespace
