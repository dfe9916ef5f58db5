#include "board/sysop_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "board/board_bytes.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/fresh_board.h"
#include "board/save_message.h"
#include "board/write_journal.h"
#include "door/call_log.h"
#include "door/door_fixture.h"
#include "door/local_screen.h"
#include "door/recorded_system_log.h"
#include "door/session.h"
#include "platform/file.h"
#include "platform/testing/fault_injection.h"

namespace {

using board_bytes::record;

// Twelve messages; message n has the lines "n-a" and "n-b".
std::string twelve_messages() {
  std::vector<std::vector<std::string>> bodies;
  for (int n = 1; n <= 12; ++n) {
    bodies.push_back({std::to_string(n) + "-a", std::to_string(n) + "-b"});
  }
  return board_bytes::board(bodies);
}

class SysopToolsTest : public RemoteFixture {
 protected:
  void fresh() override { fresh_board(); }
  void SetUp() override {
    RemoteFixture::SetUp();
    session.door.ansi = 0;
    session.door.is_sysop = 1;
  }

  int run(void (*command)(), const std::string& keys) {
    line.send(keys);
    return exit_code_of(command);
  }
};

constexpr const char* searching = "\fSearching for message....\r\n";
constexpr const char* copying = "Copying message to WSCSAVE.TXT\r\n";
constexpr const char* copied = "\r\nMessage has been coppied. Press <ENTER> - ";

TEST_F(SysopToolsTest, PromptsShowTheHighestNumberAndRefuseNumbersAboveIt) {
  dir.write_file("wscrib.brd", twelve_messages());
  // "13" stops at 1: the 3 would pass the highest number.
  EXPECT_EQ(run(sysop_copy_message, "13\r\r"), -1);
  EXPECT_EQ(received(), std::string("\r\nCopy which message?(1 - 12 or <Q>uit) - 1\r\n") +
                            searching + copying + copied + "\r\n");
  EXPECT_EQ(dir.read_file("wscsave.txt"), "1-a\r\n1-b\r\n\r\n\r\n");
  EXPECT_EQ(board_session.values.edit_message, 0);
}

TEST_F(SysopToolsTest, QuitOrEnterAtThePromptReturnsAtOnce) {
  dir.write_file("wscrib.brd", twelve_messages());
  for (const char* keys : {"q\r", "Q\r", "\r", "x\r"}) {
    EXPECT_EQ(run(sysop_copy_message, keys), -1);
    const std::string shown = received();
    EXPECT_EQ(shown.rfind("\r\nCopy which message?(1 - 12 or <Q>uit) - ", 0), 0u) << keys;
    EXPECT_EQ(shown.find("Searching"), std::string::npos) << keys;
    EXPECT_EQ(run(sysop_edit_message, keys), -1);
    EXPECT_EQ(received().find("loaded"), std::string::npos) << keys;
  }
  EXPECT_FALSE(dir.exists("wscsave.txt"));
  EXPECT_EQ(board_session.values.edit_message, 0);
}

TEST_F(SysopToolsTest, SmallBoardShowsZeroAsItsBound) {
  for (const std::string& content : {std::string(), record("banner")}) {
    dir.write_file("wscrib.brd", content);
    EXPECT_EQ(run(sysop_edit_message, "q\r"), -1);
    EXPECT_EQ(received(), "\r\nEdit which message?(1 - 0 or <Q>uit) - q\r\n");
  }
}

TEST_F(SysopToolsTest, MissingBoardIsCreatedForTheQuestion) {
  EXPECT_EQ(run(sysop_copy_message, "q\r"), -1);
  EXPECT_TRUE(dir.exists("wscrib.brd"));
  EXPECT_EQ(dir.read_file("wscrib.brd"), "");
}

TEST_F(SysopToolsTest, CopyingTwiceAppendsTwice) {
  dir.write_file("wscrib.brd", twelve_messages());
  dir.write_file("wscsave.txt", "old\r\n");
  for (int pass = 1; pass <= 2; ++pass) {
    EXPECT_EQ(run(sysop_copy_message, "12\r\r"), -1);
    EXPECT_EQ(received(), std::string("\r\nCopy which message?(1 - 12 or <Q>uit) - 12\r\n") +
                              searching + copying +
                              "\r\nMessage has been coppied. Press <ENTER> - \r\n")
        << pass;
  }
  EXPECT_EQ(dir.read_file("wscsave.txt"),
            "old\r\n12-a\r\n12-b\r\n\r\n\r\n12-a\r\n12-b\r\n\r\n\r\n");
  EXPECT_EQ(dir.read_file("wscrib.brd"), twelve_messages());
  EXPECT_FALSE(board_session.copy_files.board.is_open());
  EXPECT_FALSE(board_session.copy_files.second.is_open());
}

TEST_F(SysopToolsTest, CopyEndsAtABodyLineHoldingTheSeparatorText) {
  dir.write_file("wscrib.brd",
                 board_bytes::board(
                     {{"keep [FC14]this", "x -------------------------[COMMENT]", "not copied"}}));
  EXPECT_EQ(run(sysop_copy_message, "1\r\r"), -1);
  EXPECT_EQ(dir.read_file("wscsave.txt"), "keep [FC14]this\r\n\r\n\r\n");
}

TEST_F(SysopToolsTest, CopyOfAMessageCutOffAtTheEndOfTheBoard) {
  // The board ends inside message 2; its last line happens to hold a 2 at offset 40, which
  // makes 2 the highest number.
  const std::string last = std::string(40, '.') + "2";
  dir.write_file("wscrib.brd", board_bytes::board({{"one"}}) + board_bytes::header() +
                                   board_bytes::number(2, 5) + record("two") + record(last));
  EXPECT_EQ(run(sysop_copy_message, "2\r\r"), -1);
  EXPECT_NE(received().find("(1 - 2 or <Q>uit) - 2\r\n"), std::string::npos);
  EXPECT_EQ(dir.read_file("wscsave.txt"), "two\r\n" + last + "\r\n\r\n\r\n");
}

TEST_F(SysopToolsTest, MessageNotOnTheBoardCopiesNothingButSaysCopied) {
  dir.write_file("wscrib.brd", board_bytes::board({{"a"}}, 5));
  EXPECT_EQ(run(sysop_copy_message, "3\r\r"), -1);
  EXPECT_EQ(received(), std::string("\r\nCopy which message?(1 - 5 or <Q>uit) - 3\r\n") +
                            searching + copied + "\r\n");
  EXPECT_EQ(dir.read_file("wscsave.txt"), "");
}

TEST_F(SysopToolsTest, EditRewritesTheMessageInPlace) {
  const std::string before = twelve_messages();
  dir.write_file("wscrib.brd", before);
  // Message 3: replace "3-a" by "three", delete line 2, save.
  EXPECT_EQ(run(sysop_edit_message, "3\rr\r1\r3-a\rthree\rd\r2\r\rs\ry\r"), -1);
  std::string after = before;
  const std::size_t body = (2 * 5 + 2) * 80;
  after.replace(body, 80, record("three"));
  after.replace(body + 80, 80, record(""));
  EXPECT_EQ(dir.read_file("wscrib.brd"), after);
  // The command clears the screen before the editor starts, and the editor clears it again.
  EXPECT_EQ(received().rfind("\r\nEdit which message?(1 - 12 or <Q>uit) - 3\r\n\f\f"
                             "                 Message has been loaded for editing.\r\n",
                             0),
            0u);
  EXPECT_EQ(board_session.values.edit_message, 0);
}

TEST_F(SysopToolsTest, ACopyAndAnEditThatWentThroughAreLogged) {
  dir.write_file("wscrib.brd", twelve_messages());
  const RecordedSystemLog log;
  call_log_set_line("serial", "");
  call_log_start();
  EXPECT_EQ(run(sysop_copy_message, "12\r\r"), -1);
  EXPECT_EQ(run(sysop_edit_message, "3\rr\r1\r3-a\rthree\r\rs\ry\r"), -1);
  // Nothing was copied or changed: no line.
  EXPECT_EQ(run(sysop_edit_message, "4\ra\ry\r"), -1);
  dir.write_file("wscrib.brd", board_bytes::board({{"a"}}, 5));
  EXPECT_EQ(run(sysop_copy_message, "3\r\r"), -1);
  std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());
  EXPECT_EQ(lines, (std::vector<std::string>{"node=0 event=copy caller=\"JOHN SMITH\" message=12",
                                             "node=0 event=edit caller=\"JOHN SMITH\" message=3"}));
}

// A save file or board that is a link to a file elsewhere is never written through.
TEST_F(SysopToolsTest, FixedFilesThatAreLinksAreRefused) {
  struct Case {
    const char* what;
    const char* link;
    void (*command)();
    const char* keys;
  };
  const Case cases[] = {
      {.what = "copy", .link = "wscsave.txt", .command = sysop_copy_message, .keys = "2\r\r"},
      {.what = "edit", .link = "wscrib.brd", .command = sysop_edit_message, .keys = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink("wscrib.brd");
    unlink("wscsave.txt");
    dir.write_file("wscrib.brd", twelve_messages());
    dir.write_file("outside", twelve_messages());
    unlink(c.link);
    ASSERT_EQ(symlink("outside", c.link), 0);
    EXPECT_EQ(run(c.command, c.keys), -1);
    EXPECT_EQ(dir.read_file("outside"), twelve_messages());
    bool told = false;
    for (int row = 1; row <= 25; ++row) {
      told = told ||
             screen_row(row).find(std::string(c.link) + " is a symbolic link") != std::string::npos;
    }
    EXPECT_TRUE(told);
  }
}

// C in a folder where the save file can not be created: back to the menu, nothing copied, and
// the sysop is told which file and why.
TEST_F(SysopToolsTest, ASaveFileThatCanNotBeCreatedIsToldToTheSysop) {
  dir.write_file("wscrib.brd", twelve_messages());
  testing::internal::CaptureStderr();
  {
    // The question opens the board, the copy opens it again and then the save file.
    FaultInjection faults;
    faults.fail(FaultCall::open, 3, EACCES);
    EXPECT_EQ(run(sysop_copy_message, "1\r"), -1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: Can not open wscsave.txt: Permission denied\n");
  EXPECT_EQ(received(), "\r\nCopy which message?(1 - 12 or <Q>uit) - 1\r\n\f");
  EXPECT_FALSE(dir.exists("wscsave.txt"));
  const std::vector<std::string> screen = screen_lines();
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Can not open wscsave.txt: Permission denied"),
            screen.end());
}

constexpr const char* copy_failed = "Save file error! Could not copy message... Press Enter - ";
const std::string kept_notes = "notes the sysop typed\r\n";
const std::string copy_of_2 = "2-a\r\n2-b\r\n\r\n\r\n";

// C when the disk refuses any one of the copy's writes or flushes: the sysop hears which file
// and why, the caller that the copy failed, and the save file keeps what it held; or the copy
// is whole and said so.
TEST_F(SysopToolsTest, ACopyThatCannotBeWrittenSaysSo) {
  struct Fault {
    FaultCall call;
    int nth;
    int error;
  };
  // The journal's write, then the save file's; the journal's flush and its name's, then the
  // save file's flush and the journal's removal; the journal's creation (after the question's
  // open of the board, the copy's opens of the board and the save file, and the look for a
  // journal left behind).
  const Fault faults[] = {{FaultCall::pwrite, 1, ENOSPC}, {FaultCall::pwrite, 2, ENOSPC},
                          {FaultCall::fdatasync, 1, EIO}, {FaultCall::fdatasync, 2, EIO},
                          {FaultCall::fdatasync, 3, EIO}, {FaultCall::fdatasync, 4, EIO},
                          {FaultCall::open, 5, ENOSPC}};
  dir.write_file("wscrib.brd", twelve_messages());
  for (const Fault& fault : faults) {
    SCOPED_TRACE(testing::Message()
                 << "call " << static_cast<int>(fault.call) << " #" << fault.nth);
    dir.write_file("wscsave.txt", kept_notes);
    testing::internal::CaptureStderr();
    {
      FaultInjection injected;
      injected.fail(fault.call, fault.nth, fault.error);
      EXPECT_EQ(run(sysop_copy_message, "2\r\r"), -1);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string asked =
        std::string("\r\nCopy which message?(1 - 12 or <Q>uit) - 2\r\n") + searching + copying;
    const std::string shown = received();
    if (shown == asked + copied + "\r\n") {
      EXPECT_EQ(dir.read_file("wscsave.txt"), kept_notes + copy_of_2);
    } else {
      EXPECT_EQ(shown, asked + "\r\n\r\n" + copy_failed + "\r\n\r\n");
      EXPECT_EQ(dir.read_file("wscsave.txt"), kept_notes);
      EXPECT_NE(told.find("wallscrib: Can not "), std::string::npos) << told;
    }
    EXPECT_FALSE(dir.exists(journal_file_name));
  }
  // Only the flush after the journal's removal may fail with the copy whole.
  EXPECT_EQ(dir.read_file("wscrib.brd"), twelve_messages());
}

// A node killed at any call of a copy, in the middle of a write after any of its bytes: once
// the next run starts, the save file holds the whole entry or none of it, and the next copy
// follows it.
TEST_F(SysopToolsTest, AKillDuringACopyLeavesTheWholeEntryOrNone) {
  dir.write_file("wscrib.brd", twelve_messages());
  int calls[3] = {};
  const FaultCall kinds[] = {FaultCall::pwrite, FaultCall::fdatasync, FaultCall::open};
  {
    dir.write_file("wscsave.txt", kept_notes);
    FaultInjection faults;
    EXPECT_EQ(run(sysop_copy_message, "2\r\r"), -1);
    for (int k = 0; k < 3; ++k) calls[k] = faults.count(kinds[k]);
  }
  for (int k = 0; k < 3; ++k) {
    for (int nth = 1; nth <= calls[k]; ++nth) {
      for (const std::size_t bytes : {0u, 1u, 7u, 14u, 50u}) {
        if (kinds[k] != FaultCall::pwrite && bytes > 0) continue;
        // The first open is the question's, before the number is read: nothing is copied yet.
        if (kinds[k] == FaultCall::open && nth == 1) continue;
        SCOPED_TRACE(testing::Message()
                     << "call " << k << " #" << nth << " after " << bytes << " bytes");
        dir.write_file("wscsave.txt", kept_notes);
        {
          FaultInjection faults;
          faults.stop_at(kinds[k], nth, bytes);
          line.send("2\r");
          EXPECT_THROW(sysop_copy_message(), ProcessStopped);
        }
        close_copy_files();
        line.take_received();
        testing::internal::CaptureStderr();
        finish_cut_off_write();
        testing::internal::GetCapturedStderr();
        const std::string saved = dir.read_file("wscsave.txt");
        EXPECT_TRUE(saved == kept_notes || saved == kept_notes + copy_of_2) << saved;
        EXPECT_FALSE(dir.exists(journal_file_name));
        EXPECT_EQ(run(sysop_copy_message, "2\r\r"), -1);
        EXPECT_EQ(dir.read_file("wscsave.txt"), saved + copy_of_2);
      }
    }
  }
}

// Another node appending or resetting holds the board's lock: the copy waits for it as a save
// does, and copies nothing while it cannot have it.
TEST_F(SysopToolsTest, CopyTakesTheBoardsLockWhenNodesShareTheBoard) {
  session.door.multinode = 1;
  dir.write_file("wscrib.brd", twelve_messages());
  File other;
  ASSERT_TRUE(other.open("wscrib.brd", OpenMode::read_write));
  ASSERT_TRUE(other.try_lock(0, 0));
  EXPECT_EQ(run(sysop_copy_message, "2\r\r"), -1);
  EXPECT_EQ(received(), std::string("\r\nCopy which message?(1 - 12 or <Q>uit) - 2\r\n") +
                            searching + ".........." + "\r\n\r\n" +
                            "Files are locked! Could not copy message... Press Enter - \r\n\r\n");
  EXPECT_FALSE(dir.exists("wscsave.txt") && !dir.read_file("wscsave.txt").empty());

  ASSERT_TRUE(other.unlock(0, 0));
  EXPECT_EQ(run(sysop_copy_message, "2\r\r"), -1);
  EXPECT_EQ(dir.read_file("wscsave.txt"), "2-a\r\n2-b\r\n\r\n\r\n");
  // Given back afterwards.
  EXPECT_TRUE(other.try_lock(0, 0));
}

}  // namespace
