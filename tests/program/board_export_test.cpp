/*
 * Checks the export of a message board to a web folder by running it on real files in a temporary
 * folder and reading back what it left there. A test writes the bytes of a board, calls run(),
 * then compares the return code, the report or error text and the files. Several tests export
 * twice with the board or the clock changed in between, because the second run has to tell changed
 * files from unchanged ones. Wall time comes from a fake clock and some failures from fault
 * injection, so the expected times and errors are fixed.
 */
#include "program/board_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <string>
#include <vector>

#include "board/board_bytes.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/temp_dir.h"

namespace {

// `count` messages from 1; message n has the line "text of n".
std::string board_of(int count) {
  std::vector<std::vector<std::string>> bodies;
  for (int n = 1; n <= count; ++n) bodies.push_back({"text of " + std::to_string(n)});
  return board_bytes::board(bodies);
}

// Gives -1 for a file that stat cannot reach. That never equals the 1000 set by set_old_mtime, so
// a check that a file was left alone also fails when the file is gone.
int64_t mtime_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

// Dates a file 1000 seconds after the start of 1970. Any later rewrite gives it the present time,
// so a file still at 1000 was not written again. The helper returns void because ASSERT_EQ needs
// that.
void set_old_mtime(const std::string& path) {
  const utimbuf times{1000, 1000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class BoardExportTest : public ::testing::Test {
 protected:
  // The folder name is relative: the temporary folder is the working directory, so "web" here and
  // "web/" in web() are the same place.
  int run() {
    report.clear();
    error.clear();
    return board_export("web", report, error);
  }
  std::string web(const std::string& name) const { return dir.read_file("web/" + name); }

  TempDir dir;
  // The second value is the wall time in seconds: 1'800'000'000 is 2027-01-15T08:00:00Z, the time
  // the feed tests expect. The first is the monotonic time in microseconds, the unit advance()
  // takes too.
  FakeClock clock{1'000'000'000, 1'800'000'000};
  std::string report;
  std::string error;
};

// 45 messages at twenty a page make pages 1-20, 21-40 and 41-45. The seven files written are these
// three pages and four others, whatever the size of the board. Message 26 is the oldest of the
// newest twenty and lies on page 2, so its feed link must go there and not to the last page.
TEST_F(BoardExportTest, TheBoardBecomesPagesOfTwentyMessagesOldestFirst) {
  dir.write_file("wscrib.brd", board_of(45));
  ASSERT_EQ(run(), 0) << error;
  EXPECT_EQ(report,
            "Exported 45 messages on 3 pages into web: 7 written, 0 unchanged, 0 removed.\n");
  EXPECT_TRUE(holds(web("page-1.html"), "<h1>Page 1: messages 1 to 20</h1>"));
  EXPECT_TRUE(holds(web("page-2.html"), "<h1>Page 2: messages 21 to 40</h1>"));
  EXPECT_TRUE(holds(web("page-3.html"), "<h1>Page 3: messages 41 to 45</h1>"));
  EXPECT_TRUE(holds(web("page-3.html"), "<span class=\"f15 b0\">text of 45</span>"));
  EXPECT_FALSE(dir.exists("web/page-4.html"));
  EXPECT_TRUE(holds(web("index.html"), "<a href=\"page-3.html\">Page 3</a>: messages 41 to 45"));
  EXPECT_TRUE(holds(web("board.css"), ".f15 {"));
  // The feed holds the newest twenty, newest first, each linked to its page.
  const std::string feed = web("feed.xml");
  EXPECT_TRUE(holds(feed, "<id>urn:wallscrib:message:45</id>"));
  EXPECT_TRUE(holds(feed, "<id>urn:wallscrib:message:26</id>"));
  EXPECT_FALSE(holds(feed, "<id>urn:wallscrib:message:25</id>"));
  EXPECT_LT(feed.find("message:45<"), feed.find("message:44<"));
  EXPECT_TRUE(holds(feed, "href=\"page-2.html#message-26\""));
  EXPECT_FALSE(dir.exists("web/.export.tmp"));
}

TEST_F(BoardExportTest, ARerunRewritesOnlyWhatChanged) {
  dir.write_file("wscrib.brd", board_of(45));
  ASSERT_EQ(run(), 0) << error;
  for (const char* name : {"page-1.html", "page-2.html", "page-3.html", "index.html", "feed.xml"})
    set_old_mtime(dir.path() + "/web/" + name);
  // An hour passes before the rerun, so a feed stamped with the time of the export would differ
  // and count as written.
  clock.advance(3'600'000'000);
  ASSERT_EQ(run(), 0) << error;
  EXPECT_EQ(report,
            "Exported 45 messages on 3 pages into web: 0 written, 7 unchanged, 0 removed.\n");
  EXPECT_EQ(mtime_of(dir.path() + "/web/feed.xml"), 1000);

  // One more message: its page, the index and the feed change; the full pages stay as they were.
  dir.write_file("wscrib.brd", board_of(46));
  // Message 46 still fits on page 3, which has room up to 60, so no page is added and pages 1 and
  // 2 keep their bytes.
  ASSERT_EQ(run(), 0) << error;
  EXPECT_EQ(mtime_of(dir.path() + "/web/page-1.html"), 1000);
  EXPECT_EQ(mtime_of(dir.path() + "/web/page-2.html"), 1000);
  EXPECT_NE(mtime_of(dir.path() + "/web/page-3.html"), 1000);
  EXPECT_NE(mtime_of(dir.path() + "/web/index.html"), 1000);
  EXPECT_TRUE(holds(web("page-3.html"), "text of 46"));
}

TEST_F(BoardExportTest, AMessageKeepsItsFeedTimeUntilItsLinesChange) {
  dir.write_file("wscrib.brd", board_of(3));
  ASSERT_EQ(run(), 0) << error;
  const std::string first = web("feed.xml");
  EXPECT_TRUE(holds(first, "<updated>2027-01-15T08:00:00Z</updated>"));
  // 3'600'000'000 microseconds is one hour: whatever is new from here on is stamped 09:00, and
  // what was known before keeps 08:00.
  clock.advance(3'600'000'000);
  ASSERT_EQ(run(), 0) << error;
  EXPECT_EQ(web("feed.xml"), first);

  // The sysop edits message 2: it alone is newer, and so is the feed.
  dir.write_file("wscrib.brd", board_bytes::board({{"text of 1"}, {"edited"}, {"text of 3"}}));
  ASSERT_EQ(run(), 0) << error;
  const std::string feed = web("feed.xml");
  EXPECT_TRUE(holds(feed,
                    "<id>urn:wallscrib:message:2</id>\n<title>Message 2</title>\n"
                    "<updated>2027-01-15T09:00:00Z</updated>"));
  EXPECT_TRUE(holds(feed,
                    "<id>urn:wallscrib:message:3</id>\n<title>Message 3</title>\n"
                    "<updated>2027-01-15T08:00:00Z</updated>"));
  EXPECT_TRUE(holds(feed,
                    "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
                    "<id>urn:wallscrib:board</id>\n<title>The board</title>\n"
                    "<updated>2027-01-15T09:00:00Z</updated>"));
}

TEST_F(BoardExportTest, PagesOfMessagesThatAreGoneAreRemovedAndNothingElse) {
  dir.write_file("wscrib.brd", board_of(45));
  ASSERT_EQ(run(), 0) << error;
  dir.write_file("web/notes.txt", "the sysop's");
  dir.write_file("web/page-x.html", "the sysop's");
  // A folder with the name of a page: the export removes stale page files but must leave this
  // alone, although page 9 is beyond the board's only page.
  ASSERT_EQ(mkdir((dir.path() + "/web/page-9.html").c_str(), 0755), 0);
  // The board cut back to its first message.
  dir.write_file("wscrib.brd", board_of(1));
  ASSERT_EQ(run(), 0) << error;
  // One page and the four other files make five: four written and one unchanged. The two removed
  // are pages 2 and 3.
  EXPECT_EQ(report, "Exported 1 message on 1 page into web: 4 written, 1 unchanged, 2 removed.\n");
  EXPECT_FALSE(dir.exists("web/page-2.html"));
  EXPECT_FALSE(dir.exists("web/page-3.html"));
  EXPECT_TRUE(dir.exists("web/page-1.html"));
  EXPECT_EQ(web("notes.txt"), "the sysop's");
  EXPECT_EQ(web("page-x.html"), "the sysop's");
  EXPECT_TRUE(dir.exists("web/page-9.html"));
}

TEST_F(BoardExportTest, AMessageStillBeingAppendedWaitsAndABannerIsABlockOfItsOwn) {
  // The banner is record 1 and the two messages take four records each, so the header of message 3
  // falls on record 10, the second argument of number(). No separator follows "half", and so
  // message 3 is not exported yet.
  dir.write_file("wscrib.brd", board_bytes::record("[FC14]Welcome <all>") + board_of(2) +
                                   board_bytes::header() + board_bytes::number(3, 10) +
                                   board_bytes::record("half"));
  ASSERT_EQ(run(), 0) << error;
  const std::string page = web("page-1.html");
  EXPECT_TRUE(holds(page,
                    "<article><pre><span class=\"f14 b0\">Welcome &lt;all&gt;</span>\n"
                    "</pre></article>\n<article id=\"message-1\">"));
  EXPECT_TRUE(holds(page, "<h1>Page 1: messages 1 to 2</h1>"));
  EXPECT_FALSE(holds(page, "half"));
  EXPECT_FALSE(holds(web("feed.xml"), "message:3"));
}

TEST_F(BoardExportTest, ABoardNotYetMadeGivesAnIndexAndAnEmptyFeed) {
  ASSERT_EQ(run(), 0) << error;
  EXPECT_EQ(report,
            "Exported 0 messages on 0 pages into web: 4 written, 0 unchanged, 0 removed.\n");
  // With no entry to take a time from, the feed is dated at second 0 rather than at the time of
  // the export, so an empty feed stays the same from run to run.
  EXPECT_TRUE(holds(web("feed.xml"), "<updated>1970-01-01T00:00:00Z</updated>"));
  EXPECT_FALSE(holds(web("feed.xml"), "<entry>"));
  EXPECT_TRUE(dir.exists("web/index.html"));
}

// A missing folder name returns 2 and a failure of the system returns 1. The folder's parent must
// exist, since only the last part of the path is made.
TEST_F(BoardExportTest, TheSysopIsToldWhyNothingWasExported) {
  EXPECT_EQ(board_export("", report, error), 2);
  EXPECT_EQ(error, "Export into which folder? Name it: /export:DIR");
  dir.write_file("file", "x");
  EXPECT_EQ(board_export("file", report, error), 1);
  EXPECT_EQ(error, "Can not export into file: Not a directory");
  EXPECT_EQ(board_export("missing/web", report, error), 1);
  EXPECT_EQ(error, "Can not make the folder missing/web: No such file or directory");
  {
    FaultInjection faults;
    faults.fail(FaultCall::flock, 1, ENOLCK);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(error, "Can not lock the folder web: No locks available");
  }
  // A folder in place of the board is a read error. Only a board that does not exist counts as an
  // empty one.
  ASSERT_EQ(mkdir((dir.path() + "/wscrib.brd").c_str(), 0755), 0);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(error, "Can not read the board wscrib.brd: Invalid argument");
}

TEST_F(BoardExportTest, AFileThatCannotTakeItsNameLeavesTheOldOneAndNoTemporary) {
  dir.write_file("wscrib.brd", board_of(2));
  ASSERT_EQ(run(), 0) << error;
  const std::string page = web("page-1.html");
  dir.write_file("wscrib.brd", board_of(3));
  FaultInjection faults;
  // New text goes to a temporary file that then takes the page's name. When that rename fails, the
  // old page must still be whole and the temporary file gone.
  faults.fail(FaultCall::rename, 1, ENOSPC);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(error, "Can not write web/page-1.html: No space left on device");
  EXPECT_EQ(web("page-1.html"), page);
  EXPECT_FALSE(dir.exists("web/.export.tmp"));
}

}  // namespace
