// The board's records as the pager's lines: read from a start line, a page at a time with a step
// back, or searched forwards or backwards for a phrase. A search runs through the whole board
// record by record; phrase_search.h decides for each line.
#include "board/board_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "board/phrase_search.h"
#include "door/door_input.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "platform/file.h"
#include "text/markup.h"
#include "text/pager.h"

namespace {

// The back choice is offered once the reading is past the first page and a line.
constexpr int64_t back_offered_after = 24;
constexpr int64_t back_step = 48;

constexpr PagerStyle board_style = {
    .page_prompt = PagePrompt::listed_keys, .set_off_match = true, .read_on_black = true};

void say(int colour, const char* text) {
  door_color(colour);
  door_print(text);
}

// The board's records from a start line on, or searched forwards or backwards record by record.
class BoardLines : public LineSource {
 public:
  BoardLines(File& file, int64_t start) : file_(file), records_(file), start_(start) {}

  bool rewind() override {
    count_ = record_count(file_);
    reverse_ = false;
    records_.set_scanning(false);
    if (start_ > count_) return false;
    next_ = start_ > 0 ? start_ : 1;
    return true;
  }

  void search_for(const std::string& phrase) override {
    filter_ = PhraseSearch(phrase, session.door.ansi != 0);
    reverse_ = ask_reverse();
    if (reverse_) next_ = count_;
    // A search shows nothing until it finds the phrase, so it reads in large batches.
    records_.set_scanning(true);
  }

  const RenderedLine* next_match(Pager& pager) override {
    const int64_t match = find(next_, pager.colors());
    if (match == 0) return nullptr;
    matched_ = match;
    next_ = match + (reverse_ ? -1 : 1);
    return &rendered_;
  }

  // The message that holds the match is read from its first record, forwards.
  void read_on() override {
    records_.set_scanning(false);
    reverse_ = false;
    next_ = message_start(file_, matched_);
  }

  // Shows the records up to the end of the page together, the rendered lines each with its line
  // end in one piece (a record's line stops before any CR, LF or NUL of its own, and rendering
  // adds none).
  bool show_next(Pager& pager) override {
    const int room = pager.lines_left_on_page();
    page_text_.clear();
    int count = 0;
    BoardRecord record{};
    records_.seek(next_);
    while (count < room && records_.next(record)) {
      shown_ = records_.number();
      highest_ = std::max(highest_, shown_);
      next_ = shown_ + 1;
      render_markup(record_line(record), session.door.ansi != 0, false, pager.colors(), rendered_);
      page_text_ += rendered_.text;
      page_text_ += session.door.crlf;
      ++count;
    }
    if (count == 0) return false;
    pager.show_lines(page_text_, count);
    return true;
  }

  bool back_offered() const override { return shown_ > back_offered_after; }
  void back() override { next_ = std::max<int64_t>(1, shown_ - back_step); }

  int32_t highest() const override {
    return static_cast<int32_t>(std::min<int64_t>(highest_, INT32_MAX));
  }

 private:
  static bool ask_reverse() {
    door_background(0);
    say(14, "<");
    say(11, "F");
    say(14, ">orward or <");
    say(11, "R");
    say(14, ">everse search? - ");
    door_color(11);
    return upper_char(door_input(1, nullptr)[0]) == 'R';
  }

  // The number of the next record from `current` on, in the search's direction, whose line
  // holds the phrase; 0 when none does.
  int64_t find(int64_t current, MarkupColors& colors) {
    const BoardRecord* records = nullptr;
    while (current >= 1) {
      // A batch from `current` on, or, searching in reverse, one that ends at `current`.
      int64_t first = current;
      const int64_t count = records_.batch_at(current, reverse_, first, records);
      if (count <= 0) {
        if (!reverse_) return 0;
        current = first - 1;
        continue;
      }
      const auto n = static_cast<std::size_t>(count);
      const std::size_t found = reverse_ ? filter_.last_holding(records, n, colors, rendered_)
                                         : filter_.first_holding(records, n, colors, rendered_);
      // The records looked at: a forward search stops at its match.
      const int64_t match = first + static_cast<int64_t>(found);
      highest_ = std::max(highest_, found < n && !reverse_ ? match : first + count - 1);
      if (found < n) return match;
      current = reverse_ ? first - 1 : first + count;
    }
    return 0;
  }

  File& file_;
  RecordReader records_;
  int64_t start_;  // the first record to show; 0 for none given
  int64_t count_ = 0;
  int64_t next_ = 1;     // the record to show or to search from next
  int64_t shown_ = 0;    // the record shown last
  int64_t matched_ = 0;  // the record the search found last
  bool reverse_ = false;
  PhraseSearch filter_;
  RenderedLine rendered_;
  std::string page_text_;  // the lines show_next shows together
  int64_t highest_ = 0;
};

}  // namespace

int32_t board_reader(const char* name, int32_t mode) {
  File file;
  if (!open_fixed_file(file, name, OpenMode::read)) return 0;
  BoardLines lines(file, mode > 0 ? mode : 0);
  Pager pager(lines, board_style);
  return pager.run(mode == reader_search);
}
