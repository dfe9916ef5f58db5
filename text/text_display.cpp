#include "text/text_display.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "door/session.h"
#include "door/terminal_output.h"
#include "platform/file.h"
#include "text/markup.h"
#include "text/pager.h"
#include "text/unmarked_lines.h"

namespace {

// A text file line is read in pieces of at most this many characters.
constexpr std::size_t piece_length = 398;

constexpr std::string_view enter_code = "[ENTER]";
constexpr std::string_view pause_code = "[PAUSE]";
constexpr std::string_view clear_code = "[CLEAR]";

// The lines of a text file, counted from its start, with their control codes acted on.
class TextFileLines : public LineSource {
 public:
  TextFileLines(File& file, uint32_t skip) : file_(file), skip_(skip) {
    rendered_.text.reserve(rendered_length_bound(piece_length));
    rendered_.upper.reserve(rendered_length_bound(piece_length));
  }

  bool rewind() override {
    file_.rewind();
    counter_ = 0;
    split_cr_ = false;
    for (uint32_t skipped = 0; skipped < skip_; ++skipped) {
      if (!next_line()) return false;
    }
    return true;
  }

  void search_for(const std::string& phrase) override { phrase_ = phrase; }

  const RenderedLine* next_match(Pager& pager) override {
    while (next_line()) {
      take_line(pager);
      if (rendered_.upper.find(phrase_) != std::string::npos) return &rendered_;
    }
    return nullptr;
  }

  // The matched line is shown again at the top of the cleared screen, outside the page count.
  void read_on() override {
    door_print(rendered_.text);
    door_print(session.door.crlf);
  }

  bool show_next(Pager& pager) override {
    if (show_unmarked_lines(pager)) return true;
    if (!next_line()) return false;
    take_line(pager);
    pager.show_line(rendered_.text);
    return true;
  }

  int32_t highest() const override { return static_cast<int32_t>(highest_); }

 private:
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
    // The line ends at its first CR or LF.
    const char* const start = line_.data();
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', line_.size()));
    const std::size_t before_cr =
        cr != nullptr ? static_cast<std::size_t>(cr - start) : line_.size();
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', before_cr));
    if (lf != nullptr) {
      line_.resize(static_cast<std::size_t>(lf - start));
    } else if (cr != nullptr) {
      line_.resize(static_cast<std::size_t>(cr - start));
    }
    ++counter_;
    highest_ = std::max(highest_, counter_);
    return true;
  }

  // Shows the lines read ahead that render as they stand, as far as the page goes, straight from
  // the file's read-ahead; false when the next line is not one of them.
  bool show_unmarked_lines(Pager& pager) {
    if (split_cr_ || std::string_view(session.door.crlf) != "\r\n") return false;
    const std::string_view ahead = file_.read_ahead();
    const LineRun run = unmarked_lines(ahead, piece_length, pager.lines_left_on_page());
    if (run.lines == 0) return false;
    file_.take_read_ahead(run.bytes);
    counter_ += static_cast<uint32_t>(run.lines);
    highest_ = std::max(highest_, counter_);
    pager.show_lines(ahead.substr(0, run.bytes), run.lines);
    return true;
  }

  // Renders the line and acts on its codes; while searching the codes only cut the line.
  void take_line(Pager& pager) {
    render_markup(line_, session.door.ansi != 0, true, pager.colors(), rendered_);
    if (rendered_.force_seen) pager.set_force();
    if (rendered_.nonstop_seen) pager.set_nonstop();
    const bool showing = !pager.searching();
    while (take_control_code(enter_code, pager, showing)) {
      if (showing) pager.continue_prompt(!pager.forced(), 11);
    }
    while (take_control_code(pause_code, pager, showing)) {
      if (showing) pager.continue_prompt(false, 10);
    }
    while (take_control_code(clear_code, pager, showing)) {
      if (showing) door_cls(pager.colors().bg);
    }
  }

  // When the copy holds `code`: shows the text before it (when `showing`), keeps the text after
  // it as the line and returns true.
  bool take_control_code(std::string_view code, Pager& pager, bool showing) {
    const std::size_t at = rendered_.upper.find(code);
    if (at == std::string::npos) return false;
    if (code != clear_code) pager.start_page();
    if (showing) door_print(rendered_.text.substr(0, at));
    rendered_.text.erase(0, at + code.size());
    rendered_.upper.erase(0, at + code.size());
    return true;
  }

  File& file_;
  uint32_t skip_;
  std::string line_;
  RenderedLine rendered_;
  std::string phrase_;
  uint32_t counter_ = 0;
  uint32_t highest_ = 0;
  bool split_cr_ = false;
};

}  // namespace

int32_t text_display(const char* name, int32_t mode) {
  std::string path(name);
  if (path.find('.') == std::string::npos) {
    path += session.door.ansi && file_exists(path + ".ani") ? ".ani" : ".txt";
  }
  File file;
  if (!file.open(path, OpenMode::read)) return 0;
  TextFileLines lines(file, mode > 0 ? static_cast<uint32_t>(mode) : 0);
  Pager pager(lines, PagerStyle{});
  if (mode == display_nonstop) pager.set_nonstop();
  if (mode == display_force) pager.set_force();
  return pager.run(mode == display_search);
}
