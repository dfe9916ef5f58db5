#include "text/search_prompts.h"

#include <algorithm>

#include "door/door_input.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"

namespace {

// Prints `text` in `colour`.
void say(int colour, const char* text) {
  door_color(colour);
  door_print(text);
}

// One key through door_input, limited to `hot_keys` (empty: any key), folded to upper case;
// 0 for ENTER.
char one_key(const char* hot_keys) {
  set_text(session.door.hot_keys, hot_keys);
  const char* answer = door_input(1, nullptr);
  return upper_char(answer[0]);
}

}  // namespace

void prompt_erase(std::size_t length) {
  std::string erase;
  erase.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) erase += "\b \b";
  door_print(erase);
}

void restore_colors(const MarkupColors& colors) {
  door_color(colors.fg);
  door_background(colors.bg);
}

std::string search_phrase_prompt() {
  door_background(0);
  say(14, "Enter the word or phrase to search for (or <");
  say(11, "Q");
  say(14, ">uit) - ");
  door_color(11);
  return upper_case(door_input(search_phrase_max, nullptr));
}

void show_match(std::string_view line, bool set_off, std::size_t found_at,
                std::size_t found_length) {
  door_color(set_off ? 10 : 11);
  door_background(0);
  door_print(session.door.crlf);
  door_print("Match found:");
  door_print(session.door.crlf);
  if (set_off) {
    found_at = std::min(found_at, line.size());
    found_length = std::min(found_length, line.size() - found_at);
    say(11, std::string(line.substr(0, found_at)).c_str());
    say(10, std::string(line.substr(found_at, found_length)).c_str());
    say(11, std::string(line.substr(found_at + found_length)).c_str());
  } else {
    door_print(std::string(line));
  }
  door_print(session.door.crlf);
}

char match_choice_prompt() {
  say(14, "Press <");
  say(11, "ENTER");
  say(14, "> to read text, <");
  say(11, "C");
  say(14, ">ontinue search, <");
  say(11, "N");
  say(14, ">ew search, or <");
  say(11, "Q");
  say(14, ">uit - ");
  door_color(11);
  const char choice = one_key("cnq");
  door_print(session.door.crlf);
  return choice;
}

bool search_end_prompt(bool reading_on, const MarkupColors& colors) {
  if (reading_on) {
    door_color(10);
    door_print(session.door.crlf);
    door_print("End of file - ");
  } else {
    door_color(12);
    door_print(session.door.crlf);
    door_print("No match found - ");
  }
  say(14, "Press <");
  say(11, "ENTER");
  say(14, "> to continue or <");
  say(11, "N");
  say(14, ">ew search - ");
  door_color(11);
  const char choice = one_key("n");
  restore_colors(colors);
  if (choice != 'N') return false;
  door_print(session.door.crlf);
  return true;
}
