#include "text/markup.h"

#include <algorithm>
#include <array>

#include "door/text_util.h"

namespace {

struct ColourCode {
  std::string_view code;         // as found in the upper-case copy
  std::string_view replacement;  // for an ANSI caller
  int number;                    // the colour it makes current; -1 for none
};

// The same sequences door_color and door_background send for these numbers.
constexpr std::array<ColourCode, 16> foreground_codes{{
    {"[FC00]", "\x1b[0;37;40m", 0},
    {"[FC01]", "\x1b[34m", 1},
    {"[FC02]", "\x1b[32m", 2},
    {"[FC03]", "\x1b[36m", 3},
    {"[FC04]", "\x1b[31m", 4},
    {"[FC05]", "\x1b[35m", 5},
    {"[FC06]", "\x1b[33m", 6},
    {"[FC07]", "\x1b[37m", 7},
    {"[FC08]", "", -1},  // dark grey has no sequence: the code is only taken out
    {"[FC09]", "\x1b[1;34m", 9},
    {"[FC10]", "\x1b[1;32m", 10},
    {"[FC11]", "\x1b[1;36m", 11},
    {"[FC12]", "\x1b[1;31m", 12},
    {"[FC13]", "\x1b[1;35m", 13},
    {"[FC14]", "\x1b[1;33m", 14},
    {"[FC15]", "\x1b[1;37m", 15},
}};

constexpr std::array<ColourCode, 8> background_codes{{
    {"[BC00]", "\x1b[40m", 0},
    {"[BC01]", "\x1b[44m", 1},
    {"[BC02]", "\x1b[42m", 2},
    {"[BC03]", "\x1b[46m", 3},
    {"[BC04]", "\x1b[41m", 4},
    {"[BC05]", "\x1b[45m", 5},
    {"[BC06]", "\x1b[43m", 6},
    {"[BC07]", "\x1b[47m", 7},
}};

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

template <std::size_t N>
void render_colours(RenderedLine& out, const std::array<ColourCode, N>& codes, bool ansi,
                    int& current) {
  for (const ColourCode& entry : codes) {
    const bool replaced = replace_all(out, entry.code, ansi ? entry.replacement : "");
    if (replaced && entry.number >= 0) current = entry.number;
  }
}

}  // namespace

void render_markup(std::string_view line, bool ansi, bool file_display, MarkupColors& colors,
                   RenderedLine& out) {
  out.force_seen = false;
  out.nonstop_seen = false;
  out.text.assign(line);
  fold_into(line, out.upper);
  // Most lines hold no code at all and cost this one search.
  if (line.find('[') == std::string_view::npos) return;

  const std::size_t comment = out.upper.find("[COMMENT]");
  if (comment != std::string::npos) {
    out.text.resize(comment);
    out.upper.resize(comment);
  }
  if (file_display) {
    out.force_seen = replace_all(out, "[FORCE]", "");
    out.nonstop_seen = replace_all(out, "[NONSTOP]", "");
  }
  if (out.upper.find("[FC") != std::string::npos) {
    render_colours(out, foreground_codes, ansi, colors.fg);
  }
  if (out.upper.find("[BC") != std::string::npos) {
    render_colours(out, background_codes, ansi, colors.bg);
  }
}
