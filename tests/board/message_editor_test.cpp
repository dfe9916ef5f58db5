#include "board/message_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_bytes.h"
#include "board/board_file.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/fresh_board.h"
#include "board/save_message.h"
#include "door/door_fixture.h"
#include "door/local_screen.h"
#include "door/session.h"
#include "door/session_watch.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/testing/fault_injection.h"

namespace {

using board_bytes::record;

// A plain (non-ANSI) caller, so what the caller receives is the texts and echoes alone.
class EditorTest : public RemoteFixture {
 protected:
  void fresh() override { fresh_board(); }
  void SetUp() override {
    RemoteFixture::SetUp();
    session.door.ansi = 0;
    removed_work_files().clear();
    syscalls().unlink = watched_unlink;
  }
  void TearDown() override {
    syscalls_reset();
    RemoteFixture::TearDown();
  }

  // A work file as it was the moment the editor removed it.
  struct RemovedWorkFile {
    std::string name;
    std::string content;
    mode_t mode = 0;
    bool held = false;  // the editor held its lock: no other node's start could take it
  };
  static std::vector<RemovedWorkFile>& removed_work_files() {
    static std::vector<RemovedWorkFile> removed;
    return removed;
  }
  // Keeps what each work file holds when it is removed: the lines the caller typed are in it
  // however the session ends, and then it is gone.
  static int watched_unlink(const char* path) {
    const std::string name = path;
    if (is_work_file_name(name)) {
      RemovedWorkFile removed{.name = name, .content = {}, .mode = 0, .held = false};
      std::ifstream in(name, std::ios::binary);
      removed.content.assign(std::istreambuf_iterator<char>(in), {});
      struct stat info {};
      if (stat(path, &info) == 0) removed.mode = info.st_mode & 0777;
      File other;
      removed.held = other.open(name, OpenMode::read_write) && !other.try_lock(0, 0);
      removed_work_files().push_back(removed);
    }
    syscalls_reset();
    const int result = syscalls().unlink(path);
    syscalls().unlink = watched_unlink;
    return result;
  }
  // The lines of the one work file the editor removed, up to its end marker.
  static std::vector<std::string> removed_work_lines() {
    const std::vector<RemovedWorkFile>& removed = removed_work_files();
    if (removed.size() != 1) return {"(" + std::to_string(removed.size()) + " work files)"};
    const std::string& bytes = removed[0].content;
    std::vector<std::string> texts;
    for (std::size_t at = 0; at + 80 <= bytes.size() && bytes[at] != '\x7F'; at += 80) {
      texts.emplace_back(bytes.c_str() + at);
    }
    return texts;
  }

  // Runs the editor to its end; the exit code, or -1 when it returned.
  int run_editor() {
    return exit_code_of([] { message_editor(); });
  }

  // Caller keys: each line followed by Enter.
  void type_lines(const std::vector<std::string>& lines) {
    std::string keys;
    for (const std::string& text : lines) keys += text + "\r";
    line.send(keys);
  }

  // The bodies of the board's messages as the editor saved them: every record between a number
  // record and the following separator.
  std::vector<std::string> board_records() const {
    const std::string bytes = dir.read_file("wscrib.brd");
    std::vector<std::string> texts;
    for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
      texts.emplace_back(bytes.c_str() + at);
    }
    return texts;
  }

  // The saved body of the board's single message.
  std::vector<std::string> saved_body() const {
    std::vector<std::string> texts = board_records();
    if (texts.size() < 3) return {};
    return std::vector<std::string>(texts.begin() + 2, texts.end() - 1);
  }

  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
    }
    return names;
  }
};

constexpr const char* menu_prompt = "                        Enter a command (or <H>elp) - ";
constexpr const char* all_used = "\r\nYou have used all available lines!\r\n";

TEST_F(EditorTest, NewMessageStartsWithTheHintAndTheMinutesLeft) {
  type_lines({"hello", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(received(),
            "\f        <<On a blank line, enter /S to save or /E to edit (or /HELP)>>\r\n"
            "                           You have 30 minutes left.\r\n\r\n"
            " 1) hello\r\n"
            " 2) /s\r\n"
            "Save this message?(Y/n) - y\r\n");
  EXPECT_EQ(saved_body(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(work_files().empty());
}

TEST_F(EditorTest, NinetyNineLinesThenTheHundredthIsRefusedAndContinueReopensLine99) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 99; ++n) lines.push_back("line " + std::to_string(n));
  type_lines(lines);
  // Continue, then Enter keeps line 99 as it is; line 100 is refused again.
  type_lines({"c", "", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  const std::string first_refusal = std::string("99) line 99\r\n") + all_used;
  EXPECT_NE(shown.find(first_refusal), std::string::npos);
  EXPECT_EQ(shown.find("100) "), std::string::npos);
  const std::string reopened =
      std::string(menu_prompt) + "c\r\n\r\n" + "99) line 99\r\n" + all_used;
  EXPECT_NE(shown.find(reopened), std::string::npos);
  EXPECT_EQ(saved_body(), lines);
}

TEST_F(EditorTest, ContinueAfterACommandReopensTheLastLinePrefilled) {
  type_lines({"one", "two", "/e", "c", " more", "three", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  EXPECT_NE(shown.find(std::string(menu_prompt) + "c\r\n\r\n 2) two more\r\n 3) three\r\n"),
            std::string::npos);
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"one", "two more", "three"}));
}

TEST_F(EditorTest, ContinueOnAnEmptyMessagePromptsForLineOne) {
  type_lines({"/e", "c", "first", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find(std::string(menu_prompt) + "c\r\n\r\n 1) first\r\n"),
            std::string::npos);
  EXPECT_EQ(saved_body(), std::vector<std::string>{"first"});
}

TEST_F(EditorTest, OnlyWholeCommandWordsAreCommands) {
  type_lines({"/x", "/s now", "/", "/HELPME", "/S"});
  line.send("y\r");
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"/x", "/s now", "/", "/HELPME"}));
}

TEST_F(EditorTest, ThreeEmptyLinesShowTheHintOnceAndStayInTheMessage) {
  type_lines({"a", "", "", "", "", "b", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string hint =
      "     (hint: enter /E on a blank line to edit your message or /S to save it)\r\n";
  const std::string shown = received();
  EXPECT_NE(shown.find(std::string(" 4) \r\n") + hint + " 5) "), std::string::npos);
  EXPECT_EQ(shown.find(hint), shown.rfind(hint));
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"a", "", "", "", "", "b"}));
}

TEST_F(EditorTest, SaveOnTheFirstLineSaysThereIsNothingToSave) {
  type_lines({"/s", "", "a", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find(" 1) /s\r\nThere are no written lines to save! Press <ENTER> - \r\n"),
            std::string::npos);
  EXPECT_TRUE(dir.read_file("wscrib.brd").empty());
}

TEST_F(EditorTest, InsertBeforeLineOne) {
  type_lines({"a", "b", "c", "/e", "i", "1", "x", "y", "/i", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  EXPECT_NE(shown.find("Insert before which line# (1 to 4 or <ENTER> to quit) - 1\r\n\r\n"
                       "          <<INSERT MODE>> type /I on a blank line to exit insert mode."
                       "\r\n 1) x\r\n"),
            std::string::npos);
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"x", "y", "a", "b", "c"}));
}

TEST_F(EditorTest, InsertAtTheLastNumberAddsAtTheEnd) {
  type_lines({"a", "b", "/e", "i", "3", "c", "/i", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(EditorTest, InsertOnAnEmptyMessageIsRefused) {
  type_lines({"/i", "", "a", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find("Message is empty! Can not insert line. Press <ENTER> - \r\n"),
            std::string::npos);
}

TEST_F(EditorTest, InsertModeStopsAtTheLineLimit) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 98; ++n) lines.push_back("l" + std::to_string(n));
  type_lines(lines);
  type_lines({"/e", "i", "1", "new one", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  EXPECT_NE(shown.find(std::string(" 1) new one\r\n") + all_used), std::string::npos);
  const std::vector<std::string> body = saved_body();
  ASSERT_EQ(body.size(), 99u);
  EXPECT_EQ(body[0], "new one");
  EXPECT_EQ(body[1], "l1");
  EXPECT_EQ(body[98], "l98");
}

TEST_F(EditorTest, DeleteTwoToThreeOfFive) {
  type_lines({"1", "2", "3", "4", "5", "/e", "d", "2", "3", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find("Begin deleting at which line# (1 to 5 or <ENTER> to quit) - 2\r\n"
                            "Enter the last line# to delete (2 to 5 or <ENTER> for one line) - "
                            "3\r\n"),
            std::string::npos);
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"1", "4", "5"}));
}

TEST_F(EditorTest, DeleteOneLineWithEnterAndLinesTypedAfterward) {
  type_lines({"1", "2", "3", "4", "/e", "d", "3", "", "c", "", "x", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(saved_body(), (std::vector<std::string>{"1", "2", "4", "x"}));
}

TEST_F(EditorTest, ListPausesAfterSixteenLinesThenEveryTwenty) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 40; ++n) lines.push_back("t" + std::to_string(n));
  type_lines(lines);
  line.send("/l\r");
  line.send("\r");         // after line 16
  line.send("q\r");        // after line 36
  type_lines({"a", "y"});  // abort
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  // The lines echoed while they were typed come before the listing.
  const std::size_t listed = shown.find("41) /l\r\n\f\r\n");
  ASSERT_NE(listed, std::string::npos);
  const std::string listing = shown.substr(listed);
  std::string erase;
  for (int i = 0; i < 38; ++i) erase += "\b \b";
  const std::string pause = "Press <ENTER> to continue or <Q>uit - ";
  EXPECT_NE(listing.find("\f\r\n 1) t1\r\n 2) t2\r\n"), std::string::npos);
  EXPECT_NE(listing.find("16) t16\r\n" + pause + erase + "17) t17\r\n"), std::string::npos);
  EXPECT_NE(listing.find("36) t36\r\n" + pause + "q" + erase + "\b \b"), std::string::npos);
  std::size_t pauses = 0;
  for (std::size_t at = listing.find(pause); at != std::string::npos;
       at = listing.find(pause, at + 1)) {
    ++pauses;
  }
  EXPECT_EQ(pauses, 2u);
  EXPECT_EQ(listing.find("37) t37"), std::string::npos);
  EXPECT_TRUE(dir.read_file("wscrib.brd").empty());
}

TEST_F(EditorTest, AbortNeedsYes) {
  type_lines({"keep", "/a", "n", "a", ""});
  type_lines({"a", "Y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string question = "\r\nAbort this message?(y/N) - ";
  const std::string shown = received();
  EXPECT_NE(shown.find(question + "n\r\n"), std::string::npos);
  EXPECT_NE(shown.find(question + "\r\n"), std::string::npos);
  EXPECT_NE(shown.find(question + "Y\r\n"), std::string::npos);
  EXPECT_TRUE(dir.read_file("wscrib.brd").empty());
  EXPECT_TRUE(work_files().empty());
}

TEST_F(EditorTest, QuitAtTheMenuShowsTheMenuAgain) {
  type_lines({"x", "/e", "q", "", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  std::size_t prompts = 0;
  for (std::size_t at = shown.find(menu_prompt); at != std::string::npos;
       at = shown.find(menu_prompt, at + 1)) {
    ++prompts;
  }
  EXPECT_EQ(prompts, 3u);
  EXPECT_EQ(saved_body(), std::vector<std::string>{"x"});
}

TEST_F(EditorTest, ReplaceFoundTextAndRemovedText) {
  type_lines({"the cat sat", "/r", "1", "cat", "dog", "r", "1", "dog ", "", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find("\r\nReplace text in which line# (1 to 1 or <ENTER> to quit) - 1\r\n"
                            "\r\nEnter the text that you want removed (case sensitive) or /E to "
                            "edit at end.\r\nOrg> the cat sat\r\nGet> cat\r\n"
                            "\r\nEnter the text that you want to replace it with.\r\nRpl> dog\r\n"),
            std::string::npos);
  EXPECT_EQ(saved_body(), std::vector<std::string>{"the sat"});
}

TEST_F(EditorTest, ReplaceAsksAgainUntilTheTextIsFound) {
  type_lines({"Case Matters", "/r", "1", "case", "Case", "case", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find(
                "Get> case\r\n"
                "\r\n The text you entered was not found - Be sure to enter the text exactly as"
                "\r\n it is written on the line number you selected.  (match is case sensitive)"
                "\r\n\r\nEnter the text that you want removed"),
            std::string::npos);
  EXPECT_EQ(saved_body(), std::vector<std::string>{"case Matters"});
}

TEST_F(EditorTest, ReplaceWithEditShowsTheRulerAndTakesTheRetypedLine) {
  type_lines({"old text", "/r", "1", "/E"});
  // Erase the prefilled line and type a new one.
  line.send(std::string(8, '\b') + "new text\r");
  type_lines({"s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find("Get> /E\r\n\r\n"
                            "    |--------|---------|---------|---------|---------|---------|----"
                            "-----|-----\r\n 1) old text"),
            std::string::npos);
  EXPECT_EQ(saved_body(), std::vector<std::string>{"new text"});
}

TEST_F(EditorTest, ReplaceOnAnEmptyMessageIsRefused) {
  type_lines({"/r", "", "/d", "", "a", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  EXPECT_NE(shown.find("Message is empty! Can not replace text. Press <ENTER> - \r\n"),
            std::string::npos);
  EXPECT_NE(shown.find("Message is empty! Can not delete lines. Press <ENTER> - \r\n"),
            std::string::npos);
}

const std::string long_one =
    "Now is the time for all good people to come to the aid of the party today!";
const std::string long_two =
    "Second line is fairly long too and it keeps going on and on till near end";

TEST_F(EditorTest, ReplaceGrowingAFullLineFlowsIntoTheFollowingLines) {
  ASSERT_EQ(long_one.size(), 74u);
  type_lines({long_one, long_two, "/r", "1", "good", "very good and most excellent", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(saved_body(),
            (std::vector<std::string>{
                "Now is the time for all very good and most excellent people to come to the",
                "aid of the party today! Second line is fairly long too and it keeps going",
                "on and on till near end"}));
}

TEST_F(EditorTest, ReplaceWithoutABlankNearTheEndCutsAtSixty) {
  const std::string word(74, 'x');
  type_lines({word, "/r", "1", "xxxxxx", "yyyyyyyyyyyy", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string changed = "yyyyyyyyyyyy" + std::string(68, 'x');
  EXPECT_EQ(saved_body(), (std::vector<std::string>{changed.substr(0, 60), changed.substr(60)}));
}

TEST_F(EditorTest, ReplaceStopsAtTheLineLimit) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 97; ++n) lines.push_back("l" + std::to_string(n));
  lines.push_back(long_one);
  lines.push_back(long_two);
  type_lines(lines);
  type_lines({"/r", "98", "good", "very good and most excellent", "c", "", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::vector<std::string> body = saved_body();
  ASSERT_EQ(body.size(), 99u);
  EXPECT_EQ(body[97], "Now is the time for all very good and most excellent people to come to the");
  EXPECT_EQ(body[98], "aid of the party today! Second line is fairly long too and it keeps going");
  // Continue after the reflow offers the last line again, then the limit stops the prompt.
  EXPECT_NE(received().find(std::string(menu_prompt) + "c\r\n\r\n99) aid of the party today!"),
            std::string::npos);
}

TEST_F(EditorTest, TimeWarningsAtThePrompt) {
  session.door.minutes_left = 2;
  session.door.limit_ticks = 2 * 1092 - 10;
  type_lines({"a", "/a", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find("You have less than 5 minutes of time remaining!\r\n"
                            "You have less than 2 minutes of time remaining!\r\n 1) a\r\n 2) /a"),
            std::string::npos);
  EXPECT_EQ(session.door.time_warned, 2);
}

TEST_F(EditorTest, WorkFileIsPrivateHeldAndRemovedWhenCarrierIsLost) {
  const std::string board_before = board_bytes::message(1, 1, {"old"});
  dir.write_file("wscrib.brd", board_before);
  type_lines({"first line", "second line"});
  line.drop_carrier_at(clock.monotonic_us() + 1000);
  EXPECT_EQ(run_editor(), 1);
  EXPECT_EQ(dir.read_file("wscrib.brd"), board_before);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  const std::vector<RemovedWorkFile>& removed = removed_work_files();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(is_work_file_name(removed[0].name)) << removed[0].name;
  EXPECT_EQ(removed[0].mode, 0600u);
  EXPECT_TRUE(removed[0].held);
  EXPECT_EQ(removed[0].content, record("first line") + record("second line"));
}

// Another node's start sweeps the folder in the moment between this editor's creating its work
// file and locking it: the file it made is gone, so it makes another one, and while the caller
// writes, the work file is in the folder and held.
int sweeps_between_create_and_lock = 0;

int create_then_swept(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags, mode);
  if (fd >= 0 && (flags & O_EXCL) != 0 && sweeps_between_create_and_lock++ == 0) {
    EXPECT_EQ(sweep_work_files().size(), 1u);
  }
  return fd;
}

TEST_F(EditorTest, AWorkFileSweptBeforeItIsLockedIsMadeAgain) {
  sweeps_between_create_and_lock = 0;
  syscalls().open = create_then_swept;
  std::vector<std::string> during;
  int swept_during = -1;
  line.set_responder([&](std::string_view written) {
    if (written.find(" 2) ") != std::string_view::npos) {
      during = work_files();
      swept_during = static_cast<int>(sweep_work_files().size());
    }
    return std::string();
  });
  type_lines({"hello", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(saved_body(), std::vector<std::string>{"hello"});
  EXPECT_EQ(during.size(), 1u);
  EXPECT_EQ(swept_during, 0);
  const std::vector<RemovedWorkFile>& removed = removed_work_files();
  // The one swept before it was locked, then the editor's own at its end.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].content, "");
  EXPECT_TRUE(removed[1].held);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(removed[1].name, during[0]);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

// Every way a session can end while the caller is in the editor removes the work file, and
// leaves the board as it was.
class EditorWayOutTest;

struct WayOutCase {
  const char* name;
  void (*arrange)(EditorWayOutTest& test);
  int exit_code;
};

class EditorWayOutTest : public EditorTest, public ::testing::WithParamInterface<WayOutCase> {
 public:
  // The caller types two lines; once the editor asks for line 3, `then` runs.
  void two_lines_then(std::function<void()> then) {
    line.send("one\rtwo\r");
    line.set_responder([then = std::move(then)](std::string_view written) {
      if (written.find(" 3) ") != std::string_view::npos) then();
      return std::string();
    });
  }
  void two_lines_and_save() { line.send("one\rtwo\r/s\ry\r"); }
  void drop_carrier() { line.drop_carrier(); }
  const TempDir& folder() const { return dir; }
};

TEST_P(EditorWayOutTest, RemovesTheWorkFileAndLeavesTheBoard) {
  const std::string before = board_bytes::message(1, 1, {"old"});
  dir.write_file("wscrib.brd", before);
  GetParam().arrange(*this);
  EXPECT_EQ(run_editor(), GetParam().exit_code);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_EQ(removed_work_lines(), (std::vector<std::string>{"one", "two"}));
  // A fatal error in a board reset has cut the board back to its first message, which is all
  // this board holds.
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
}

const WayOutCase way_out_cases[] = {
    {.name = "CarrierLoss",
     .arrange =
         [](EditorWayOutTest& test) { test.two_lines_then([&test] { test.drop_carrier(); }); },
     .exit_code = 1},
    {.name = "KeyboardTimeout",
     .arrange = [](EditorWayOutTest& test) { test.two_lines_then([] {}); },
     .exit_code = 0},
    {.name = "TimeLimit",
     .arrange =
         [](EditorWayOutTest& test) {
           session.door.limit_ticks = 2 * 1092;
           test.two_lines_then([] {});
         },
     .exit_code = 0},
    {.name = "SysopQuit",
     .arrange =
         [](EditorWayOutTest& test) {
           test.two_lines_then([] { console_type(std::string("\0\x10", 2)); });
         },
     .exit_code = 1},
    // The board is reset before the save, and the callers' file it must change is not there.
    {.name = "FatalErrorWhileSaving",
     .arrange =
         [](EditorWayOutTest& test) {
           ASSERT_FALSE(test.folder().exists("wscrib.dat"));
           board_session.values.reset_line = 3;
           test.two_lines_and_save();
         },
     .exit_code = 1},
    {.name = "Signal",
     .arrange =
         [](EditorWayOutTest& test) {
           install_termination_signals();
           set_termination_routine(session_stopped_by_signal);
           test.two_lines_then([] { raise(SIGTERM); });
         },
     .exit_code = 1},
};

INSTANTIATE_TEST_SUITE_P(EveryWay, EditorWayOutTest, ::testing::ValuesIn(way_out_cases),
                         [](const ::testing::TestParamInfo<WayOutCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// A disk that is full for some writes to the work file: which of its writes fail (counted from
// the editor's start, whose first write is the end marker), the keys typed, and what is saved.
struct FullDiskCase {
  const char* name;
  std::vector<int> failing;
  std::string keys;
  std::vector<std::string> saved;
  std::size_t errors;  // how often the caller is told
};

class FullDiskTest : public EditorTest, public ::testing::WithParamInterface<FullDiskCase> {};

// The line that could not be stored is asked for again with its text in it; once the disk has
// room, Enter stores it, and the save holds every line that was typed.
TEST_P(FullDiskTest, NothingTypedIsLostAndTheCallerIsTold) {
  const FullDiskCase& c = GetParam();
  line.send(c.keys);
  {
    FaultInjection faults;
    for (const int nth : c.failing) faults.fail(FaultCall::pwrite, nth, ENOSPC);
    EXPECT_EQ(run_editor(), -1);
  }
  EXPECT_EQ(saved_body(), c.saved);
  const std::string shown = received();
  const std::string told = "Work file error! ";
  std::size_t count = 0;
  for (std::size_t at = shown.find(told); at != std::string::npos; at = shown.find(told, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, c.errors);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    WorkFile, FullDiskTest,
    ::testing::Values(
        FullDiskCase{"OneLine", {3}, "one\rtwo\r\r/s\ry\r", {"one", "two"}, 1},
        FullDiskCase{"SeveralTries", {3, 4, 5}, "one\rtwo\r\r\r\r/s\ry\r", {"one", "two"}, 3},
        FullDiskCase{"TheSaveCommand", {3}, "one\r/s\r\ry\r", {"one"}, 1},
        // The first move of the lines below, which takes the new room, fails.
        FullDiskCase{
            "InsertedLine", {5}, "a\rb\r/e\ri\r1\rnew\r\r/i\rs\ry\r", {"new", "a", "b"}, 1}),
    [](const ::testing::TestParamInfo<FullDiskCase>& c) { return std::string(c.param.name); });

TEST_F(EditorTest, LinesLostInTheWorkFileAreNeverSavedAsAWholeMessage) {
  // Delete line 1 of three: the first move (line 2 to 1) fails, so the work file no longer
  // holds what was typed.
  line.send("a\rb\rc\r/e\rd\r1\r\rs\r\ra\ry\r");
  {
    FaultInjection faults;
    faults.fail(FaultCall::pwrite, 6, ENOSPC);
    EXPECT_EQ(run_editor(), -1);
  }
  EXPECT_EQ(dir.read_file("wscrib.brd"), "");
  const std::string shown = received();
  EXPECT_NE(shown.find("Work file error! The message may have lost lines: No space left on "
                       "device.\r\n"),
            std::string::npos);
  EXPECT_NE(shown.find("Work file error! Could not save message... Press Enter - "),
            std::string::npos);
  EXPECT_EQ(shown.find("Save this message?"), std::string::npos);
}

// W that can not open the board for writing, or create its work file in a read-only folder,
// goes back to the menu with nothing said to the caller; the sysop is told which file and why.
struct OpenFailureCase {
  const char* name;
  int nth_open;  // the board is opened first, the work file next
  std::string told_starts;
  std::string told_ends;
};

class EditorOpenFailure : public EditorTest,
                          public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(EditorOpenFailure, TheSysopIsToldTheFileAndTheReason) {
  const OpenFailureCase& c = GetParam();
  dir.write_file("wscrib.brd", "");
  testing::internal::CaptureStderr();
  {
    FaultInjection faults;
    faults.fail(FaultCall::open, c.nth_open, EACCES);
    EXPECT_EQ(run_editor(), -1);
  }
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(received(), "");
  const std::vector<std::string> screen = screen_lines();
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_TRUE(screen[1].starts_with(c.told_starts)) << screen[1];
  EXPECT_TRUE(screen[1].ends_with(c.told_ends)) << screen[1];
  EXPECT_EQ(told, "wallscrib: " + screen[1] + "\n");
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, EditorOpenFailure,
    ::testing::Values(OpenFailureCase{"BoardFile", 1, "Can not open wscrib.brd: Permission denied",
                                      "Permission denied"},
                      OpenFailureCase{"Folder", 2, "Can not create the work file ",
                                      ".tmp: Permission denied"}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& c) { return std::string(c.param.name); });

// A carrier loss at a prompt: the keys that lead there and the prompt the caller saw last.
struct LossCase {
  const char* name;
  std::string keys;
  std::string prompt;
  std::vector<std::string> work_lines;
};

std::string sixteen_lines() {
  std::string keys;
  for (int n = 1; n <= 16; ++n) keys += "l" + std::to_string(n) + "\r";
  return keys;
}

std::vector<std::string> sixteen_texts() {
  std::vector<std::string> texts;
  for (int n = 1; n <= 16; ++n) texts.push_back("l" + std::to_string(n));
  return texts;
}

const std::vector<std::string> one_two = {"one", "two"};

const LossCase loss_cases[] = {
    {"CommandMenu", "one\rtwo\r/e\r", menu_prompt, one_two},
    {"AbortQuestion", "one\rtwo\r/a\r", "Abort this message?(y/N) - ", one_two},
    {"SaveQuestion", "one\rtwo\r/s\r", "Save this message?(Y/n) - ", one_two},
    {"NothingToSave", "/s\r", "There are no written lines to save! Press <ENTER> - ", {}},
    {"InsertNumber", "one\rtwo\r/e\ri\r",
     "Insert before which line# (1 to 3 or <ENTER> to quit) - ", one_two},
    {"InsertModeLine",
     "one\rtwo\r/e\ri\r1\rnew\r",
     "          <<INSERT MODE>> type /I on a blank line to exit insert mode.\r\n 2) ",
     {"new", "one", "two"}},
    {"ReplaceNumber", "one\rtwo\r/r\r",
     "Replace text in which line# (1 to 2 or <ENTER> to quit) - ", one_two},
    {"ReplaceGet", "one\rtwo\r/r\r1\r", "Get> ", one_two},
    {"ReplaceRpl", "one\rtwo\r/r\r1\rne\r", "Rpl> ", one_two},
    {"ReplaceRetype", "one\rtwo\r/r\r2\r/e\r", " 2) two", one_two},
    {"ReplaceEmpty", "/r\r", "Message is empty! Can not replace text. Press <ENTER> - ", {}},
    {"DeleteFirst", "one\rtwo\r/d\r",
     "Begin deleting at which line# (1 to 2 or <ENTER> to quit) - ", one_two},
    {"DeleteLast", "one\rtwo\r/d\r1\r",
     "Enter the last line# to delete (1 to 2 or <ENTER> for one line) - ", one_two},
    {"ListPause", sixteen_lines() + "/l\r", "16) l16\r\nPress <ENTER> to continue or <Q>uit - ",
     sixteen_texts()},
    {"BoardSearch", "one\rtwo\r/m\r", "Enter the word or phrase to search for (or <Q>uit) - ",
     one_two},
};

class EditorCarrierLossTest : public EditorTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(EditorCarrierLossTest, LeavesTheBoardAsItWasAndRemovesTheWorkFile) {
  const LossCase& c = GetParam();
  const std::string before = board_bytes::message(1, 1, {"old"});
  dir.write_file("wscrib.brd", before);
  line.send(c.keys);
  line.drop_carrier_at(clock.monotonic_us() + 1000);
  EXPECT_EQ(run_editor(), 1);
  const std::string shown = received();
  ASSERT_GE(shown.size(), c.prompt.size());
  EXPECT_EQ(shown.substr(shown.size() - c.prompt.size()), c.prompt);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  EXPECT_EQ(removed_work_lines(), c.work_lines);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(AtEveryPrompt, EditorCarrierLossTest, ::testing::ValuesIn(loss_cases),
                         [](const ::testing::TestParamInfo<LossCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST_F(EditorTest, MissingBoardIsCreated) {
  type_lines({"/a", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_TRUE(dir.exists("wscrib.brd"));
  EXPECT_TRUE(work_files().empty());
}

// A sysop's edit of message 2 of a board of three messages.
class SysopEditTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    before = board_bytes::board({{"m1"}, {"one", "two", "three", "four"}, {"m3"}});
    dir.write_file("wscrib.brd", before);
    board_session.values.edit_message = 2;
  }
  std::string before;
};

TEST_F(SysopEditTest, LineLimitIsTheLoadedCount) {
  type_lines({"i", "", "c", "", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  const std::string shown = received();
  EXPECT_EQ(shown.rfind("\f                 Message has been loaded for editing.\r\n"
                        "                           You have 30 minutes left.\r\n\r\n",
                        0),
            0u);
  EXPECT_NE(shown.find(std::string(menu_prompt) +
                       "i\r\nYou have used all available lines! Can not insert. Press <ENTER> - "
                       "\r\n"),
            std::string::npos);
  EXPECT_NE(shown.find(std::string(menu_prompt) + "c\r\n\r\n 4) four\r\n" + all_used),
            std::string::npos);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
}

TEST_F(SysopEditTest, ReplaceNeverGrowsPastTheLoadedLines) {
  dir.write_file("wscrib.brd", board_bytes::board({{"m1"}, {long_one, long_two}, {"m3"}}));
  type_lines({"r", "1", "good", "very good and most excellent", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board(
                {{"m1"},
                 {"Now is the time for all very good and most excellent people to come to the",
                  "aid of the party today! Second line is fairly long too and it keeps going"},
                 {"m3"}}));
}

TEST_F(SysopEditTest, DeletedLinesBecomeEmptyRecordsInPlace) {
  type_lines({"d", "1", "2", "s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_EQ(dir.read_file("wscrib.brd"),
            board_bytes::board({{"m1"}, {"three", "four", "", ""}, {"m3"}}));
}

TEST_F(SysopEditTest, CarrierLossAtTheSaveQuestionLeavesTheMessageAsItWas) {
  line.send("d\r1\r\rs\r");
  line.drop_carrier_at(clock.monotonic_us() + 1000);
  EXPECT_EQ(run_editor(), 1);
  const std::string shown = received();
  const std::string question = "Save this message?(Y/n) - ";
  ASSERT_GE(shown.size(), question.size());
  EXPECT_EQ(shown.substr(shown.size() - question.size()), question);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  const std::vector<RemovedWorkFile>& removed = removed_work_files();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].content.substr(0, 4 * 80),
            record("two") + record("three") + record("four") + board_bytes::work_end());
}

TEST_F(SysopEditTest, MessageNotFoundLoadsNothingAndSavesNothing) {
  board_session.values.edit_message = 9;
  type_lines({"c", "new", "/s", "y"});
  EXPECT_EQ(run_editor(), -1);
  EXPECT_NE(received().find("Message has been loaded for editing."), std::string::npos);
  EXPECT_EQ(dir.read_file("wscrib.brd"), before);
}

}  // namespace
