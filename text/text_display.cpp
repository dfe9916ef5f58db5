#include "text/text_display.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "door/door_input.h"
#include "door/door_session.h"
#include "door/terminal_output.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/serial.h"
#include "text/markup.h"
#include "text/search_prompts.h"

namespace {

// A text file line is read in pieces of at most this many characters.
constexpr std::size_t piece_length = 398;
// Lines shown between two continue prompts.
constexpr int page_lines = 23;

constexpr std::string_view enter_code = "[ENTER]";
constexpr std::string_view pause_code = "[PAUSE]";
constexpr std::string_view clear_code = "[CLEAR]";

enum class SearchState { plain, searching, reading_on };

// How one pass through the file ended.
enum class PassEnd { end_of_file, new_search, quit };
// What the caller chose in the match dialog.
enum class MatchChoice { go_on, new_search, quit };

// Throws away what the caller typed ahead and every key waiting at the local keyboard.
void discard_typed_ahead() {
  if (!door.local) serial_flush_input(door.port);
  while (console_key_waiting()) console_read_key();
}

class TextDisplay {
 public:
  TextDisplay(File& file, int32_t mode) : file_(file) {
    if (mode == display_nonstop) nonstop_ = true;
    if (mode == display_search) state_ = SearchState::searching;
    if (mode == display_force) force_ = true;
    if (mode > 0) skip_ = static_cast<uint32_t>(mode);
    colors_.fg = door_color(99);
    colors_.bg = door_background(99);
    rendered_.text.reserve(rendered_length_bound(piece_length));
    rendered_.upper.reserve(rendered_length_bound(piece_length));
  }

  int32_t run() {
    for (;;) {
      const PassEnd end = pass();
      if (end == PassEnd::quit) return 0;
      if (end == PassEnd::new_search) continue;
      if (state_ == SearchState::plain) break;
      if (!search_end_prompt(state_ == SearchState::reading_on, colors_)) break;
      state_ = SearchState::searching;
    }
    file_.close();
    discard_typed_ahead();
    door.output_stopped = 0;
    door_color(0);
    return static_cast<int32_t>(highest_);
  }

 private:
  PassEnd pass() {
    page_ = 1;
    file_.rewind();
    counter_ = 0;
    split_cr_ = false;
    for (uint32_t skipped = 0; skipped < skip_; ++skipped) {
      if (!next_line()) {
        file_.close();
        return PassEnd::quit;
      }
    }
    if (state_ == SearchState::searching) {
      phrase_ = search_phrase_prompt();
      if (phrase_ == "Q") {
        file_.close();
        return PassEnd::quit;
      }
      restore_colors(colors_);
    }
    door.output_stopped = 0;
    discard_typed_ahead();

    while (next_line()) {
      render_markup(line_, door.ansi != 0, true, colors_, rendered_);
      if (rendered_.force_seen) force_ = true;
      if (rendered_.nonstop_seen) nonstop_ = true;
      while (take_control_code(enter_code)) {
        if (showing()) continue_prompt(!force_, 11);
      }
      while (take_control_code(pause_code)) {
        if (showing()) continue_prompt(false, 10);
      }
      while (take_control_code(clear_code)) {
        if (showing()) door_cls(colors_.bg);
      }
      if (state_ == SearchState::searching) {
        if (rendered_.upper.find(phrase_) == std::string::npos) continue;
        const MatchChoice choice = match_dialog();
        if (choice == MatchChoice::new_search) return PassEnd::new_search;
        if (choice == MatchChoice::quit) return PassEnd::quit;
        continue;
      }
      show_line();
      if (door.output_stopped && !force_) break;
    }
    return PassEnd::end_of_file;
  }

  bool showing() const { return state_ != SearchState::searching; }

  // Reads the next line into line_, counted; false at the end of the file.
  bool next_line() {
    for (;;) {
      if (!file_.read_line(line_, piece_length)) return false;
      // A CR LF split between two pieces is one line end, as a text-mode read gives it.
      const bool was_split = split_cr_;
      split_cr_ = line_.size() == piece_length && line_.back() == '\r';
      if (was_split && line_ == "\n") continue;
      break;
    }
    const std::size_t end = line_.find_first_of("\r\n");
    if (end != std::string::npos) line_.resize(end);
    ++counter_;
    highest_ = std::max(highest_, counter_);
    return true;
  }

  // When the copy holds `code`: shows the text before it (unless searching), keeps the text
  // after it as the line and returns true.
  bool take_control_code(std::string_view code) {
    const std::size_t at = rendered_.upper.find(code);
    if (at == std::string::npos) return false;
    if (code != clear_code) page_ = 1;
    if (showing()) door_print(rendered_.text.substr(0, at));
    rendered_.text.erase(0, at + code.size());
    rendered_.upper.erase(0, at + code.size());
    return true;
  }

  void show_line() {
    door_print(rendered_.text);
    door_print(door.crlf);
    ++page_;
    if (page_ > page_lines) {
      door_background(0);
      door_color(10);
      page_ = 1;
      if (!nonstop_) continue_prompt(!force_, 11);
    }
  }

  // The continue prompt, left on the screen's line until answered and then erased, so that the
  // text goes on where the prompt began.
  void continue_prompt(bool offer_quit, int echo_colour) {
    static constexpr const char* with_quit[] = {"Press <", "ENTER", "> to continue or <", "Q",
                                                ">uit - "};
    static constexpr const char* without_quit[] = {"Press <", "ENTER", "> to continue - "};
    door_background(0);
    std::size_t length = 0;
    const auto say = [&length](const char* const* words, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        door_color(i % 2 == 0 ? 10 : 11);
        door_print(words[i]);
        length += std::string_view(words[i]).size();
      }
    };
    if (offer_quit) {
      say(with_quit, std::size(with_quit));
    } else {
      say(without_quit, std::size(without_quit));
    }
    door_color(echo_colour);
    door.no_enter_echo = 1;
    const std::string answer = door_input(1, nullptr);
    door.no_enter_echo = 0;
    restore_colors(colors_);
    prompt_erase(length + answer.size());
    page_ = 1;
    if (offer_quit && (answer == "Q" || answer == "q")) door.output_stopped = 1;
  }

  MatchChoice match_dialog() {
    show_match(rendered_.text, false);
    switch (match_choice_prompt()) {
      case 'C':
        return MatchChoice::go_on;
      case 'N':
        door_print(door.crlf);
        return MatchChoice::new_search;
      case 'Q':
        file_.close();
        return MatchChoice::quit;
      default:
        state_ = SearchState::reading_on;
        door_cls(colors_.bg);
        page_ = 1;
        door_print(rendered_.text);
        door_print(door.crlf);
        return MatchChoice::go_on;
    }
  }

  File& file_;
  SearchState state_ = SearchState::plain;
  bool force_ = false;
  bool nonstop_ = false;
  uint32_t skip_ = 0;
  MarkupColors colors_{};
  std::string line_;
  RenderedLine rendered_;
  std::string phrase_;
  uint32_t counter_ = 0;
  uint32_t highest_ = 0;
  int page_ = 1;
  bool split_cr_ = false;
};

}  // namespace

int32_t text_display(const char* name, int32_t mode) {
  std::string path(name);
  if (path.find('.') == std::string::npos) {
    path += door.ansi && file_exists(path + ".ani") ? ".ani" : ".txt";
  }
  File file;
  if (!file.open(path, OpenMode::read)) return 0;
  TextDisplay display(file, mode);
  return display.run();
}
