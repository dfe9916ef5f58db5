/*
 * Drives the door's menu, board keys, session time and start with scripted input, and checks what
 * the caller is sent and what the files then hold. The menu tests share one path: log a caller in,
 * write the board file, queue the answers, run the menu, then compare the received text or the
 * last-read mark. That mark lives both in board_session and in wscrib.dat, and some tests set the
 * two apart to show which one a command goes by. Since board_session outlives a test, the fixtures
 * that log callers in reset its users afterwards.
 */
#include "program/program_flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_bytes.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/fresh_board.h"
#include "board/save_message.h"
#include "board/user_bytes.h"
#include "board/users.h"
#include "board/write_journal.h"
#include "door/colour_codes.h"
#include "door/command_line.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "platform/file.h"
#include "platform/testing/fault_injection.h"
#include "program/menu_screens.h"

namespace {

using board_bytes::record;

const std::string crlf = "\r\n";

const std::string cls = "\x1b[40m\x1b[2J";

const std::string menu_prompt = "                               Enter a command - ";
// The full stop after "End of file" matters: the search test tells this question from the search's
// own "End of file - " by it.
const std::string write_prompt =
    fg(12) + "End of file." + fg(14) + "  Write to the board? (y/N) - " + fg(11);

std::string trimmed(std::string text) {
  // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so everything
  // is erased. "ab  " has its last other character at 1 and is cut from 2.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A record takes 80 bytes in the file, so plain_board(3) is 240 bytes long and line n is record n.
std::string plain_board(int records) {
  std::string bytes;
  for (int n = 1; n <= records; ++n) bytes += record("line " + std::to_string(n));
  return bytes;
}

std::string lines(int from, int to) {
  std::string bytes;
  for (int n = from; n <= to; ++n) bytes += "line " + std::to_string(n) + crlf;
  return bytes;
}

class ProgramFlowTest : public RemoteFixture {
 protected:
  void fresh() override { fresh_board(); }
  void TearDown() override {
    board_session.users = UsersState{};
    RemoteFixture::TearDown();
  }

  // Logs JOHN SMITH in as the BBS identified him: record 2 behind the sysop's, or record 1.
  void log_in(bool sysop, int32_t last_read = 0) {
    // The file is written before the login because user_login() looks the caller up in it. Behind
    // the sysop's record the caller gets index 2 and no sysop rights; alone in the file he gets
    // index 1, and the first record is what makes a sysop.
    dir.write_file("wscrib.dat",
                   sysop ? user_bytes("JOHN SMITH", static_cast<uint32_t>(last_read))
                         : user_bytes("SYSOP", 0) +
                               user_bytes("JOHN SMITH", static_cast<uint32_t>(last_read)));
    user_login();
    received();
  }

  // The caller's last-read mark as the user data file holds it.
  int32_t stored_mark() const {
    const std::string bytes = dir.read_file("wscrib.dat");
    int32_t mark = 0;
    // User records are 77 bytes long with the mark at offset 64, and index counts from 1: for
    // index 2 the mark starts at 1 * 77 + 64 = 141. That is no aligned address for an int32_t,
    // hence the memcpy. A caller must be logged in, or the offset points nowhere useful.
    std::memcpy(&mark,
                bytes.data() + (static_cast<int64_t>(board_session.users.index) - 1) * 77 + 64, 4);
    return mark;
  }
  // Changes the file alone and leaves board_session as it was, which is how the tests play another
  // node of the same caller.
  void store_mark(int32_t mark) const {
    std::string bytes = dir.read_file("wscrib.dat");
    std::memcpy(bytes.data() + (static_cast<int64_t>(board_session.users.index) - 1) * 77 + 64,
                &mark, 4);
    dir.write_file("wscrib.dat", bytes);
  }

  // What the menu shows before its key: the cleared screen, the box and the prompt.
  std::string menu() {
    // Draws the menu for real and takes the output back, so a test checks that the command shows
    // the same box, not what is in it. Call it before the command and in the same session state,
    // or the texts differ, for instance in the minutes left.
    door_cls(0);
    show_main_menu_box();
    return received() + fg(14) + menu_prompt + fg(11);
  }

  // Answers arriving one after another while the door waits for each.
  void answers(const std::vector<std::string>& keys) {
    // The keys are stamped 1000 microseconds apart: with the clock at 5000 the first is due at
    // 6000 and the second at 7000.
    int64_t at = clock.monotonic_us();
    for (const std::string& key : keys) line.send_at(at += 1000, key);
  }

  // Runs one menu command; true when the menu goes on, and no exit happened.
  bool command() {
    bool goes_on = false;
    // exit_code_of gives -1 when the code ran to its end without an exit; after an exit goes_on
    // would still be false.
    EXPECT_EQ(exit_code_of([&] { goes_on = main_menu_command(); }), -1);
    return goes_on;
  }
};

TEST_F(ProgramFlowTest, MenuPromptAdmitsOnlyTheCallersKeys) {
  log_in(false);
  const std::string shown = menu();
  // None of these four keys is open to this caller, so they are swallowed without an echo and the
  // output goes straight from the prompt to the e.
  answers({"mcxq", "e\r"});
  EXPECT_FALSE(command());
  EXPECT_EQ(received(), shown + "e" + crlf);
  EXPECT_EQ(session.door.hot_keys[0], '\0');
}

TEST_F(ProgramFlowTest, SysopKeysReachTheSysopTools) {
  const struct {
    const char* key;
    const char* question;
  } cases[] = {{"m\r", "Edit which message?(1 - "}, {"c\r", "Copy which message?(1 - "}};
  for (const auto& c : cases) {
    log_in(true);
    dir.write_file("wscrib.brd", board_bytes::board({{"hello"}}));
    const std::string shown = menu();
    answers({c.key, "q\r"});
    EXPECT_TRUE(command());
    EXPECT_EQ(received(), shown + c.key[0] + crlf + fg(14) + crlf + c.question + "1 or <Q>uit) - " +
                              fg(11) + "q" + crlf);
    board_session.users = UsersState{};
  }
}

TEST_F(ProgramFlowTest, LeavingEndsTheProgramWithExitCodeZero) {
  log_in(false);
  answers({"E\r"});
  EXPECT_EQ(exit_code_of([] { main_menu_loop(); }), 0);
}

TEST_F(ProgramFlowTest, OtherKeysShowTheMenuAgain) {
  log_in(false);
  // What door input makes of the allowance, so that both menus show the same minutes.
  session.door.minutes_left = 31;
  answers({"\r", "e\r"});
  const std::string shown = menu();
  EXPECT_EQ(exit_code_of([] { main_menu_loop(); }), 0);
  EXPECT_EQ(received(), shown + crlf + shown + "e" + crlf);
}

TEST_F(ProgramFlowTest, ReadTheBoardMovesTheMarkOnAndOffersToWrite) {
  log_in(false);
  dir.write_file("wscrib.brd", plain_board(3));
  const std::string shown = menu();
  answers({"r\r", "n\r"});
  EXPECT_TRUE(command());
  EXPECT_EQ(received(),
            shown + "r" + crlf + cls + fg(15) + lines(1, 3) + fg(0) + write_prompt + "n" + crlf);
  EXPECT_EQ(board_session.users.record.last_read, 3);
  EXPECT_EQ(stored_mark(), 3);
}

TEST_F(ProgramFlowTest, MarkIsWrittenOnlyWhenTheReadingWentFurther) {
  // 120 lines read to the end: five full pages.
  const struct {
    int32_t mark;
    int32_t stored_before;  // what another node left in the file meanwhile
    int32_t stored_after;
  } cases[] = {{100, 100, 120}, {120, 7, 7}};
  for (const auto& c : cases) {
    log_in(false, c.mark);
    // The second case shows which mark counts: the session holds 120 and the reading ends at 120,
    // so nothing is written and the file keeps its 7. In the first, 120 is past the session's 100
    // and goes into the file.
    store_mark(c.stored_before);
    dir.write_file("wscrib.brd", plain_board(120));
    answers({"r\r", "\r", "\r", "\r", "\r", "\r", "\r"});
    EXPECT_TRUE(command());
    EXPECT_EQ(board_session.users.record.last_read, 120);
    EXPECT_EQ(stored_mark(), c.stored_after) << c.mark;
    received();
    board_session.users = UsersState{};
  }
}

TEST_F(ProgramFlowTest, NewMessagesStartAtTheMarkReadAgainFromTheFile) {
  log_in(false, 0);
  dir.write_file("wscrib.brd", plain_board(6));
  // Another node of the same caller read up to line 4 meanwhile.
  store_mark(4);
  const std::string shown = menu();
  answers({"n\r", "\r"});
  EXPECT_TRUE(command());
  EXPECT_EQ(received(),
            shown + "n" + crlf + cls + fg(15) + lines(4, 6) + fg(0) + write_prompt + crlf);
  EXPECT_EQ(stored_mark(), 6);
}

TEST_F(ProgramFlowTest, NewMessagesWithNoMarkReadTheWholeBoard) {
  log_in(false, 0);
  dir.write_file("wscrib.brd", plain_board(2));
  answers({"n\r", "\r"});
  EXPECT_TRUE(command());
  EXPECT_NE(received().find(cls + fg(15) + lines(1, 2) + fg(0)), std::string::npos);
  EXPECT_EQ(stored_mark(), 2);
}

TEST_F(ProgramFlowTest, GoToALineAsksWithTheLineCount) {
  log_in(false);
  dir.write_file("wscrib.brd", plain_board(3));
  const std::string shown = menu();
  answers({"g\r", "2\r", "\r"});
  EXPECT_TRUE(command());
  // Unlike R and N, this way sends no fg(15) between the cleared screen and the lines.
  EXPECT_EQ(received(), shown + "g" + crlf + fg(14) + crlf +
                            "Go to what line number?(1 - 3 or <Q>uit) - " + fg(11) + "2" + crlf +
                            cls + lines(2, 3) + fg(0) + write_prompt + crlf);
  EXPECT_EQ(stored_mark(), 3);
}

TEST_F(ProgramFlowTest, GoToALineQuitReadsNothing) {
  log_in(false, 1);
  dir.write_file("wscrib.brd", plain_board(3));
  const std::string shown = menu();
  answers({"g\r", "q\r"});
  EXPECT_TRUE(command());
  EXPECT_EQ(received(), shown + "g" + crlf + fg(14) + crlf +
                            "Go to what line number?(1 - 3 or <Q>uit) - " + fg(11) + "q" + crlf);
  EXPECT_EQ(stored_mark(), 1);
}

TEST_F(ProgramFlowTest, GoToALineOnAMissingBoardCreatesItAndOffersNoLines) {
  log_in(false);
  answers({"g\r", "\r", "\r"});
  EXPECT_TRUE(command());
  const std::string shown = received();
  EXPECT_NE(shown.find("Go to what line number?(1 - 0 or <Q>uit) - " + fg(11) + crlf + cls + fg(0) +
                       write_prompt),
            std::string::npos);
  EXPECT_TRUE(dir.exists("wscrib.brd"));
  EXPECT_EQ(dir.read_file("wscrib.brd"), "");
  EXPECT_EQ(stored_mark(), 0);
}

TEST_F(ProgramFlowTest, SearchLeavesTheMarkAndReturnsToTheMenu) {
  log_in(false, 1);
  dir.write_file("wscrib.brd", plain_board(3));
  answers({"s\r", "line 3\r", "\r", "\r", "\r"});
  EXPECT_TRUE(command());
  const std::string shown = received();
  EXPECT_NE(shown.find("s" + crlf + cls + fg(15) + "\x1b[40m" + fg(14) + "Enter the word"),
            std::string::npos);
  EXPECT_NE(shown.find("End of file - "), std::string::npos);
  EXPECT_EQ(shown.find("End of file."), std::string::npos);
  EXPECT_EQ(stored_mark(), 1);
  EXPECT_EQ(board_session.users.record.last_read, 1);
}

TEST_F(ProgramFlowTest, InstructionsAreShownInWhite) {
  log_in(false);
  dir.write_file("wscins.txt", "How to use the board\r\n");
  const std::string shown = menu();
  answers({"i\r", "e\r"});
  EXPECT_TRUE(command());
  const std::string after = received();
  const std::string start = shown + "i" + crlf + cls + fg(15);
  ASSERT_EQ(after.substr(0, start.size()), start);
  EXPECT_NE(after.find("How to use the board\r\n", start.size()), std::string::npos);
}

TEST_F(ProgramFlowTest, WriteStartsTheEditorForANewMessage) {
  log_in(false);
  board_session.values.edit_message = 5;
  answers({"w\r", "hello\r/s\ry\r"});
  EXPECT_TRUE(command());
  EXPECT_EQ(board_session.values.edit_message, 0);
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::board({{"hello"}}));
}

TEST_F(ProgramFlowTest, OnlyYesToTheWriteQuestionStartsTheEditor) {
  const struct {
    const char* answer;
    bool writes;
  } cases[] = {{"y\r", true}, {"Y\r", true}, {"n\r", false}, {"\r", false}, {"x\r", false}};
  for (const auto& c : cases) {
    log_in(false);
    dir.write_file("wscrib.brd", plain_board(1));
    answers({c.answer, "hello\r/s\ry\r"});
    EXPECT_EQ(exit_code_of([] { after_reading(1); }), -1);
    const std::string board_now = dir.read_file("wscrib.brd");
    EXPECT_EQ(board_now.size() > 80, c.writes) << c.answer;
    received();
    line.take_received();
    board_session.users = UsersState{};
    // The unused editor lines must not reach the next case.
    clock.advance(10'000);
    serial_flush_input(session.door.port);
  }
}

TEST_F(ProgramFlowTest, MarkBeyondACutBackBoardStartsAgainFromTheTop) {
  log_in(false, 2);
  dir.write_file("wscrib.brd", plain_board(3));
  answers({"\r"});
  // after_reading() takes the line the reading reached. The board has 3 lines and 10 is more than
  // one past its end, so the mark goes back to 0 in memory and in the file; 4 is stored as it is.
  after_reading(10);
  EXPECT_EQ(board_session.users.record.last_read, 0);
  EXPECT_EQ(stored_mark(), 0);
  // One past the end is still taken.
  answers({"\r"});
  after_reading(4);
  EXPECT_EQ(stored_mark(), 4);
}

TEST_F(ProgramFlowTest, ReadingWithoutABoardLeavesTheMark) {
  log_in(false, 2);
  answers({"r\r", "\r"});
  EXPECT_TRUE(command());
  EXPECT_NE(received().find(cls + fg(15) + write_prompt), std::string::npos);
  EXPECT_EQ(stored_mark(), 2);
}

class BoardKeysTest : public DoorFixture {};

TEST_F(BoardKeysTest, SaveOldAndResetLineFromTheConfigurationFile) {
  // The rows fix the reading rules: case does not matter, SAVEOLD takes no blank inside, a quote
  // hides the rest of the line, a line with both keys sets SAVEOLD alone, blanks and tabs before
  // the number are skipped, the number ends at the first other character (12x is 12), and a later
  // line replaces an earlier one.
  const struct {
    const char* file;
    uint8_t save_old;
    int32_t reset_line;
  } cases[] = {
      {"SAVEOLD\r\nRESETLINE: 300\r\n", 1, 300},
      {"save old\r\nRESETLINE:  500\r\n", 0, 500},
      {"saveold\n", 1, 0},
      {"'SAVEOLD\nRESETLINE:20 ' a comment\n", 0, 20},
      {"PORT: 1 ' SAVEOLD later\n", 0, 0},
      {"SAVEOLD RESETLINE: 40\n", 1, 0},
      {"RESET LINE: 40\nresetline:\t12x\n", 0, 12},
      {"RESETLINE: 10\nRESETLINE: 11\n", 0, 11},
  };
  for (const auto& c : cases) {
    board_session.values = BoardValues{};
    dir.write_file("wallscrib.cfg", c.file);
    set_text(session.door.config_path, "wallscrib.cfg");
    EXPECT_EQ(exit_code_of([] { read_board_keys(); }), -1) << c.file;
    EXPECT_EQ(board_session.values.save_old, c.save_old) << c.file;
    EXPECT_EQ(board_session.values.reset_line, c.reset_line) << c.file;
  }
}

TEST_F(BoardKeysTest, LongLinesAreReadInPiecesOf99) {
  board_session.values = BoardValues{};
  // 95 blanks leave room for 4 letters in the first 99 characters, so the key is split into SAVE
  // and OLD and found in neither piece. With 92 blanks it ends exactly at character 99 and is
  // found.
  dir.write_file("wallscrib.cfg", std::string(95, ' ') + "SAVEOLD\n");
  set_text(session.door.config_path, "wallscrib.cfg");
  read_board_keys();
  EXPECT_EQ(board_session.values.save_old, 0);
  dir.write_file("wallscrib.cfg", std::string(92, ' ') + "SAVEOLD\n");
  read_board_keys();
  EXPECT_EQ(board_session.values.save_old, 1);
}

TEST_F(BoardKeysTest, UnreadableConfigurationFileEndsTheProgram) {
  set_text(session.door.config_path, "missing.cfg");
  const int64_t before = clock.wall_seconds();
  EXPECT_EQ(exit_code_of([] { read_board_keys(); }), 1);
  EXPECT_GE(clock.wall_seconds() - before, 2);
  EXPECT_EQ(trimmed(screen_row(2)), "Can not open configuration file: missing.cfg");
}

TEST(SessionTimeTest, LocalSessionsAndAnsweredCallersWithTwoMinutesGet45) {
  // A minute is 1092 ticks, so 45 minutes are 45 * 1092 = 49140. Local sessions and those that
  // waited for callers are raised to 45 from 2 minutes or fewer; 3 stays 3, and a caller handed
  // over with 2 keeps 2. Minutes and ticks must change together.
  const struct {
    uint8_t local;
    uint8_t wait_for_callers;
    int32_t minutes;
    int32_t expected_minutes;
    int32_t expected_ticks;
  } cases[] = {
      {1, 0, 2, 45, 49140}, {1, 0, 0, 45, 49140},   {1, 0, 3, 3, 3 * 1092},
      {0, 1, 1, 45, 49140}, {0, 0, 2, 2, 2 * 1092},
  };
  for (const auto& c : cases) {
    session.door = DoorSession{};
    session.door.local = c.local;
    session.door.wait_for_callers = c.wait_for_callers;
    session.door.minutes_left = c.minutes;
    session.door.limit_ticks = c.minutes * 1092;
    settle_session_time();
    EXPECT_EQ(session.door.minutes_left, c.expected_minutes);
    EXPECT_EQ(session.door.limit_ticks, c.expected_ticks);
  }
  session.reset();
}

class ProgramStartTest : public DoorFixture {
 protected:
  void TearDown() override {
    board_session.users = UsersState{};
    DoorFixture::TearDown();
  }
};

TEST_F(ProgramStartTest, LocalRunReachesTheMenuWithItsKeysAndFortyFiveMinutes) {
  dir.write_file("wallscrib.cfg", "LOCAL\r\nPORT: 0\r\nSAVEOLD\r\nRESETLINE: 250\r\n");
  dir.write_file("wscintro.ani", "Welcome to the board\r\n");
  // A work file a killed node left, and one another node is writing.
  dir.write_file("KILLEDXX.tmp", "");
  dir.write_file("WRITINGX.tmp", "");
  File writing;
  ASSERT_TRUE(writing.open("WRITINGX.tmp", OpenMode::read_write));
  // The lock tells the two work files apart: the start removes the one nobody holds and leaves the
  // locked one. The file must stay open until the checks are done, since closing it gives the lock
  // up.
  ASSERT_TRUE(writing.try_lock(0, 0));
  board_session.values.edit_message = 3;
  session.door.minutes_left = 2;
  // The keys come after the title box's pause: a new caller with a password.
  const int64_t later = clock.monotonic_us() + 10'000'000;
  console_type_at(later, "y\r");
  console_type_at(later + 1000, "secret\r");
  console_type_at(later + 2000, "secret\r");
  EXPECT_EQ(exit_code_of([&] {
              program_start(parse_arguments({"/local", "wallscrib.cfg"}, command_switches()));
            }),
            -1);
  EXPECT_EQ(session.door.minutes_left, 45);
  EXPECT_EQ(session.door.limit_ticks, 49140);
  EXPECT_EQ(session.door.ansi, 1);
  EXPECT_EQ(board_session.values.save_old, 1);
  EXPECT_EQ(board_session.values.reset_line, 250);
  EXPECT_EQ(board_session.values.edit_message, 0);
  EXPECT_EQ(board_session.users.index, 1);
  EXPECT_EQ(session.door.is_sysop, 1);
  bool intro_shown = false;
  for (int row = 1; row <= 25; ++row)
    intro_shown |= trimmed(screen_row(row)) == "Welcome to the board";
  EXPECT_TRUE(intro_shown);
  EXPECT_FALSE(dir.exists("KILLEDXX.tmp"));
  EXPECT_TRUE(dir.exists("WRITINGX.tmp"));
  // The exit routine set during the start must not stay in place for the tests that follow.
  set_exit_routine(nullptr);
}

// A node stopped in the middle of a sysop's edit; the next run of the door finishes it before
// the caller sees anything of the board.
TEST_F(ProgramStartTest, AnEditCutOffWhenANodeStoppedIsFinishedFirst) {
  dir.write_file("wscrib.brd", board_bytes::board({{"m1"}, {"a"}}));
  {
    // The block ends the fault injection and the use of the board file before the door starts
    // below, which has to run without the injected stop.
    File board_file;
    ASSERT_TRUE(board_file.open("wscrib.brd", OpenMode::read_write));
    FaultInjection faults;
    faults.stop_at(FaultCall::pwrite, 2, 3);
    // Byte 6 * 80 = 480 is where the seventh record begins, the one holding "a". The stop comes
    // when the journal already has what is needed to finish the write.
    EXPECT_THROW(journal_write(board_file, JournalTarget::board_file, 6 * 80, record("edited")),
                 ProcessStopped);
  }
  dir.write_file("wallscrib.cfg", "LOCAL\r\nPORT: 0\r\n");
  const int64_t later = clock.monotonic_us() + 10'000'000;
  console_type_at(later, "y\r");
  console_type_at(later + 1000, "secret\r");
  console_type_at(later + 2000, "secret\r");
  testing::internal::CaptureStderr();
  EXPECT_EQ(exit_code_of([&] {
              program_start(parse_arguments({"/local", "wallscrib.cfg"}, command_switches()));
            }),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: A write to wscrib.brd cut off when a node stopped was finished from "
            "wscrib.jnl\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::board({{"m1"}, {"edited"}}));
  EXPECT_FALSE(dir.exists(journal_file_name));
  set_exit_routine(nullptr);
}

}  // namespace
