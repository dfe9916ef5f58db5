/*
 * Checks the functions that turn board records into HTML pages, an index, a style sheet and an
 * Atom feed, by comparing the strings they return. No file or clock is touched, so a case is just
 * input and expected text. The tests go from the inside out: first the escaping of single bytes,
 * then a line with its colours, then whole pages and the feed built from such lines. The colour
 * state is the one thing passed from call to call: a caller that keeps one ScreenColours carries
 * colours on, and a new one starts from the reset screen.
 */
#include "program/board_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string html_text(std::string_view bytes) {
  std::string out;
  append_html_text(bytes, out);
  return out;
}

// Starts from new colours each time, so a case does not depend on the one before it. Tests about
// colours carried between lines call append_board_line themselves.
std::string board_line(std::string_view record) {
  ScreenColours colours;
  std::string out;
  append_board_line(record, colours, out);
  return out;
}

struct EscapeCase {
  std::string bytes;
  std::string html;
};

// The input is bytes of code page 437 and the output UTF-8. Control codes turn into the glyphs a
// PC shows for them, so a line feed in a record does not break the line on the page. Text that
// already looks escaped is escaped again: "&amp;" must show as those five characters.
TEST(BoardHtml, EveryByteOfTheBoardBecomesTextNeverMarkup) {
  const std::vector<EscapeCase> cases = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b", "a &amp; b"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"<!-- x -->", "&lt;!-- x --&gt;"},
      {"plain ASCII ~`!@#$%^*()", "plain ASCII ~`!@#$%^*()"},
      // Code page 437: box lines, shades, letters, and the PC's glyphs of the control codes.
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "╔═╗║╚╝"},
      {"\xB0\xB1\xB2\xDB", "░▒▓█"},
      {"\x81\x84\x94\xE1\x9C", "üäöß£"},
      {"\x01\x02\x03\x7F", "☺☻♥⌂"},
      {"\x1B", "←"},
      {"\x0D\x0A\x09", "♪◙○"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(html_text(c.bytes), c.html) << c.bytes;
}

struct LineCase {
  std::string record;
  std::string html;
};

// The class f holds the text colour from 0 to 15 and b the background. FC09 is blue plus bold, and
// FC01 sets only the blue, so "a" and "b" share one f9 span. FC00 resets to f7 b0, after which
// FC01 gives plain f1. A span opens only when there is text to put in it, so a record of codes
// alone gives an empty string.
TEST(BoardHtml, ALineShowsTheColoursTheCallersTerminalShows) {
  const std::vector<LineCase> cases = {
      {"", ""},
      {"plain", "<span class=\"f7 b0\">plain</span>"},
      {"[FC12]red", "<span class=\"f12 b0\">red</span>"},
      {"[fc14]any case", "<span class=\"f14 b0\">any case</span>"},
      {"[FC01]blue[FC04]red[FC03]cyan[FC06]brown",
       "<span class=\"f1 b0\">blue</span><span class=\"f4 b0\">red</span>"
       "<span class=\"f3 b0\">cyan</span><span class=\"f6 b0\">brown</span>"},
      // Bold stays until a reset: blue after bright blue is still bright on an ANSI screen.
      {"[FC09]a[FC01]b[FC00]c[FC01]d",
       "<span class=\"f9 b0\">ab</span><span class=\"f7 b0\">c</span>"
       "<span class=\"f1 b0\">d</span>"},
      {"[BC04][FC15]white on red", "<span class=\"f15 b4\">white on red</span>"},
      {"[BC01]x[FC00]y", "<span class=\"f7 b1\">x</span><span class=\"f7 b0\">y</span>"},
      // A code taken out changes nothing; one that only repeats the colour opens no new span.
      {"[FC08]grey?", "<span class=\"f7 b0\">grey?</span>"},
      {"[FC10]a[FC10]b", "<span class=\"f10 b0\">ab</span>"},
      {"shown[COMMENT]<hidden>", "<span class=\"f7 b0\">shown</span>"},
      {"[COMMENT][FC10]New Author: ", ""},
      {"[FC09]-------------------------[COMMENT]12",
       "<span class=\"f9 b0\">-------------------------</span>"},
      // A code typed by a caller inside markup brackets is text all the same.
      {"[FC12]<b>[FORCE]</b>", "<span class=\"f12 b0\">&lt;b&gt;[FORCE]&lt;/b&gt;</span>"},
      {"[FC11]\xDA\xC4\xBF", "<span class=\"f11 b0\">┌─┐</span>"},
      // An ESC of the board's own that is no colour sequence shows as the PC's arrow.
      {"\x1B[5x", "<span class=\"f7 b0\">←[5x</span>"},
      {"\x1B[31m", ""},
  };
  for (const LineCase& c : cases) EXPECT_EQ(board_line(c.record), c.html) << c.record;
}

TEST(BoardHtml, AFeedsLineNamesItsColoursInItsSpans) {
  ScreenColours colours;
  std::string out;
  // The feed does not rely on the classes of board.css, so each span carries its own colour
  // values. The rules for bold and reset are the same: "b" stays bright blue after FC01, and "c"
  // is grey on black.
  append_board_line("[FC09][BC06]a[FC01]b[FC00]c", colours, out, ColourStyle::inline_style);
  EXPECT_EQ(out,
            "<span style=\"color: #5555ff; background-color: #aa5500\">ab</span>"
            "<span style=\"color: #aaaaaa; background-color: #000000\">c</span>");
}

// Each line closes its span at its end, and the next one opens a new span from the colours left in
// the shared ScreenColours.
TEST(BoardHtml, ColoursCarryFromLineToLine) {
  ScreenColours colours;
  std::string out;
  append_board_line("[FC13][BC02]first", colours, out);
  out += '\n';
  append_board_line("second", colours, out);
  EXPECT_EQ(out, "<span class=\"f13 b2\">first</span>\n<span class=\"f13 b2\">second</span>");
}

// 0 means "not a page". A number with a leading zero is refused because page_file_name would not
// write it so, and 99999999999 because it does not fit in an int.
TEST(BoardHtml, PageFileNamesAreTheOnlyNamesTakenForPages) {
  EXPECT_EQ(page_file_name(7), "page-7.html");
  const std::vector<std::pair<std::string, int>> cases = {
      {"page-1.html", 1},  {"page-123.html", 123}, {"page-0.html", 0},
      {"page-01.html", 0}, {"page-.html", 0},      {"page-1.htm", 0},
      {"page-1x.html", 0}, {"index.html", 0},      {"xpage-1.html", 0},
      {"page--1.html", 0}, {"page-1.html~", 0},    {"page-99999999999.html", 0},
  };
  for (const auto& [name, page] : cases) EXPECT_EQ(page_number_of(name), page) << name;
}

std::vector<BoardMessage> numbered(int32_t first, int32_t count) {
  std::vector<BoardMessage> messages;
  // The end is exclusive: numbered(21, 2) gives messages 21 and 22.
  for (int32_t n = first; n < first + count; ++n) {
    messages.push_back({.number = n, .first_line = 1, .lines = {"line of " + std::to_string(n)}});
  }
  return messages;
}

// Pages count from the oldest, so "Older" leads to the lower number and follows from the page
// number alone. Whether a newer page exists cannot be seen from one page's messages, so the caller
// passes it in.
TEST(BoardHtml, APageLinksOnlyToPagesThatExist) {
  const std::vector<BoardMessage> messages = numbered(21, 2);
  const std::string first = message_page({.page = 1, .newer = false, .messages = messages});
  EXPECT_NE(first.find("<a href=\"index.html\">Index</a>"), std::string::npos);
  EXPECT_EQ(first.find("Older"), std::string::npos);
  EXPECT_EQ(first.find("Newer"), std::string::npos);
  const std::string middle = message_page({.page = 2, .newer = true, .messages = messages});
  EXPECT_NE(middle.find("<a href=\"page-1.html\">Older</a>"), std::string::npos);
  EXPECT_NE(middle.find("<a href=\"page-3.html\">Newer</a>"), std::string::npos);
  EXPECT_NE(middle.find("<h1>Page 2: messages 21 to 22</h1>"), std::string::npos);
  EXPECT_NE(middle.find("<article id=\"message-21\"><pre><span class=\"f7 b0\">line of 21"),
            std::string::npos);
}

TEST(BoardHtml, EachMessageStartsInTheColoursOfAResetScreen) {
  std::vector<BoardMessage> messages = numbered(1, 2);
  // Message 1 ends in yellow on red without a reset. Message 2 must still open with f7 b0, unlike
  // the lines within one message.
  messages[0].lines = {"[BC04][FC14]loud"};
  const std::string page = message_page({.page = 1, .newer = false, .messages = messages});
  EXPECT_NE(page.find("<span class=\"f7 b0\">line of 2</span>"), std::string::npos);
}

TEST(BoardHtml, TheIndexListsEveryPage) {
  // The first two values are the first and last message number, and the page number is the place
  // in the list. Equal numbers give "message 21", and two zeros give "no messages", even though
  // the third value is 1 there.
  const std::vector<PageSummary> pages = {{1, 20, 20}, {21, 21, 1}, {0, 0, 1}};
  const std::string index = index_page(pages);
  EXPECT_NE(index.find("<li><a href=\"page-1.html\">Page 1</a>: messages 1 to 20</li>\n"
                       "<li><a href=\"page-2.html\">Page 2</a>: message 21</li>\n"
                       "<li><a href=\"page-3.html\">Page 3</a>: no messages</li>\n"),
            std::string::npos);
  EXPECT_NE(index.find("href=\"feed.xml\""), std::string::npos);
}

TEST(BoardHtml, TheStyleSheetHasThePcColours) {
  const std::string css = style_sheet();
  EXPECT_NE(css.find(".f1 { color: #0000aa; }"), std::string::npos);
  EXPECT_NE(css.find(".f6 { color: #aa5500; }"), std::string::npos);
  EXPECT_NE(css.find(".f15 { color: #ffffff; }"), std::string::npos);
  EXPECT_NE(css.find(".b4 { background: #aa0000; }"), std::string::npos);
  // Text has sixteen colours but backgrounds only eight, b0 to b7.
  EXPECT_EQ(css.find(".b8"), std::string::npos);
}

TEST(BoardHtml, TimesAreRfc3339InUtc) {
  EXPECT_EQ(rfc3339_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_time(1'798'949'614), "2027-01-03T04:13:34Z");
}

TEST(BoardHtml, TheFeedNamesEachMessageByItsNumber) {
  std::vector<BoardMessage> messages = numbered(4, 2);
  messages[1].lines = {"[FC12]a <tag> & \xC9"};
  // An entry holds a pointer to its message, the page it is on and its time in seconds, so the
  // vector must not grow while the entries are in use. 200 seconds is 00:03:20, and the newest
  // entry comes first.
  const std::vector<FeedEntry> entries = {{&messages[1], 1, 200}, {&messages[0], 1, 100}};
  const std::string feed = atom_feed(entries);
  EXPECT_TRUE(
      feed.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
                       "<id>urn:wallscrib:board</id>\n"));
  // The feed is as new as its newest entry.
  EXPECT_NE(feed.find("<updated>1970-01-01T00:03:20Z</updated>\n<author>"), std::string::npos);
  // The content is escaped twice: "<" becomes "&lt;" as board text and "&amp;lt;" as HTML inside
  // XML. The string runs on into the next entry's id, which checks the order of the entries as
  // well.
  const std::string first_entry =
      "<entry>\n<id>urn:wallscrib:message:5</id>\n<title>Message 5</title>\n"
      "<updated>1970-01-01T00:03:20Z</updated>\n"
      "<link rel=\"alternate\" type=\"text/html\" href=\"page-1.html#message-5\"/>\n"
      "<content type=\"html\">&lt;pre&gt;&lt;span style=&quot;color: #ff5555; "
      "background-color: #000000&quot;&gt;a "
      "&amp;lt;tag&amp;gt; "
      "&amp;amp; ╔&lt;/span&gt;\n&lt;/pre&gt;</content>\n</entry>\n"
      "<entry>\n<id>urn:wallscrib:message:4</id>";
  EXPECT_NE(feed.find(first_entry), std::string::npos) << feed;
  EXPECT_TRUE(feed.ends_with("</entry>\n</feed>\n"));
}

}  // namespace
