#include "board/board_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board/board_bytes.h"
#include "platform/file.h"
#include "platform/sysop_messages.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/temp_dir.h"

namespace {

std::string bytes_of(const BoardRecord& record) { return std::string(record.text, 80); }

class BoardFileTest : public ::testing::Test {
 protected:
  // Writes `content` as the board and opens it for reading and writing.
  File& board_with(const std::string& content) {
    dir.write_file(board_file_name, content);
    EXPECT_TRUE(file.open(board_file_name, OpenMode::read_write));
    return file;
  }

  TempDir dir;
  File file;
};

TEST(BoardRecordLayout, TextIsCutAt79AndTheRestIsNul) {
  const std::string line79(79, 'x');
  EXPECT_EQ(bytes_of(make_record(line79)), line79 + '\0');
  EXPECT_EQ(bytes_of(make_record(line79 + "yz")), line79 + '\0');
  EXPECT_EQ(bytes_of(make_record("abc")), board_bytes::record("abc"));
  EXPECT_EQ(bytes_of(make_record("")), std::string(80, '\0'));
}

TEST(BoardRecordLayout, TextStopsAtTheFirstNulAndNeverPassesByte79) {
  BoardRecord record{};
  std::memset(record.text, 'q', sizeof record.text);
  EXPECT_EQ(record_text(record), std::string(79, 'q'));
  record.text[5] = '\0';
  EXPECT_EQ(record_text(record), "qqqqq");
}

TEST(BoardRecordLayout, HeaderNumberAndSeparatorRecordsByteForByte) {
  EXPECT_EQ(bytes_of(header_record()), board_bytes::record("[COMMENT][FC10]New Author: "));
  EXPECT_EQ(record_text(header_record()).size(), 27u);
  EXPECT_EQ(bytes_of(number_record(2, 6)),
            board_bytes::record(" [FC10]Message# [FC11]2  [FC10]Line# [FC11]6[FC15]"));
  EXPECT_EQ(bytes_of(separator_record(2)),
            board_bytes::record("[FC09]-------------------------[COMMENT]2"));
}

TEST(BoardRecordLayout, NumbersSitAtTheirOffsets) {
  const BoardRecord number = number_record(12345, 678);
  EXPECT_EQ(record_text(number).substr(22, 5), "12345");
  EXPECT_EQ(number_at(record_text(number), message_number_offset), 12345);
  const BoardRecord separator = separator_record(12345);
  EXPECT_EQ(record_text(separator).substr(0, 40), "[FC09]-------------------------[COMMENT]");
  EXPECT_EQ(number_at(record_text(separator), separator_number_offset), 12345);
}

TEST(BoardRecordLayout, TenDigitNumbersStillFit) {
  const BoardRecord number = number_record(2147483647, 2147483647);
  EXPECT_EQ(record_text(number).size(), 68u);
  EXPECT_EQ(record_text(number),
            " [FC10]Message# [FC11]2147483647  [FC10]Line# [FC11]2147483647[FC15]");
  EXPECT_EQ(record_text(separator_record(2147483647)).size(), 50u);
}

TEST(BoardRecordLayout, RecordKindsAreFoundBySubstring) {
  EXPECT_TRUE(is_header_record("[COMMENT][FC10]New Author: "));
  EXPECT_TRUE(is_header_record("xx[COMMENT][FC10]New Author: yy"));
  EXPECT_FALSE(is_header_record("[COMMENT][FC10]New Author:"));
  EXPECT_FALSE(is_header_record("[comment][FC10]New Author: "));
  EXPECT_TRUE(is_message_end("-------------------------[COMMENT]"));
  EXPECT_TRUE(is_message_end("body -------------------------[COMMENT] more"));
  EXPECT_FALSE(is_message_end("------------------------[COMMENT]"));
  EXPECT_TRUE(is_separator_rule("[FC09]-------------------------"));
  EXPECT_FALSE(is_separator_rule("[fc09]-------------------------"));
  EXPECT_FALSE(is_separator_rule("[FC09]------------------------"));
}

struct NumberCase {
  const char* name;
  const char* text;
  std::size_t offset;
  int32_t expected;
};

class NumberAt : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberAt, ReadsLikeTheCDecimalConversion) {
  EXPECT_EQ(number_at(GetParam().text, GetParam().offset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberAt,
    ::testing::Values(
        NumberCase{.name = "Digits", .text = "42", .offset = 0, .expected = 42},
        NumberCase{.name = "FromAnOffset", .text = "abc42", .offset = 3, .expected = 42},
        NumberCase{.name = "LeadingBlanks", .text = "   7x", .offset = 0, .expected = 7},
        NumberCase{.name = "LeadingWhiteSpace", .text = "\t\n 9", .offset = 0, .expected = 9},
        NumberCase{.name = "MinusSign", .text = "-15", .offset = 0, .expected = -15},
        NumberCase{.name = "PlusSign", .text = "+15", .offset = 0, .expected = 15},
        NumberCase{.name = "BlankAfterSign", .text = "- 15", .offset = 0, .expected = 0},
        NumberCase{.name = "LetterFirst", .text = "x12", .offset = 0, .expected = 0},
        NumberCase{.name = "Empty", .text = "", .offset = 0, .expected = 0},
        NumberCase{.name = "OffsetPastTheEnd", .text = "short", .offset = 40, .expected = 0},
        NumberCase{.name = "OffsetAtTheEnd", .text = "short", .offset = 5, .expected = 0},
        NumberCase{.name = "LeadingZeros", .text = "0012", .offset = 0, .expected = 12},
        NumberCase{.name = "TooLarge", .text = "99999999999", .offset = 0, .expected = INT32_MAX},
        NumberCase{.name = "TooSmall", .text = "-99999999999", .offset = 0, .expected = INT32_MIN}),
    [](const ::testing::TestParamInfo<NumberCase>& number_case) {
      return std::string(number_case.param.name);
    });

// A board that opens but can not be looked at is no file of the wrong kind: the sysop is told the
// system's reason.
TEST_F(BoardFileTest, ABoardThatCanNotBeLookedAtIsReportedWithTheSystemsReason) {
  dir.write_file(board_file_name, "");
  std::vector<std::string> told;
  sysop_messages_collect(&told);
  {
    FaultInjection faults;
    faults.fail(FaultCall::fstat, 1, EIO);
    File board;
    EXPECT_FALSE(open_fixed_file(board, board_file_name, OpenMode::read));
  }
  sysop_messages_collect(nullptr);
  EXPECT_EQ(told, std::vector<std::string>{std::string("Can not open ") + board_file_name +
                                           ": Input/output error"});
}

TEST_F(BoardFileTest, RecordCountIgnoresATrailingPiece) {
  const struct {
    std::size_t size;
    int64_t records;
  } cases[] = {{0, 0}, {79, 0}, {80, 1}, {81, 1}, {159, 1}, {160, 2}, {800, 10}};
  for (const auto& c : cases) {
    File f;
    dir.write_file(board_file_name, std::string(c.size, 'a'));
    ASSERT_TRUE(f.open(board_file_name, OpenMode::read));
    EXPECT_EQ(record_count(f), c.records) << c.size;
    EXPECT_EQ(next_line_number(f), c.records + 1) << c.size;
  }
}

TEST_F(BoardFileTest, ReadAndWriteRecordsAtTheirPlaces) {
  File& board = board_with(board_bytes::record("one") + board_bytes::record("two") + "tail");
  BoardRecord record{};
  ASSERT_TRUE(read_record(board, 2, record));
  EXPECT_EQ(record_text(record), "two");
  EXPECT_FALSE(read_record(board, 3, record));  // the 4-byte tail is not a record
  EXPECT_FALSE(read_record(board, 0, record));
  ASSERT_TRUE(write_record(board, 1, make_record("ONE")));
  EXPECT_EQ(dir.read_file(board_file_name),
            board_bytes::record("ONE") + board_bytes::record("two") + "tail");
}

TEST_F(BoardFileTest, LastMessageNumberOfSmallBoardsIsZero) {
  EXPECT_EQ(last_message_number(board_with("")), 0);
  file.close();
  // One record, even a separator, is not enough for a message.
  EXPECT_EQ(last_message_number(board_with(board_bytes::separator(9))), 0);
  File closed;
  EXPECT_EQ(last_message_number(closed), 0);
}

TEST_F(BoardFileTest, TheExampleBoardGivesMessageTwoAtLineSix) {
  File& board = board_with(board_bytes::message(1, 1, {"first", "second"}));
  EXPECT_EQ(record_count(board), 5);
  EXPECT_EQ(last_message_number(board), 1);
  EXPECT_EQ(next_line_number(board), 6);
}

TEST_F(BoardFileTest, OneRecordBoardGivesMessageOneAtLineTwo) {
  File& board = board_with(board_bytes::record("Welcome to the board"));
  EXPECT_EQ(last_message_number(board) + 1, 1);
  EXPECT_EQ(next_line_number(board), 2);
}

TEST_F(BoardFileTest, LastRecordThatIsNoSeparatorGivesZero) {
  File& board = board_with(board_bytes::message(4, 1, {"x"}) +
                           board_bytes::record("A banner line from the sysop"));
  EXPECT_EQ(last_message_number(board), 0);
}

TEST_F(BoardFileTest, NumbersKeepGrowingOnALongBoard) {
  std::vector<std::vector<std::string>> bodies(30, std::vector<std::string>{"a", "b"});
  File& board = board_with(board_bytes::board(bodies, 7));
  EXPECT_EQ(last_message_number(board), 36);
  EXPECT_EQ(next_line_number(board), 30 * 5 + 1);
}

TEST_F(BoardFileTest, OddSizeReadsTheLastEightyBytes) {
  const struct {
    std::string content;
    int64_t records;
    int32_t expected;
  } cases[] = {
      // The last 80 bytes start 40 bytes into the only whole record.
      {std::string(80, 'Z') + "55" + std::string(38, '\0'), 1, 55},
      // 40 stray bytes after a message: the last 80 bytes begin in the separator's second half,
      // whose text ends before offset 40.
      {board_bytes::message(3, 1, {"x"}) + std::string(40, '7'), 4, 0},
      // A piece shorter than a record after a message shifts the window the same way.
      {board_bytes::message(3, 1, {"x"}) + "9", 4, 0},
  };
  for (const auto& c : cases) {
    File board;
    dir.write_file(board_file_name, c.content);
    ASSERT_TRUE(board.open(board_file_name, OpenMode::read));
    EXPECT_EQ(record_count(board), c.records);
    EXPECT_EQ(last_message_number(board), c.expected) << c.content.size();
  }
}

TEST_F(BoardFileTest, FindsAMessageByItsNumber) {
  File& board = board_with(board_bytes::board({{"a1"}, {"b1", "b2", "b3"}, {"c1", "c2"}}));
  const struct {
    int32_t m;
    bool found;
    int64_t first_body;
    int32_t lines;
  } cases[] = {{1, true, 3, 1},  {2, true, 7, 3},  {3, true, 13, 2},
               {4, false, 0, 0}, {0, false, 0, 0}, {-1, false, 0, 0}};
  for (const auto& c : cases) {
    const MessageLocation at = find_message(board, c.m);
    EXPECT_EQ(at.found, c.found) << c.m;
    EXPECT_EQ(at.first_body, c.first_body) << c.m;
    EXPECT_EQ(at.lines, c.lines) << c.m;
  }
}

TEST_F(BoardFileTest, EmptyBodyAndMissingSeparator) {
  // A message whose separator follows its number record at once has no lines; a message that
  // the board ends inside runs to the end of the file.
  File& board =
      board_with(board_bytes::header() + board_bytes::number(1, 1) + board_bytes::separator(1) +
                 board_bytes::header() + board_bytes::number(2, 4) + board_bytes::record("x") +
                 board_bytes::record("y") + "partial");
  MessageLocation at = find_message(board, 1);
  EXPECT_TRUE(at.found);
  EXPECT_EQ(at.lines, 0);
  at = find_message(board, 2);
  EXPECT_TRUE(at.found);
  EXPECT_EQ(at.first_body, 6);
  EXPECT_EQ(at.lines, 2);
}

TEST_F(BoardFileTest, ABodyLineHoldingTheSeparatorTextEndsTheMessageEarly) {
  File& board = board_with(
      board_bytes::message(1, 1, {"one", "see -------------------------[COMMENT] here", "three"}));
  const MessageLocation at = find_message(board, 1);
  EXPECT_TRUE(at.found);
  EXPECT_EQ(at.lines, 1);
}

TEST_F(BoardFileTest, AHeaderAsTheLastRecordFindsNothing) {
  File& board = board_with(board_bytes::message(1, 1, {"x"}) + board_bytes::header());
  EXPECT_FALSE(find_message(board, 0).found);
  EXPECT_TRUE(find_message(board, 1).found);
}

TEST_F(BoardFileTest, TheRecordAfterAHeaderIsAlwaysTakenAsItsNumber) {
  // Two headers in a row: the second is read as the number record of the first (number 0), and
  // the scan goes on after it, so message 5 right behind is still found.
  File& board = board_with(board_bytes::header() + board_bytes::message(5, 2, {"five"}));
  MessageLocation at = find_message(board, 5);
  EXPECT_FALSE(at.found);
  file.close();
  File& other = board_with(board_bytes::header() + board_bytes::header() +
                           board_bytes::message(5, 3, {"five"}));
  at = find_message(other, 5);
  EXPECT_TRUE(at.found);
  EXPECT_EQ(at.first_body, 5);
}

TEST_F(BoardFileTest, FindsEveryMessageOfABoardLargerThanTheBuffer) {
  std::vector<std::vector<std::string>> bodies;
  for (int i = 0; i < 60; ++i)
    bodies.push_back(std::vector<std::string>(static_cast<std::size_t>(1 + i % 4), "line"));
  File& board = board_with(board_bytes::board(bodies));
  int64_t line = 1;
  for (int i = 0; i < 60; ++i) {
    const MessageLocation at = find_message(board, i + 1);
    ASSERT_TRUE(at.found) << i;
    EXPECT_EQ(at.first_body, line + 2) << i;
    EXPECT_EQ(at.lines, 1 + i % 4) << i;
    line += 3 + 1 + i % 4;
  }
}

TEST_F(BoardFileTest, MessageStartIsTheRecordAfterTheNearestRule) {
  // Records: 1-4 message 1 (one line), 5-9 message 2 (two lines).
  File& board = board_with(board_bytes::board({{"a"}, {"b", "c"}}));
  const struct {
    int64_t k;
    int64_t start;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 5}, {6, 5}, {8, 5}, {9, 5}, {10, 10}, {50, 10}};
  for (const auto& c : cases) EXPECT_EQ(message_start(board, c.k), c.start) << c.k;
}

TEST_F(BoardFileTest, MessageStartNeverLooksAtRecordOne) {
  File& board =
      board_with(board_bytes::separator(1) + board_bytes::record("x") + board_bytes::record("y"));
  EXPECT_EQ(message_start(board, 3), 1);
  EXPECT_EQ(message_start(board, 2), 1);
}

TEST_F(BoardFileTest, ReaderGoesRecordByRecordAcrossItsBuffer) {
  std::string content;
  for (int i = 1; i <= 130; ++i) content += board_bytes::record("line " + std::to_string(i));
  File& board = board_with(content + "odd tail");
  RecordReader reader(board);
  BoardRecord record{};
  int count = 0;
  while (reader.next(record)) {
    ++count;
    ASSERT_EQ(record_text(record), "line " + std::to_string(count));
    ASSERT_EQ(reader.number(), count);
  }
  EXPECT_EQ(count, 130);
  reader.seek(52);
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record_text(record), "line 52");
  reader.seek(3);
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record_text(record), "line 3");
  RecordReader late(board, 130);
  ASSERT_TRUE(late.next(record));
  EXPECT_EQ(record_text(record), "line 130");
  EXPECT_FALSE(late.next(record));
}

TEST_F(BoardFileTest, ReaderSeesRecordsAppendedAfterItReachedTheEnd) {
  File& board = board_with(board_bytes::record("first"));
  RecordReader reader(board);
  BoardRecord record{};
  ASSERT_TRUE(reader.next(record));
  EXPECT_FALSE(reader.next(record));
  ASSERT_TRUE(board.append(board_bytes::record("second").data(), 80));
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record_text(record), "second");
}

TEST_F(BoardFileTest, ReaderCopesWithRecordsWithoutTerminators) {
  std::string raw(80 * 3, '\x1A');
  raw[85] = '\r';
  raw[100] = '\n';
  File& board = board_with(raw);
  RecordReader reader(board);
  BoardRecord record{};
  int count = 0;
  while (reader.next(record)) {
    EXPECT_EQ(record_text(record).size(), 79u);
    ++count;
  }
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(find_message(board, 0).found);
  EXPECT_EQ(message_start(board, 3), 1);
}

TEST_F(BoardFileTest, WorkFileLinesEndAtTheFirstEndMarker) {
  const struct {
    std::string content;
    int32_t lines;
  } cases[] = {
      {"", 0},
      {board_bytes::work_end(), 0},
      {board_bytes::record("a") + board_bytes::record("b") + board_bytes::work_end() +
           board_bytes::record("leftover"),
       2},
      {board_bytes::record("a") + board_bytes::record("") + board_bytes::record("c"), 3},
      {board_bytes::record("\x7F"
                           "A") +
           board_bytes::work_end(),
       1},
      {board_bytes::record("a") + "short", 1},
  };
  for (const auto& c : cases) {
    File work;
    dir.write_file("ABCDEFGH.tmp", c.content);
    ASSERT_TRUE(work.open("ABCDEFGH.tmp", OpenMode::read));
    EXPECT_EQ(work_line_count(work), c.lines) << c.content.size();
  }
}

TEST(WorkFileLayout, EndMarkerIsDelThenNul) {
  EXPECT_EQ(bytes_of(work_end_record()), board_bytes::work_end());
  EXPECT_TRUE(is_work_end(work_end_record()));
  EXPECT_FALSE(
      is_work_end(make_record("\x7F"
                              "x")));
  EXPECT_FALSE(is_work_end(make_record("")));
}

TEST(WorkFileLayout, NamesAreEightCapitalsAndTmp) {
  TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    const std::string name = draw_work_file_name();
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".tmp");
    for (char c : name.substr(0, 8)) EXPECT_TRUE(c >= 'A' && c <= 'Z') << name;
    EXPECT_FALSE(dir.exists(name));
    EXPECT_TRUE(is_work_file_name(name)) << name;
    names.insert(name);
  }
  EXPECT_GT(names.size(), 1u);
  for (const char* other : {"ABCDEFG.tmp", "ABCDEFGHI.tmp", "ABCDeFGH.tmp", "ABCDEFGH.TMP",
                            "ABCDEFGH.tmp~", "ABCD1FGH.tmp", ".ABCDEFG.tmp", "wscrib.brd"}) {
    EXPECT_FALSE(is_work_file_name(other)) << other;
  }
}

// A node's start in a folder where some nodes ended without removing their work files and one
// is still writing: only the files nobody holds go, and nothing else in the folder is touched.
TEST(WorkFileSweep, RemovesTheWorkFilesNoRunningNodeHolds) {
  TempDir dir;
  dir.write_file("LEFTBYAA.tmp", "killed in the editor");
  dir.write_file("LEFTBYBB.tmp", "");
  dir.write_file("HELDBYAN.tmp", "a message being written");
  dir.write_file("lowercas.tmp", "not a work file name");
  dir.write_file("wscrib.brd", "the board");
  dir.write_file("kept", "a link's target");
  ASSERT_EQ(symlink("kept", "LINKEDTO.tmp"), 0);
  ASSERT_EQ(mkdir("AFOLDERX.tmp", 0700), 0);
  File held;
  ASSERT_TRUE(held.open("HELDBYAN.tmp", OpenMode::read_write));
  ASSERT_TRUE(held.try_lock(0, 0));

  const std::vector<std::string> stale = {"LEFTBYAA.tmp", "LEFTBYBB.tmp"};
  // Looking for them removes nothing; the sweep then removes just those.
  EXPECT_EQ(stale_work_files(), stale);
  EXPECT_TRUE(dir.exists("LEFTBYAA.tmp"));
  EXPECT_EQ(sweep_work_files(), stale);
  EXPECT_FALSE(dir.exists("LEFTBYAA.tmp"));
  EXPECT_FALSE(dir.exists("LEFTBYBB.tmp"));
  EXPECT_EQ(dir.read_file("HELDBYAN.tmp"), "a message being written");
  EXPECT_EQ(dir.read_file("lowercas.tmp"), "not a work file name");
  EXPECT_EQ(dir.read_file("wscrib.brd"), "the board");
  EXPECT_EQ(dir.read_file("LINKEDTO.tmp"), "a link's target");
  EXPECT_EQ(dir.read_file("kept"), "a link's target");
  EXPECT_TRUE(dir.exists("AFOLDERX.tmp"));

  held.close();  // that node ends too, without its clean-up
  EXPECT_EQ(sweep_work_files(), std::vector<std::string>{"HELDBYAN.tmp"});
  EXPECT_FALSE(dir.exists("HELDBYAN.tmp"));
  EXPECT_TRUE(sweep_work_files().empty());
}

}  // namespace
