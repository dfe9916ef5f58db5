// Paging lines to the caller: 23 lines to a page, then a prompt to go on, where Q stops the
// output; and a search that shows only the lines holding a phrase, each in the match dialog, then
// reads on from the one the caller picks. The board reader and the text file display each give
// the pager their lines (a LineSource) and the ways their paging differs (a PagerStyle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/markup.h"

class Pager;

// The lines a pager shows. A reading is one pass through them, and each new search another.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Goes back to where a pass starts; false when it cannot start, which ends the reading with 0
  // and nothing more shown.
  virtual bool rewind() = 0;
  // The pass searches for `phrase` (upper case).
  virtual void search_for(const std::string& phrase) = 0;
  // Looks for the next line that holds the phrase, from the line after the last match on;
  // returns it rendered, or null when no line is left.
  virtual const RenderedLine* next_match(Pager& pager) = 0;
  // The caller reads on from the match just found (the screen is already cleared).
  virtual void read_on() = 0;
  // Shows the next line with Pager::show_line, or the next lines up to the page's end with
  // Pager::show_lines; false at the end.
  virtual bool show_next(Pager& pager) = 0;
  // The page prompt that follows the line just shown offers to go back a page.
  virtual bool back_offered() const { return false; }
  // Goes back a page from the line just shown.
  virtual void back() {}
  // The highest line number read so far, the reading's result.
  virtual int32_t highest() const = 0;
};

enum class PagePrompt {
  // "Press <ENTER> to continue or <Q>uit - ", without Quit while the output is forced; any key
  // is taken. Each full page first turns the text to colour 10 on black, and nonstop output
  // goes on from there without the prompt.
  any_key,
  // "Press <ENTER> to continue, <B>ack 1 page, or <Q>uit - ", the step back only when the
  // source offers it; only the keys shown are taken. Back goes on in colour 15 on black.
  listed_keys,
};

// How a reading pages, where the board and a text file differ.
struct PagerStyle {
  PagePrompt page_prompt = PagePrompt::any_key;
  // The match dialog sets the found phrase off in colour 10 inside the line; else the line is
  // shown all in colour 11.
  bool set_off_match = false;
  // Reading on from a match clears the screen on black; else on the text's background.
  bool read_on_black = false;
};

class Pager {
 public:
  Pager(LineSource& source, PagerStyle style) : source_(source), style_(style) {}

  // Runs the reading, starting with a search when `search`. Returns the source's highest line,
  // or 0 when the caller quit a search or a pass could not start.
  int32_t run(bool search);

  // For line sources while the reading runs:
  // The colours the text is in; its colour codes change them as it is rendered.
  MarkupColors& colors() { return colors_; }
  bool searching() const { return state_ == State::searching; }
  // Shows one line and a line end, and after a full page the page prompt.
  void show_line(const std::string& text);
  // The lines show_line can show before the page is full, the last of them included.
  int lines_left_on_page() const;
  // Shows `count` lines (at most lines_left_on_page), each its text and CR LF (door_print_lines),
  // as show_line would show them one by one.
  void show_lines(std::string_view lines, int count);
  // The continue prompt in the middle of a text, answered with one key echoed in
  // `echo_colour`; with `offer_quit` a Q stops the output. A new page starts after it.
  void continue_prompt(bool offer_quit, int echo_colour);
  // A new page starts here without a prompt.
  void start_page() { page_ = 1; }
  // Forced output offers no Quit and goes on after a Q; nonstop output has no page prompts.
  // Either stays on to the end of the reading once set.
  void set_force() { force_ = true; }
  void set_nonstop() { nonstop_ = true; }
  bool forced() const { return force_; }

 private:
  enum class State { plain, searching, reading_on };
  enum class PassEnd { ended, new_search, quit };

  PassEnd pass();
  // The match dialog for `match`; ended when the caller goes on, by searching or reading.
  PassEnd match_dialog(const RenderedLine& match);
  void page_full();
  void listed_keys_prompt();
  // Shows `words` in colours 10 and 11 by turns on black, reads one key echoed in
  // `echo_colour`, sends the text's colours again and erases the prompt and the key. Returns
  // the key, empty for ENTER.
  std::string ask(const char* const* words, std::size_t count, int echo_colour);

  LineSource& source_;
  PagerStyle style_;
  State state_ = State::plain;
  std::string phrase_;
  MarkupColors colors_{};
  int page_ = 1;
  bool force_ = false;
  bool nonstop_ = false;
};
