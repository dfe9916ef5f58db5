// Renders random lines and lines built from fragments of markup codes; a rendering must never
// crash, never outgrow the bound of its source, keep its upper-case copy in step, and be exactly
// what the plain definition renders. A line that the text file display would show as it stands
// must render as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/markup.h"
#include "text/markup_plain.h"
#include "text/unmarked_lines.h"

namespace {

// Pieces that make codes, halves of codes and codes that come into being when others go.
constexpr std::string_view fragments[] = {
    "[FC00]",    "[FC08]",  "[FC09]",    "[FC15]",
    "[fc12]",    "[FC16]",  "[BC00]",    "[BC07]",
    "[bc08]",    "[FC",     "[BC",       "[F",
    "C",         "0",       "1",         "8",
    "]",         "[",       "[COMMENT]", "[FORCE]",
    "[NONSTOP]", "[ENTER]", "[PAUSE]",   "[CLEAR]",
    "[FOR",      "CE]",     "x",         " ",
    "\x1b",      "\r",      "\n",        std::string_view("\0", 1),
};
constexpr std::size_t fragment_count = sizeof(fragments) / sizeof(fragments[0]);

// The longest line a text file hands the renderer.
constexpr std::size_t line_limit = 398;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const bool ansi = (flags & 1) != 0;
  const bool file_display = (flags & 2) != 0;
  const bool soup = (flags & 4) != 0;
  std::string line;
  for (std::size_t i = 1; i < size && line.size() < line_limit; ++i) {
    if (soup) {
      line += fragments[data[i] % fragment_count];
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  if (line.size() > line_limit) line.resize(line_limit);

  MarkupColors colors{7, 0};
  RenderedLine out;
  render_markup(line, ansi, file_display, colors, out);

  check(out.text.size() <= rendered_length_bound(line.size()));
  check(out.upper.size() == out.text.size());
  for (std::size_t i = 0; i < out.text.size(); ++i) {
    const char c = out.text[i];
    const char folded = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    check(out.upper[i] == folded);
  }
  check(colors.fg == 7 || (colors.fg >= 0 && colors.fg <= 15 && colors.fg != 8));
  check(colors.bg >= 0 && colors.bg <= 7);
  if (!file_display) check(!out.force_seen && !out.nonstop_seen);
  if (!ansi) check(out.text.size() <= line.size());

  // Exactly what the plain definition renders.
  MarkupColors plain_colors{7, 0};
  RenderedLine plain;
  render_markup_plain(line, ansi, file_display, plain_colors, plain);
  check(out.text == plain.text && out.upper == plain.upper);
  check(colors.fg == plain_colors.fg && colors.bg == plain_colors.bg);
  check(out.force_seen == plain.force_seen && out.nonstop_seen == plain.nonstop_seen);

  const std::string with_end = line + "\r\n";
  const LineRun run = unmarked_lines(with_end, line_limit, 2);
  check(run.bytes <= with_end.size() &&
        run.bytes <= static_cast<std::size_t>(run.lines) * line_limit);
  if (run.lines == 1 && run.bytes == with_end.size()) {
    check(out.text == line && !out.force_seen && !out.nonstop_seen);
    check(out.text.find('\0') == std::string::npos);
  }
  return 0;
}
