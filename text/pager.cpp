/*
 * Runs a reading as a loop of passes over a line source, which calls back into the pager to show
 * its lines and so advances the page count. Picking a match turns a searching pass into a reading
 * one without leaving it. A Q at a page prompt only sets session.door.output_stopped, which the
 * pass checks after each show_next.
 */
#include "text/pager.h"

#include <iterator>
#include <string_view>

#include "door/door_input.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "platform/serial.h"
#include "text/search_prompts.h"

namespace {

// Lines shown between two page prompts.
constexpr int page_lines = 23;

// The words of the prompts, in colours 10 and 11 by turns.
constexpr const char* continue_or_quit[] = {"Press <", "ENTER", "> to continue or <", "Q",
                                            ">uit - "};
constexpr const char* continue_only[] = {"Press <", "ENTER", "> to continue - "};
constexpr const char* continue_back_or_quit[] = {
    "Press <", "ENTER", "> to continue, <", "B", ">ack 1 page, or <", "Q", ">uit - "};
constexpr const char* continue_listed_or_quit[] = {"Press <", "ENTER", "> to continue, or <", "Q",
                                                   ">uit - "};

}  // namespace

// A plain reading leaves after one pass; one that began as a search asks at its end whether to
// search again. After new_search the state is still searching, so the next pass asks for a phrase
// at once.
int32_t Pager::run(bool search) {
  state_ = search ? State::searching : State::plain;
  colors_ = {door_color(99), door_background(99)};
  for (;;) {
    const PassEnd end = pass();
    if (end == PassEnd::quit) return 0;
    if (end == PassEnd::new_search) continue;
    if (state_ == State::plain) break;
    if (!search_end_prompt(state_ == State::reading_on, colors_)) break;
    state_ = State::searching;
  }
  serial_flush_input(session.door.port);
  session.door.output_stopped = 0;
  door_color(0);
  return source_.highest();
}

Pager::PassEnd Pager::pass() {
  page_ = 1;
  if (!source_.rewind()) return PassEnd::quit;
  if (state_ == State::searching) {
    phrase_ = search_phrase_prompt();
    if (phrase_ == "Q") return PassEnd::quit;
    source_.search_for(phrase_);
    restore_colors(colors_);
  }
  // A Q in the previous pass may have left this set, and the loop below would then end after its
  // first step.
  session.door.output_stopped = 0;
  discard_typed_ahead();
  for (;;) {
    if (state_ == State::searching) {
      const RenderedLine* match = source_.next_match(*this);
      if (match == nullptr) break;
      const PassEnd end = match_dialog(*match);
      if (end != PassEnd::ended) return end;
      continue;
    }
    if (!source_.show_next(*this)) break;
    if (session.door.output_stopped && !force_) break;
  }
  return PassEnd::ended;
}

Pager::PassEnd Pager::match_dialog(const RenderedLine& match) {
  // The offset found in the upper-case copy also fits the text, as folding keeps every character
  // in its place.
  show_match(match.text, style_.set_off_match, match.upper.find(phrase_), phrase_.size());
  switch (match_choice_prompt()) {
    case 'C':
      return PassEnd::ended;
    case 'N':
      door_print(session.door.crlf);
      return PassEnd::new_search;
    case 'Q':
      return PassEnd::quit;
    default:
      state_ = State::reading_on;
      door_cls(style_.read_on_black ? 0 : colors_.bg);
      page_ = 1;
      source_.read_on();
      return PassEnd::ended;
  }
}

void Pager::show_line(const std::string& text) {
  door_print(text);
  door_print(session.door.crlf);
  // page_ is the number of the next line on the page, so the 23rd line takes it to 24 and brings
  // the prompt.
  if (++page_ > page_lines) page_full();
}

int Pager::lines_left_on_page() const { return page_lines + 1 - page_; }

void Pager::show_lines(std::string_view lines, int count) {
  door_print_lines(lines);
  page_ += count;
  if (page_ > page_lines) page_full();
}

void Pager::page_full() {
  if (style_.page_prompt == PagePrompt::listed_keys) {
    listed_keys_prompt();
    return;
  }
  door_background(0);
  door_color(10);
  // Reset here as well as in ask, since nonstop output skips the prompt and would otherwise come
  // back here after every further line.
  page_ = 1;
  if (!nonstop_) continue_prompt(!force_, 11);
}

void Pager::continue_prompt(bool offer_quit, int echo_colour) {
  const std::string answer = offer_quit
                                 ? ask(continue_or_quit, std::size(continue_or_quit), echo_colour)
                                 : ask(continue_only, std::size(continue_only), echo_colour);
  if (offer_quit && upper_char(answer.empty() ? '\0' : answer[0]) == 'Q')
    session.door.output_stopped = 1;
}

void Pager::listed_keys_prompt() {
  const bool back = source_.back_offered();
  set_text(session.door.hot_keys, back ? "qb" : "q");
  const std::string answer =
      back ? ask(continue_back_or_quit, std::size(continue_back_or_quit), 11)
           : ask(continue_listed_or_quit, std::size(continue_listed_or_quit), 11);
  const char choice = answer.empty() ? '\0' : upper_char(answer[0]);
  if (choice == 'Q') {
    session.door.output_stopped = 1;
  } else if (choice == 'B') {
    source_.back();
    door_color(15);
    door_background(0);
    colors_ = {15, 0};
  }
}

std::string Pager::ask(const char* const* words, std::size_t count, int echo_colour) {
  door_background(0);
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    door_color(i % 2 == 0 ? 10 : 11);
    door_print(words[i]);
    length += std::string_view(words[i]).size();
  }
  door_color(echo_colour);
  session.door.no_enter_echo = 1;
  std::string answer = door_input(1, nullptr);
  session.door.no_enter_echo = 0;
  // Sent before the erasing so that its blanks take the text's background instead of the prompt's
  // black.
  restore_colors(colors_);
  // For continue_only the words make 7 + 5 + 16 = 28 characters; a typed key makes it 29, ENTER
  // adds none.
  prompt_erase(length + answer.size());
  page_ = 1;
  return answer;
}
