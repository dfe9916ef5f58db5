// The check and mend of a data folder: a sound folder is left as it is, byte for byte and time
// for time; a torn, a misaligned and a damaged board, a bad callers' file, a journal and work
// files left behind are each reported by record and mended, a copy of each file kept first.
#include "program/board_upkeep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_bytes.h"
#include "board/board_file.h"
#include "board/fresh_board.h"
#include "board/users.h"
#include "board/write_journal.h"
#include "door/command_line.h"
#include "door/door_fixture.h"
#include "platform/file.h"

namespace {

using board_bytes::record;

// Builds a caller's record as it lies in the file. The record starts zeroed and each copy stops
// one byte short of its field, so the text always ends in a NUL and equal arguments give equal
// bytes, which the comparisons of whole files need.
std::string user_bytes(const std::string& name, int32_t last_read, const char* password) {
  UserRecord user{};
  std::strncpy(user.name, name.c_str(), sizeof user.name - 1);
  user.last_read = last_read;
  std::strncpy(user.password, password, sizeof user.password - 1);
  return std::string(reinterpret_cast<const char*>(&user), sizeof user);
}

// Three whole messages on records 1 to 13.
const std::string sound_board = board_bytes::board({{"first"}, {"second", "two"}, {"third"}});

// Runs the check and the repair on a folder that each test fills itself. The return code says
// whether work is left: 0 when the folder is sound or fully mended, 1 when a problem remains.
class UpkeepTest : public DoorFixture {
 protected:
  void fresh() override { fresh_board(); }
  // Closes the session's board file, so that its handle does not stay open after the test.
  void TearDown() override { board_session.copy_files.board.close(); }

  int verify() {
    report.clear();
    return board_verify(report);
  }
  int repair() {
    report.clear();
    return board_repair(report);
  }
  // The names in the folder that start with `prefix`.
  std::vector<std::string> names_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& name : names_in_folder(".")) {
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
  }
  // The one copy /repair kept of `name`; empty when there is not exactly one.
  std::string kept_copy(const std::string& name) const {
    const std::vector<std::string> copies = names_starting(name + ".bak-");
    // No copy and two copies both give an empty string, so comparing the result with the expected
    // bytes also proves that exactly one copy was kept.
    return copies.size() == 1 ? dir.read_file(copies[0]) : std::string();
  }

  std::string report;
};

TEST_F(UpkeepTest, ASoundFolderIsReportedSoundAndLeftByteForByteAndTimeForTime) {
  dir.write_file("wscrib.brd", sound_board);
  // A message takes a header, a number, its lines and a separator, so the board has 4 + 5 + 4 = 13
  // records. A mark of 14 names the record that comes next and is still sound.
  dir.write_file("wscrib.dat", user_bytes("SYSOP", 14, "") + user_bytes("JOHN SMITH", 6, "PW"));
  dir.write_file("wscsave.txt", "an old board\r\n\r\n\r\n");
  const std::vector<std::string> files = {"wscrib.brd", "wscrib.dat", "wscsave.txt"};
  std::vector<struct stat> before(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) ASSERT_EQ(stat(files[i].c_str(), &before[i]), 0);

  EXPECT_EQ(verify(), 0);
  EXPECT_EQ(report,
            "wscrib.brd: 13 records, 3 whole messages\n"
            "wscrib.dat: 2 callers\n"
            "Sound: nothing to mend.\n");
  EXPECT_EQ(repair(), 0);
  EXPECT_EQ(report, "Sound: nothing to mend.\n");

  EXPECT_EQ(dir.read_file("wscrib.brd"), sound_board);
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat after {};
    ASSERT_EQ(stat(files[i].c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before[i].st_size) << files[i];
    // Seconds and nanoseconds are both compared, because a file rewritten with the same bytes
    // within the same second would differ only in the nanoseconds.
    EXPECT_EQ(after.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << files[i];
    EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << files[i];
  }
  EXPECT_EQ(names_in_folder(".").size(), files.size());  // no copy, no journal
}

// A missing board or callers' file is not a problem, and the repair does not create one.
TEST_F(UpkeepTest, AnEmptyFolderIsSound) {
  EXPECT_EQ(verify(), 0);
  EXPECT_EQ(report, "Sound: nothing to mend.\n");
  EXPECT_EQ(repair(), 0);
  EXPECT_TRUE(names_in_folder(".").empty());
}

struct BoardCase {
  const char* what;
  std::string board;
  std::string problems;  // what /verify says of it after the two count lines
  std::string mended;    // the board after /repair
  std::string done;      // what /repair says it did after keeping the copy
};

// Takes the parameter through WithParamInterface because UpkeepTest already derives from the test
// base class, and TestWithParam would bring in a second one.
class BoardFaults : public UpkeepTest, public ::testing::WithParamInterface<BoardCase> {};

// Nine records, 720 bytes: message 1 on records 1 to 4 and message 2 on 5 to 9. The sizes in the
// cases below build on this.
const std::string two_messages = board_bytes::board({{"first"}, {"second", "two"}});
// Three records without a separator. Its number record names record 10, where its header falls
// when it follows two_messages directly.
const std::string unclosed_third =
    board_bytes::header() + board_bytes::number(3, 10) + record("cut off here");

// Runs each damaged board through check, repair and check again. The repair must keep the damaged
// bytes in the copy, and the last check must find nothing more, which shows that one repair is
// enough.
TEST_P(BoardFaults, AreReportedByRecordAndMendedToTheLastWholeMessage) {
  const BoardCase& c = GetParam();
  dir.write_file("wscrib.brd", c.board);
  EXPECT_EQ(verify(), 1);
  // Looks for a part of the report, since the lines that count records and callers come first.
  EXPECT_NE(report.find(c.problems), std::string::npos) << report;

  EXPECT_EQ(repair(), 0) << report;
  EXPECT_EQ(dir.read_file("wscrib.brd"), c.mended);
  EXPECT_EQ(kept_copy("wscrib.brd"), c.board);
  EXPECT_TRUE(report.starts_with("wscrib.brd: kept a copy as wscrib.brd.bak-")) << report;
  EXPECT_NE(report.find(c.done), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("Mended.\n")) << report;

  EXPECT_EQ(verify(), 0) << report;
}

// A last record that is too short is padded when its text arrived whole and cut off otherwise. 720
// - 30 = 690 bytes leaves 50 in record 9: the separator's text is there, so 30 NULs complete it
// and message 2 is saved. 720 + 20 = 740 leaves 20 bytes of a header, which go. In the fourth case
// 720 + 240 + 40 bytes give two problems: the cut separator in record 13, and message 3, which is
// then unclosed. The banner in the last case belongs to no message and stays.
INSTANTIATE_TEST_SUITE_P(
    Boards, BoardFaults,
    ::testing::Values(
        BoardCase{
            .what = "a message whose separator never came",
            .board = two_messages + unclosed_third,
            .problems = "wscrib.brd: records 10-12: message 3 is not closed by its separator (a "
                        "torn tail)\n1 problem;",
            .mended = two_messages,
            .done = "wscrib.brd: records 10-12: message 3 is not closed by its separator: cut "
                    "off\nMended.\n"},
        BoardCase{
            .what = "a separator whose text reached the disk and whose NULs did not",
            .board = two_messages.substr(0, two_messages.size() - 30),
            .problems = "wscrib.brd: 690 bytes is not a whole number of 80-byte records: record "
                        "9 holds 50 bytes\n1 problem;",
            .mended = two_messages,
            .done = "wscrib.brd: record 9 padded with 30 NUL bytes to a whole record\n"
                    "Mended.\n"},
        BoardCase{
            .what = "a header cut inside its text",
            .board = two_messages + board_bytes::header().substr(0, 20),
            .problems = "wscrib.brd: 740 bytes is not a whole number of 80-byte records: record "
                        "10 holds 20 bytes\n1 problem;",
            .mended = two_messages,
            .done = "wscrib.brd: record 10 cut off (20 bytes of a record whose text was cut "
                    "short)\nMended.\n"},
        BoardCase{
            .what = "a message cut inside the number of its separator",
            .board = two_messages + board_bytes::header() + board_bytes::number(3, 10) +
                     record("body") + board_bytes::separator(3).substr(0, 40),
            .problems = "record 13 holds 40 bytes\n"
                        "wscrib.brd: records 10-12: message 3 is not closed by its separator (a "
                        "torn tail)\n2 problems;",
            .mended = two_messages,
            .done = "wscrib.brd: record 13 cut off (40 bytes of a record whose text was cut "
                    "short)\nwscrib.brd: records 10-12: message 3 is not closed by its "
                    "separator: cut off\n"},
        BoardCase{.what = "a banner after the last message, then a torn message",
                  .board = two_messages + record("Welcome") + unclosed_third,
                  .problems = "wscrib.brd: records 11-13: message 3 is not closed by its separator",
                  .mended = two_messages + record("Welcome"),
                  .done = "records 11-13: message 3 is not closed by its separator: cut off\n"}),
    [](const ::testing::TestParamInfo<BoardCase>& param) {
      // Test names may not hold spaces or punctuation, so only letters and digits are kept, and
      // two cases must differ in more than those. The cast matters because isalnum is undefined
      // for negative values.
      std::string name;
      for (const char* c = param.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

// A board cut at every byte, as a write torn anywhere leaves it: the repair keeps every message
// that reached the disk whole, the one whose separator lost only NULs included, and the board
// it leaves is sound.
TEST_F(UpkeepTest, ABoardCutAtEveryByteKeepsEveryWholeMessage) {
  // Where each message of the sound board ends, and how much of it must have reached the disk
  // for it to be whole: everything up to the NUL after its separator's text.
  const std::vector<std::size_t> ends = {4 * 80, 9 * 80, 13 * 80};
  std::vector<std::size_t> whole_from;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::string separator = board_bytes::separator(static_cast<long>(i + 1));
    // The separator is the last record of its message, so it starts 80 bytes before the end. For
    // message 1 that is byte 240, and the message is whole once 240 + the length of the text + 1
    // bytes are there. strlen stops at the first NUL of the padded record.
    whole_from.push_back(ends[i] - 80 + std::strlen(separator.c_str()) + 1);
  }
  // Runs from the empty file up to and including the full 1040 bytes, so both ends are tested as
  // well.
  for (std::size_t length = 0; length <= sound_board.size(); ++length) {
    SCOPED_TRACE(length);
    // Clears the board and the copies of the previous round, so that each length starts in an
    // empty folder.
    for (const std::string& name : names_in_folder(".")) file_remove(name);
    dir.write_file("wscrib.brd", sound_board.substr(0, length));
    std::size_t expected = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      // The ends rise, so the last match wins. At 400 bytes only message 1 is whole and 320 is
      // expected. At 319 the separator lacks one NUL, and 320 is expected too, more than the file
      // holds.
      if (length >= whole_from[i]) expected = ends[i];
    }
    // The board is sound only when it stops right behind a whole message: at 0, 320, 720 or 1040
    // bytes. A length that the repair would pad counts as a problem too.
    EXPECT_EQ(verify(), expected == length ? 0 : 1) << report;
    EXPECT_EQ(repair(), 0) << report;
    EXPECT_EQ(dir.read_file("wscrib.brd"), sound_board.substr(0, expected));
    EXPECT_EQ(verify(), 0) << report;
  }
}

TEST_F(UpkeepTest, AMessageUnclosedInsideTheBoardIsReportedAndLeftWithItsNeighbours) {
  // Message 2 lost its separator, and message 3 follows it whole.
  const std::string board = board_bytes::board({{"first"}}) + board_bytes::header() +
                            board_bytes::number(2, 5) + record("lost its end") +
                            board_bytes::message(3, 8, {"third"});
  dir.write_file("wscrib.brd", board);
  // The records are 1 to 4 for message 1, 5 to 7 for the unclosed one and 8 to 11 for message 3,
  // so two messages of eleven records are whole.
  EXPECT_EQ(verify(), 1);
  EXPECT_EQ(report,
            "wscrib.brd: 11 records, 2 whole messages\n"
            "wscrib.brd: records 5-7: message 2 is not closed by its separator before the next "
            "message\n"
            "1 problem; wallscrib /repair CONFIG mends them.\n");
  // Only damage at the tail can be cut without moving anything. Number records and the callers'
  // marks refer to records by position, so a cut in the middle would make them wrong. Hence the
  // code 1, and no copy either, since nothing is written.
  EXPECT_EQ(repair(), 1);
  EXPECT_EQ(report,
            "Left for the sysop:\n"
            "wscrib.brd: records 5-7: message 2 is not closed by its separator before the next "
            "message: left as it is (cutting it would move the messages after it)\n"
            "Not all was mended.\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), board);
  EXPECT_TRUE(names_starting("wscrib.brd.bak-").empty());
}

TEST_F(UpkeepTest, ATornCallerAndMarksBeyondTheBoardAreMendedAndNothingElseOfTheRecords) {
  // The board keeps 9 records once its torn tail is cut, so a mark of 10 (the next line) stays.
  dir.write_file("wscrib.brd", two_messages + unclosed_third);
  // The marks are 1, 12 and 10 against a board that will keep 9 records. 12 lies inside the 12
  // records now on disk, yet it is reported, because the check already counts without the torn
  // tail. 10 is the next record and stays.
  const std::string sysop = user_bytes("SYSOP", 1, "");
  const std::string mary = user_bytes("MARY", 10, "SECRET");
  const std::string users =
      sysop + user_bytes("JOHN SMITH", 12, "PW") + mary + user_bytes("TORN", 3, "").substr(0, 30);
  // Three records of 77 bytes and 30 bytes of a fourth make the 261 bytes named in the report.
  dir.write_file("wscrib.dat", users);

  EXPECT_EQ(verify(), 1);
  EXPECT_EQ(report,
            "wscrib.brd: 12 records, 2 whole messages\n"
            "wscrib.dat: 3 callers\n"
            "wscrib.brd: records 10-12: message 3 is not closed by its separator (a torn tail)\n"
            "wscrib.dat: 261 bytes is not a whole number of 77-byte records: record 4 holds 30 "
            "bytes\n"
            "wscrib.dat: record 2 (JOHN SMITH): last_read 12 is beyond the board's 9 records\n"
            "3 problems; wallscrib /repair CONFIG mends them.\n");
  EXPECT_EQ(dir.read_file("wscrib.dat"), users);  // the check changed nothing

  EXPECT_EQ(repair(), 0);
  EXPECT_NE(report.find("wscrib.dat: kept a copy as wscrib.dat.bak-"), std::string::npos);
  EXPECT_NE(report.find("wscrib.dat: record 4 cut off (30 bytes of a torn record)\n"
                        "wscrib.dat: record 2 (JOHN SMITH): last_read 12 set back to 0\n"),
            std::string::npos)
      << report;
  // The report names callers but must not show their passwords.
  EXPECT_EQ(report.find("SECRET"), std::string::npos);
  // Only the mark changes. The rest of the record, the password included, stays as it was, and so
  // do the records on both sides.
  EXPECT_EQ(dir.read_file("wscrib.dat"), sysop + user_bytes("JOHN SMITH", 0, "PW") + mary);
  EXPECT_EQ(kept_copy("wscrib.dat"), users);
  // The copy of the callers' file holds their passwords: only its owner reads it.
  struct stat copy {};
  ASSERT_EQ(stat(names_starting("wscrib.dat.bak-")[0].c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);
  EXPECT_EQ(verify(), 0) << report;
}

TEST_F(UpkeepTest, AWholeJournalLeftBehindIsFinishedAndATornOneDropped) {
  dir.write_file("wscrib.brd", sound_board);
  {
    // A node whose edit could reach the journal but not the board (opened here for reading).
    File read_only;
    ASSERT_TRUE(read_only.open("wscrib.brd", OpenMode::read));
    // The offset 2 * 80 is record 3, the text line of message 1. The write to the board fails on
    // the read-only handle, so the call returns false, but by then the journal is complete and
    // stays in the folder.
    ASSERT_FALSE(journal_write(read_only, JournalTarget::board_file, 2 * 80, record("edited")));
  }
  ASSERT_TRUE(dir.exists("wscrib.jnl"));
  const std::string journal = dir.read_file("wscrib.jnl");
  EXPECT_EQ(verify(), 1);
  EXPECT_NE(report.find("wscrib.jnl: a write to wscrib.brd cut off when a node stopped is left "
                        "behind\n1 problem;"),
            std::string::npos)
      << report;
  {
    // While a node holds the board's lock the journal is its own, being written.
    File node;
    ASSERT_TRUE(node.open("wscrib.brd", OpenMode::read_write));
    // The lock is taken in the same process as the check, so it must belong to the open file and
    // not to the process, or the check would not notice it. The block ends before the repair,
    // which needs the lock itself.
    ASSERT_TRUE(node.try_lock(0, 0));
    EXPECT_EQ(verify(), 0) << report;
    EXPECT_NE(report.find("wscrib.jnl: a node is writing with it now\n"), std::string::npos);
  }

  EXPECT_EQ(repair(), 0) << report;
  // A whole journal is carried out rather than thrown away: the repair writes the record that the
  // node could not, then removes the journal.
  std::string edited = sound_board;
  edited.replace(2 * 80, 80, record("edited"));
  EXPECT_EQ(dir.read_file("wscrib.brd"), edited);
  EXPECT_FALSE(dir.exists("wscrib.jnl"));
  // The copy holds the board from before the journal was applied, so the finished write can still
  // be undone by hand.
  EXPECT_EQ(kept_copy("wscrib.brd"), sound_board);
  EXPECT_EQ(kept_copy("wscrib.jnl"), journal);
  EXPECT_EQ(verify(), 0) << report;

  // Five bytes short, the journal can no longer be applied. It is complete before the board is
  // touched, so a torn one means that the board was not changed, and dropping it loses no
  // half-done write.
  dir.write_file("wscrib.jnl", journal.substr(0, journal.size() - 5));
  EXPECT_EQ(verify(), 1);
  EXPECT_NE(report.find("wscrib.jnl: a torn journal is left behind\n"), std::string::npos);
  EXPECT_EQ(repair(), 0) << report;
  EXPECT_NE(report.find("wscrib.jnl: dropped (torn: its write had not begun)\n"),
            std::string::npos);
  EXPECT_EQ(dir.read_file("wscrib.brd"), edited);
  EXPECT_FALSE(dir.exists("wscrib.jnl"));
}

TEST_F(UpkeepTest, WorkFilesNoNodeHoldsAreReportedAndRemovedAndAHeldOneStays) {
  dir.write_file("LEFTBYAA.tmp", "killed in the editor");
  dir.write_file("HELDBYAN.tmp", "a message being written");
  File held;
  // The handle stays open and locked to the end of the test. The lock alone tells a file in use
  // from one left behind, as both names end in .tmp.
  ASSERT_TRUE(held.open("HELDBYAN.tmp", OpenMode::read_write));
  ASSERT_TRUE(held.try_lock(0, 0));
  EXPECT_EQ(verify(), 1);
  EXPECT_EQ(report,
            "LEFTBYAA.tmp: a work file no node holds\n"
            "1 problem; wallscrib /repair CONFIG mends them.\n");
  // The check only reports; the file goes with the repair.
  EXPECT_TRUE(dir.exists("LEFTBYAA.tmp"));
  EXPECT_EQ(repair(), 0);
  EXPECT_EQ(report, "LEFTBYAA.tmp: removed, a work file no node holds\nMended.\n");
  EXPECT_FALSE(dir.exists("LEFTBYAA.tmp"));
  EXPECT_EQ(dir.read_file("HELDBYAN.tmp"), "a message being written");
}

TEST_F(UpkeepTest, ABoardANodeKeepsLockedIsLeftAsItIs) {
  const std::string board = two_messages + unclosed_third;
  dir.write_file("wscrib.brd", board);
  File node;
  ASSERT_TRUE(node.open("wscrib.brd", OpenMode::read_write));
  ASSERT_TRUE(node.try_lock(0, 0));
  // The board has a torn tail that the repair could mend, but it gives up without the lock. It
  // makes no copy either, so a failed attempt leaves no extra files behind.
  EXPECT_EQ(repair(), 1);
  EXPECT_EQ(report,
            "wscrib.brd: a node kept the board's lock for ten seconds; nothing was changed\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), board);
  EXPECT_TRUE(names_starting("wscrib.brd.bak-").empty());
}

// Code 2 stands for a wrong command line: no configuration file, or both switches at once. Code 1
// stands for a configuration file that cannot be found. Switches are taken in any case, and the
// folder, which holds only the configuration file, is sound, so the last two give 0.
TEST_F(UpkeepTest, TheSwitchesTakeTheConfigurationFileAlone) {
  dir.write_file("wallscrib.cfg", "PORT: 1\n");
  struct Case {
    std::vector<std::string_view> arguments;
    int code;
  };
  const Case cases[] = {
      {.arguments = {"/verify"}, .code = 2},
      {.arguments = {"/repair"}, .code = 2},
      {.arguments = {"/verify", "/repair", "wallscrib.cfg"}, .code = 2},
      {.arguments = {"/verify", "missing.cfg"}, .code = 1},
      {.arguments = {"/VERIFY", "wallscrib.cfg"}, .code = 0},
      {.arguments = {"/repair", "wallscrib.cfg"}, .code = 0},
  };
  for (const Case& c : cases) {
    report.clear();
    // Goes through the real parser and its table of switches, so the test also covers how the
    // arguments reach board_upkeep.
    const CommandLine command = parse_arguments(c.arguments, command_switches());
    EXPECT_EQ(board_upkeep(command, report), c.code) << c.arguments.size() << c.arguments[0];
  }
}

}  // namespace
