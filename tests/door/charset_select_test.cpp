#include "door/charset_select.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "door/door_fixture.h"
#include "door/door_input.h"
#include "door/door_session.h"
#include "door/door_startup.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"

namespace {

TEST(CharsetKeyTest, ValuesNameTheCharacterSets) {
  struct Case {
    const char* value;
    bool named;
    CallerCharset charset;
  };
  const Case cases[] = {
      {.value = "CP437", .named = true, .charset = CallerCharset::cp437},
      {.value = "UTF8", .named = true, .charset = CallerCharset::utf8},
      {.value = "UTF-8", .named = true, .charset = CallerCharset::utf8},
      {.value = "AUTO", .named = true, .charset = CallerCharset::automatic},
      {.value = "LATIN1", .named = false, .charset = CallerCharset::automatic},
      {.value = "", .named = false, .charset = CallerCharset::automatic},
      {.value = "UTF8X", .named = false, .charset = CallerCharset::automatic},
  };
  for (const Case& c : cases) {
    CallerCharset charset = CallerCharset::automatic;
    EXPECT_EQ(caller_charset_from_text(c.value, charset), c.named) << c.value;
    EXPECT_EQ(charset, c.charset) << c.value;
  }
}

TEST(CharsetKeyTest, TheConfigurationLineSetsTheSession) {
  struct Case {
    const char* line;
    CallerCharset charset;
  };
  const Case cases[] = {
      {.line = "CHARSET: UTF8\r\n", .charset = CallerCharset::utf8},
      {.line = "charset:auto ' ask the terminal", .charset = CallerCharset::automatic},
      {.line = "Charset: Utf-8", .charset = CallerCharset::utf8},
      {.line = "CHARSET: CP437", .charset = CallerCharset::cp437},
      {.line = "CHARSET: KOI8", .charset = CallerCharset::automatic},
      {.line = "' CHARSET: UTF8", .charset = CallerCharset::automatic},
      {.line = "SAVEOLD", .charset = CallerCharset::automatic},
  };
  for (const Case& c : cases) {
    session.reset();
    door_start_values();
    std::string drop_path;
    config_apply_line(c.line, drop_path);
    EXPECT_EQ(session.door.caller_charset, c.charset) << c.line;
    // The new key takes no line of the others, nor they its line.
    EXPECT_EQ(session.door.lan, 0) << c.line;
    EXPECT_EQ(session.door.local, 0) << c.line;
  }
}

TEST(CursorReportTest, ReportsAreFoundAmongOtherBytes) {
  struct Case {
    const char* heard;
    bool found;
    int row;
    int column;
    const char* left;
  };
  const Case cases[] = {
      {.heard = "\x1b[12;40R", .found = true, .row = 12, .column = 40, .left = ""},
      {.heard = "x\x1b[A\x1b[3;5Rz", .found = true, .row = 3, .column = 5, .left = "z"},
      {.heard = "\x1b[3;5R\x1b[3;6R", .found = true, .row = 3, .column = 5, .left = "\x1b[3;6R"},
      {.heard = "\x1b[12;4", .found = false, .row = 0, .column = 0, .left = "\x1b[12;4"},
      {.heard = "\x1b[;5R", .found = false, .row = 0, .column = 0, .left = "\x1b[;5R"},
      {.heard = "\x1b[5R", .found = false, .row = 0, .column = 0, .left = "\x1b[5R"},
      {.heard = "", .found = false, .row = 0, .column = 0, .left = ""},
  };
  for (const Case& c : cases) {
    std::string heard = c.heard;
    int row = 0;
    int column = 0;
    EXPECT_EQ(take_cursor_report(heard, row, column), c.found) << c.heard;
    EXPECT_EQ(row, c.row) << c.heard;
    EXPECT_EQ(column, c.column) << c.heard;
    EXPECT_EQ(heard, c.left) << c.heard;
  }
}

// A terminal whose cursor stands at row 3, column 5, that answers cursor requests and moves
// one column for each character, counted the way a UTF-8 or a single-byte terminal counts.
class ProbedTerminal {
 public:
  explicit ProbedTerminal(bool utf8) : utf8_(utf8) {}

  std::string operator()(std::string_view written) {
    std::string reply;
    for (const char c : written) {
      const auto byte = static_cast<unsigned char>(c);
      if (!escape_.empty() || byte == 0x1B) {
        escape_ += c;
        if (escape_.size() > 2 && byte >= 0x40) finish_escape(reply);
        continue;
      }
      if (!utf8_ || (byte & 0xC0) != 0x80) ++column_;
      shown_ += c;
    }
    return reply;
  }
  int column() const { return column_; }
  // Every character drawn since the last erase.
  const std::string& shown() const { return shown_; }

 private:
  void finish_escape(std::string& reply) {
    if (escape_ == "\x1b[6n") reply += "\x1b[3;" + std::to_string(column_) + "R";
    if (escape_.back() == 'H') column_ = std::stoi(escape_.substr(escape_.find(';') + 1));
    if (escape_ == "\x1b[K") shown_.clear();
    escape_.clear();
  }

  bool utf8_;
  int column_ = 5;
  std::string escape_;
  std::string shown_;
};

class CharsetProbeTest : public RemoteFixture {
 protected:
  void answer_as(bool utf8) {
    terminal = std::make_shared<ProbedTerminal>(utf8);
    line.set_responder([t = terminal](std::string_view written) { return (*t)(written); });
  }
  std::shared_ptr<ProbedTerminal> terminal;
};

TEST_F(CharsetProbeTest, AUtf8TerminalMovesOneColumnAndGetsUtf8BothWays) {
  answer_as(true);
  session.door.caller_charset = CallerCharset::automatic;
  caller_charset_settle();
  EXPECT_EQ(session.door.caller_charset, CallerCharset::utf8);
  EXPECT_EQ(received(), "\x1b[6n\xc3\xa9\x1b[6n\x1b[3;5H\x1b[K");
  // Nothing of the probe is left on the terminal, and its cursor is back where it was.
  EXPECT_EQ(terminal->shown(), "");
  EXPECT_EQ(terminal->column(), 5);
  EXPECT_EQ(session.door.port.rx_free, session.door.port.rx_size);
  door_print("\xc9\xcd\xbb caf\x82");
  EXPECT_EQ(received(), "\u2554\u2550\u2557 caf\u00e9");
  line.send("\u00fcber \u20ac\r");
  EXPECT_EQ(std::string(door_input(20, nullptr)),
            "\x81"
            "ber ?");
  // The echo is the caller's own characters again.
  EXPECT_EQ(received(), "\u00fcber ?\r\n");
}

TEST_F(CharsetProbeTest, ASingleByteTerminalMovesTwoColumnsAndKeepsCodePage437) {
  answer_as(false);
  session.door.caller_charset = CallerCharset::automatic;
  caller_charset_settle();
  EXPECT_EQ(session.door.caller_charset, CallerCharset::cp437);
  EXPECT_EQ(received(), "\x1b[6n\xc3\xa9\x1b[6n\x1b[3;5H\x1b[K");
  EXPECT_EQ(terminal->shown(), "");
  door_print("\xc9\xcd\xbb");
  EXPECT_EQ(received(), "\xc9\xcd\xbb");
}

TEST_F(CharsetProbeTest, ACallerWhoNeverAnswersIsShownNothingAndKeepsCodePage437) {
  // The drop file said ANSI, so the ANSI probe did not run: one request, nine ticks.
  session.door.caller_charset = CallerCharset::automatic;
  const uint32_t before = tick_count();
  caller_charset_settle();
  EXPECT_EQ(tick_count() - before, 9u);
  EXPECT_EQ(session.door.caller_charset, CallerCharset::cp437);
  EXPECT_EQ(received(), "\x1b[6n");
}

TEST_F(CharsetProbeTest, ATerminalThatAnsweredTheAnsiProbeMayTakeLongerToAnswer) {
  session.door.caller_charset = CallerCharset::automatic;
  auto terminal_now = std::make_shared<ProbedTerminal>(true);
  // Every answer comes a second late: too late for a terminal never heard, in time for one that
  // has just answered the ANSI probe.
  line.set_responder([&, t = terminal_now](std::string_view written) {
    line.send_at(clock.monotonic_us() + 1'000'000, (*t)(written));
    return std::string();
  });
  caller_charset_settle(true);
  EXPECT_EQ(session.door.caller_charset, CallerCharset::utf8);
}

TEST_F(CharsetProbeTest, WithoutAnsiNothingIsAsked) {
  answer_as(true);
  session.door.ansi = 0;
  session.door.caller_charset = CallerCharset::automatic;
  const uint32_t before = tick_count();
  caller_charset_settle();
  EXPECT_EQ(tick_count(), before);
  EXPECT_EQ(session.door.caller_charset, CallerCharset::cp437);
  EXPECT_EQ(received(), "");
}

TEST_F(CharsetProbeTest, AnAnswerInPiecesAfterATypedKeyIsStillRead) {
  session.door.caller_charset = CallerCharset::automatic;
  int requests = 0;
  line.set_responder([&](std::string_view written) {
    if (written.find("\x1b[6n") == std::string_view::npos) return std::string();
    const int64_t now = clock.monotonic_us();
    if (++requests == 1) {
      line.send_at(now + 100'000, "y\x1b[3");
      line.send_at(now + 200'000, ";5R");
    } else {
      line.send_at(now + 100'000, "\x1b[3;6");
      line.send_at(now + 300'000, "R");
    }
    return std::string();
  });
  caller_charset_settle();
  EXPECT_EQ(session.door.caller_charset, CallerCharset::utf8);
  EXPECT_EQ(session.door.port.rx_free, session.door.port.rx_size);
}

TEST_F(CharsetProbeTest, AUtf8CallersLineWrapsAndErasesByCharacters) {
  session.door.caller_charset = CallerCharset::utf8;
  caller_charset_settle();
  // 74 accented letters fill an editor line; the 75th character breaks it as ASCII would: no
  // blank, so 59 stay and 16 are carried, and 15 characters are rubbed out on the screen.
  std::string typed;
  for (int i = 0; i < 74; ++i) typed += "\u00e9";
  line.send(typed + "x");
  session.door.word_wrap = 1;
  EXPECT_EQ(std::string(door_input(74, nullptr)), std::string(59, '\x82'));
  std::string rub;
  for (int i = 0; i < 15; ++i) rub += "\b \b";
  std::string echo;
  for (int i = 0; i < 74; ++i) echo += "\u00e9";
  EXPECT_EQ(received(), echo + rub + "\r\n");
  // The next line starts with what was carried, shown again in the caller's characters.
  line.send("\r");
  session.door.word_wrap = 1;
  EXPECT_EQ(std::string(door_input(74, nullptr)), std::string(15, '\x82') + "x");
  EXPECT_EQ(received(), echo.substr(0, 30) + "x\r\n");
}

TEST_F(CharsetProbeTest, ChosenUtf8NeedsNoProbe) {
  answer_as(false);
  session.door.caller_charset = CallerCharset::utf8;
  caller_charset_settle();
  EXPECT_EQ(received(), "");
  door_print("\xb0");
  EXPECT_EQ(received(), "\u2591");
}

TEST_F(DoorFixture, ALocalSessionKeepsCodePage437) {
  session.door.caller_charset = CallerCharset::automatic;
  caller_charset_settle();
  EXPECT_EQ(session.door.caller_charset, CallerCharset::cp437);
}

}  // namespace
