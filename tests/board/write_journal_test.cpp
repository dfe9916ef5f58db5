#include "board/write_journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "board/board_bytes.h"
#include "board/board_file.h"
#include "door/door_fixture.h"
#include "platform/file.h"
#include "platform/testing/fault_injection.h"

namespace {

using board_bytes::record;

// A board of three one-line messages; the write puts new lines over message 2's body.
const std::string old_board = board_bytes::board({{"one"}, {"two a", "two b"}, {"three"}});
const std::string new_body = record("TWO A") + record("TWO B");
constexpr int64_t body_at = 6 * 80;
const std::string new_board = board_bytes::board({{"one"}, {"TWO A", "TWO B"}, {"three"}});

const std::string old_save = "kept\r\n\r\n\r\n";
const std::string entry = "two a\r\ntwo b\r\n\r\n\r\n";

class WriteJournalTest : public DoorFixture {
 protected:
  // Writes through the journal into `name`, holding `content`, until the `nth` pwrite (1 the
  // journal's, 2 the file's) stops the node after `bytes` of its bytes: the journal is left
  // on disk, and what the file got. Returns the journal's bytes.
  std::string stopped_write(const char* name, const std::string& content, JournalTarget target,
                            int64_t offset, const std::string& bytes_to_write, int nth,
                            std::size_t bytes) {
    dir.write_file(name, content);
    File file;
    EXPECT_TRUE(file.open(name, OpenMode::read_write));
    {
      FaultInjection faults;
      faults.stop_at(FaultCall::pwrite, nth, bytes);
      EXPECT_THROW(journal_write(file, target, offset, bytes_to_write), ProcessStopped);
    }
    return dir.exists(journal_file_name) ? dir.read_file(journal_file_name) : std::string();
  }

  bool finish() {
    bool finished = false;
    EXPECT_EQ(exit_code_of([&] { finished = journal_finish(); }), -1);
    return finished;
  }
};

TEST_F(WriteJournalTest, AWholeWriteLeavesNoJournal) {
  dir.write_file("wscrib.brd", old_board);
  File board_file;
  ASSERT_TRUE(board_file.open("wscrib.brd", OpenMode::read_write));
  EXPECT_TRUE(journal_write(board_file, JournalTarget::board_file, body_at, new_body));
  EXPECT_EQ(dir.read_file("wscrib.brd"), new_board);
  EXPECT_FALSE(dir.exists(journal_file_name));
  EXPECT_TRUE(finish());
  EXPECT_EQ(dir.read_file("wscrib.brd"), new_board);
}

// Stopped inside the file's write, after any number of its bytes, with the journal whole: the
// journal puts the rest there, and a second finish finds nothing to do.
TEST_F(WriteJournalTest, AStopInsideTheFilesWriteIsFinishedFromTheJournal) {
  struct Case {
    const char* name;
    std::string content;
    JournalTarget target;
    int64_t offset;
    std::string bytes;
    std::string finished;
  };
  const Case cases[] = {
      {.name = "wscrib.brd",
       .content = old_board,
       .target = JournalTarget::board_file,
       .offset = body_at,
       .bytes = new_body,
       .finished = new_board},
      {.name = "wscsave.txt",
       .content = old_save,
       .target = JournalTarget::save_file,
       .offset = static_cast<int64_t>(old_save.size()),
       .bytes = entry,
       .finished = old_save + entry},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    for (std::size_t got = 0; got < c.bytes.size(); ++got) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(got) + " bytes");
      const std::string journal =
          stopped_write(c.name, c.content, c.target, c.offset, c.bytes, 2, got);
      ASSERT_FALSE(journal.empty());
      std::string torn = c.content;
      const std::size_t at = static_cast<std::size_t>(c.offset);
      if (torn.size() < at + got) torn.resize(at + got);
      torn.replace(at, got, c.bytes.substr(0, got));
      EXPECT_EQ(dir.read_file(c.name), torn);
      EXPECT_TRUE(finish());
      EXPECT_EQ(dir.read_file(c.name), c.finished);
      EXPECT_FALSE(dir.exists(journal_file_name));
      // The same journal again (its removal lost in a power cut) writes the same bytes.
      dir.write_file(journal_file_name, journal);
      EXPECT_TRUE(finish());
      EXPECT_EQ(dir.read_file(c.name), c.finished);
    }
  }
  testing::internal::GetCapturedStderr();
}

// A journal cut short anywhere was stopped before its file was touched: it is dropped and the
// file stays as it was.
TEST_F(WriteJournalTest, ATornJournalIsDroppedAndItsFileKept) {
  const std::string journal =
      stopped_write("wscrib.brd", old_board, JournalTarget::board_file, body_at, new_body, 2, 0);
  ASSERT_EQ(dir.read_file("wscrib.brd"), old_board);
  for (std::size_t length = 0; length < journal.size(); ++length) {
    SCOPED_TRACE(length);
    dir.write_file(journal_file_name, journal.substr(0, length));
    EXPECT_TRUE(finish());
    EXPECT_EQ(dir.read_file("wscrib.brd"), old_board);
    EXPECT_FALSE(dir.exists(journal_file_name));
  }
  // A byte changed anywhere is no journal either.
  for (std::size_t at = 0; at < journal.size(); at += 7) {
    SCOPED_TRACE(at);
    std::string changed = journal;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    dir.write_file(journal_file_name, changed);
    EXPECT_TRUE(finish());
    EXPECT_EQ(dir.read_file("wscrib.brd"), old_board);
  }
}

// A board put back from a backup without its journal, or cut since: the journal no longer
// describes it and is not written there.
TEST_F(WriteJournalTest, AJournalThatNoLongerFitsItsFileIsDropped) {
  const std::string journal =
      stopped_write("wscrib.brd", old_board, JournalTarget::board_file, body_at, new_body, 2, 40);
  const std::string others[] = {old_board.substr(0, 5 * 80), old_board + record("more")};
  for (const std::string& other : others) {
    dir.write_file("wscrib.brd", other);
    dir.write_file(journal_file_name, journal);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(finish());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wallscrib: wscrib.jnl does not fit wscrib.brd as it is now and is dropped\n");
    EXPECT_EQ(dir.read_file("wscrib.brd"), other);
    EXPECT_FALSE(dir.exists(journal_file_name));
  }
}

// A journal that cannot be put on disk whole: the file is never touched and no journal stays.
TEST_F(WriteJournalTest, AJournalThatCannotBeWrittenLeavesTheFileAlone) {
  struct Case {
    const char* what;
    FaultCall call;
    int nth;
    int error;
    const char* told;
  };
  const Case cases[] = {
      {.what = "created",
       .call = FaultCall::open,
       .nth = 1,
       .error = ENOSPC,
       .told = "wallscrib: Can not open wscrib.jnl: No space left on device\n"},
      {.what = "written",
       .call = FaultCall::pwrite,
       .nth = 1,
       .error = ENOSPC,
       .told = "wallscrib: Can not write wscrib.jnl: No space left on device\n"},
      {.what = "flushed",
       .call = FaultCall::fdatasync,
       .nth = 1,
       .error = EIO,
       .told = "wallscrib: Can not write wscrib.jnl: Input/output error\n"},
      {.what = "named on disk",
       .call = FaultCall::fdatasync,
       .nth = 2,
       .error = EIO,
       .told = "wallscrib: Can not write wscrib.jnl: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write_file("wscrib.brd", old_board);
    File board_file;
    ASSERT_TRUE(board_file.open("wscrib.brd", OpenMode::read_write));
    testing::internal::CaptureStderr();
    {
      FaultInjection faults;
      faults.fail(c.call, c.nth, c.error);
      EXPECT_FALSE(journal_write(board_file, JournalTarget::board_file, body_at, new_body));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told);
    EXPECT_EQ(dir.read_file("wscrib.brd"), old_board);
    EXPECT_FALSE(dir.exists(journal_file_name));
  }
}

// The file refuses the bytes after the journal took them. Added at the end, they are taken off
// again; written over old ones, they stay in the journal, which every later write must finish
// first.
TEST_F(WriteJournalTest, AFileThatRefusesTheBytes) {
  dir.write_file("wscsave.txt", old_save);
  File save;
  ASSERT_TRUE(save.open("wscsave.txt", OpenMode::read_write));
  testing::internal::CaptureStderr();
  {
    FaultInjection faults;
    faults.short_write(FaultCall::pwrite, 2, 5);
    faults.fail(FaultCall::pwrite, 3, ENOSPC);
    EXPECT_FALSE(journal_write(save, JournalTarget::save_file,
                               static_cast<int64_t>(old_save.size()), entry));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: Can not write wscsave.txt: No space left on device\n");
  EXPECT_EQ(dir.read_file("wscsave.txt"), old_save);
  EXPECT_FALSE(dir.exists(journal_file_name));

  dir.write_file("wscrib.brd", old_board);
  File board_file;
  ASSERT_TRUE(board_file.open("wscrib.brd", OpenMode::read_write));
  testing::internal::CaptureStderr();
  {
    FaultInjection faults;
    faults.short_write(FaultCall::pwrite, 2, 90);
    faults.fail(FaultCall::pwrite, 3, EIO, true);
    EXPECT_FALSE(journal_write(board_file, JournalTarget::board_file, body_at, new_body));
    EXPECT_FALSE(finish());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: Can not write wscrib.brd: Input/output error\n"
            "wallscrib: The write to wscrib.brd stays in wscrib.jnl and is finished before the "
            "next one\n"
            "wallscrib: Can not write wscrib.brd: Input/output error\n");
  EXPECT_TRUE(dir.exists(journal_file_name));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(finish());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: A write to wscrib.brd cut off when a node stopped was finished from "
            "wscrib.jnl\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), new_board);
  EXPECT_FALSE(dir.exists(journal_file_name));
}

TEST_F(WriteJournalTest, NoJournalIsNothingToFinish) {
  EXPECT_TRUE(finish());
  EXPECT_FALSE(dir.exists(journal_file_name));
}

}  // namespace
