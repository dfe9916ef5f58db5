#include "text/pager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "door/colour_codes.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "platform/console.h"

namespace {

const std::string crlf = "\r\n";

const PagerStyle any_key_style{};
const PagerStyle listed_keys_style = {
    .page_prompt = PagePrompt::listed_keys, .set_off_match = true, .read_on_black = true};

// Lines from a list: every pass starts at the first, a search looks at each in turn, reading on
// goes on after the match, and back goes to the first line again.
class ListSource : public LineSource {
 public:
  explicit ListSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  bool rewind() override {
    ++passes;
    next_ = 0;
    return starts;
  }
  void search_for(const std::string& phrase) override { phrase_ = phrase; }
  const RenderedLine* next_match(Pager&) override {
    while (next_ < lines_.size()) {
      take(next_++);
      if (rendered_.upper.find(phrase_) != std::string::npos) return &rendered_;
    }
    return nullptr;
  }
  void read_on() override { ++read_ons; }
  bool show_next(Pager& pager) override {
    if (next_ >= lines_.size()) return false;
    take(next_++);
    pager.show_line(rendered_.text);
    return true;
  }
  bool back_offered() const override { return back_after > 0 && shown_ > back_after; }
  void back() override {
    ++backs;
    next_ = 0;
  }
  int32_t highest() const override { return highest_; }

  bool starts = true;  // rewind() lets a pass start
  int back_after = 0;  // a page prompt after this line offers back; 0 for never
  int passes = 0;
  int read_ons = 0;
  int backs = 0;

 private:
  void take(std::size_t index) {
    rendered_.text = lines_[index];
    rendered_.upper = upper_case(lines_[index]);
    shown_ = static_cast<int>(index) + 1;
    highest_ = std::max(highest_, shown_);
  }

  std::vector<std::string> lines_;
  std::string phrase_;
  RenderedLine rendered_;
  std::size_t next_ = 0;
  int shown_ = 0;
  int highest_ = 0;
};

std::vector<std::string> numbered(int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back("line " + std::to_string(n));
  return lines;
}

// Lines "line <from>" to "line <to>" as the caller sees them.
std::string shown(int from, int to) {
  std::string bytes;
  for (int n = from; n <= to; ++n) bytes += "line " + std::to_string(n) + crlf;
  return bytes;
}

std::string erase(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += "\b \b";
  return bytes;
}

// The prompt after a full page answered with `echo`, the text's colours (light grey on black)
// then sent again and the prompt erased. The prompt without Quit only comes with any key.
std::string page_prompt(const PagerStyle& style, const std::string& echo, bool quit = true,
                        bool back = false) {
  std::string bytes = bg(0) + fg(10) + "Press <" + fg(11) + "ENTER" + fg(10);
  std::size_t length = 0;
  if (style.page_prompt == PagePrompt::listed_keys) {
    if (back) {
      bytes += "> to continue, <" + fg(11) + "B" + fg(10) + ">ack 1 page, or <";
      length = 54;
    } else {
      bytes += "> to continue, or <";
      length = 39;
    }
    bytes += fg(11) + "Q" + fg(10) + ">uit - ";
  } else {
    // A text's full page turns to colour 10 on black before its prompt.
    bytes = bg(0) + fg(10) + bytes;
    bytes += quit ? "> to continue or <" + fg(11) + "Q" + fg(10) + ">uit - " : "> to continue - ";
    length = quit ? 38 : 28;
  }
  return bytes + fg(11) + echo + fg(7) + bg(0) + erase(length + echo.size());
}

// The text's colours, light grey on black, sent again after a prompt.
const std::string grey = fg(7) + bg(0);

std::string phrase_prompt(const std::string& echo) {
  return bg(0) + fg(14) + "Enter the word or phrase to search for (or <" + fg(11) + "Q" + fg(14) +
         ">uit) - " + fg(11) + echo + crlf;
}

std::string match_dialog(const PagerStyle& style, const std::string& before,
                         const std::string& found, const std::string& after,
                         const std::string& echo) {
  std::string bytes = style.set_off_match
                          ? fg(10) + bg(0) + crlf + "Match found:" + crlf + fg(11) + before +
                                fg(10) + found + fg(11) + after
                          : fg(11) + bg(0) + crlf + "Match found:" + crlf + before + found + after;
  return bytes + crlf + fg(14) + "Press <" + fg(11) + "ENTER" + fg(14) + "> to read text, <" +
         fg(11) + "C" + fg(14) + ">ontinue search, <" + fg(11) + "N" + fg(14) + ">ew search, or <" +
         fg(11) + "Q" + fg(14) + ">uit - " + fg(11) + echo + crlf + crlf;
}

std::string end_prompt(bool reading_on, const std::string& echo) {
  const std::string bytes =
      reading_on ? fg(10) + crlf + "End of file - " : fg(12) + crlf + "No match found - ";
  return bytes + fg(14) + "Press <" + fg(11) + "ENTER" + fg(14) + "> to continue or <" + fg(11) +
         "N" + fg(14) + ">ew search - " + fg(11) + echo + crlf + fg(7) + bg(0);
}

struct StyleCase {
  const char* name;
  PagerStyle style;
};

const StyleCase styles[] = {
    {.name = "any key", .style = any_key_style},
    {.name = "listed keys", .style = listed_keys_style},
};

class PagerTest : public RemoteFixture {
 protected:
  // Answers the caller gives one after another, each arriving while the pager waits for it, so
  // that the pager's dropping of typed-ahead keys does not take them.
  void answers(const std::vector<std::string>& keys) {
    int64_t at = clock.monotonic_us();
    for (const std::string& key : keys) line.send_at(at += 1000, key);
  }

  // Runs a reading in light grey on black.
  int32_t run(ListSource& source, const PagerStyle& style, bool search = false,
              void (*set_up)(Pager&) = nullptr) {
    door_color(7);
    door_background(0);
    received();
    Pager pager(source, style);
    if (set_up != nullptr) set_up(pager);
    int32_t result = -1;
    EXPECT_EQ(exit_code_of([&] { result = pager.run(search); }), -1);
    EXPECT_EQ(session.door.output_stopped, 0);
    return result;
  }
};

TEST_F(PagerTest, EveryTwentyThirdLineEndsAPage) {
  const struct {
    int lines;
    std::vector<std::string> keys;
  } cases[] = {{22, {}}, {23, {"\r"}}, {24, {"\r"}}, {46, {"\r", "\r"}}};
  for (const StyleCase& s : styles) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(c.lines) + " lines");
      ListSource source(numbered(c.lines));
      answers(c.keys);
      EXPECT_EQ(run(source, s.style), c.lines);
      std::string expected;
      for (int first = 1; first <= c.lines; first += 23) {
        const int last = std::min(first + 22, c.lines);
        expected += shown(first, last);
        if (last - first == 22) expected += page_prompt(s.style, "");
      }
      EXPECT_EQ(received(), expected + fg(0));
    }
  }
}

TEST_F(PagerTest, QStopsTheOutputAndOtherKeysGoOn) {
  for (const StyleCase& s : styles) {
    SCOPED_TRACE(s.name);
    for (const char* quit : {"Q", "q"}) {
      ListSource source(numbered(30));
      answers({std::string(quit) + "\r"});
      EXPECT_EQ(run(source, s.style), 23);
      EXPECT_EQ(received(), shown(1, 23) + page_prompt(s.style, quit) + fg(0));
    }
    // The listed prompt takes none but its own keys: the x is dropped and ENTER goes on.
    ListSource source(numbered(25));
    answers({"x\r"});
    EXPECT_EQ(run(source, s.style), 25);
    const std::string echo = s.style.page_prompt == PagePrompt::any_key ? "x" : "";
    EXPECT_EQ(received(), shown(1, 23) + page_prompt(s.style, echo) + shown(24, 25) + fg(0));
  }
}

TEST_F(PagerTest, ForcedOutputOffersNoQuitAndGoesOnAfterQ) {
  ListSource source(numbered(30));
  answers({"q\r"});
  EXPECT_EQ(run(source, any_key_style, false, [](Pager& pager) { pager.set_force(); }), 30);
  EXPECT_EQ(received(),
            shown(1, 23) + page_prompt(any_key_style, "q", false) + shown(24, 30) + fg(0));
}

TEST_F(PagerTest, NonstopOutputHasNoPromptButKeepsThePagesColours) {
  ListSource source(numbered(47));
  EXPECT_EQ(run(source, any_key_style, false, [](Pager& pager) { pager.set_nonstop(); }), 47);
  EXPECT_EQ(received(),
            shown(1, 23) + bg(0) + fg(10) + shown(24, 46) + bg(0) + fg(10) + shown(47, 47) + fg(0));
}

TEST_F(PagerTest, BackIsOfferedWhenTheSourceOffersItAndGoesOnInWhite) {
  ListSource source(numbered(60));
  source.back_after = 24;
  // At line 23 the back key is not taken: it is dropped and ENTER goes on.
  answers({"b\r", "b\r", "q\r"});
  EXPECT_EQ(run(source, listed_keys_style), 46);
  EXPECT_EQ(source.backs, 1);
  // The prompt after a step back sends the new colours again.
  std::string after_back = page_prompt(listed_keys_style, "q");
  after_back.replace(after_back.find(fg(7) + bg(0)), (fg(7) + bg(0)).size(), fg(15) + bg(0));
  EXPECT_EQ(received(), shown(1, 23) + page_prompt(listed_keys_style, "") + shown(24, 46) +
                            page_prompt(listed_keys_style, "b", true, true) + fg(15) + bg(0) +
                            shown(1, 23) + after_back + fg(0));
}

TEST_F(PagerTest, ContinuePromptsInATextStartANewPage) {
  // A source that pauses before its tenth line, as a text's [PAUSE] does.
  class PausingSource : public ListSource {
   public:
    using ListSource::ListSource;
    bool show_next(Pager& pager) override {
      if (++count_ == 10) pager.continue_prompt(false, 10);
      if (count_ == 12) pager.continue_prompt(true, 11);
      return ListSource::show_next(pager);
    }

   private:
    int count_ = 0;
  };
  PausingSource source(numbered(40));
  answers({"q\r", "q\r"});
  EXPECT_EQ(run(source, any_key_style), 12);
  std::string pause = page_prompt(any_key_style, "q", false);
  pause.erase(0, (bg(0) + fg(10)).size());
  pause.replace(pause.find(fg(11) + "q"), (fg(11) + "q").size(), fg(10) + "q");
  std::string stop = page_prompt(any_key_style, "q");
  stop.erase(0, (bg(0) + fg(10)).size());
  // The Q of a prompt that offers Quit stops the output after the line.
  EXPECT_EQ(received(), shown(1, 9) + pause + shown(10, 11) + stop + shown(12, 12) + fg(0));
}

TEST_F(PagerTest, SearchShowsEachMatchInItsStyleThenNoMatchFound) {
  for (const StyleCase& s : styles) {
    SCOPED_TRACE(s.name);
    ListSource source({"a Unicorn walks", "nothing", "unicorn again"});
    answers({"unicorn\r", "c\r", "c\r", "\r"});
    EXPECT_EQ(run(source, s.style, true), 3);
    EXPECT_EQ(received(), phrase_prompt("unicorn") + grey +
                              match_dialog(s.style, "a ", "Unicorn", " walks", "c") +
                              match_dialog(s.style, "", "unicorn", " again", "c") +
                              end_prompt(false, "") + fg(0));
  }
}

TEST_F(PagerTest, ReadingOnClearsTheScreenInItsStyleAndPagesTheRest) {
  for (const StyleCase& s : styles) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> lines = numbered(30);
    lines[2] = "the target";
    ListSource source(lines);
    answers({"target\r", "\r", "\r", "\r"});
    door_color(7);
    door_background(0);
    EXPECT_EQ(run(source, s.style, true), 30);
    EXPECT_EQ(source.read_ons, 1);
    // The page count starts again at the match: 23 lines follow it before the prompt.
    EXPECT_EQ(received(), phrase_prompt("target") + grey +
                              match_dialog(s.style, "the ", "target", "", "") + bg(0) + "\x1b[2J" +
                              shown(4, 26) + page_prompt(s.style, "") + shown(27, 30) +
                              end_prompt(true, "") + fg(0));
  }
}

TEST_F(PagerTest, ReadingOnClearsOnTheTextsBackgroundOrOnBlack) {
  for (const StyleCase& s : styles) {
    SCOPED_TRACE(s.name);
    ListSource source({"target"});
    answers({"target\r", "\r", "\r"});
    door_background(4);
    received();
    Pager pager(source, s.style);
    EXPECT_EQ(pager.run(true), 1);
    const std::string cleared = (s.style.read_on_black ? bg(0) : bg(4)) + "\x1b[2J";
    EXPECT_NE(received().find(cleared), std::string::npos);
  }
}

TEST_F(PagerTest, QuitInASearchOrAPassThatCannotStartReturnsZeroWithNothingMore) {
  ListSource quit_at_phrase(numbered(3));
  answers({"q\r"});
  EXPECT_EQ(run(quit_at_phrase, any_key_style, true), 0);
  EXPECT_EQ(received(), phrase_prompt("q"));

  ListSource quit_at_match(numbered(3));
  answers({"line 2\r", "q\r"});
  EXPECT_EQ(run(quit_at_match, any_key_style, true), 0);
  EXPECT_EQ(received(),
            phrase_prompt("line 2") + grey + match_dialog(any_key_style, "", "line 2", "", "q"));

  ListSource cannot_start(numbered(3));
  cannot_start.starts = false;
  EXPECT_EQ(run(cannot_start, any_key_style), 0);
  EXPECT_EQ(received(), "");
}

TEST_F(PagerTest, NewSearchFromTheDialogAndFromTheEndPromptStartsAPass) {
  ListSource source({"red", "green"});
  answers({"red\r", "n\r", "blue\r", "n\r", "green\r", "\r", "\r"});
  EXPECT_EQ(run(source, any_key_style, true), 2);
  EXPECT_EQ(source.passes, 3);
  EXPECT_EQ(received(),
            phrase_prompt("red") + grey + match_dialog(any_key_style, "", "red", "", "n") + crlf +
                phrase_prompt("blue") + grey + end_prompt(false, "n") + crlf +
                phrase_prompt("green") + grey + match_dialog(any_key_style, "", "green", "", "") +
                bg(0) + "\x1b[2J" + end_prompt(true, "") + fg(0));
}

TEST_F(PagerTest, WhatWasTypedAheadOfAPassIsDropped) {
  // On the caller's line and at the local keyboard before the reading, and after the phrase of
  // a search.
  ListSource source(numbered(30));
  line.send("q\r");
  console_type("q\r");
  answers({"\r"});
  EXPECT_EQ(run(source, any_key_style), 30);
  EXPECT_EQ(received(), shown(1, 23) + page_prompt(any_key_style, "") + shown(24, 30) + fg(0));

  ListSource searched(numbered(3));
  answers({"line 2\rq\r", "c\r", "\r"});
  EXPECT_EQ(run(searched, any_key_style, true), 3);
  EXPECT_EQ(received(), phrase_prompt("line 2") + grey +
                            match_dialog(any_key_style, "", "line 2", "", "c") +
                            end_prompt(false, "") + fg(0));
}

TEST_F(PagerTest, TheEndDropsWhatTheCallerTypedAheadAndKeepsTheLocalKeys) {
  ListSource source(numbered(23));
  answers({"\rzz"});
  EXPECT_EQ(run(source, any_key_style), 23);
  serial_poll(session.door.port);
  EXPECT_EQ(session.door.port.rx_size, session.door.port.rx_free);

  // The sysop at the keyboard answers the last prompt and has typed one key more.
  session.door.local = 1;
  ListSource local(numbered(23));
  console_type_at(clock.monotonic_us() + 1000, "\rk");
  EXPECT_EQ(run(local, any_key_style), 23);
  EXPECT_EQ(console_read_key(), 'k');
}

TEST_F(PagerTest, ALocalSessionDropsWhatCameOnTheLineToo) {
  // The sysop took the door locally while waiting for a call: the modem's line stays open.
  session.door.local = 1;
  ListSource source(numbered(3));
  line.send("late bytes");
  EXPECT_EQ(run(source, any_key_style), 3);
  serial_poll(session.door.port);
  EXPECT_EQ(session.door.port.rx_size, session.door.port.rx_free);
}

}  // namespace
