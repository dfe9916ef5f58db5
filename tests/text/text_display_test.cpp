#include "text/text_display.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/colour_codes.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "platform/caller_charset.h"
#include "platform/console.h"
#include "platform/screen_difference.h"
#include "platform/telnet.h"
#include "text/markup_plain.h"
#include "text/text_display_plain.h"

namespace {

std::string erase(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "\b \b";
  return out;
}
const std::string cls = bg(0) + "\x1b[2J";

// The continue prompt, the answer's echo, the colours sent again and the erasure.
std::string continue_prompt(bool quit, int echo, std::string_view answer, int text_fg = 7,
                            int text_bg = 0) {
  std::string out = bg(0) + fg(10) + "Press <" + fg(11) + "ENTER" + fg(10);
  out += quit ? "> to continue or <" + fg(11) + "Q" + fg(10) + ">uit - " : "> to continue - ";
  out += fg(echo) + std::string(answer) + fg(text_fg) + bg(text_bg);
  return out + erase((quit ? 38 : 28) + answer.size());
}
// The prompt of a full page, after its own colour change.
std::string page_prompt(bool quit, std::string_view answer, int text_fg = 7, int text_bg = 0) {
  return bg(0) + fg(10) + continue_prompt(quit, 11, answer, text_fg, text_bg);
}
std::string phrase_prompt(std::string_view typed) {
  return bg(0) + fg(14) + "Enter the word or phrase to search for (or <" + fg(11) + "Q" + fg(14) +
         ">uit) - " + fg(11) + std::string(typed) + "\r\n";
}
std::string match_dialog(std::string_view line, std::string_view typed) {
  return fg(11) + bg(0) + "\r\nMatch found:\r\n" + std::string(line) + "\r\n" + fg(14) + "Press <" +
         fg(11) + "ENTER" + fg(14) + "> to read text, <" + fg(11) + "C" + fg(14) +
         ">ontinue search, <" + fg(11) + "N" + fg(14) + ">ew search, or <" + fg(11) + "Q" + fg(14) +
         ">uit - " + fg(11) + std::string(typed) + "\r\n\r\n";
}
std::string end_prompt(bool reading_on, std::string_view typed, int text_fg = 7) {
  std::string out = reading_on ? fg(10) + "\r\nEnd of file - " : fg(12) + "\r\nNo match found - ";
  return out + fg(14) + "Press <" + fg(11) + "ENTER" + fg(14) + "> to continue or <" + fg(11) +
         "N" + fg(14) + ">ew search - " + fg(11) + std::string(typed) + "\r\n" + fg(text_fg) +
         bg(0);
}
// Lines "L1" ... "Ln", each shown with its line end.
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "L" + std::to_string(i) + "\r\n";
  return out;
}

int open_descriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (readdir(fds) != nullptr) ++count;
  closedir(fds);
  return count;
}

class TextDisplayTest : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    door_color(7);
    door_background(0);
    received();
  }

  void write_file(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  void write_numbered(const std::string& name, int count) {
    std::string content;
    for (int i = 1; i <= count; ++i) content += "L" + std::to_string(i) + "\r\n";
    write_file(name, content);
  }
  // Keys the caller types `seconds` from now. Each display throws away what was typed before
  // it starts reading (and a search again after its phrase), so answers come in timed batches.
  void keys(int seconds, std::string_view typed) {
    line.send_at(clock.monotonic_us() + seconds * 1'000'000LL, typed);
  }
  // Every display here starts in light grey on black and ends in colour 0.
  int32_t show(const char* name, int32_t mode) {
    door_color(7);
    door_background(0);
    received();
    const int before = open_descriptors();
    const int32_t result = text_display(name, mode);
    EXPECT_EQ(open_descriptors(), before) << "the file was left open";
    EXPECT_EQ(session.door.output_stopped, 0);
    return result;
  }
};

TEST_F(TextDisplayTest, MissingFileShowsNothing) {
  EXPECT_EQ(show("nosuch", 0), 0);
  EXPECT_EQ(show("nosuch.txt", 0), 0);
  EXPECT_EQ(received(), "");
}

TEST_F(TextDisplayTest, ShowsLinesAndEndsInColourZero) {
  write_file("plain.txt", "first\r\nsecond\nthird");
  EXPECT_EQ(show("plain.txt", 0), 3);
  EXPECT_EQ(received(), "first\r\nsecond\r\nthird\r\n" + fg(0));
}

struct ExtensionCase {
  const char* name;
  bool ansi;
  bool ani_exists;
  const char* shown;
};

class ExtensionTest : public TextDisplayTest,
                      public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionTest, ChoosesTheFile) {
  const ExtensionCase& c = GetParam();
  write_file("wscins.txt", "from txt\r\n");
  if (c.ani_exists) write_file("wscins.ani", "from ani\r\n");
  write_file("wschelp.txt", "help text\r\n");
  session.door.ansi = c.ansi ? 1 : 0;
  EXPECT_EQ(show(c.name, 0), 1);
  EXPECT_EQ(received(), std::string(c.shown) + "\r\n" + (c.ansi ? fg(0) : ""));
}

INSTANTIATE_TEST_SUITE_P(Names, ExtensionTest,
                         ::testing::Values(ExtensionCase{"wscins", true, true, "from ani"},
                                           ExtensionCase{"wscins", true, false, "from txt"},
                                           ExtensionCase{"wscins", false, true, "from txt"},
                                           ExtensionCase{"wschelp.txt", true, true, "help text"}),
                         [](const auto& extension_case) {
                           return std::string(extension_case.param.name[3] == 'i' ? "ins"
                                                                                  : "help") +
                                  (extension_case.param.ansi ? "_ansi" : "_plain") +
                                  (extension_case.param.ani_exists ? "_ani" : "_no_ani");
                         });

TEST_F(TextDisplayTest, PromptComesAfterEveryTwentyThirdLine) {
  struct {
    int lines;
    const char* answers;
    std::string expected;
  } const cases[] = {
      {22, "", numbered(1, 22)},
      {23, "\r", numbered(1, 23) + page_prompt(true, "")},
      {24, "\r", numbered(1, 23) + page_prompt(true, "") + numbered(24, 24)},
      {46, "\r\r",
       numbered(1, 23) + page_prompt(true, "") + numbered(24, 46) + page_prompt(true, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    write_numbered("paged.txt", c.lines);
    keys(1, c.answers);
    EXPECT_EQ(show("paged.txt", 0), c.lines);
    EXPECT_EQ(received(), c.expected + fg(0));
  }
}

TEST_F(TextDisplayTest, QuitAtPagePromptEndsTheDisplay) {
  for (const char* answer : {"Q", "q"}) {
    write_numbered("long.txt", 30);
    keys(1, std::string(answer) + "\r");
    EXPECT_EQ(show("long.txt", 0), 23);
    EXPECT_EQ(received(), numbered(1, 23) + page_prompt(true, answer) + fg(0));
  }
}

TEST_F(TextDisplayTest, OtherAnswersAtPagePromptGoOn) {
  write_numbered("long.txt", 25);
  keys(1, "x\r");
  EXPECT_EQ(show("long.txt", 0), 25);
  EXPECT_EQ(received(), numbered(1, 23) + page_prompt(true, "x") + numbered(24, 25) + fg(0));
}

TEST_F(TextDisplayTest, ForceOffersNoQuitAndQContinues) {
  write_numbered("long.txt", 30);
  keys(1, "Q\r");
  EXPECT_EQ(show("long.txt", display_force), 30);
  EXPECT_EQ(received(), numbered(1, 23) + page_prompt(false, "Q") + numbered(24, 30) + fg(0));

  std::string content = "[force]L1\r\n";
  for (int i = 2; i <= 30; ++i) content += "L" + std::to_string(i) + "\r\n";
  write_file("forced.txt", content);
  keys(1, "q\r");
  EXPECT_EQ(show("forced.txt", 0), 30);
  EXPECT_EQ(received(), numbered(1, 23) + page_prompt(false, "q") + numbered(24, 30) + fg(0));
}

TEST_F(TextDisplayTest, NonstopShowsNoPagePrompt) {
  write_numbered("long.txt", 24);
  EXPECT_EQ(show("long.txt", display_nonstop), 24);
  // The page's colour change stays, so the text goes on in light green on black.
  EXPECT_EQ(received(), numbered(1, 23) + bg(0) + fg(10) + numbered(24, 24) + fg(0));
}

TEST_F(TextDisplayTest, NonstopFromItsLineOn) {
  std::string content;
  for (int i = 1; i <= 50; ++i) {
    content += (i == 30 ? "[NONSTOP]L" : "L") + std::to_string(i) + "\r\n";
  }
  write_file("late.txt", content);
  keys(1, "\r");
  EXPECT_EQ(show("late.txt", 0), 50);
  EXPECT_EQ(received(), numbered(1, 23) + page_prompt(true, "") + numbered(24, 46) + bg(0) +
                            fg(10) + numbered(47, 50) + fg(0));
}

TEST_F(TextDisplayTest, EnterPromptsInTheMiddleOfTheLine) {
  write_file("enter.txt", "Hello[enter]World\r\nnext\r\n");
  keys(1, "\r");
  EXPECT_EQ(show("enter.txt", 0), 2);
  EXPECT_EQ(received(), "Hello" + continue_prompt(true, 11, "") + "World\r\nnext\r\n" + fg(0));
}

TEST_F(TextDisplayTest, QuitAtEnterPromptFinishesTheLineThenStops) {
  write_file("enter.txt", "a[ENTER]b[ENTER]c\r\nnext\r\n");
  keys(1, "Q\rz\r");
  EXPECT_EQ(show("enter.txt", 0), 1);
  EXPECT_EQ(received(), "a" + continue_prompt(true, 11, "Q") + "b" +
                            continue_prompt(true, 11, "z") + "c\r\n" + fg(0));
}

TEST_F(TextDisplayTest, EnterWithForceOffersNoQuit) {
  write_file("enter.txt", "[FORCE]a[ENTER]b\r\nnext\r\n");
  keys(1, "Q\r");
  EXPECT_EQ(show("enter.txt", 0), 2);
  EXPECT_EQ(received(), "a" + continue_prompt(false, 11, "Q") + "b\r\nnext\r\n" + fg(0));
}

TEST_F(TextDisplayTest, PauseNeverQuits) {
  write_file("pause.txt", "wait[PAUSE]done\r\nnext\r\n");
  keys(1, "q\r");
  EXPECT_EQ(show("pause.txt", 0), 2);
  EXPECT_EQ(received(), "wait" + continue_prompt(false, 10, "q") + "done\r\nnext\r\n" + fg(0));
}

TEST_F(TextDisplayTest, EnterIsTakenBeforePause) {
  write_file("both.txt", "a[PAUSE]b[ENTER]c\r\n");
  keys(1, "\r");
  EXPECT_EQ(show("both.txt", 0), 1);
  EXPECT_EQ(received(), "a[PAUSE]b" + continue_prompt(true, 11, "") + "c\r\n" + fg(0));
}

TEST_F(TextDisplayTest, EnterAndPauseStartANewPage) {
  std::string content;
  for (int i = 1; i <= 30; ++i)
    content += (i == 10 ? "[PAUSE]L" : "L") + std::to_string(i) + "\r\n";
  write_file("paused.txt", content);
  keys(1, "\r\r");
  EXPECT_EQ(show("paused.txt", 0), 30);
  // The pause counts as a prompt: line 10 is the first of a new page of 23.
  EXPECT_EQ(received(), numbered(1, 9) + continue_prompt(false, 10, "") + numbered(10, 30) + fg(0));
}

TEST_F(TextDisplayTest, ClearKeepsThePageCount) {
  std::string content;
  for (int i = 1; i <= 24; ++i) {
    content += (i == 10 ? "x[CLEAR]L" : "L") + std::to_string(i) + "\r\n";
  }
  write_file("clear.txt", content);
  keys(1, "\r");
  EXPECT_EQ(show("clear.txt", 0), 24);
  EXPECT_EQ(received(), numbered(1, 9) + "x" + cls + numbered(10, 23) + page_prompt(true, "") +
                            numbered(24, 24) + fg(0));
}

TEST_F(TextDisplayTest, ClearUsesTheCurrentBackground) {
  write_file("clear.txt", "[BC04]a[CLEAR]b\r\n");
  EXPECT_EQ(show("clear.txt", 0), 1);
  EXPECT_EQ(received(), bg(4) + "a" + bg(4) + "\x1b[2J" + "b\r\n" + fg(0));
}

TEST_F(TextDisplayTest, PromptRestoresTheColoursOfTheText) {
  write_file("colour.txt", "[FC14][BC01]one[ENTER]two\r\n");
  keys(1, "\r");
  EXPECT_EQ(show("colour.txt", 0), 1);
  EXPECT_EQ(received(),
            fg(14) + bg(1) + "one" + continue_prompt(true, 11, "", 14, 1) + "two\r\n" + fg(0));
}

TEST_F(TextDisplayTest, CommentLineShowsEmpty) {
  write_file("comment.txt", "[COMMENT]hidden\r\nshown[comment] not\r\n");
  EXPECT_EQ(show("comment.txt", 0), 2);
  EXPECT_EQ(received(), "\r\nshown\r\n" + fg(0));
}

TEST_F(TextDisplayTest, LongLinesComeInPieces) {
  write_file("wide.txt", std::string(500, 'a') + "\r\n" + std::string(398, 'b') + "\n" +
                             std::string(397, 'c') + "\r\n");
  EXPECT_EQ(show("wide.txt", 0), 5);
  EXPECT_EQ(received(), std::string(398, 'a') + "\r\n" + std::string(102, 'a') + "\r\n" +
                            std::string(398, 'b') + "\r\n\r\n" + std::string(397, 'c') + "\r\n" +
                            fg(0));
}

TEST_F(TextDisplayTest, LineOfColourCodesIsShownWhole) {
  std::string codes;
  std::string sequences;
  for (int i = 0; i < 66; ++i) {
    codes += "[FC00]";
    sequences += fg(0);
  }
  // 398 characters: the line end comes as a line of its own.
  write_file("codes.txt", codes + "ab\r\n");
  EXPECT_EQ(show("codes.txt", 0), 2);
  EXPECT_EQ(received(), sequences + "ab\r\n\r\n" + fg(0));
}

TEST_F(TextDisplayTest, LinesEndAtTheirFirstCarriageReturn) {
  write_file("cr.txt", "before\rafter\r\n");
  EXPECT_EQ(show("cr.txt", 0), 1);
  EXPECT_EQ(received(), "before\r\n" + fg(0));
}

TEST_F(TextDisplayTest, SkipCount) {
  write_numbered("skip.txt", 3);
  EXPECT_EQ(show("skip.txt", 2), 3);
  EXPECT_EQ(received(), numbered(3, 3) + fg(0));
  EXPECT_EQ(show("skip.txt", 3), 3);
  EXPECT_EQ(received(), fg(0));
  EXPECT_EQ(show("skip.txt", 4), 0);
  EXPECT_EQ(received(), "");
}

TEST_F(TextDisplayTest, OtherNegativeModesShowPlainly) {
  write_numbered("plain.txt", 2);
  EXPECT_EQ(show("plain.txt", -7), 2);
  EXPECT_EQ(received(), numbered(1, 2) + fg(0));
}

TEST_F(TextDisplayTest, QuitAtPhrasePrompt) {
  write_numbered("find.txt", 3);
  for (const char* answer : {"Q", "q"}) {
    keys(1, std::string(answer) + "\r");
    EXPECT_EQ(show("find.txt", display_search), 0);
    EXPECT_EQ(received(), phrase_prompt(answer));
  }
}

TEST_F(TextDisplayTest, SearchFindsLowerCasePhraseAndQuits) {
  write_file("find.txt", "one\r\nTWO apples\r\nthree\r\n");
  keys(1, "two\r");
  keys(2, "q\r");
  EXPECT_EQ(show("find.txt", display_search), 0);
  EXPECT_EQ(received(), phrase_prompt("two") + fg(7) + bg(0) + match_dialog("TWO apples", "q"));
}

TEST_F(TextDisplayTest, SearchContinuesToNoMatch) {
  write_file("find.txt", "apple\r\npear\r\napple pie\r\n");
  keys(1, "APPLE\r");
  keys(2, "c\rc\r\r");
  EXPECT_EQ(show("find.txt", display_search), 3);
  EXPECT_EQ(received(), phrase_prompt("APPLE") + fg(7) + bg(0) + match_dialog("apple", "c") +
                            match_dialog("apple pie", "c") + end_prompt(false, "") + fg(0));
}

TEST_F(TextDisplayTest, SearchReadsOnAfterMatch) {
  write_file("find.txt", "alpha\r\n[FC10]beta\r\ngamma[ENTER]delta\r\n");
  keys(1, "beta\r");
  keys(2, "\r\r\r");
  EXPECT_EQ(show("find.txt", display_search), 3);
  EXPECT_EQ(received(), phrase_prompt("beta") + fg(7) + bg(0) + match_dialog(fg(10) + "beta", "") +
                            cls + fg(10) + "beta\r\n" + "gamma" +
                            continue_prompt(true, 11, "", 10, 0) + "delta\r\n" +
                            end_prompt(true, "", 10) + fg(0));
}

TEST_F(TextDisplayTest, EmptyPhraseStopsAtFirstLine) {
  write_file("find.txt", "first\r\nsecond\r\n");
  keys(1, "\r");
  keys(2, "Q\r");
  EXPECT_EQ(show("find.txt", display_search), 0);
  EXPECT_EQ(received(), phrase_prompt("") + fg(7) + bg(0) + match_dialog("first", "Q"));
}

TEST_F(TextDisplayTest, SearchSeesOnlyTextAfterControlCodes) {
  write_file("find.txt", "secret[ENTER]open\r\nsecret again\r\n");
  keys(1, "secret\r");
  keys(2, "q\r");
  EXPECT_EQ(show("find.txt", display_search), 0);
  // No prompt while searching: the [ENTER] only cuts the line.
  EXPECT_EQ(received(),
            phrase_prompt("secret") + fg(7) + bg(0) + match_dialog("secret again", "q"));
}

TEST_F(TextDisplayTest, NewSearchFromMatchAndFromEndPrompt) {
  write_file("find.txt", "red\r\ngreen\r\n");
  keys(1, "red\r");
  keys(2, "n\r");
  keys(3, "blue\r");
  keys(4, "N\r");
  keys(5, "green\r");
  keys(6, "\r\r");
  EXPECT_EQ(show("find.txt", display_search), 2);
  EXPECT_EQ(received(), phrase_prompt("red") + fg(7) + bg(0) + match_dialog("red", "n") + "\r\n" +
                            phrase_prompt("blue") + fg(7) + bg(0) + end_prompt(false, "N") +
                            "\r\n" + phrase_prompt("green") + fg(7) + bg(0) +
                            match_dialog("green", "") + cls + "green\r\n" + end_prompt(true, "") +
                            fg(0));
}

TEST_F(TextDisplayTest, QuitAtPagePromptAfterMatchLeadsToEndPrompt) {
  std::string content = "target\r\n";
  for (int i = 2; i <= 40; ++i) content += "L" + std::to_string(i) + "\r\n";
  write_file("find.txt", content);
  keys(1, "target\r");
  keys(2, "\rq\r\r");
  EXPECT_EQ(show("find.txt", display_search), 24);
  // The matched line is shown without counting, then 23 more lines make a page.
  EXPECT_EQ(received(), phrase_prompt("target") + fg(7) + bg(0) + match_dialog("target", "") + cls +
                            "target\r\n" + numbered(2, 24) + page_prompt(true, "q") +
                            end_prompt(true, "") + fg(0));
}

TEST_F(TextDisplayTest, TypedAheadKeysAreDiscarded) {
  write_numbered("long.txt", 30);
  line.send("Q\r");  // typed before the display began
  keys(1, "\r");
  EXPECT_EQ(show("long.txt", 0), 30);
  EXPECT_EQ(received(), numbered(1, 23) + page_prompt(true, "") + numbered(24, 30) + fg(0));
}

// A file made to find where showing lines as they stand meets the rest: runs of plain lines,
// lines with colour codes, comments and the nonstop and force codes, brackets that start no
// code, NULs, lone and doubled CRs and LFs, telnet's 255 and other high bytes, an escape
// sequence, and long lines on both sides of the 398 characters a piece holds, with a CR or its
// LF falling on either side of the cut. It is long enough to be read ahead in several pieces,
// so lines are also split between two of them.
std::string generated_file(std::mt19937& random, std::size_t size) {
  const std::string_view inserts[] = {"[FC12]",    "[bc03]",    "[FC08]",
                                      "[COMMENT]", "[NONSTOP]", "[force]",
                                      "[",         "]",         std::string_view("\0", 1),
                                      "\xff",      "\xff\xff",  "\xb3\xc4\xdb",
                                      "\x1b[0m",   "\t"};
  const std::string_view ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", "\n\r"};
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> short_length(0, 79);
  std::uniform_int_distribution<std::size_t> long_length(394, 800);
  std::uniform_int_distribution<std::size_t> insert(0, std::size(inserts) - 1);
  std::uniform_int_distribution<std::size_t> end(0, std::size(ends) - 1);
  std::string text;
  while (text.size() < size) {
    const int kind = percent(random);
    std::string line(kind < 3 ? long_length(random) : short_length(random), 'a');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    if (kind >= 80) {
      const std::size_t at = line.empty() ? 0 : short_length(random) % line.size();
      line.insert(at, inserts[insert(random)]);
    }
    text += line;
    text += kind % 5 == 0 ? ends[end(random)] : "\r\n";
  }
  return text;
}

struct GeneratedCase {
  const char* name;
  bool ansi;
  bool utf8;
  bool telnet;
  std::size_t write_chunk;  // what the line takes a write; 0 for all
};

class GeneratedFileTest : public TextDisplayTest,
                          public ::testing::WithParamInterface<GeneratedCase> {};

// A generated file shown nonstop gives the caller and the local screen exactly what the plain
// way gives them: each line as the plain definition reads and renders it, shown with door_print
// and then its line end, and the page's colour change after every 23 lines.
TEST_P(GeneratedFileTest, ShowsWhatThePlainWayShows) {
  const GeneratedCase& c = GetParam();
  session.door.ansi = c.ansi ? 1 : 0;
  PortBlock& port = session.door.port;
  if (c.telnet) port.transport = std::make_unique<TelnetLayer>(std::move(port.transport));
  if (c.utf8) caller_charset_put_on(port);
  line.set_write_chunk(c.write_chunk);
  std::mt19937 random(22);
  const std::string content = generated_file(random, 300'000);
  write_file("generated.txt", content);
  const std::vector<std::string> lines = text_file_lines_plain(content);

  // A slow line takes a little at each look: it is looked at until it has taken everything.
  const auto all_received = [this] {
    std::string all;
    for (std::string more = received(); !more.empty(); more = received()) all += more;
    return all;
  };
  const TextScreen start = console_screen();
  EXPECT_EQ(show("generated.txt", display_nonstop), static_cast<int32_t>(lines.size()));
  const std::string shown = all_received();
  const TextScreen shown_screen = console_screen();

  console_screen() = start;
  door_color(7);
  door_background(0);
  all_received();
  MarkupColors colors{7, 0};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    RenderedLine rendered;
    render_markup_plain(lines[i], c.ansi, true, colors, rendered);
    door_print(rendered.text);
    door_print(session.door.crlf);
    if ((i + 1) % 23 == 0) {
      door_background(0);
      door_color(10);
    }
  }
  door_color(0);
  const std::string plain = all_received();

  ASSERT_GT(plain.size(), content.size() / 2);
  const auto differs = std::mismatch(shown.begin(), shown.end(), plain.begin(), plain.end());
  EXPECT_TRUE(shown == plain) << "first difference at byte " << differs.first - shown.begin()
                              << " of " << shown.size() << " against " << plain.size();
  EXPECT_EQ(screen_difference(shown_screen, console_screen()), "");
}

INSTANTIATE_TEST_SUITE_P(Callers, GeneratedFileTest,
                         ::testing::Values(GeneratedCase{"ansi", true, false, false, 0},
                                           GeneratedCase{"no_ansi", false, false, false, 0},
                                           GeneratedCase{"utf8", true, true, false, 0},
                                           GeneratedCase{"telnet", true, false, true, 0},
                                           GeneratedCase{"telnet_utf8", true, true, true, 0},
                                           GeneratedCase{"slow_line", true, false, false, 700},
                                           GeneratedCase{"slow_telnet_utf8", false, true, true,
                                                         300}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
