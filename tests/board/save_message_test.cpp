#include "board/save_message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board/board_bytes.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/fresh_board.h"
#include "board/users.h"
#include "board/write_journal.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "door/tick_timer.h"
#include "platform/file.h"
#include "platform/syscalls.h"
#include "platform/testing/fault_injection.h"
#include "text/markup.h"

namespace {

using board_bytes::record;

constexpr const char* work_name = "ABCDEFGH.tmp";
constexpr const char* confirm = "Save this message?(Y/n) - ";
constexpr const char* locked_text = "Files are locked! Could not save message... Press Enter - ";
constexpr const char* failed_text = "Board file error! Could not save message... Press Enter - ";

// `count` one-line messages numbered from 1, placed from record 1.
std::string filler_board(int count) {
  std::vector<std::vector<std::string>> bodies(static_cast<std::size_t>(count), {"filler"});
  return board_bytes::board(bodies);
}

// A plain caller saving what the editor left in its work file.
class SaveTest : public RemoteFixture {
 protected:
  void fresh() override { fresh_board(); }
  void SetUp() override {
    RemoteFixture::SetUp();
    session.door.ansi = 0;
  }
  void TearDown() override {
    close_copy_files();
    RemoteFixture::TearDown();
  }

  // The board as given and a work file holding `lines` and its end marker, both open as the
  // editor leaves them.
  void open_files(const std::string& board_content, const std::vector<std::string>& lines) {
    dir.write_file("wscrib.brd", board_content);
    std::string work;
    for (const std::string& text : lines) work += record(text);
    dir.write_file(work_name, work + board_bytes::work_end() + record("leftover"));
    ASSERT_TRUE(board_session.copy_files.board.open("wscrib.brd", OpenMode::read_write));
    ASSERT_TRUE(board_session.copy_files.second.open(work_name, OpenMode::read_write));
    board_session.copy_files.work_name = work_name;
  }

  // Saves with the caller's keys; `exit_code` is -1 when the save returned.
  SaveResult save(const std::string& keys) {
    line.send(keys);
    SaveResult result = SaveResult::not_saved;
    exit_code = exit_code_of([&] { result = save_message(); });
    return result;
  }

  void write_users(const std::vector<std::pair<std::string, int32_t>>& users) {
    std::string bytes;
    for (const auto& [name, last_read] : users) {
      UserRecord user{};
      std::strncpy(user.name, name.c_str(), sizeof user.name - 1);
      user.last_read = last_read;
      std::strcpy(user.password, "PW");
      bytes.append(reinterpret_cast<const char*>(&user), sizeof user);
    }
    dir.write_file("wscrib.dat", bytes);
  }

  std::vector<int32_t> last_reads() const {
    const std::string bytes = dir.read_file("wscrib.dat");
    std::vector<int32_t> values;
    for (std::size_t at = 0; at + sizeof(UserRecord) <= bytes.size(); at += sizeof(UserRecord)) {
      UserRecord user;
      std::memcpy(&user, bytes.data() + at, sizeof user);
      values.push_back(user.last_read);
    }
    return values;
  }

  // The sysop's M: message `m` loaded for editing from the board as it is now.
  void load_for_edit(int32_t m) {
    board_session.values.edit_message = m;
    board_session.loaded_message = loaded_from(find_message(board_session.copy_files.board, m));
  }

  bool console_shows(const std::string& text) const {
    for (int row = 1; row <= 25; ++row) {
      if (screen_row(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  int exit_code = -1;
};

TEST_F(SaveTest, NewMessageIsAppendedAsHeaderNumberBodyAndSeparator) {
  open_files("", {"hello", "world"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(received(), std::string(confirm) + "y\r\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::header() + board_bytes::number(1, 1) +
                                             record("hello") + record("world") +
                                             board_bytes::separator(1));
  // The next message follows with the next numbers.
  EXPECT_EQ(save("\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({{"hello", "world"}, {"hello", "world"}}));
  EXPECT_EQ(dir.read_file("wscrib.brd").substr(5 * 80, 80), record("[COMMENT][FC10]New Author: "));
  EXPECT_EQ(dir.read_file("wscrib.brd").substr(6 * 80, 80),
            record(" [FC10]Message# [FC11]2  [FC10]Line# [FC11]6[FC15]"));
}

TEST_F(SaveTest, NumbersFollowTheBoardAsItIs) {
  struct Case {
    std::string board;
    long message;
    long line;
  };
  const Case cases[] = {
      {"", 1, 1},
      {record("a banner line"), 1, 2},
      {record("banner") + record("no number here"), 1, 3},
      {filler_board(3), 4, 13},
      {board_bytes::board({{"x"}}, 41, 1), 42, 5},
  };
  for (const Case& c : cases) {
    close_copy_files();
    open_files(c.board, {"text"});
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    EXPECT_EQ(dir.read_file("wscrib.brd"),
              c.board + board_bytes::message(c.message, c.line, {"text"}));
  }
}

TEST_F(SaveTest, AnswerNoKeepsTheBoard) {
  for (const char* keys : {"n\r", "N\r"}) {
    open_files(filler_board(1), {"text"});
    EXPECT_EQ(save(keys), SaveResult::not_saved);
    EXPECT_EQ(dir.read_file("wscrib.brd"), filler_board(1));
    close_copy_files();
  }
}

TEST_F(SaveTest, NewMessageWithoutLinesIsNotSaved) {
  open_files("", {});
  EXPECT_EQ(save("x"), SaveResult::not_saved);
  EXPECT_EQ(received(), "There are no written lines to save! Press <ENTER> - \r\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), "");
}

// Lines typed to look like the board's own records, as typed and as stored.
const std::pair<std::string, std::string> forged_lines[] = {
    {"[FC09]-------------------------[COMMENT]4", "[fc09]-------------------------[comment]4"},
    {"[COMMENT][FC10]New Author: ", "[comment][FC10]New Author: "},
    {" [FC10]Message# [FC11]4  [FC10]Line# [FC11]14[FC15]",
     " [fc10]Message# [FC11]4  [FC10]Line# [FC11]14[FC15]"},
    {"x -------------------------[COMMENT]77", "x -------------------------[comment]77"},
    {"[FC09]------------------------- a rule", "[fc09]------------------------- a rule"},
    {"[FC12]colour codes [BC01]stay[FC15]", "[FC12]colour codes [BC01]stay[FC15]"},
};

TEST_F(SaveTest, BodyLinesLikeTheBoardsOwnRecordsCannotBeTakenForThem) {
  std::vector<std::string> typed = {"a"};
  std::vector<std::string> stored = {"a"};
  for (const auto& [as_typed, as_stored] : forged_lines) {
    typed.push_back(as_typed);
    stored.push_back(as_stored);
  }
  open_files(board_bytes::board({{"first"}, {"second"}, {"third"}}), typed);
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({{"first"}, {"second"}, {"third"}, stored}));
  // The forged message 4 is not found; the real one is, whole.
  File& board_file = board_session.copy_files.board;
  const MessageLocation fourth = find_message(board_file, 4);
  EXPECT_TRUE(fourth.found);
  EXPECT_EQ(fourth.lines, static_cast<int32_t>(stored.size()));
  EXPECT_EQ(last_message_number(board_file), 4);
  EXPECT_EQ(message_start(board_file, 14 + static_cast<int64_t>(stored.size())), 13);
}

TEST_F(SaveTest, ForgedLinesShowExactlyAsTyped) {
  for (const bool ansi : {false, true}) {
    for (const auto& [as_typed, as_stored] : forged_lines) {
      MarkupColors typed_colors{15, 0};
      MarkupColors stored_colors{15, 0};
      RenderedLine typed_line;
      RenderedLine stored_line;
      render_markup(as_typed, ansi, false, typed_colors, typed_line);
      render_markup(as_stored, ansi, false, stored_colors, stored_line);
      EXPECT_EQ(stored_line.text, typed_line.text) << as_typed;
      EXPECT_EQ(stored_colors.fg, typed_colors.fg) << as_typed;
      EXPECT_EQ(stored_colors.bg, typed_colors.bg) << as_typed;
      EXPECT_EQ(record_text(stored_body_record(make_record(as_typed))), as_stored);
    }
  }
}

TEST_F(SaveTest, AForgedSeparatorInTheFirstMessageDoesNotCutItInTwoOnAReset) {
  board_session.values.reset_line = 12;
  write_users({{"SYSOP", 3}});
  open_files("", {"a", forged_lines[0].first, "b"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  close_copy_files();
  const std::string first = dir.read_file("wscrib.brd");
  open_files(first + board_bytes::message(2, 7, {"second", "message"}), {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), first + board_bytes::message(2, 7, {"new"}));
}

TEST_F(SaveTest, ASysopsEditIsStoredTheSameWay) {
  open_files(board_bytes::board({{"m1"}, {"a", "b"}}), {forged_lines[1].first, "b"});
  load_for_edit(2);
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({{"m1"}, {forged_lines[1].second, "b"}}));
}

struct TornEnd {
  const char* name;
  std::string board;  // as a node killed in the middle of an append, or a full disk, left it
  std::string kept;   // what the next save finds to append after
  long next_number;   // the number of the message it appends
};

class TornEndTest : public SaveTest, public ::testing::WithParamInterface<TornEnd> {};

// The next save cuts the torn tail back to the last whole message and appends on a record
// boundary, numbered after that message.
TEST_P(TornEndTest, NextSaveAppendsAfterTheLastWholeMessage) {
  for (const bool multinode : {false, true}) {
    close_copy_files();
    session.door.multinode = multinode ? 1 : 0;
    open_files(GetParam().board, {"after the crash"});
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    const std::string& kept = GetParam().kept;
    EXPECT_EQ(
        dir.read_file("wscrib.brd"),
        kept + board_bytes::message(GetParam().next_number, static_cast<long>(kept.size() / 80) + 1,
                                    {"after the crash"}));
  }
}

std::string torn_message() {
  return board_bytes::header() + board_bytes::number(3, 9) + record("one") + record("two") +
         record("three") + record("four");
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, TornEndTest,
    ::testing::Values(
        TornEnd{"MessageWithoutSeparator", filler_board(2) + torn_message(), filler_board(2), 3},
        TornEnd{"PartOfARecord", filler_board(1) + record("partial").substr(0, 37), filler_board(1),
                2},
        TornEnd{"HeaderOnly", filler_board(2) + board_bytes::header(), filler_board(2), 3},
        TornEnd{"PartOfTheHeader", filler_board(1) + board_bytes::header().substr(0, 30),
                filler_board(1), 2},
        TornEnd{"SeparatorCutShort",
                filler_board(2) + torn_message() + board_bytes::separator(3).substr(0, 41),
                filler_board(2), 3},
        TornEnd{"BodyLineLikeAHeader",
                filler_board(1) + board_bytes::header() + board_bytes::number(2, 5) +
                    board_bytes::header() + record("x"),
                filler_board(1), 2},
        TornEnd{"BodyLineHoldingTheMark",
                filler_board(1) + board_bytes::header() + board_bytes::number(2, 5) +
                    record("x -------------------------[COMMENT]2"),
                filler_board(1), 2},
        TornEnd{"FirstMessage", board_bytes::header() + board_bytes::number(1, 1) + record("a"), "",
                1}),
    [](const ::testing::TestParamInfo<TornEnd>& torn) { return std::string(torn.param.name); });

TEST_F(SaveTest, RecordsAfterTheLastSeparatorThatBeginNoMessageStay) {
  const std::string before = filler_board(1) + record("a banner line");
  open_files(before, {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  // The banner is the board's last record, so the next message number starts again at 1.
  EXPECT_EQ(dir.read_file("wscrib.brd"), before + board_bytes::message(1, 6, {"new"}));
}

TEST_F(SaveTest, ABoardThatCannotBeCutBackIsNotAppendedTo) {
  session.door.multinode = 1;
  const std::string before = filler_board(1) + board_bytes::header();
  open_files(before, {"new"});
  {
    FaultInjection faults;
    faults.fail(FaultCall::ftruncate, 1, EIO);
    EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  }
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  EXPECT_NE(received().find(failed_text), std::string::npos);
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  EXPECT_TRUE(other.try_lock(0, 0));
}

// A board of `records` records: message 1 of two lines, then one message filling the rest.
std::string board_of(int records) {
  std::vector<std::string> filler(static_cast<std::size_t>(records - 5 - 3), "f");
  return board_bytes::board({{"first", "message"}, filler});
}

struct ResetCase {
  int records;
  bool resets;
};

class ResetTest : public SaveTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, BoardIsResetOnlyWhenTheMessageWouldTakeItPastTheResetLine) {
  const ResetCase c = GetParam();
  board_session.values.reset_line = 500;
  write_users({{"SYSOP", 400}, {"CALLER", 12}});
  const std::string before = board_of(c.records);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(c.records) * 80);
  open_files(before, {"new 1", "new 2"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  if (c.resets) {
    EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::board({{"first", "message"}}) +
                                               board_bytes::message(2, 6, {"new 1", "new 2"}));
    EXPECT_EQ(last_reads(), (std::vector<int32_t>{0, 0}));
  } else {
    EXPECT_EQ(dir.read_file("wscrib.brd"),
              before + board_bytes::message(3, c.records + 1, {"new 1", "new 2"}));
    EXPECT_EQ(dir.read_file("wscrib.brd").size(), static_cast<std::size_t>(c.records + 5) * 80);
    EXPECT_EQ(last_reads(), (std::vector<int32_t>{400, 12}));
  }
  EXPECT_FALSE(dir.exists("wscsave.txt"));
}

INSTANTIATE_TEST_SUITE_P(ResetLine500, ResetTest,
                         ::testing::Values(ResetCase{497, false}, ResetCase{498, true},
                                           ResetCase{20, false}),
                         [](const ::testing::TestParamInfo<ResetCase>& reset) {
                           return "Board" + std::to_string(reset.param.records);
                         });

TEST_F(SaveTest, ResetLineZeroNeverResets) {
  write_users({{"SYSOP", 7}});
  const std::string before = board_of(1000);
  open_files(before, {"x"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before + board_bytes::message(3, 1001, {"x"}));
  EXPECT_EQ(last_reads(), std::vector<int32_t>{7});
}

TEST_F(SaveTest, SaveOldAppendsTheWholeOldBoardAsLines) {
  board_session.values.reset_line = 10;
  board_session.values.save_old = 1;
  write_users({{"SYSOP", 9}});
  dir.write_file("wscsave.txt", "kept before\r\n");
  const std::string before = board_bytes::board({{"one"}, {"two", "[FC14]three"}});
  open_files(before, {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscsave.txt"),
            "kept before\r\n"
            "[COMMENT][FC10]New Author: \r\n"
            " [FC10]Message# [FC11]1  [FC10]Line# [FC11]1[FC15]\r\n"
            "one\r\n"
            "[FC09]-------------------------[COMMENT]1\r\n"
            "[COMMENT][FC10]New Author: \r\n"
            " [FC10]Message# [FC11]2  [FC10]Line# [FC11]5[FC15]\r\n"
            "two\r\n"
            "[FC14]three\r\n"
            "[FC09]-------------------------[COMMENT]2\r\n"
            "\r\n\r\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({{"one"}}) + board_bytes::message(2, 5, {"new"}));
}

// The save file's copy of a board: each record's text and CRLF, then two empty lines.
std::string copy_of(const std::string& board_content) {
  std::string text;
  for (std::size_t at = 0; at + 80 <= board_content.size(); at += 80) {
    text += std::string(board_content.c_str() + at) + "\r\n";
  }
  return text + "\r\n\r\n";
}

// A node killed in the middle of a reset left its copy of the board in the save file, whole
// (killed before the board was cut) or torn (killed while copying), and the board uncut. The
// next reset copies the board once, not a second time after the first.
TEST_F(SaveTest, ACopyLeftByAnUnfinishedResetIsNotKeptTwice) {
  board_session.values.reset_line = 10;
  board_session.values.save_old = 1;
  const std::string before = board_bytes::board({{"one"}, {"two", "three"}});
  const std::string earlier = copy_of(board_bytes::board({{"one"}, {"an older board"}}));
  struct Case {
    const char* what;
    std::string left;
  };
  const Case cases[] = {
      {.what = "whole copy", .left = copy_of(before)},
      {.what = "torn copy", .left = copy_of(before).substr(0, 150)},
      {.what = "torn in its first line", .left = copy_of(before).substr(0, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_copy_files();
    write_users({{"SYSOP", 9}});
    dir.write_file("wscsave.txt", earlier + c.left);
    open_files(before, {"new"});
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    EXPECT_EQ(dir.read_file("wscsave.txt"), earlier + copy_of(before));
    EXPECT_EQ(dir.read_file("wscrib.brd"),
              board_bytes::board({{"one"}}) + board_bytes::message(2, 5, {"new"}));
  }
}

TEST_F(SaveTest, EarlierOldBoardsAndCopiesInTheSaveFileStay) {
  board_session.values.reset_line = 10;
  board_session.values.save_old = 1;
  write_users({{"SYSOP", 9}});
  const std::string before = board_bytes::board({{"one"}, {"two", "three"}});
  // An older board with the same first message, and a copied message.
  const std::string kept =
      copy_of(board_bytes::board({{"one"}, {"two"}})) + "two\r\nthree\r\n\r\n\r\n";
  dir.write_file("wscsave.txt", kept);
  open_files(before, {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscsave.txt"), kept + copy_of(before));
}

TEST_F(SaveTest, ResetNeverCopiesIntoASaveFileThatIsALink) {
  board_session.values.reset_line = 10;
  board_session.values.save_old = 1;
  write_users({{"SYSOP", 9}});
  dir.write_file("outside", "kept\r\n");
  ASSERT_EQ(symlink("outside", "wscsave.txt"), 0);
  open_files(board_bytes::board({{"one"}, {"two", "three"}}), {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("outside"), "kept\r\n");
  EXPECT_TRUE(console_shows("wscsave.txt is a symbolic link"));
}

struct SaveOldFault {
  const char* name;
  FaultCall call;
  int nth;
  int error;
};

class FullDiskDuringResetTest : public SaveTest,
                                public ::testing::WithParamInterface<SaveOldFault> {};

// The old board could not be put whole into the save file: the board is not cut, nobody's
// last-read line moves, the save file keeps only what it held, and the message is still saved.
TEST_P(FullDiskDuringResetTest, LosesNothing) {
  board_session.values.reset_line = 10;
  board_session.values.save_old = 1;
  write_users({{"SYSOP", 9}, {"CALLER", 4}});
  dir.write_file("wscsave.txt", "kept before\r\n");
  const std::string before = board_bytes::board({{"one"}, {"two", "[FC14]three"}});
  open_files(before, {"new"});
  {
    FaultInjection faults;
    faults.fail(GetParam().call, GetParam().nth, GetParam().error);
    EXPECT_EQ(save("y\r"), SaveResult::saved);
  }
  EXPECT_EQ(exit_code, -1);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before + board_bytes::message(3, 10, {"new"}));
  EXPECT_EQ(dir.read_file("wscsave.txt"), "kept before\r\n");
  EXPECT_EQ(last_reads(), (std::vector<int32_t>{9, 4}));
}

// The save file's writes come first: nine board lines, then the two empty lines, then its flush.
INSTANTIATE_TEST_SUITE_P(SaveFile, FullDiskDuringResetTest,
                         ::testing::Values(SaveOldFault{"FirstLine", FaultCall::pwrite, 1, ENOSPC},
                                           SaveOldFault{"MiddleLine", FaultCall::pwrite, 5, ENOSPC},
                                           SaveOldFault{"ClosingEmptyLines", FaultCall::pwrite, 10,
                                                        ENOSPC},
                                           SaveOldFault{"Flush", FaultCall::fdatasync, 1, EIO}),
                         [](const ::testing::TestParamInfo<SaveOldFault>& fault) {
                           return std::string(fault.param.name);
                         });

// Records the order of the file calls that matter for a save: writes (runs of them to one file
// as one), flushes to disk, truncations, each with the name of its file ("folder" for the data
// folder), and taking and giving back a byte-range lock.
class FileCallLog {
 public:
  FileCallLog() {
    saved_ = syscalls();
    log_ = &events_;
    real_ = &saved_;
    SyscallTable& table = syscalls();
    table.pwrite = [](int fd, const void* data, std::size_t length, off_t offset) {
      const std::string event = "write " + name_of(fd);
      if (log_->empty() || log_->back() != event) log_->push_back(event);
      return real_->pwrite(fd, data, length, offset);
    };
    table.fdatasync = [](int fd) {
      log_->push_back("sync " + name_of(fd));
      return real_->fdatasync(fd);
    };
    table.ftruncate = [](int fd, off_t length) {
      log_->push_back("truncate " + name_of(fd));
      return real_->ftruncate(fd, length);
    };
    table.fcntl_lock = [](int fd, int command, void* lock) {
      const auto* range = static_cast<const struct flock*>(lock);
      log_->push_back(range->l_type == F_UNLCK ? "unlock" : "lock");
      return real_->fcntl_lock(fd, command, lock);
    };
  }
  ~FileCallLog() {
    syscalls() = saved_;
    log_ = nullptr;
    real_ = nullptr;
  }
  FileCallLog(const FileCallLog&) = delete;
  FileCallLog& operator=(const FileCallLog&) = delete;
  const std::vector<std::string>& events() const { return events_; }

 private:
  static inline std::vector<std::string>* log_ = nullptr;
  static inline SyscallTable* real_ = nullptr;
  SyscallTable saved_{};
  std::vector<std::string> events_;

  static std::string name_of(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return "folder";
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), path, sizeof path - 1) < 0) return "?";
    const std::string full = path;
    return full.substr(full.rfind('/') + 1);
  }
};

TEST_F(SaveTest, ACompletedSaveIsOnDiskBeforeTheLockIsGivenBack) {
  session.door.multinode = 1;
  open_files(filler_board(1), {"one", "two"});
  std::vector<std::string> events;
  {
    FileCallLog log;
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    events = log.events();
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"lock", "write wscrib.brd", "sync wscrib.brd", "unlock"}));
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            filler_board(1) + board_bytes::message(2, 5, {"one", "two"}));
}

// Under the lock the board's end is looked at once (its size and its last record) and the
// message goes in one write; the work file is read before the lock, at once.
TEST_F(SaveTest, ASaveLooksAtTheBoardsEndOnceAndWritesTheMessageInOneCall) {
  session.door.multinode = 1;
  open_files(filler_board(3), {"one", "two", "three"});
  FaultInjection faults;
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(faults.count(FaultCall::pwrite), 1);
  EXPECT_EQ(faults.count(FaultCall::fdatasync), 1);
  EXPECT_EQ(faults.count(FaultCall::lseek), 1);  // the board's size
  // The work file up to its end marker and to its end, its body, the board's last record.
  EXPECT_EQ(faults.count(FaultCall::pread), 4);
}

// Records the file calls a node makes while it holds a byte-range lock, by kind, with the
// descriptor's file or the path's last name: what a save does there, every other node waits for.
class LockedCallLog {
 public:
  LockedCallLog() {
    saved_ = syscalls();
    log_ = this;
    SyscallTable& table = syscalls();
    table.open = [](const char* path, int flags, mode_t mode) {
      log_->note("open", last_name(path));
      return log_->saved_.open(path, flags, mode);
    };
    table.lstat = [](const char* path, struct stat* info) {
      log_->note("lstat", last_name(path));
      return log_->saved_.lstat(path, info);
    };
    table.stat = [](const char* path, struct stat* info) {
      log_->note("stat", last_name(path));
      return log_->saved_.stat(path, info);
    };
    table.access = [](const char* path, int mode) {
      log_->note("access", last_name(path));
      return log_->saved_.access(path, mode);
    };
    table.fstat = [](int fd, struct stat* info) {
      log_->note("fstat", name_of(fd));
      return log_->saved_.fstat(fd, info);
    };
    table.lseek = [](int fd, off_t offset, int whence) {
      log_->note("lseek", name_of(fd));
      return log_->saved_.lseek(fd, offset, whence);
    };
    table.read = [](int fd, void* data, std::size_t length) {
      log_->note("read", name_of(fd));
      return log_->saved_.read(fd, data, length);
    };
    table.pread = [](int fd, void* data, std::size_t length, off_t offset) {
      log_->note("pread", name_of(fd));
      return log_->saved_.pread(fd, data, length, offset);
    };
    table.write = [](int fd, const void* data, std::size_t length) {
      log_->note("write", name_of(fd));
      return log_->saved_.write(fd, data, length);
    };
    table.pwrite = [](int fd, const void* data, std::size_t length, off_t offset) {
      log_->note("pwrite", name_of(fd));
      return log_->saved_.pwrite(fd, data, length, offset);
    };
    table.fdatasync = [](int fd) {
      log_->note("fdatasync", name_of(fd));
      return log_->saved_.fdatasync(fd);
    };
    table.ftruncate = [](int fd, off_t length) {
      log_->note("ftruncate", name_of(fd));
      return log_->saved_.ftruncate(fd, length);
    };
    table.unlink = [](const char* path) {
      log_->note("unlink", last_name(path));
      return log_->saved_.unlink(path);
    };
    table.poll = [](pollfd* fds, nfds_t count, int timeout_ms) {
      log_->note("poll", "");
      return log_->saved_.poll(fds, count, timeout_ms);
    };
    table.fcntl_lock = [](int fd, int command, void* lock) {
      const int result = log_->saved_.fcntl_lock(fd, command, lock);
      if (result == 0) log_->locked_ = static_cast<const struct flock*>(lock)->l_type != F_UNLCK;
      return result;
    };
  }
  ~LockedCallLog() {
    syscalls() = saved_;
    log_ = nullptr;
  }
  LockedCallLog(const LockedCallLog&) = delete;
  LockedCallLog& operator=(const LockedCallLog&) = delete;
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  static inline LockedCallLog* log_ = nullptr;
  SyscallTable saved_{};
  bool locked_ = false;
  std::vector<std::string> calls_;

  void note(const char* call, const std::string& name) {
    if (locked_) calls_.push_back(name.empty() ? call : std::string(call) + " " + name);
  }
  static std::string last_name(const char* path) {
    const std::string full = path;
    return full.substr(full.rfind('/') + 1);
  }
  static std::string name_of(int fd) {
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), path, sizeof path - 1) < 0) return "?";
    return last_name(path);
  }
};

// While a node appends, every other node waits: under the lock a save looks for a journal left
// behind with one call, takes the board's size and its last record, writes the message and puts
// it on disk, and nothing else.
TEST_F(SaveTest, UnderTheLockASaveMakesOnlyTheCallsTheAppendNeeds) {
  session.door.multinode = 1;
  open_files(filler_board(2), {"one", "two"});
  std::vector<std::string> calls;
  {
    LockedCallLog log;
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    calls = log.calls();
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{"open wscrib.jnl", "lseek wscrib.brd", "pread wscrib.brd",
                                      "pwrite wscrib.brd", "fdatasync wscrib.brd"}));
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            filler_board(2) + board_bytes::message(3, 9, {"one", "two"}));
}

TEST_F(SaveTest, AnEditedMessageIsOnDiskBeforeTheLockIsGivenBack) {
  session.door.multinode = 1;
  open_files(board_bytes::board({{"m1"}, {"a", "b"}}), {"changed"});
  load_for_edit(2);
  ASSERT_EQ(board_session.loaded_message.body_position, 6 * 80);
  std::vector<std::string> events;
  {
    FileCallLog log;
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    events = log.events();
  }
  // The new body is in the journal, on disk and under its name, before the board is touched;
  // the journal goes once the board has the body on disk.
  EXPECT_EQ(events, (std::vector<std::string>{"lock", "write wscrib.jnl", "sync wscrib.jnl",
                                              "sync folder", "write wscrib.brd", "sync wscrib.brd",
                                              "sync folder", "unlock"}));
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::board({{"m1"}, {"changed", ""}}));
  EXPECT_FALSE(dir.exists("wscrib.jnl"));
}

// The copy of the old board is on disk before the board is cut back.
TEST_F(SaveTest, TheOldBoardIsOnDiskBeforeTheBoardIsCut) {
  session.door.multinode = 1;
  board_session.values.reset_line = 5;
  board_session.values.save_old = 1;
  write_users({{"SYSOP", 9}});
  open_files(filler_board(2), {"new"});
  std::vector<std::string> events;
  {
    FileCallLog log;
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    events = log.events();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"lock", "write wscsave.txt", "sync wscsave.txt",
                                              "truncate wscrib.brd", "write wscrib.dat",
                                              "write wscrib.brd", "sync wscrib.brd", "unlock"}));
  EXPECT_EQ(dir.read_file("wscrib.brd"), filler_board(1) + board_bytes::message(2, 5, {"new"}));
  EXPECT_EQ(last_reads(), std::vector<int32_t>{0});
}

TEST_F(SaveTest, ResetOfABoardWithoutSeparatorOnlyClearsLastRead) {
  board_session.values.reset_line = 2;
  write_users({{"SYSOP", 3}});
  const std::string before = record("banner") + record("more banner");
  open_files(before, {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before + board_bytes::message(1, 3, {"new"}));
  EXPECT_EQ(last_reads(), std::vector<int32_t>{0});
}

TEST_F(SaveTest, ResetKeepsAFirstMessageWhoseBodyHoldsTheSeparatorText) {
  board_session.values.reset_line = 10;
  write_users({{"SYSOP", 3}});
  const std::vector<std::string> first = {"a", "x -------------------------[COMMENT]", "b"};
  open_files(board_bytes::board({first, {"second"}}), {"new"});
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({first}) + board_bytes::message(2, 7, {"new"}));
}

TEST_F(SaveTest, UserFileThatCannotBeOpenedStopsTheResetBeforeTheBoardIsCut) {
  board_session.values.reset_line = 5;
  board_session.values.save_old = 1;
  const std::string before = filler_board(3);
  open_files(before, {"new"});
  const int64_t wall = clock.wall_seconds();
  EXPECT_EQ(save("y\r"), SaveResult::not_saved);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  EXPECT_FALSE(dir.exists("wscsave.txt"));
  EXPECT_TRUE(dir.exists(work_name));
  EXPECT_TRUE(console_shows("Can not open user data file: wscrib.dat"));
  EXPECT_GE(clock.wall_seconds() - wall, 2);
  EXPECT_EQ(received().find("Can not open"), std::string::npos);
}

TEST_F(SaveTest, LockedBoardGivesTenDotsAndTheMessageStaysForAnotherTry) {
  session.door.multinode = 1;
  const std::string before = filler_board(2);
  open_files(before, {"new"});
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  ASSERT_TRUE(other.try_lock(0, 0));
  const uint32_t start = tick_count();
  EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  EXPECT_EQ(exit_code, -1);
  EXPECT_GE(tick_count() - start, 180u);
  EXPECT_LT(tick_count() - start, 200u);
  EXPECT_EQ(received(), std::string(confirm) + "y\r\n" + ".........." + "\r\n\r\n\r\n" +
                            locked_text + "\r\n\r\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);

  ASSERT_TRUE(other.unlock(0, 0));
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before + board_bytes::message(3, 9, {"new"}));
  // The lock is given back after the append.
  EXPECT_TRUE(other.try_lock(0, 0));
}

TEST_F(SaveTest, LockedBoardIsNotResetEither) {
  session.door.multinode = 1;
  board_session.values.reset_line = 5;
  write_users({{"SYSOP", 3}});
  const std::string before = filler_board(3);
  open_files(before, {"new"});
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  ASSERT_TRUE(other.try_lock(0, 0));
  EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  EXPECT_EQ(last_reads(), std::vector<int32_t>{3});
}

struct AppendFault {
  const char* name;
  FaultCall call;
  int nth;
  int error;
  // When not 0, the call before the failing one writes only this many bytes, as a disk that
  // fills up in the middle of a record does.
  std::size_t short_before = 0;
};

class FailedAppendTest : public SaveTest, public ::testing::WithParamInterface<AppendFault> {};

TEST_P(FailedAppendTest, BoardIsCutBackAndTheMessageIsNotSaved) {
  session.door.multinode = 1;
  const std::string before = filler_board(1);
  open_files(before, {"one", "two"});
  {
    FaultInjection faults;
    if (GetParam().short_before != 0) {
      faults.short_write(GetParam().call, GetParam().nth - 1, GetParam().short_before);
    }
    faults.fail(GetParam().call, GetParam().nth, GetParam().error);
    EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  }
  EXPECT_EQ(exit_code, -1);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  EXPECT_EQ(received(), std::string(confirm) + "y\r\n\r\n\r\n\r\n" + failed_text + "\r\n\r\n");
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  EXPECT_TRUE(other.try_lock(0, 0));
  ASSERT_TRUE(other.unlock(0, 0));

  // The work file still holds the message; a later save appends it once.
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before + board_bytes::message(2, 5, {"one", "two"}));
}

// The append's one write (header, number record, the two lines, the separator), cut off at
// once or after part of it, then the flush.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedAppendTest,
    ::testing::Values(AppendFault{"Write", FaultCall::pwrite, 1, ENOSPC},
                      AppendFault{"InsideTheHeader", FaultCall::pwrite, 2, ENOSPC, 30},
                      AppendFault{"InsideALine", FaultCall::pwrite, 2, EIO, 200},
                      AppendFault{"BeforeTheSeparator", FaultCall::pwrite, 2, ENOSPC, 320},
                      AppendFault{"Flush", FaultCall::fdatasync, 1, EIO}),
    [](const ::testing::TestParamInfo<AppendFault>& fault) {
      return std::string(fault.param.name);
    });

// A node killed at any call of a new message's save, in the middle of its write after any of
// its bytes: the next save, on another node, appends after the last whole message, and the board
// then holds the killed node's message whole or not at all.
TEST_F(SaveTest, AKillAtAnyCallOfAnAppendLeavesTheMessageWholeOrGone) {
  session.door.multinode = 1;
  const std::string before = filler_board(1);
  const std::string message = board_bytes::message(2, 5, {"one", "two"});
  for (const FaultCall call : {FaultCall::pwrite, FaultCall::pread, FaultCall::fdatasync}) {
    int calls = 0;
    {
      open_files(before, {"one", "two"});
      FaultInjection faults;
      EXPECT_EQ(save("y\r"), SaveResult::saved);
      calls = faults.count(call);
      close_copy_files();
    }
    ASSERT_GT(calls, 0);
    for (int nth = 1; nth <= calls; ++nth) {
      for (const std::size_t bytes : {0u, 1u, 80u, 239u, 399u}) {
        if (call != FaultCall::pwrite && bytes > 0) continue;
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " #" << nth
                                        << " after " << bytes << " bytes");
        open_files(before, {"one", "two"});
        {
          FaultInjection faults;
          faults.stop_at(call, nth, bytes);
          EXPECT_THROW(save("y\r"), ProcessStopped);
        }
        close_copy_files();
        const bool whole = dir.read_file("wscrib.brd") == before + message;
        open_files(dir.read_file("wscrib.brd"), {"next"});
        EXPECT_EQ(save("y\r"), SaveResult::saved);
        const std::string kept = whole ? before + message : before;
        EXPECT_EQ(dir.read_file("wscrib.brd"),
                  kept + board_bytes::message(whole ? 3 : 2,
                                              static_cast<long>(kept.size() / 80) + 1, {"next"}));
        close_copy_files();
      }
    }
  }
}

TEST_F(SaveTest, FailedUnlockEndsTheProgramWithTheMessageOnTheBoard) {
  session.door.multinode = 1;
  open_files("", {"kept"});
  FaultInjection faults;
  faults.fail(FaultCall::fcntl_lock, 2, EBADF);
  const int64_t wall = clock.wall_seconds();
  save("y\r");
  EXPECT_EQ(exit_code, 1);
  EXPECT_GE(clock.wall_seconds() - wall, 3);
  EXPECT_TRUE(console_shows("Could not unlock files"));
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::message(1, 1, {"kept"}));
}

TEST_F(SaveTest, SysopEditIsWrittenOverTheOldBody) {
  struct Case {
    std::vector<std::string> edited;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {{"A", "B", "C"}, {"A", "B", "C"}},
      {{"A"}, {"A", "", ""}},
      {{}, {"", "", ""}},
      {{"A", "B", "C", "D", "E"}, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    close_copy_files();
    open_files(board_bytes::board({{"m1"}, {"a", "b", "c"}, {"m3"}}), c.edited);
    load_for_edit(2);
    ASSERT_EQ(board_session.loaded_message.lines, 3);
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::board({{"m1"}, c.stored, {"m3"}}));
  }
}

// A sysop's edit of message 2 that changes each of its three lines.
const std::string edit_before = board_bytes::board({{"m1"}, {"a", "b", "c"}, {"m3"}});
const std::string edit_after = board_bytes::board({{"m1"}, {"A", "B", "C"}, {"m3"}});
const std::vector<std::string> edited_lines = {"A", "B", "C"};

class EditCrashTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    session.door.multinode = 1;
  }

  void start_edit() {
    close_copy_files();
    open_files(edit_before, edited_lines);
    load_for_edit(2);
  }

  // The calls of `call` a sysop's edit makes when nothing goes wrong.
  int calls_of(FaultCall call) {
    start_edit();
    FaultInjection faults;
    EXPECT_EQ(save("y\r"), SaveResult::saved);
    return faults.count(call);
  }

  // The node stopped while saving: its descriptors close, and its lock goes with them.
  void stop_the_node(FaultCall call, int nth, std::size_t bytes) {
    start_edit();
    FaultInjection faults;
    faults.stop_at(call, nth, bytes);
    EXPECT_THROW(save("y\r"), ProcessStopped);
    close_copy_files();
  }

  // The next run of the door finishes what the last one left, and the board holds the old body
  // or the new one.
  std::string board_after_the_next_start() {
    testing::internal::CaptureStderr();
    finish_cut_off_write();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(dir.exists(journal_file_name));
    const std::string after = dir.read_file("wscrib.brd");
    EXPECT_TRUE(after == edit_before || after == edit_after);
    return after;
  }
};

// A save that fails at any one of its writes, flushes or opens, a write cut short included:
// the board holds the old body or the new one, and the new one whenever the sysop was told
// that it was saved.
TEST_F(EditCrashTest, AFailureAtAnyCallLeavesTheOldBodyOrTheNew) {
  struct Fault {
    FaultCall call;
    int error;
    bool short_before;
  };
  const Fault faults[] = {{FaultCall::pwrite, ENOSPC, false},
                          {FaultCall::pwrite, ENOSPC, true},
                          {FaultCall::fdatasync, EIO, false},
                          {FaultCall::open, EMFILE, false}};
  for (const Fault& fault : faults) {
    const int calls = calls_of(fault.call);
    ASSERT_GT(calls, 0);
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(fault.call) << " #" << nth
                                      << (fault.short_before ? " cut short" : ""));
      start_edit();
      received();
      SaveResult result = SaveResult::not_saved;
      testing::internal::CaptureStderr();
      {
        FaultInjection injected;
        if (fault.short_before) {
          injected.short_write(fault.call, nth, 30);
          injected.fail(fault.call, nth + 1, fault.error);
        } else {
          injected.fail(fault.call, nth, fault.error);
        }
        result = save("y\r\r");
      }
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(exit_code, -1);
      const std::string now = dir.read_file("wscrib.brd");
      EXPECT_TRUE(now == edit_before || now == edit_after);
      if (result == SaveResult::saved) {
        EXPECT_EQ(now, edit_after);
      } else {
        EXPECT_NE(received().find(failed_text), std::string::npos);
      }
      close_copy_files();
      const std::string after = board_after_the_next_start();
      if (result == SaveResult::saved) {
        EXPECT_EQ(after, edit_after);
      }
    }
  }
}

// A node killed at any call of the save, in the middle of a write after any of its bytes: once
// the next run starts, the board holds the old body or the new one, and the new one as soon as
// the board itself was touched.
TEST_F(EditCrashTest, AKillAtAnyCallLeavesTheOldBodyOrTheNew) {
  for (const FaultCall call : {FaultCall::pwrite, FaultCall::fdatasync, FaultCall::open}) {
    const int calls = calls_of(call);
    for (int nth = 1; nth <= calls; ++nth) {
      for (const std::size_t bytes : {0u, 1u, 80u, 239u, 280u}) {
        if (call != FaultCall::pwrite && bytes > 0) continue;
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " #" << nth
                                        << " after " << bytes << " bytes");
        stop_the_node(call, nth, bytes);
        const bool touched = dir.read_file("wscrib.brd") != edit_before;
        const std::string after = board_after_the_next_start();
        if (touched) {
          EXPECT_EQ(after, edit_after);
        }
      }
    }
  }
}

// The next node to write, before anything else, finishes an edit cut off on another node.
TEST_F(EditCrashTest, TheNextSaveFinishesAnEditCutOffFirst) {
  stop_the_node(FaultCall::pwrite, 2, 100);
  const std::string torn = dir.read_file("wscrib.brd");
  ASSERT_NE(torn, edit_before);
  board_session.values.edit_message = 0;
  board_session.loaded_message = LoadedMessage{};
  open_files(torn, {"new"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: A write to wscrib.brd cut off when a node stopped was finished from "
            "wscrib.jnl\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), edit_after + board_bytes::message(4, 15, {"new"}));
  EXPECT_FALSE(dir.exists(journal_file_name));
}

// While another node holds the board's lock, a starting node leaves the journal to it; and a
// journal that cannot be written onto the board holds back every later write.
TEST_F(EditCrashTest, ACutOffEditIsFinishedOnlyUnderTheLock) {
  stop_the_node(FaultCall::pwrite, 2, 100);
  const std::string torn = dir.read_file("wscrib.brd");
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  ASSERT_TRUE(other.try_lock(0, 0));
  finish_cut_off_write();
  EXPECT_EQ(dir.read_file("wscrib.brd"), torn);
  EXPECT_TRUE(dir.exists(journal_file_name));
  ASSERT_TRUE(other.unlock(0, 0));

  board_session.values.edit_message = 0;
  open_files(torn, {"new"});
  testing::internal::CaptureStderr();
  {
    FaultInjection faults;
    faults.fail(FaultCall::pwrite, 1, EIO, true);
    EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: Can not write wscrib.brd: Input/output error\n");
  EXPECT_NE(received().find(failed_text), std::string::npos);
  EXPECT_EQ(dir.read_file("wscrib.brd"), torn);
  EXPECT_TRUE(dir.exists(journal_file_name));
  EXPECT_TRUE(other.try_lock(0, 0));
  ASSERT_TRUE(other.unlock(0, 0));

  EXPECT_EQ(board_after_the_next_start(), edit_after);
}

struct MovedMessage {
  const char* name;
  std::string now;  // the board when the sysop saves; message 3 was loaded from moved_from()
};

// Messages 1 and 2 of one line, message 3 of five lines at records 9 to 16.
std::string moved_from() { return board_bytes::board({{"m1"}, {"m2"}, {"a", "b", "c", "d", "e"}}); }

class MovedMessageTest : public SaveTest, public ::testing::WithParamInterface<MovedMessage> {};

// Another node's reset and appends put other records where the loaded message was; the sysop's
// save writes nothing and says why.
TEST_P(MovedMessageTest, IsNotWrittenOver) {
  session.door.multinode = 1;
  open_files(moved_from(), {"edited"});
  load_for_edit(3);
  ASSERT_EQ(board_session.loaded_message.lines, 5);
  dir.write_file("wscrib.brd", GetParam().now);
  EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), GetParam().now);
  EXPECT_NE(received().find("Message has moved! Could not save message... Press Enter - "),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    AfterAReset, MovedMessageTest,
    ::testing::Values(
        // The reset kept message 1; messages 2 to 4 of one line each came after it, message 3
        // with its header and number record where the old one had them.
        MovedMessage{"ShorterMessageOfTheSameNumber",
                     board_bytes::board({{"m1"}, {"n2"}, {"n3"}, {"n4"}})},
        // A new message 3 of five lines lies exactly where the old one was.
        MovedMessage{"SameShapeOtherBody",
                     board_bytes::board({{"m1"}, {"n2"}, {"v", "w", "x", "y", "z"}})},
        // Only the separator differs: the old one was cut away with the message after it.
        MovedMessage{"ItsSeparatorGone", board_bytes::board({{"m1"}, {"m2"}}) +
                                             board_bytes::header() + board_bytes::number(3, 9) +
                                             record("a") + record("b") + record("c") + record("d") +
                                             record("e") + record("f")},
        MovedMessage{"BoardCutBeforeIt", board_bytes::board({{"m1"}, {"m2"}})},
        MovedMessage{"LongerMessageOfTheSameNumber",
                     board_bytes::board({{"m1"}, {"m2"}, {"a", "b", "c", "d", "e", "f"}})}),
    [](const ::testing::TestParamInfo<MovedMessage>& moved) {
      return std::string(moved.param.name);
    });

TEST_F(SaveTest, SysopEditIsWrittenWhenOnlyLaterMessagesCameMeanwhile) {
  open_files(moved_from(), {"edited"});
  load_for_edit(2);
  dir.write_file("wscrib.brd", moved_from() + board_bytes::message(4, 17, {"later"}));
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({{"m1"}, {"edited"}, {"a", "b", "c", "d", "e"}, {"later"}}));
}

TEST_F(SaveTest, SysopEditOfAMessageLoadedWithoutItsSeparatorIsNotWritten) {
  // The board ended inside message 2 when it was loaded (another node still appending it).
  const std::string before = board_bytes::board({{"m1"}}) + board_bytes::header() +
                             board_bytes::number(2, 5) + record("a");
  open_files(before, {"edited"});
  load_for_edit(2);
  ASSERT_EQ(board_session.loaded_message.lines, 1);
  EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
}

TEST_F(SaveTest, SysopEditWaitsForTheLockLikeAnAppend) {
  session.door.multinode = 1;
  const std::string before = board_bytes::board({{"m1"}, {"a"}});
  open_files(before, {"b"});
  load_for_edit(2);
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  ASSERT_TRUE(other.try_lock(0, 0));
  EXPECT_EQ(save("y\r\r"), SaveResult::not_saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  ASSERT_TRUE(other.unlock(0, 0));
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_bytes::board({{"m1"}, {"b"}}));
}

TEST_F(SaveTest, SysopEditOfAMessageNotFoundWritesNothing) {
  const std::string before = filler_board(2);
  open_files(before, {"typed"});
  load_for_edit(5);
  EXPECT_EQ(save("y\r"), SaveResult::saved);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
}

TEST_F(SaveTest, CloseCopyFilesDeletesTheWorkFile) {
  open_files("", {"x"});
  close_copy_files();
  EXPECT_FALSE(dir.exists(work_name));
  EXPECT_FALSE(board_session.copy_files.board.is_open());
  EXPECT_FALSE(board_session.copy_files.second.is_open());
  EXPECT_TRUE(dir.exists("wscrib.brd"));
}

}  // namespace
