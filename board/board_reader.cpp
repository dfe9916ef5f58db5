// Reading the board a page at a time, and searching it forwards or backwards for a phrase. A
// search runs through the whole board record by record, so lines that cannot hold the phrase
// once rendered are ruled out on their raw text first, without rendering them; every line that
// could hold it is rendered and tested exactly as a reading would show it.
#include "board/board_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_file.h"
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

char fold(char c) { return upper_char(c); }

// The text of a record: up to its first NUL (all 80 bytes without one), cut at LF and CR.
std::string_view record_line(const BoardRecord& record) {
  std::size_t length = strnlen(record.text, sizeof record.text);
  if (const void* lf = std::memchr(record.text, '\n', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(lf) - record.text);
  }
  if (const void* cr = std::memchr(record.text, '\r', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(cr) - record.text);
  }
  return {record.text, length};
}

bool holds_bracket(std::string_view text) {
  return std::memchr(text.data(), '[', text.size()) != nullptr;
}

// `text` at `at` reads `word` (upper case) in either case.
bool reads_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (fold(text[at + i]) != word[i]) return false;
  }
  return true;
}

// The part of a line that rendering keeps: everything before its first [COMMENT].
std::string_view before_comment(std::string_view line) {
  for (std::size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    if (reads_at(line, at, "[COMMENT]")) return line.substr(0, at);
  }
  return line;
}

// What rendering a line does to the colour numbers: -1 leaves one as it was.
struct ColourEffect {
  int fg = -1;
  int bg = -1;
};

// Works out the colours that rendering `text` (a line cut at its comment) leaves, for a line in
// which every '[' opens a colour code. Such a line renders as its codes replaced where they
// stand: no code can come into being by joining text, so the colours are those of the highest
// code of each kind ([FC08] sets none). False for any other line.
bool plain_codes_effect(std::string_view text, ColourEffect& effect) {
  effect = {};
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    if (at + 6 > text.size() || text[at + 5] != ']' || fold(text[at + 2]) != 'C') return false;
    const char kind = fold(text[at + 1]);
    const char tens = text[at + 3];
    const char units = text[at + 4];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return false;
    const int number = (tens - '0') * 10 + (units - '0');
    if (kind == 'F' && number <= 15) {
      if (number != 8) effect.fg = std::max(effect.fg, number);
    } else if (kind == 'B' && number <= 7) {
      effect.bg = std::max(effect.bg, number);
    } else {
      return false;
    }
  }
  return true;
}

// The characters that colour sequences put into a rendered line's upper-case copy.
bool sequence_char(char c) {
  return c == '\x1b' || c == '[' || c == ';' || c == 'M' || (c >= '0' && c <= '9');
}

// `text` holds `upper` (folded) in either case.
bool holds_either_case(std::string_view text, char upper) {
  const char lower = (upper >= 'A' && upper <= 'Z') ? static_cast<char>(upper + 32) : upper;
  return std::memchr(text.data(), upper, text.size()) != nullptr ||
         (lower != upper && std::memchr(text.data(), lower, text.size()) != nullptr);
}

// Rough frequency rank in board text; the rarest character of a phrase is looked for first.
int commonness(char c) {
  static constexpr std::string_view by_frequency = " ETAOINSHRDLCUMWFGYPBVKJXQZ";
  const std::size_t rank = by_frequency.find(c);
  return rank == std::string_view::npos ? 0 : static_cast<int>(by_frequency.size() - rank);
}

// The phrase of a search, with what lets a line be ruled out quickly.
class PhraseFilter {
 public:
  explicit PhraseFilter(std::string phrase = {}) : phrase_(std::move(phrase)) {
    for (std::size_t i = 0; i < phrase_.size(); ++i) {
      if (commonness(phrase_[i]) < commonness(phrase_[key_at_])) key_at_ = i;
      if (sequence_char(phrase_[i])) continue;
      own_chars_ += phrase_[i];
      if (own_key_ == 0 || commonness(phrase_[i]) < commonness(own_key_)) own_key_ = phrase_[i];
    }
    if (!phrase_.empty()) {
      key_upper_ = phrase_[key_at_];
      key_lower_ = (key_upper_ >= 'A' && key_upper_ <= 'Z') ? static_cast<char>(key_upper_ + 32)
                                                            : key_upper_;
    }
  }

  const std::string& phrase() const { return phrase_; }

  // `text` holds the phrase, letters compared in either case.
  bool held_by(std::string_view text) const {
    if (phrase_.empty()) return true;
    if (text.size() < phrase_.size()) return false;
    // The key character can stand only where a whole phrase around it fits.
    const char* from = text.data() + key_at_;
    const std::size_t span = text.size() - phrase_.size() + 1;
    return key_found(from, span, key_upper_) ||
           (key_lower_ != key_upper_ && key_found(from, span, key_lower_));
  }

  // False only when no rendering of `text` can hold the phrase. Rendering takes characters
  // out and puts colour sequences in, so the phrase's other characters must all come from the
  // text, in their order.
  bool may_be_held_after_rendering(std::string_view text) const {
    // Most lines fail on the rarest of those characters, found without folding each byte.
    if (own_key_ != 0 && !holds_either_case(text, own_key_)) return false;
    std::size_t at = 0;
    for (const char c : own_chars_) {
      while (at < text.size() && fold(text[at]) != c) ++at;
      if (at == text.size()) return false;
      ++at;
    }
    return true;
  }

 private:
  // Each place of `key` among the `span` bytes from `from` is where the phrase's key character
  // would stand; the phrase starts key_at_ bytes before it.
  bool key_found(const char* from, std::size_t span, char key) const {
    for (const char* hit;
         span > 0 && (hit = static_cast<const char*>(std::memchr(from, key, span)));) {
      if (reads_at(std::string_view(hit - key_at_, phrase_.size()), 0, phrase_)) return true;
      span -= static_cast<std::size_t>(hit - from) + 1;
      from = hit + 1;
    }
    return false;
  }

  std::string phrase_;
  std::string own_chars_;
  char own_key_ = 0;  // the rarest of own_chars_; 0 when there are none
  std::size_t key_at_ = 0;
  char key_upper_ = 0;
  char key_lower_ = 0;
};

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
  bool fetch(int64_t number, BoardRecord& record);
  bool search_hit(std::string_view line);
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
  // Lowest record the record reader has buffered for a backward search; records from here up to
  // the record the block was read for are at hand without reading the file.
  int64_t back_block_first_ = 0;
  PhraseFilter filter_;
  MarkupColors colors_{};
  RenderedLine rendered_;
  int page_count_ = 1;
  int64_t highest_ = 0;
};

int32_t BoardReading::run(int32_t mode) {
  state_ = mode == -1 ? SearchState::searching : SearchState::plain;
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
      filter_ = PhraseFilter(std::move(phrase));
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
  const bool reverse = upper_char(door_input(1, nullptr)[0]) == 'R';
  back_block_first_ = 0;
  return reverse;
}

bool BoardReading::fetch(int64_t number, BoardRecord& record) {
  if (reverse_ && (back_block_first_ == 0 || number < back_block_first_)) {
    // Read a batch ending at `number` in one go; the steps back then find it buffered.
    back_block_first_ = std::max<int64_t>(1, number - (records_.batch() - 1));
    records_.seek(back_block_first_);
    BoardRecord ahead{};
    if (!records_.next(ahead)) return false;
  }
  records_.seek(number);
  return records_.next(record);
}

bool BoardReading::search_hit(std::string_view line) {
  const std::string_view kept = holds_bracket(line) ? before_comment(line) : line;
  if (!holds_bracket(kept)) {
    // No code is left: the line renders as itself.
    if (!filter_.held_by(kept)) return false;
  } else if (ColourEffect effect;
             plain_codes_effect(kept, effect) && !filter_.may_be_held_after_rendering(kept)) {
    if (effect.fg >= 0) colors_.fg = effect.fg;
    if (effect.bg >= 0) colors_.bg = effect.bg;
    return false;
  }
  render(line);
  return rendered_.upper.find(filter_.phrase()) != std::string::npos;
}

PassEnd BoardReading::pass(int64_t first) {
  // A search shows nothing until it finds the phrase, so it reads in large batches.
  records_.set_scanning(state_ == SearchState::searching);
  int64_t current = first;
  BoardRecord record{};
  while (current >= 1 && fetch(current, record)) {
    current = records_.number();
    highest_ = std::max(highest_, current);
    const std::string_view line = record_line(record);
    bool went_back = false;
    if (state_ == SearchState::searching) {
      if (search_hit(line)) {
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
      }
    } else {
      render(line);
      door_print(rendered_.text);
      door_print(door.crlf);
      if (++page_count_ > page_lines) went_back = page_prompt(current);
      if (door.output_stopped) break;
    }
    if (went_back) continue;
    current += reverse_ ? -1 : 1;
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
