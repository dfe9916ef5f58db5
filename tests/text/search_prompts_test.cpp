#include "text/search_prompts.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/session.h"
#include "door/terminal_output.h"

namespace {

const std::string esc = "\x1b[";

class SearchPromptsTest : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    received();
  }
  void keys(std::string_view typed) { line.send_at(clock.monotonic_us() + 1'000'000, typed); }
};

TEST_F(SearchPromptsTest, EraseSendsBackspaceBlankBackspacePerCharacter) {
  prompt_erase(0);
  EXPECT_EQ(received(), "");
  prompt_erase(3);
  EXPECT_EQ(received(), "\b \b\b \b\b \b");
}

TEST_F(SearchPromptsTest, MatchWithFoundTextSetOff) {
  struct {
    std::size_t at;
    std::size_t length;
    std::string before, found, after;
  } const cases[] = {
      {4, 3, "The ", "cat", " sat"},  {0, 3, "", "The", " cat sat"}, {8, 3, "The cat ", "sat", ""},
      {0, 0, "", "", "The cat sat"},   // an empty phrase matches at the start
      {9, 10, "The cat s", "at", ""},  // the found text never reaches past the line
  };
  for (const auto& c : cases) {
    show_match("The cat sat", true, c.at, c.length);
    EXPECT_EQ(received(), esc + "1;32m" + esc + "40m\r\nMatch found:\r\n" + esc + "1;36m" +
                              c.before + esc + "1;32m" + c.found + esc + "1;36m" + c.after +
                              "\r\n");
  }
}

TEST_F(SearchPromptsTest, PlainMatchShowsTheLineWhole) {
  show_match("The cat sat", false);
  EXPECT_EQ(received(), esc + "1;36m" + esc + "40m\r\nMatch found:\r\nThe cat sat\r\n");
}

TEST_F(SearchPromptsTest, MatchChoiceTakesOnlyItsKeys) {
  struct {
    const char* typed;
    char choice;
  } const cases[] = {{"c\r", 'C'}, {"N\r", 'N'}, {"q\r", 'Q'}, {"\r", 0}, {"xc\r", 'C'}};
  for (const auto& c : cases) {
    keys(c.typed);
    EXPECT_EQ(match_choice_prompt(), c.choice) << c.typed;
    EXPECT_EQ(session.door.hot_keys[0], '\0');
    received();
  }
}

TEST_F(SearchPromptsTest, EndPromptAnswers) {
  struct {
    bool reading_on;
    const char* typed;
    bool again;
    const char* echo;
    std::string heading;
  } const cases[] = {
      {false, "\r", false, "", esc + "1;31m\r\nNo match found - "},
      {true, "\r", false, "", esc + "1;32m\r\nEnd of file - "},
      {true, "n\r", true, "n", esc + "1;32m\r\nEnd of file - "},
      {false, "yN\r", true, "N", esc + "1;31m\r\nNo match found - "},
  };
  const std::string choice = esc + "1;33mPress <" + esc + "1;36mENTER" + esc +
                             "1;33m> to continue or <" + esc + "1;36mN" + esc +
                             "1;33m>ew search - " + esc + "1;36m";
  for (const auto& c : cases) {
    keys(c.typed);
    EXPECT_EQ(search_end_prompt(c.reading_on, MarkupColors{3, 2}), c.again);
    EXPECT_EQ(received(), c.heading + choice + c.echo + "\r\n" + esc + "36m" + esc + "42m" +
                              (c.again ? "\r\n" : ""));
  }
}

TEST_F(SearchPromptsTest, PhraseComesBackInUpperCase) {
  keys("Two Words\r");
  EXPECT_EQ(search_phrase_prompt(), "TWO WORDS");
  EXPECT_EQ(received(), esc + "40m" + esc + "1;33mEnter the word or phrase to search for (or <" +
                            esc + "1;36mQ" + esc + "1;33m>uit) - " + esc + "1;36mTwo Words\r\n");
}

TEST_F(SearchPromptsTest, PhraseIsAtMostFortyCharacters) {
  keys(std::string(45, 'a') + "\r");
  EXPECT_EQ(search_phrase_prompt(), std::string(40, 'A'));
}

}  // namespace
