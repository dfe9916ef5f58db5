// A search's fast path against the plain definition: for lines of random bytes and lines built
// from the phrase in any letter case, pieces of it, colour codes, comments and near misses, the
// fast path finds the phrase exactly when rendering the line, folding it to upper case and
// looking for the phrase does, and leaves the same colour numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/phrase_search.h"
#include "text/markup.h"

namespace {

constexpr std::string_view phrases[] = {
    "NEEDLE", "TEA AT NOON", "E", "MODEM", "1;32M", "[FC", "NE[", "-----", "", "A B",
};
constexpr std::size_t phrase_count = sizeof(phrases) / sizeof(phrases[0]);

// Pieces that make the phrases, halves of them, codes, halves of codes and comments.
constexpr std::string_view fragments[] = {
    "needle", "NEEDLE", "NeEdLe", "nee",    "dle",       "neel",      "kneel",  "tea at noon",
    "TEA ",   "at",     " noon",  "noo",    "modem",     "ODEM",      "m",      "e",
    "[FC00]", "[FC08]", "[fc08]", "[FC09]", "[FC10]",    "[FC15]",    "[fc12]", "[FC16]",
    "[BC00]", "[BC07]", "[bc03]", "[FC",    "[BC",       "[F",        "C",      "0",
    "1",      "8",      "]",      "[",      "[COMMENT]", "[comment]", " ",      "-----",
    "x",      "\x1b",   "\x84",   "A",      "b",         "1;32m",     ";",      "[FC1",
};
constexpr std::size_t fragment_count = sizeof(fragments) / sizeof(fragments[0]);

// A record's text is at most 79 characters.
constexpr std::size_t line_limit = 79;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool ansi = (data[0] & 1) != 0;
  const bool soup = (data[0] & 2) != 0;
  const std::string phrase(phrases[data[1] % phrase_count]);
  std::string line;
  for (std::size_t i = 2; i < size && line.size() < line_limit; ++i) {
    if (soup) {
      line += fragments[data[i] % fragment_count];
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  if (line.size() > line_limit) line.resize(line_limit);
  // The reader looks at a record's text up to its first NUL, LF or CR.
  const std::size_t end = line.find_first_of(std::string_view("\0\r\n", 3));
  const std::string_view text = std::string_view(line).substr(0, end);

  MarkupColors plain_colors{7, 0};
  RenderedLine plain;
  render_markup(text, ansi, false, plain_colors, plain);
  const bool plain_holds = plain.upper.find(phrase) != std::string::npos;

  MarkupColors fast_colors{7, 0};
  RenderedLine fast;
  const bool fast_holds = PhraseSearch(phrase, ansi).holds(text, fast_colors, fast);

  check(fast_holds == plain_holds);
  check(fast_colors.fg == plain_colors.fg && fast_colors.bg == plain_colors.bg);
  if (fast_holds) check(fast.text == plain.text);
  return 0;
}
