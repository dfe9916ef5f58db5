#include "board/board_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_bytes.h"
#include "board/board_file.h"
#include "board/phrase_search.h"
#include "door/colour_codes.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "platform/file.h"
#include "platform/testing/fault_injection.h"
#include "text/markup.h"
#include "text/pager.h"

namespace {

using board_bytes::record;

const std::string crlf = "\r\n";

const std::string cls = bg(0) + "\x1b[2J";

std::string erase(std::size_t characters) {
  std::string bytes;
  for (std::size_t i = 0; i < characters; ++i) bytes += "\b \b";
  return bytes;
}

// The page prompt answered with `echo` ("" for ENTER), the colours then sent again.
std::string page_prompt(bool back, const std::string& echo, int fore = 15, int back_colour = 0) {
  std::string bytes = bg(0) + fg(10) + "Press <" + fg(11) + "ENTER" + fg(10) + "> to continue, ";
  if (back) bytes += "<" + fg(11) + "B" + fg(10) + ">ack 1 page, ";
  bytes += "or <" + fg(11) + "Q" + fg(10) + ">uit - " + fg(11) + echo;
  return bytes + fg(fore) + bg(back_colour) + erase((back ? 54 : 39) + echo.size());
}

std::string phrase_prompt(const std::string& echo) {
  return bg(0) + fg(14) + "Enter the word or phrase to search for (or <" + fg(11) + "Q" + fg(14) +
         ">uit) - " + fg(11) + echo + crlf;
}

std::string direction_prompt(const std::string& echo) {
  return bg(0) + fg(14) + "<" + fg(11) + "F" + fg(14) + ">orward or <" + fg(11) + "R" + fg(14) +
         ">everse search? - " + fg(11) + echo + crlf;
}

// "Match found:" with the found text set off, then the choice answered with `echo`.
std::string match(const std::string& before, const std::string& found, const std::string& after,
                  const std::string& echo) {
  return fg(10) + bg(0) + crlf + "Match found:" + crlf + fg(11) + before + fg(10) + found + fg(11) +
         after + crlf + fg(14) + "Press <" + fg(11) + "ENTER" + fg(14) + "> to read text, <" +
         fg(11) + "C" + fg(14) + ">ontinue search, <" + fg(11) + "N" + fg(14) + ">ew search, or <" +
         fg(11) + "Q" + fg(14) + ">uit - " + fg(11) + echo + crlf + crlf;
}

// The prompt at the end of a search pass answered with `echo`, the colours then sent again.
std::string end_prompt(bool reading_on, const std::string& echo, int fore, int back_colour = 0) {
  std::string bytes =
      reading_on ? fg(10) + crlf + "End of file - " : fg(12) + crlf + "No match found - ";
  bytes += fg(14) + "Press <" + fg(11) + "ENTER" + fg(14) + "> to continue or <" + fg(11) + "N" +
           fg(14) + ">ew search - " + fg(11) + echo + crlf + fg(fore) + bg(back_colour);
  if (echo == "n" || echo == "N") bytes += crlf;
  return bytes;
}

// Plain records "line <from>" to "line <to>" as the caller sees them.
std::string lines(int from, int to) {
  std::string bytes;
  for (int n = from; n <= to; ++n) bytes += "line " + std::to_string(n) + crlf;
  return bytes;
}

std::string plain_board(int records) {
  std::string bytes;
  for (int n = 1; n <= records; ++n) bytes += record("line " + std::to_string(n));
  return bytes;
}

int open_descriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count;
}

class BoardReaderTest : public RemoteFixture {
 protected:
  void board(const std::string& bytes) const { dir.write_file("wscrib.brd", bytes); }

  // Answers the caller gives one after another, each arriving while the reader waits for it, so
  // that the reader's discarding of typed-ahead keys does not take them.
  void answers(const std::vector<std::string>& keys) {
    int64_t at = clock.monotonic_us();
    for (const std::string& key : keys) line.send_at(at += 1000, key);
  }

  // Runs the reader; also checks that it left no file open, whatever way it ended.
  int32_t read(int32_t mode) {
    // The menu sets white before every reading.
    door_color(15);
    door_background(0);
    received();
    const int before = open_descriptors();
    int32_t result = -1;
    EXPECT_EQ(exit_code_of([&] { result = board_reader("wscrib.brd", mode); }), -1);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(session.door.output_stopped, 0);
    return result;
  }
};

TEST_F(BoardReaderTest, StartLineChoosesTheFirstLineShown) {
  const struct {
    int32_t mode;
    int first;  // 0 = nothing shown
    int32_t result;
  } cases[] = {
      {0, 1, 5},  {1, 1, 5}, {3, 3, 5}, {5, 5, 5},  // the last line alone
      {6, 0, 0},                                    // one past the last line
      {-7, 1, 5},                                   // a negative mode other than search
  };
  for (const auto& c : cases) {
    board(plain_board(5));
    EXPECT_EQ(read(c.mode), c.result) << c.mode;
    EXPECT_EQ(received(), c.first == 0 ? "" : lines(c.first, 5) + fg(0)) << c.mode;
  }
}

TEST_F(BoardReaderTest, MissingOrEmptyBoardShowsNothing) {
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(received(), "");
  board("");
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(received(), fg(0));
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(received(), "");
}

TEST_F(BoardReaderTest, TrailingPieceShorterThanARecordIsNotRead) {
  board(plain_board(2) + "line 3");
  EXPECT_EQ(read(0), 2);
  EXPECT_EQ(received(), lines(1, 2) + fg(0));
  EXPECT_EQ(read(3), 0);
}

TEST_F(BoardReaderTest, LinesAreRenderedAndControlCodesShowAsText) {
  std::string no_nul(79, 'y');
  no_nul += 'Z';
  board(record("[fc12]Hello") + record("abc[COMMENT]def[FC10]x") + record("wait [PAUSE] [ENTER]") +
        record("cut\nhere") + record("") + no_nul + board_bytes::separator(1));
  EXPECT_EQ(read(0), 7);
  EXPECT_EQ(received(), fg(12) + "Hello" + crlf + "abc" + crlf + "wait [PAUSE] [ENTER]" + crlf +
                            "cut" + crlf + crlf + no_nul + crlf + fg(9) +
                            "-------------------------" + crlf + fg(0));
}

TEST_F(BoardReaderTest, PagesOfTwentyThreeLinesAndBackFromRecord46GoesToRecord1) {
  board(plain_board(60));
  answers({"\r", "b\r", "q\r"});
  EXPECT_EQ(read(0), 46);
  // B leaves white on black as the colours the reading goes on in.
  EXPECT_EQ(received(), lines(1, 23) + page_prompt(false, "") + lines(24, 46) +
                            page_prompt(true, "b") + fg(15) + bg(0) + lines(1, 23) +
                            page_prompt(false, "q") + fg(0));
}

TEST_F(BoardReaderTest, BackFromRecord100GoesOnFromRecord52) {
  board(plain_board(120));
  answers({"b\r", "q\r"});
  EXPECT_EQ(read(78), 100);
  EXPECT_EQ(received(), lines(78, 100) + page_prompt(true, "b") + fg(15) + bg(0) + lines(52, 74) +
                            page_prompt(true, "q") + fg(0));
}

TEST_F(BoardReaderTest, BackIsFirstOfferedAfterRecord25AndRefusedBefore) {
  board(plain_board(30));
  // At record 24 the back key is not admitted: it is dropped and Enter goes on.
  answers({"b\r", "\r"});
  EXPECT_EQ(read(2), 30);
  EXPECT_EQ(received(), lines(2, 24) + page_prompt(false, "") + lines(25, 30) + fg(0));
  answers({"\r"});
  EXPECT_EQ(read(3), 30);
  EXPECT_EQ(received(), lines(3, 25) + page_prompt(true, "") + lines(26, 30) + fg(0));
}

TEST_F(BoardReaderTest, ExactlyTwentyThreeLinesEndWithAPrompt) {
  board(plain_board(23));
  answers({"\r"});
  EXPECT_EQ(read(0), 23);
  EXPECT_EQ(received(), lines(1, 23) + page_prompt(false, "") + fg(0));
  board(plain_board(22));
  EXPECT_EQ(read(0), 22);
  EXPECT_EQ(received(), lines(1, 22) + fg(0));
}

// Three messages: records 1-4, 5-9 and 10-14; the phrase is in records 7 and 13.
std::string three_messages() {
  return board_bytes::board(
      {{"nothing here"}, {"A Unicorn walks", "second"}, {"plain", "unicorn again"}});
}

TEST_F(BoardReaderTest, ForwardSearchContinuedPastTheLastMatchFindsNoMore) {
  board(three_messages());
  answers({"unicorn\r", "f\r", "c\r", "c\r", "\r"});
  EXPECT_EQ(read(reader_search), 14);
  // The colours sent again at the end are those the last separator set.
  EXPECT_EQ(received(), phrase_prompt("unicorn") + direction_prompt("f") + fg(15) + bg(0) +
                            match("A ", "Unicorn", " walks", "c") +
                            match("", "unicorn", " again", "c") + end_prompt(false, "", 9) + fg(0));
}

TEST_F(BoardReaderTest, ReverseSearchFindsTheLastMatchFirstAndEndsAfterRecord1) {
  board(three_messages());
  answers({"UNICORN\r", "r\r", "c\r", "c\r", "\r"});
  EXPECT_EQ(read(reader_search), 14);
  // Record 2, the last one looked at that sets a colour, leaves white.
  EXPECT_EQ(received(), phrase_prompt("UNICORN") + direction_prompt("r") + fg(15) + bg(0) +
                            match("", "unicorn", " again", "c") +
                            match("A ", "Unicorn", " walks", "c") + end_prompt(false, "", 15) +
                            fg(0));
}

TEST_F(BoardReaderTest, AnyDirectionAnswerButRSearchesForward) {
  for (const char* answer : {"\r", "x\r", "F\r"}) {
    board(three_messages());
    answers({"unicorn\r", answer, "q\r"});
    EXPECT_EQ(read(reader_search), 0);
    const std::string shown = received();
    EXPECT_NE(shown.find(match("A ", "Unicorn", " walks", "q")), std::string::npos) << answer;
  }
}

TEST_F(BoardReaderTest, ReadingOnAfterAMatchStartsAtTheMessagesFirstRecord) {
  board(three_messages());
  answers({"again\r", "\r", "\r", "\r"});
  EXPECT_EQ(read(reader_search), 14);
  const std::string third = crlf + " " + fg(10) + "Message# " + fg(11) + "3  " + fg(10) + "Line# " +
                            fg(11) + "10" + fg(15) + crlf + "plain" + crlf + "unicorn again" +
                            crlf + fg(9) + "-------------------------" + crlf;
  EXPECT_EQ(received(), phrase_prompt("again") + direction_prompt("") + fg(15) + bg(0) +
                            match("unicorn ", "again", "", "") + cls + third +
                            end_prompt(true, "", 9) + fg(0));
}

TEST_F(BoardReaderTest, MatchInRecord1Or2ReadsOnFromRecord1) {
  const struct {
    std::string board;
    const char* phrase;
  } cases[] = {
      {record("unicorn banner") + board_bytes::board({{"body"}}, 1, 2), "unicorn\r"},
      {board_bytes::board({{"body"}, {"more"}}), "message#\r"},
  };
  for (const auto& c : cases) {
    board(c.board);
    answers({c.phrase, "\r", "\r", "\r"});
    read(reader_search);
    const std::string shown = received();
    const std::size_t cleared = shown.find(cls);
    ASSERT_NE(cleared, std::string::npos) << c.phrase;
    // Record 1 is either the banner or an empty header line.
    const std::string first = c.board[0] == 'u' ? "unicorn banner" + crlf : crlf;
    EXPECT_EQ(shown.substr(cleared + cls.size(), first.size()), first) << c.phrase;
  }
}

TEST_F(BoardReaderTest, QuitAtThePhrasePromptOrInTheMatchDialogReturnsZero) {
  board(three_messages());
  answers({"q\r"});
  EXPECT_EQ(read(reader_search), 0);
  EXPECT_EQ(received(), phrase_prompt("q"));
  answers({"walks\r", "f\r", "q\r"});
  EXPECT_EQ(read(reader_search), 0);
  EXPECT_EQ(received(), phrase_prompt("walks") + direction_prompt("f") + fg(15) + bg(0) +
                            match("A Unicorn ", "walks", "", "q"));
}

TEST_F(BoardReaderTest, NewSearchFromTheMatchDialogAndFromTheEndPrompt) {
  board(three_messages());
  answers({"walks\r", "f\r", "n\r", "zebra\r", "r\r", "n\r", "plain\r", "f\r", "q\r"});
  EXPECT_EQ(read(reader_search), 0);
  EXPECT_EQ(received(), phrase_prompt("walks") + direction_prompt("f") + fg(15) + bg(0) +
                            match("A Unicorn ", "walks", "", "n") + crlf + phrase_prompt("zebra") +
                            direction_prompt("r") + fg(15) + bg(0) + end_prompt(false, "n", 15) +
                            phrase_prompt("plain") + direction_prompt("f") + fg(15) + bg(0) +
                            match("", "plain", "", "q"));
}

TEST_F(BoardReaderTest, QuitAtAPageWhileReadingOnLeadsToTheEndPrompt) {
  std::vector<std::string> body;
  for (int n = 1; n <= 30; ++n) body.push_back("line " + std::to_string(n));
  board(board_bytes::board({body}));
  answers({"line 1\r", "\r", "\r", "q\r", "\r"});
  EXPECT_EQ(read(reader_search), 23);
  const std::string number = " " + fg(10) + "Message# " + fg(11) + "1  " + fg(10) + "Line# " +
                             fg(11) + "1" + fg(15) + crlf;
  EXPECT_EQ(received(), phrase_prompt("line 1") + direction_prompt("") + fg(15) + bg(0) +
                            match("", "line 1", "", "") + cls + crlf + number + lines(1, 21) +
                            page_prompt(false, "q") + end_prompt(true, "", 15) + fg(0));
}

TEST_F(BoardReaderTest, SearchOfAnEmptyBoardEndsAtOnce) {
  for (const char* direction : {"f\r", "r\r"}) {
    board("");
    answers({"x\r", direction, "\r"});
    EXPECT_EQ(read(reader_search), 0);
    EXPECT_EQ(received(), phrase_prompt("x") + direction_prompt(std::string(1, direction[0])) +
                              fg(15) + bg(0) + end_prompt(false, "", 15) + fg(0));
  }
}

TEST_F(BoardReaderTest, EmptyPhraseMatchesTheFirstLine) {
  board(plain_board(3));
  answers({"\r", "\r", "q\r"});
  EXPECT_EQ(read(reader_search), 0);
  EXPECT_EQ(received(), phrase_prompt("") + direction_prompt("") + fg(15) + bg(0) +
                            match("", "", "line 1", "q"));
}

TEST_F(BoardReaderTest, CallerTypingAheadIsDiscardedBeforeTheReading) {
  board(plain_board(30));
  line.send("qqq");
  answers({"\r"});
  EXPECT_EQ(read(1), 30);
  EXPECT_EQ(received(), lines(1, 23) + page_prompt(false, "") + lines(24, 30) + fg(0));
}

// Lines that test where a search may skip rendering: codes joined by removals, colour codes
// between letters, text after comments, stray brackets, line ends inside records.
const std::vector<std::string> tricky_lines = {
    "plain words",
    "AB[FC08]CD",
    "AB[FC10]CD",
    "[fc12]hello there",
    "abc[COMMENT]unicorn",
    "[COMMENT]x[FC10]",
    "[FC16]text [PAUSE] more",
    "x[FC10]y[BC03]z[FC02]",
    "[[FC11]bracket",
    "[F[FC08]C13]joined",
    "[FC1[FC08]4]joined again",
    "cut\nafter the cut",
    " [FC10]Message# [FC11]12  [FC10]Line# [FC11]345[FC15]",
    "[FC09]-------------------------[COMMENT]12",
    "[bc02]back[BC0[FC08]6]",
    "the end of it",
    "hello from a telnet caller",  // the key letter of TELNET twice before its match
};

struct OracleOutcome {
  int index = -1;  // the first line that holds the phrase
  std::size_t at = 0;
  std::string text;
  MarkupColors colors{15, 0};
};

// What rendering every line in turn and testing it gives.
OracleOutcome render_every_line(const std::string& phrase, bool ansi) {
  OracleOutcome outcome;
  RenderedLine rendered;
  for (std::size_t i = 0; i < tricky_lines.size(); ++i) {
    std::string_view source = tricky_lines[i];
    source = source.substr(0, source.find_first_of("\r\n"));
    render_markup(source, ansi, false, outcome.colors, rendered);
    if (const std::size_t at = rendered.upper.find(phrase); at != std::string::npos) {
      outcome.index = static_cast<int>(i);
      outcome.at = at;
      outcome.text = rendered.text;
      return outcome;
    }
  }
  return outcome;
}

TEST_F(BoardReaderTest, SearchFindsExactlyWhatRenderingEveryLineFinds) {
  const char* const phrases[] = {"ABCD",  "HELLO T", "UNICORN", "[PAUSE]", "BRACKET",     "JOINED",
                                 "1;32M", "12",      "AFTER",   "[FC",     "MESSAGE# 12", "ZEBRA",
                                 "-----", "BACK",    "C13]",    "E ",      "TELNET"};
  std::string bytes;
  for (const std::string& text : tricky_lines) bytes += record(text);
  board(bytes);
  for (const bool ansi : {true, false}) {
    for (const char* phrase : phrases) {
      session.door.ansi = ansi ? 1 : 0;
      const OracleOutcome expected = render_every_line(phrase, ansi);
      answers({std::string(phrase) + "\r", "\r", expected.index >= 0 ? "q\r" : "\r"});
      const int32_t result = read(reader_search);
      const std::string shown = received();
      const std::string trace = std::string(phrase) + (ansi ? " ansi" : " plain");
      if (expected.index >= 0) {
        EXPECT_EQ(result, 0) << trace;
        const std::string found = expected.text.substr(expected.at, std::string(phrase).size());
        const std::string dialog =
            ansi ? match(expected.text.substr(0, expected.at), found,
                         expected.text.substr(expected.at + found.size()), "q")
                 : "\r\nMatch found:\r\n" + expected.text + "\r\n" +
                       "Press <ENTER> to read text, <C>ontinue search, <N>ew search, or <Q>uit "
                       "- q\r\n\r\n";
        ASSERT_GE(shown.size(), dialog.size()) << trace;
        EXPECT_EQ(shown.substr(shown.size() - dialog.size()), dialog) << trace;
      } else {
        EXPECT_EQ(result, static_cast<int32_t>(tricky_lines.size())) << trace;
        // The colours sent again are those rendering every line would have left.
        const std::string tail =
            ansi ? fg(11) + crlf + fg(expected.colors.fg) + bg(expected.colors.bg) + fg(0)
                 : std::string(">ew search - \r\n");
        ASSERT_GE(shown.size(), tail.size()) << trace;
        EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << trace;
        EXPECT_NE(shown.find("No match found - "), std::string::npos) << trace;
      }
    }
  }
}

TEST_F(BoardReaderTest, SearchOverManyBatchesMeetsEveryRecordInEitherDirection) {
  // More records than two of a search's reads take, with a match near each end.
  const int64_t records = 2 * RecordReader::scanning_batch + 10;
  std::string bytes = record("first unicorn");
  for (int64_t n = 2; n < records; ++n) bytes += record(n % 7 == 0 ? "[FC10]green" : "filler");
  bytes += record("last unicorn");
  board(bytes);
  const std::string first = match("first ", "unicorn", "", "c");
  const std::string last = match("last ", "unicorn", "", "c");
  for (const bool reverse : {false, true}) {
    answers({"unicorn\r", reverse ? "r\r" : "f\r", "c\r", "c\r", "\r"});
    EXPECT_EQ(read(reader_search), records);
    EXPECT_EQ(received(), phrase_prompt("unicorn") + direction_prompt(reverse ? "r" : "f") +
                              fg(15) + bg(0) + (reverse ? last + first : first + last) +
                              end_prompt(false, "", 10) + fg(0))
        << (reverse ? "reverse" : "forward");
  }
}

// A search that goes on after a match goes on in the batch it found it in: each record is read
// once, however many matches a batch holds, and the matches come in order either way.
TEST_F(BoardReaderTest, ContinuingAfterAMatchReadsNoRecordAgain) {
  const int64_t records = 2 * RecordReader::scanning_batch + 10;
  std::string bytes;
  std::vector<int64_t> matches;
  for (int64_t n = 1; n <= records; ++n) {
    const bool holds = n % 450 == 7 || n == records;
    if (holds) matches.push_back(n);
    bytes += record(holds ? "unicorn " + std::to_string(n) : "filler");
  }
  board(bytes);
  for (const bool reverse : {false, true}) {
    std::vector<std::string> keys = {"unicorn\r", reverse ? "r\r" : "f\r"};
    std::string dialogs;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      const int64_t n = reverse ? matches[matches.size() - 1 - i] : matches[i];
      keys.push_back("c\r");
      dialogs += match("", "unicorn", " " + std::to_string(n), "c");
    }
    keys.push_back("\r");
    answers(keys);
    FaultInjection faults;
    EXPECT_EQ(read(reader_search), records);
    // In reverse three batches; forward three too, the last of them cut short by the end (the
    // read that finds the end after it) and the read after the last match that finds no more.
    EXPECT_EQ(faults.count(FaultCall::pread), reverse ? 3 : 5);
    EXPECT_EQ(received(), phrase_prompt("unicorn") + direction_prompt(reverse ? "r" : "f") +
                              fg(15) + bg(0) + dialogs + end_prompt(false, "", 15) + fg(0))
        << (reverse ? "reverse" : "forward");
  }
}

// The board read the plain way: record by record, each rendered and shown on its own, with the
// reader's step back.
class PlainBoardLines : public LineSource {
 public:
  explicit PlainBoardLines(File& file) : records_(file) {}
  bool rewind() override {
    next_ = 1;
    return true;
  }
  void search_for(const std::string&) override {}
  const RenderedLine* next_match(Pager&) override { return nullptr; }
  void read_on() override {}
  bool show_next(Pager& pager) override {
    BoardRecord record{};
    records_.seek(next_);
    if (!records_.next(record)) return false;
    shown_ = records_.number();
    highest_ = std::max(highest_, shown_);
    next_ = shown_ + 1;
    render_markup(record_line(record), session.door.ansi != 0, false, pager.colors(), rendered_);
    pager.show_line(rendered_.text);
    return true;
  }
  bool back_offered() const override { return shown_ > 24; }
  void back() override { next_ = std::max<int64_t>(1, shown_ - 48); }
  int32_t highest() const override { return static_cast<int32_t>(highest_); }

 private:
  RecordReader records_;
  int64_t next_ = 1;
  int64_t shown_ = 0;
  int64_t highest_ = 0;
  RenderedLine rendered_;
};

TEST_F(BoardReaderTest, APageShownTogetherIsWhatItsLinesShownOneByOneWouldBe) {
  // Generated boards of text, colour codes, upper-half bytes and now and then a CR or LF that
  // cuts a record's line short, read with ENTER, B and keys the prompt does not take until a Q,
  // by an ANSI caller and a plain one: the caller's bytes, the reading's result and the
  // console's screen are the plain reading's.
  std::mt19937 random(22);
  const std::vector<std::string> pieces = {
      "word ",        "x",        " ",         "[FC10]",    "[fc3]", "[BC1]", "[FC15]", "[", "]",
      "\xb0\xb1\xb2", "\xc9\xcd", "\x82t\x82", "[COMMENT]", "\r",    "\n",    "\x1b[1m"};
  const std::vector<std::string> keys = {"\r", "\r", "\r", "\r", "b\r", "x\r", "B\r"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    session.door.ansi = round % 4 == 3 ? 0 : 1;
    // First the sizes at a page's edges, then any.
    constexpr int edges[] = {1, 2, 22, 23, 24, 46, 47, 70};
    const int records = round < 8 ? edges[round] : 1 + static_cast<int>(random() % 160);
    std::string bytes;
    for (int n = 0; n < records; ++n) {
      std::string text;
      const int count = static_cast<int>(random() % 12);
      for (int i = 0; i < count; ++i) {
        // The line end pieces come one time in ten as often as the others.
        std::size_t piece = random() % pieces.size();
        if ((pieces[piece] == "\r" || pieces[piece] == "\n") && random() % 10 != 0) piece = 0;
        text += pieces[piece];
      }
      bytes += record(text.substr(0, 79));
    }
    board(bytes);
    std::vector<std::string> answered;
    const int answers_given = static_cast<int>(random() % 16);
    for (int i = 0; i < answers_given; ++i) answered.push_back(keys[random() % keys.size()]);
    // A Q ends the reading where the board has not ended it before.
    answered.push_back("q\r");

    struct Reading {
      int32_t result;
      std::string bytes;
      std::vector<std::string> screen;
    };
    const auto reading = [&](bool together) {
      door_cls(0);
      received();
      answers(answered);
      Reading seen{};
      if (together) {
        seen.result = read(0);
      } else {
        door_color(15);
        door_background(0);
        received();
        File file;
        EXPECT_TRUE(open_fixed_file(file, "wscrib.brd", OpenMode::read));
        PlainBoardLines plain(file);
        Pager pager(plain, PagerStyle{.page_prompt = PagePrompt::listed_keys,
                                      .set_off_match = true,
                                      .read_on_black = true});
        seen.result = pager.run(false);
      }
      seen.bytes = received();
      // The keys the reading left go before the next one begins.
      clock.advance(1000 * static_cast<int64_t>(answered.size() + 1));
      serial_poll(session.door.port);
      serial_flush_input(session.door.port);
      for (int row = 1; row < 25; ++row) seen.screen.push_back(screen_row(row));
      return seen;
    };
    const Reading together = reading(true);
    const Reading plain = reading(false);
    EXPECT_EQ(together.result, plain.result);
    EXPECT_EQ(together.bytes, plain.bytes);
    EXPECT_EQ(together.screen, plain.screen);
  }
}

}  // namespace
