#include "platform/text_screen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace {

constexpr unsigned char escape_byte = 0x1B;
// A control sequence this long is no ANSI driver command: it is swallowed up to its final byte.
constexpr std::size_t longest_sequence = 40;

// ANSI colour numbers 0-7 (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr uint8_t ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Numeric parameters of a control sequence; an empty field is -1 (the command's default). A
// sequence the driver runs is shorter than longest_sequence, so it never has more fields than
// the list holds.
struct Parameters {
  std::array<int, longest_sequence> values{};
  std::size_t count = 0;

  explicit Parameters(std::string_view text) {
    int value = -1;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 9999);
      } else if (c == ';' && count + 1 < values.size()) {
        values[count++] = value;
        value = -1;
      }
    }
    values[count++] = value;
  }
  std::span<const int> all() const { return {values.data(), count}; }
};

// The bytes the driver acts on; every other byte shows as its glyph. A table, as text is looked
// at byte by byte for them.
constexpr std::array<bool, 256> acting = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c :
       {escape_byte, static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n'),
        static_cast<unsigned char>('\b'), static_cast<unsigned char>('\a'),
        static_cast<unsigned char>('\t')}) {
    table[c] = true;
  }
  return table;
}();

bool acts(unsigned char c) { return acting[c]; }

// The field at `index`, or `fallback` when it is missing, empty or 0.
int parameter(const Parameters& values, std::size_t index, int fallback) {
  if (index >= values.count || values.values[index] <= 0) return fallback;
  return values.values[index];
}

}  // namespace

TextScreen::TextScreen() {
  generation_ = 1;
  for (auto& row : changed_at_) row.fill(generation_);
  for (int row = 0; row < rows; ++row) looked_[static_cast<std::size_t>(row)] = row_at(row);
}

void TextScreen::write(std::string_view bytes, std::string& replies) {
  if (bytes.empty()) return;
  if (!deferred_) {
    interpret<true>(bytes, replies);
    return;
  }
  keep(Kept::driver, bytes);
  interpret<false>(bytes, replies);
  continues_kept_ = true;
  trim_kept();
}

template <bool cells>
void TextScreen::interpret(std::string_view bytes, std::string& replies) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (escape_.empty()) {
      // Text goes into the row as one run, up to the row's end or the next byte that acts; a
      // single byte takes the way of every byte below.
      const std::size_t room =
          std::min(static_cast<std::size_t>(columns - cursor_column_), bytes.size() - at);
      const auto* text = reinterpret_cast<const unsigned char*>(bytes.data() + at);
      std::size_t run = 0;
      // Eight bytes at a time while none of them is below a blank, as every byte that acts is.
      while (run + 8 <= room) {
        uint64_t word = 0;
        std::memcpy(&word, text + run, sizeof word);
        constexpr uint64_t ones = 0x0101010101010101u;
        if (((word - ones * 0x20) & ~word & ones * 0x80) != 0) break;
        run += 8;
      }
      while (run < room && !acts(text[run])) ++run;
      if (run > 1) {
        put_run<cells>(bytes.substr(at, run));
        at += run;
        if (cursor_column_ == columns) {
          cursor_column_ = 0;
          line_feed<cells>();
        }
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(bytes[at++]);
    if (!escape_.empty()) {
      if (escape_.size() == 1) {
        if (c == '[') {
          escape_.push_back('[');
          continue;
        }
        // Not a control sequence: the driver shows the escape character and goes on.
        escape_.clear();
        put<cells>(escape_byte);
        if (c == escape_byte) {
          escape_.push_back(static_cast<char>(escape_byte));
          continue;
        }
      } else if (c >= 0x40 && c <= 0x7E) {
        const std::string sequence = escape_;
        escape_.clear();
        if (sequence.size() < longest_sequence) {
          run_escape<cells>(static_cast<char>(c), replies, std::string_view(sequence).substr(2));
        }
        continue;
      } else {
        if (escape_.size() < longest_sequence) escape_.push_back(static_cast<char>(c));
        continue;
      }
    }
    switch (c) {
      case escape_byte:
        escape_.push_back(static_cast<char>(escape_byte));
        break;
      case '\r':
        cursor_column_ = 0;
        break;
      case '\n':
        // Standard output is in text mode: every line feed goes out as CR LF.
        cursor_column_ = 0;
        line_feed<cells>();
        break;
      case '\b':
        if (cursor_column_ > 0) --cursor_column_;
        break;
      case '\a':
        break;
      case '\t':
        do {
          put<cells>(' ');
        } while (cursor_column_ % 8 != 0);
        break;
      default:
        put<cells>(c);
        break;
    }
  }
}

void TextScreen::direct_write(std::string_view text) {
  if (text.empty()) return;
  if (!deferred_) {
    direct<true>(text);
    return;
  }
  keep(Kept::direct, text);
  direct<false>(text);
  trim_kept();
}

template <bool cells>
void TextScreen::direct(std::string_view text) {
  while (!text.empty()) {
    const std::size_t run =
        std::min(text.size(), static_cast<std::size_t>(columns - cursor_column_));
    if (run > 1) {
      put_run<cells>(text.substr(0, run));
    } else {
      set_cell<cells>(cursor_row_, cursor_column_++, static_cast<unsigned char>(text[0]));
    }
    text.remove_prefix(run);
    if (cursor_column_ < columns) continue;
    cursor_column_ = 0;
    if (!wrap_in_row_ && cursor_row_ < rows - 1) ++cursor_row_;
  }
}

void TextScreen::scroll_under_bottom_row(std::string_view bottom, uint8_t bottom_attribute,
                                         uint8_t blank) {
  bottom = bottom.substr(0, columns);
  if (!deferred_) {
    make_room<true>(bottom, bottom_attribute, blank);
    return;
  }
  keep(Kept::room_under_bottom_row, bottom, bottom_attribute, blank);
  make_room<false>(bottom, bottom_attribute, blank);
  trim_kept();
}

template <bool cells>
void TextScreen::make_room(std::string_view bottom, uint8_t bottom_attribute, uint8_t blank) {
  if (escape_.empty()) {
    room_under_bottom_row<cells>(bottom, bottom_attribute, blank);
    return;
  }
  // The line feed goes into the partial sequence: the steps one by one.
  static constexpr std::string_view blank_row(
      "                                                                                ");
  static_assert(blank_row.size() == columns);
  const uint8_t attribute = attribute_;
  attribute_ = blank;
  cursor_row_ = rows - 1;
  cursor_column_ = 0;
  direct<cells>(blank_row);
  attribute_ = attribute;
  cursor_row_ = rows - 1;
  cursor_column_ = 0;
  std::string replies;  // a line feed asks for no report
  interpret<cells>("\n", replies);
  attribute_ = bottom_attribute;
  direct<cells>(bottom);
  attribute_ = attribute;
  cursor_row_ = rows - 2;
  cursor_column_ = 0;
}

namespace {

// Where the line from `at` on ends (after its line feed) and where its text ends (before the
// line end's two bytes).
struct LineParts {
  std::size_t text_end, end;
};

LineParts line_parts(std::string_view lines, std::size_t at) {
  const std::size_t feed = lines.find('\n', at);
  if (feed == std::string_view::npos) return {lines.size(), lines.size()};
  return {feed > at ? feed - 1 : at, feed + 1};
}

// How many bytes from `at` on are a blank or above, which no byte that acts is.
std::size_t glyphs(std::string_view bytes, std::size_t at) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t end = at;
  // Eight bytes at a time while none of them is below a blank.
  while (end + 8 <= bytes.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text + end, sizeof word);
    constexpr uint64_t ones = 0x0101010101010101u;
    if (((word - ones * 0x20) & ~word & ones * 0x80) != 0) break;
    end += 8;
  }
  while (end < bytes.size() && text[end] >= 0x20) ++end;
  return end - at;
}

}  // namespace

void TextScreen::write_lines_under_bottom_row(std::string_view lines, std::string_view bottom,
                                              uint8_t bottom_attribute, uint8_t blank,
                                              std::string& replies) {
  bottom = bottom.substr(0, columns);
  if (!deferred_) {
    lines_under_bottom_row(lines, bottom, bottom_attribute, blank, replies);
    return;
  }
  // The lines are kept a few scrolls' worth to a write, each write starting at a line, so that
  // what scrolls away can be dropped as it goes.
  bool open = false;
  std::size_t unkept = 0;  // where the open write's bytes not yet kept start
  for (std::size_t at = 0; at < lines.size();) {
    if (open && scrolls_ >= next_start_point_) {
      kept_bytes_.append(lines.data() + unkept, at - unkept);
      kept_.back().length += at - unkept;
      open = false;
      trim_kept();
    }
    if (!open) {
      keep(Kept::lines_under_bottom_row, bottom, bottom_attribute, blank);
      kept_.back().bottom_length = static_cast<uint8_t>(bottom.size());
      open = true;
      unkept = at;
    }
    at = line_under_bottom_row<false>(lines, at, bottom, bottom_attribute, blank, replies);
  }
  kept_bytes_.append(lines.data() + unkept, lines.size() - unkept);
  kept_.back().length += lines.size() - unkept;
  trim_kept();
}

void TextScreen::lines_under_bottom_row(std::string_view lines, std::string_view bottom,
                                        uint8_t bottom_attribute, uint8_t blank,
                                        std::string& replies) {
  for (std::size_t at = 0; at < lines.size();) {
    at = line_under_bottom_row<true>(lines, at, bottom, bottom_attribute, blank, replies);
  }
}

template <bool cells>
std::size_t TextScreen::line_under_bottom_row(std::string_view lines, std::size_t at,
                                              std::string_view bottom, uint8_t bottom_attribute,
                                              uint8_t blank, std::string& replies) {
  if (cursor_row_ == rows - 1) make_room<cells>(bottom, bottom_attribute, blank);
  if (escape_.empty()) {
    // The common line: text that fits in the row, then CR LF. The cursor stays off the bottom
    // row until the line feed, so the line end makes no room.
    const std::size_t text = glyphs(lines, at);
    const std::size_t end = at + text;
    if (end + 1 < lines.size() && lines[end] == '\r' && lines[end + 1] == '\n' &&
        text < static_cast<std::size_t>(columns - cursor_column_)) {
      put_run<cells>(lines.substr(at, text));
      cursor_column_ = 0;
      line_feed<cells>();
      return end + 2;
    }
  }
  const LineParts parts = line_parts(lines, at);
  interpret<cells>(lines.substr(at, parts.text_end - at), replies);
  if (cursor_row_ == rows - 1) make_room<cells>(bottom, bottom_attribute, blank);
  interpret<cells>(lines.substr(parts.text_end, parts.end - parts.text_end), replies);
  return parts.end;
}

template <bool cells>
void TextScreen::room_under_bottom_row(std::string_view bottom, uint8_t bottom_attribute,
                                       uint8_t blank) {
  if constexpr (cells) {
    const uint8_t attribute = attribute_;
    attribute_ = blank;
    erase<cells>(rows - 1, 0, columns);
    cursor_row_ = rows - 1;
    cursor_column_ = 0;
    // The row that comes in takes the blank's colour, the colour under the cursor.
    scroll_up<cells>();
    attribute_ = bottom_attribute;
    put_run<cells>(bottom);
    attribute_ = attribute;
  } else {
    // Without the cells, the same steps leave the bottom row's first colour and one more scroll.
    bottom_start_ = bottom.empty() ? blank : bottom_attribute;
    ++scrolls_;
  }
  cursor_row_ = rows - 2;
  cursor_column_ = 0;
}

void TextScreen::clear() {
  show_kept();
  clear_all<true>();
}

template <bool cells>
void TextScreen::clear_all() {
  for (int row = 0; row < rows; ++row) erase<cells>(row, 0, columns);
  cursor_row_ = 0;
  cursor_column_ = 0;
}

const ScreenCell& TextScreen::cell(int row, int column) const {
  show_kept();
  return row_at(
      std::clamp(row, 0, rows - 1))[static_cast<std::size_t>(std::clamp(column, 0, columns - 1))];
}

std::string TextScreen::row_text(int row) const {
  std::string text;
  text.reserve(columns);
  for (int column = 0; column < columns; ++column) {
    text.push_back(static_cast<char>(cell(row, column).character));
  }
  return text;
}

void TextScreen::move_cursor(int row, int column) {
  cursor_row_ = std::clamp(row, 0, rows - 1);
  cursor_column_ = std::clamp(column, 0, columns - 1);
  continues_kept_ = false;
}

uint64_t TextScreen::generation() const {
  show_kept();
  settle();
  return generation_;
}

bool TextScreen::changed_since(int row, int column, uint64_t shown) const {
  if (row < 0 || row >= rows || column < 0 || column >= columns) return false;
  show_kept();
  settle();
  return changed_at_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] > shown;
}

// Every cell that differs from the last look takes the same new number: the screen is looked at
// between writes, never inside one.
void TextScreen::settle() const {
  if (!unsettled_) return;
  unsettled_ = false;
  const uint64_t next = generation_ + 1;
  bool changed = false;
  for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
    auto& seen = looked_[row];
    const auto& now = row_at(static_cast<int>(row));
    if (std::memcmp(seen.data(), now.data(), sizeof seen) == 0) continue;
    // A cell is looked at as its two bytes together, so the loop runs on whole vectors.
    uint16_t was[columns];
    uint16_t is[columns];
    std::memcpy(was, seen.data(), sizeof was);
    std::memcpy(is, now.data(), sizeof is);
    uint64_t* stamps = changed_at_[row].data();
    for (std::size_t column = 0; column < static_cast<std::size_t>(columns); ++column) {
      const uint64_t differs = 0 - static_cast<uint64_t>(was[column] != is[column]);
      stamps[column] ^= (stamps[column] ^ next) & differs;
    }
    seen = now;
    changed = true;
  }
  if (changed) generation_ = next;
}

void TextScreen::put_cell(int row, int column, ScreenCell value) {
  if (row < 0 || row >= rows || column < 0 || column >= columns) return;
  show_kept();
  row_at(row)[static_cast<std::size_t>(column)] = value;
  unsettled_ = true;
}

void TextScreen::reset() {
  for (auto& row : cells_) row.fill(ScreenCell{});
  top_ = 0;
  // After a reset every cell counts as changed, whatever it held.
  ++generation_;
  for (auto& row : changed_at_) row.fill(generation_);
  looked_ = cells_;
  unsettled_ = false;
  cursor_row_ = 0;
  cursor_column_ = 0;
  saved_row_ = 0;
  saved_column_ = 0;
  attribute_ = 0x07;
  wrap_in_row_ = false;
  escape_.clear();
  kept_.clear();
  kept_bytes_.clear();
  start_points_.clear();
  next_start_point_ = 0;
}

void TextScreen::set_deferred(bool on) {
  show_kept();
  deferred_ = on;
}

template <bool cells>
void TextScreen::put_run(std::string_view text) {
  if constexpr (cells) {
    ScreenCell* cell = &row_at(cursor_row_)[static_cast<std::size_t>(cursor_column_)];
    for (const char c : text) *cell++ = ScreenCell{static_cast<unsigned char>(c), attribute_};
    unsettled_ = true;
  } else if (cursor_row_ == rows - 1 && cursor_column_ == 0 && !text.empty()) {
    bottom_start_ = attribute_;
  }
  cursor_column_ += static_cast<int>(text.size());
}

template <bool cells>
void TextScreen::set_cell(int row, int column, unsigned char c) {
  if constexpr (cells) {
    row_at(row)[static_cast<std::size_t>(column)] = ScreenCell{c, attribute_};
    unsettled_ = true;
  } else if (row == rows - 1 && column == 0) {
    bottom_start_ = attribute_;
  }
}

template <bool cells>
void TextScreen::erase(int row, int from_column, int to_column) {
  if (from_column >= to_column) return;
  if constexpr (cells) {
    auto& cells_of_row = row_at(row);
    std::fill(cells_of_row.begin() + from_column, cells_of_row.begin() + to_column,
              ScreenCell{' ', attribute_});
    unsettled_ = true;
  } else if (row == rows - 1 && from_column == 0) {
    bottom_start_ = attribute_;
  }
}

// Standard output as the BIOS teletype does it: the cursor moves on as soon as the last column is
// written, so a full last row scrolls at once.
template <bool cells>
void TextScreen::put(unsigned char c) {
  set_cell<cells>(cursor_row_, cursor_column_, c);
  if (++cursor_column_ < columns) return;
  cursor_column_ = 0;
  line_feed<cells>();
}

template <bool cells>
void TextScreen::line_feed() {
  if (cursor_row_ < rows - 1) {
    ++cursor_row_;
  } else {
    scroll_up<cells>();
  }
}

// The row that comes in at the bottom takes the attribute of the cell under the cursor, as the
// BIOS scroll does; a scroll always comes with the cursor at the bottom row's start.
template <bool cells>
void TextScreen::scroll_up() {
  const uint8_t saved = attribute_;
  if constexpr (cells) {
    attribute_ = row_at(cursor_row_)[static_cast<std::size_t>(cursor_column_)].attribute;
    // The top row goes and comes back as the bottom one.
    top_ = (top_ + 1) % rows;
    unsettled_ = true;
  } else {
    attribute_ = bottom_start_;
    ++scrolls_;
  }
  erase<cells>(rows - 1, 0, columns);
  attribute_ = saved;
}

void TextScreen::select_graphic_rendition(std::span<const int> values) {
  for (int value : values) {
    if (value <= 0) {
      attribute_ = 0x07;
    } else if (value == 1) {
      attribute_ |= 0x08;
    } else if (value == 5) {
      attribute_ |= 0x80;
    } else if (value == 7) {
      // Reverse video swaps the two colours; brightness and blinking stay where they were.
      const int foreground = attribute_ & 0x07;
      const int background = (attribute_ >> 4) & 0x07;
      attribute_ = static_cast<uint8_t>((attribute_ & 0x88) | (foreground << 4) | background);
    } else if (value == 8) {
      // Concealed: the text takes the background colour.
      attribute_ = static_cast<uint8_t>((attribute_ & 0xF0) | ((attribute_ >> 4) & 0x07));
    } else if (value >= 30 && value <= 37) {
      attribute_ = static_cast<uint8_t>((attribute_ & 0xF8) | ansi_to_pc[value - 30]);
    } else if (value >= 40 && value <= 47) {
      attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | (ansi_to_pc[value - 40] << 4));
    }
  }
}

template <bool cells>
void TextScreen::run_escape(char final_byte, std::string& replies, std::string_view parameters) {
  // Mode settings (ESC[=7h, ESC[?7l) are accepted and have no effect on this screen.
  if (!parameters.empty() && (parameters[0] == '=' || parameters[0] == '?')) return;
  const Parameters values(parameters);
  switch (final_byte) {
    case 'm':
      select_graphic_rendition(values.all());
      break;
    case 'H':
    case 'f':
      move_cursor(parameter(values, 0, 1) - 1, parameter(values, 1, 1) - 1);
      break;
    case 'A':
      move_cursor(cursor_row_ - parameter(values, 0, 1), cursor_column_);
      break;
    case 'B':
      move_cursor(cursor_row_ + parameter(values, 0, 1), cursor_column_);
      break;
    case 'C':
      move_cursor(cursor_row_, cursor_column_ + parameter(values, 0, 1));
      break;
    case 'D':
      move_cursor(cursor_row_, cursor_column_ - parameter(values, 0, 1));
      break;
    case 'J': {
      const int mode = values.values[0] < 0 ? 0 : values.values[0];
      if (mode == 2) {
        clear_all<cells>();
      } else if (mode == 0) {
        erase<cells>(cursor_row_, cursor_column_, columns);
        for (int row = cursor_row_ + 1; row < rows; ++row) erase<cells>(row, 0, columns);
      } else if (mode == 1) {
        for (int row = 0; row < cursor_row_; ++row) erase<cells>(row, 0, columns);
        erase<cells>(cursor_row_, 0, cursor_column_ + 1);
      }
      break;
    }
    case 'K':
      erase<cells>(cursor_row_, cursor_column_, columns);
      break;
    case 's':
      saved_row_ = cursor_row_;
      saved_column_ = cursor_column_;
      break;
    case 'u':
      move_cursor(saved_row_, saved_column_);
      break;
    case 'n':
      if (values.values[0] == 6) {
        replies += "\x1b[" + std::to_string(cursor_row_ + 1) + ";" +
                   std::to_string(cursor_column_ + 1) + "R";
      }
      break;
    default:
      break;
  }
}

namespace {

constexpr uint64_t start_point_scrolls = 8;

}  // namespace

void TextScreen::keep(Kept kind, std::string_view bytes, uint8_t bottom_attribute, uint8_t blank) {
  if (kept_.empty()) {
    // The cells are current: the bottom row's first colour is theirs.
    bottom_start_ = row_at(rows - 1)[0].attribute;
  }
  // A point to start from every few scrolls is enough to drop nearly all that scrolled away.
  if (scrolls_ >= next_start_point_) {
    start_points_.push_back(StartPoint{kept_.size(), scrolls_, bottom_start_});
    next_start_point_ = scrolls_ + start_point_scrolls;
  } else if (kind == Kept::driver && continues_kept_ && !kept_.empty()) {
    // The same as one write of both.
    kept_.back().length += bytes.size();
    kept_bytes_.append(bytes);
    return;
  }
  continues_kept_ = false;
  kept_.push_back(KeptWrite{kind, static_cast<int8_t>(cursor_row_),
                            static_cast<int8_t>(cursor_column_), static_cast<int8_t>(saved_row_),
                            static_cast<int8_t>(saved_column_), attribute_, wrap_in_row_,
                            bottom_attribute, blank, 0, static_cast<uint8_t>(escape_.size()),
                            kept_bytes_.size(), bytes.size()});
  if (!escape_.empty()) kept_bytes_.append(escape_);
  kept_bytes_.append(bytes);
}

void TextScreen::cut_kept() {
  if (!drop_scrolled_away() || kept_bytes_.size() >= most_kept_bytes) show_kept();
}

bool TextScreen::drop_scrolled_away() {
  // The latest point that every row has scrolled away from since: the writes before it cannot
  // show, and the rows they leave scroll away before the end.
  while (start_points_.size() > 1 && scrolls_ - start_points_[1].scrolls >= rows)
    start_points_.pop_front();
  if (start_points_.empty() || start_points_.front().index == 0 ||
      scrolls_ - start_points_.front().scrolls < rows) {
    return false;
  }
  const StartPoint start = start_points_.front();
  const std::size_t dropped_bytes = kept_[start.index].from;
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(start.index));
  for (KeptWrite& kept : kept_) kept.from -= dropped_bytes;
  kept_bytes_.erase(0, dropped_bytes);
  for (StartPoint& point : start_points_) point.index -= start.index;
  // The kept writes now start from cells that are stale but for the bottom row's first colour,
  // the only cell a scroll looks at.
  row_at(rows - 1)[0].attribute = start.bottom_start;
  return true;
}

void TextScreen::show_kept() const {
  if (kept_.empty()) return;
  // The look writes the cells, which is no change to the screen as anyone sees it; what has
  // scrolled away since is not written at all.
  auto& screen = const_cast<TextScreen&>(*this);
  screen.drop_scrolled_away();
  const int row = cursor_row_, column = cursor_column_, saved_row = saved_row_,
            saved_column = saved_column_;
  const uint8_t attribute = attribute_;
  const bool wrap_in_row = wrap_in_row_;
  std::string escape = escape_;
  const uint64_t scrolls = scrolls_;
  std::string replies;
  for (const KeptWrite& kept : kept_) {
    screen.cursor_row_ = kept.row;
    screen.cursor_column_ = kept.column;
    screen.saved_row_ = kept.saved_row;
    screen.saved_column_ = kept.saved_column;
    screen.attribute_ = kept.attribute;
    screen.wrap_in_row_ = kept.wrap_in_row;
    screen.escape_.assign(kept_bytes_.data() + kept.from, kept.escape_length);
    const std::string_view bytes(kept_bytes_.data() + kept.from + kept.escape_length, kept.length);
    switch (kept.kind) {
      case Kept::driver:
        screen.interpret<true>(bytes, replies);
        break;
      case Kept::direct:
        screen.direct<true>(bytes);
        break;
      case Kept::room_under_bottom_row:
        screen.make_room<true>(bytes, kept.bottom_attribute, kept.blank);
        break;
      case Kept::lines_under_bottom_row:
        screen.lines_under_bottom_row(bytes.substr(kept.bottom_length),
                                      bytes.substr(0, kept.bottom_length), kept.bottom_attribute,
                                      kept.blank, replies);
        break;
    }
  }
  screen.cursor_row_ = row;
  screen.cursor_column_ = column;
  screen.saved_row_ = saved_row;
  screen.saved_column_ = saved_column;
  screen.attribute_ = attribute;
  screen.wrap_in_row_ = wrap_in_row;
  screen.escape_ = std::move(escape);
  screen.scrolls_ = scrolls;
  kept_.clear();
  kept_bytes_.clear();
  start_points_.clear();
  next_start_point_ = 0;
}
