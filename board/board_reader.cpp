// Reading the board a page at a time, and searching it forwards or backwards for a phrase. A
// search runs through the whole board record by record; phrase_search.h decides for each line.
#include "board/board_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "board/phrase_search.h"
#include "door/door_input.h"
#include "door/door_session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/serial.h"
#include "text/markup.h"
#include "text/search_prompts.h"

namespace {

constexpr int page_lines = 23;
// The back choice is offered once the reading is past the first page and a line.
constexpr int64_t back_offered_after = 24;
constexpr int64_t back_step = 48;
constexpr std::size_t page_prompt_length = 39;
constexpr std::size_t back_choice_length = 15;

enum class SearchState { plain, searching, reading_on };
enum class PassEnd { ended, new_search, quit };

// Drops what the caller typed ahead and the keys waiting at the local keyboard.
void discard_typed_ahead() {
  serial_flush_input(door.port);
  while (console_key_waiting()) console_read_key();
}

void say(int colour, const char* text) {
  door_color(colour);
  door_print(text);
}

class BoardReading {
 public:
  explicit BoardReading(File& file) : file_(file), records_(file) {}

  int32_t run(int32_t mode);

 private:
  PassEnd pass(int64_t first);
  // The number of the next record from `current` on, in the search's direction, whose line
  // holds the phrase; 0 when none does.
  int64_t next_match(int64_t current);
  void render(std::string_view line) {
    render_markup(line, door.ansi != 0, false, colors_, rendered_);
  }
  bool ask_reverse();
  // The page prompt after a full page; true when the caller went back a page (to `current`).
  bool page_prompt(int64_t& current);

  File& file_;
  RecordReader records_;
  SearchState state_ = SearchState::plain;
  bool reverse_ = false;
  PhraseSearch filter_;
  MarkupColors colors_{};
  RenderedLine rendered_;
  int page_count_ = 1;
  int64_t highest_ = 0;
};

int32_t BoardReading::run(int32_t mode) {
  state_ = mode == reader_search ? SearchState::searching : SearchState::plain;
  const int64_t start = mode > 0 ? mode : 0;
  colors_ = {door_color(99), door_background(99)};
  for (;;) {
    const int64_t count = record_count(file_);
    page_count_ = 1;
    reverse_ = false;
    int64_t first = 1;
    if (start > 0) {
      if (start > count) return 0;
      first = start;
    }
    if (state_ == SearchState::searching) {
      std::string phrase = search_phrase_prompt();
      if (phrase == "Q") return 0;
      filter_ = PhraseSearch(std::move(phrase), door.ansi != 0);
      reverse_ = ask_reverse();
      if (reverse_) first = count;
      restore_colors(colors_);
    }
    door.output_stopped = 0;
    discard_typed_ahead();
    const PassEnd end = pass(first);
    if (end == PassEnd::quit) return 0;
    if (end == PassEnd::new_search) continue;
    if (state_ == SearchState::plain) break;
    if (!search_end_prompt(state_ == SearchState::reading_on, colors_)) break;
    state_ = SearchState::searching;
  }
  serial_flush_input(door.port);
  door.output_stopped = 0;
  door_color(0);
  return static_cast<int32_t>(std::min<int64_t>(highest_, INT32_MAX));
}

bool BoardReading::ask_reverse() {
  door_background(0);
  say(14, "<");
  say(11, "F");
  say(14, ">orward or <");
  say(11, "R");
  say(14, ">everse search? - ");
  door_color(11);
  return upper_char(door_input(1, nullptr)[0]) == 'R';
}

int64_t BoardReading::next_match(int64_t current) {
  const BoardRecord* records = nullptr;
  while (current >= 1) {
    // A batch from `current` on, or, searching in reverse, one that ends at `current`.
    const int64_t first =
        reverse_ ? std::max<int64_t>(1, current - (records_.batch() - 1)) : current;
    int64_t count = records_.read_batch(first, records);
    if (reverse_) count = std::min(count, current - first + 1);
    if (count <= 0) {
      if (!reverse_) return 0;
      current = first - 1;
      continue;
    }
    const auto n = static_cast<std::size_t>(count);
    const std::size_t found = reverse_ ? filter_.last_holding(records, n, colors_, rendered_)
                                       : filter_.first_holding(records, n, colors_, rendered_);
    // The records looked at: a forward search stops at its match.
    const int64_t match = first + static_cast<int64_t>(found);
    highest_ = std::max(highest_, found < n && !reverse_ ? match : first + count - 1);
    if (found < n) return match;
    current = reverse_ ? first - 1 : first + count;
  }
  return 0;
}

PassEnd BoardReading::pass(int64_t first) {
  // A search shows nothing until it finds the phrase, so it reads in large batches.
  records_.set_scanning(state_ == SearchState::searching);
  int64_t current = first;
  while (current >= 1) {
    if (state_ == SearchState::searching) {
      current = next_match(current);
      if (current == 0) break;
      const std::size_t found = rendered_.upper.find(filter_.phrase());
      show_match(rendered_.text, true, found, filter_.phrase().size());
      const char choice = match_choice_prompt();
      if (choice == 'Q') return PassEnd::quit;
      if (choice == 'N') {
        door_print(door.crlf);
        return PassEnd::new_search;
      }
      if (choice != 'C') {
        // Read the message that holds the match from its first record.
        state_ = SearchState::reading_on;
        records_.set_scanning(false);
        door_cls(0);
        page_count_ = 1;
        reverse_ = false;
        current = message_start(file_, current);
        continue;
      }
      current += reverse_ ? -1 : 1;
      continue;
    }
    BoardRecord record{};
    records_.seek(current);
    if (!records_.next(record)) break;
    current = records_.number();
    highest_ = std::max(highest_, current);
    render(record_line(record));
    door_print(rendered_.text);
    door_print(door.crlf);
    bool went_back = false;
    if (++page_count_ > page_lines) went_back = page_prompt(current);
    if (door.output_stopped) break;
    if (!went_back) ++current;
  }
  return PassEnd::ended;
}

bool BoardReading::page_prompt(int64_t& current) {
  set_text(door.hot_keys, "q");
  door_background(0);
  door_color(10);
  page_count_ = 1;
  std::size_t length = page_prompt_length;
  door_print("Press <");
  say(11, "ENTER");
  say(10, "> to continue, ");
  if (current > back_offered_after) {
    door_print("<");
    say(11, "B");
    say(10, ">ack 1 page, ");
    append_text(door.hot_keys, "b");
    length += back_choice_length;
  }
  door_print("or <");
  say(11, "Q");
  say(10, ">uit - ");
  door_color(11);
  door.no_enter_echo = 1;
  const std::string answer = door_input(1, nullptr);
  door.no_enter_echo = 0;
  restore_colors(colors_);
  prompt_erase(length + answer.size());
  page_count_ = 1;
  const char choice = answer.empty() ? '\0' : upper_char(answer[0]);
  if (choice == 'Q') {
    door.output_stopped = 1;
  } else if (choice == 'B') {
    current = std::max<int64_t>(1, current - back_step);
    door_color(15);
    door_background(0);
    colors_ = {15, 0};
    return true;
  }
  return false;
}

}  // namespace

int32_t board_reader(const char* name, int32_t mode) {
  File file;
  if (!open_fixed_file(file, name, OpenMode::read)) return 0;
  BoardReading reading(file);
  return reading.run(mode);
}
