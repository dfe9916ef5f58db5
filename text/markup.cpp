#include "text/markup.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "door/text_util.h"

namespace {

void fold_into(std::string_view text, std::string& upper) {
  upper.resize(text.size());
  std::transform(text.begin(), text.end(), upper.begin(), upper_char);
}

// Replaces every occurrence of `code` in line and copy, the first one each time, until none is
// left. A replacement may join the text around it into a new occurrence; such a one must reach
// across the joint, so the next search starts a code's length before it. Returns whether any
// occurrence was replaced.
bool replace_all(RenderedLine& out, std::string_view code, std::string_view replacement) {
  bool replaced = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = out.upper.find(code, from);
    if (at == std::string::npos) return replaced;
    out.text.replace(at, code.size(), replacement);
    // The copy is the line folded again; only the replaced stretch differs from before.
    out.upper.replace(at, code.size(), replacement);
    std::transform(out.upper.begin() + static_cast<std::ptrdiff_t>(at),
                   out.upper.begin() + static_cast<std::ptrdiff_t>(at + replacement.size()),
                   out.upper.begin() + static_cast<std::ptrdiff_t>(at), upper_char);
    replaced = true;
    from = at + replacement.size();
    from = from >= code.size() - 1 ? from - (code.size() - 1) : 0;
  }
}

// A table whose code i is its lead and then i in two digits, so a code's digits say where it is.
template <std::size_t N>
constexpr bool numbered_in_order(const std::array<ColourCode, N>& codes) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view code = codes[i].code;
    if (code.size() != 6 || code[3] != static_cast<char>('0' + i / 10) ||
        code[4] != static_cast<char>('0' + i % 10) || code[5] != ']') {
      return false;
    }
  }
  return true;
}
static_assert(numbered_in_order(markup_foreground_codes));
static_assert(numbered_in_order(markup_background_codes));

// Which of `codes` (all beginning with `lead`) the upper-case copy holds, one bit each.
template <std::size_t N>
uint32_t codes_held(const std::string& upper, std::string_view lead,
                    const std::array<ColourCode, N>& codes) {
  static_assert(N <= 32);
  uint32_t held = 0;
  for (std::size_t at = upper.find(lead); at != std::string::npos; at = upper.find(lead, at + 1)) {
    if (at + 6 > upper.size()) break;
    const char tens = upper[at + 3];
    const char ones = upper[at + 4];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') continue;
    const auto number = static_cast<std::size_t>((tens - '0') * 10 + (ones - '0'));
    if (number < N && upper.compare(at, 6, codes[number].code) == 0) {
      held |= uint32_t{1} << number;
    }
  }
  return held;
}

// Each code in the table's order, every occurrence. A code the line does not hold is not looked
// for: a code replaced by a sequence cannot join the text around it into a new one (a sequence
// begins with ESC and ends with m, and a code holds neither), so only a code taken out can, and
// after the first one taken out every later code is looked for.
template <std::size_t N>
void render_colours(RenderedLine& out, std::string_view lead,
                    const std::array<ColourCode, N>& codes, bool ansi, int& current) {
  const uint32_t held = codes_held(out.upper, lead, codes);
  bool taken_out = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!taken_out && (held & (uint32_t{1} << i)) == 0) continue;
    const ColourCode& entry = codes[i];
    const std::string_view replacement = ansi ? entry.replacement : std::string_view();
    if (!replace_all(out, entry.code, replacement)) continue;
    if (replacement.empty()) taken_out = true;
    if (entry.number >= 0) current = entry.number;
  }
}

// Renders a line in which every '[' opens a colour code of either table (in any case) in one
// pass, the codes replaced where they stand: taking such a code out joins no text into another,
// as every '[' is a code's own and a sequence's '[' starts none, so this is what the table's
// order gives, and the colours are those of the last code in each table's order that the line
// holds. False for any other line, with `out` left to be written anew.
bool render_codes_in_place(std::string_view line, std::size_t first_bracket, bool ansi,
                           MarkupColors& colors, RenderedLine& out) {
  out.text.clear();
  int fg = -1;
  int bg = -1;
  std::size_t from = 0;
  for (std::size_t at = first_bracket; at != std::string_view::npos; at = line.find('[', at + 6)) {
    if (at + 6 > line.size() || line[at + 5] != ']' || upper_char(line[at + 2]) != 'C') {
      return false;
    }
    const char kind = upper_char(line[at + 1]);
    const char tens = line[at + 3];
    const char ones = line[at + 4];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
    const auto number = static_cast<std::size_t>((tens - '0') * 10 + (ones - '0'));
    const ColourCode* code = nullptr;
    if (kind == 'F' && number < markup_foreground_codes.size()) {
      code = &markup_foreground_codes[number];
      if (code->number >= 0) fg = std::max(fg, code->number);
    } else if (kind == 'B' && number < markup_background_codes.size()) {
      code = &markup_background_codes[number];
      bg = std::max(bg, code->number);
    } else {
      return false;
    }
    out.text.append(line.substr(from, at - from));
    if (ansi) out.text.append(code->replacement);
    from = at + 6;
  }
  out.text.append(line.substr(from));
  fold_into(out.text, out.upper);
  if (fg >= 0) colors.fg = fg;
  if (bg >= 0) colors.bg = bg;
  return true;
}

}  // namespace

void render_markup(std::string_view line, bool ansi, bool file_display, MarkupColors& colors,
                   RenderedLine& out) {
  out.force_seen = false;
  out.nonstop_seen = false;
  // Most lines hold no code at all and cost this one search, and most others only colour codes.
  const std::size_t first_bracket = line.find('[');
  if (first_bracket != std::string_view::npos &&
      render_codes_in_place(line, first_bracket, ansi, colors, out)) {
    return;
  }
  out.text.assign(line);
  fold_into(line, out.upper);
  if (first_bracket == std::string_view::npos) return;

  const std::size_t comment = out.upper.find("[COMMENT]");
  if (comment != std::string::npos) {
    out.text.resize(comment);
    out.upper.resize(comment);
  }
  if (file_display) {
    out.force_seen = replace_all(out, "[FORCE]", "");
    out.nonstop_seen = replace_all(out, "[NONSTOP]", "");
  }
  render_colours(out, "[FC", markup_foreground_codes, ansi, colors.fg);
  render_colours(out, "[BC", markup_background_codes, ansi, colors.bg);
}
