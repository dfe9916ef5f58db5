// A search's fast path against the plain definition: for lines of random bytes and lines built
// from the phrase in any letter case, pieces of it, its letters in other orders, colour codes,
// comments and near misses, the fast path finds the phrase exactly when rendering the line,
// folding it to upper case and looking for the phrase does, and leaves the same colour numbers.
// Whole blocks of such records (text past a NUL, records without one, line ends inside) searched
// either way, and again from each match on, give the record that rendering each record in turn
// finds first, with the same colours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_file.h"
#include "board/phrase_search.h"
#include "text/markup.h"

namespace {

constexpr std::string_view phrases[] = {
    "NEEDLE", "TEA AT NOON", "E", "MODEM", "1;32M", "[FC", "NE[", "-----", "", "A B",
};
constexpr std::size_t phrase_count = sizeof(phrases) / sizeof(phrases[0]);

// Pieces that make the phrases, halves of them, codes, halves of codes and comments.
constexpr std::string_view fragments[] = {
    "needle",
    "NEEDLE",
    "NeEdLe",
    "nee",
    "dle",
    "neel",
    "kneel",
    "tea at noon",
    "TEA ",
    "at",
    " noon",
    "noo",
    "modem",
    "ODEM",
    "m",
    "e",
    "[FC00]",
    "[FC08]",
    "[fc08]",
    "[FC09]",
    "[FC10]",
    "[FC15]",
    "[fc12]",
    "[FC16]",
    "[BC00]",
    "[BC07]",
    "[bc03]",
    "[FC",
    "[BC",
    "[F",
    "C",
    "0",
    "1",
    "8",
    "]",
    "[",
    "[COMMENT]",
    "[comment]",
    " ",
    "-----",
    "x",
    "\x1b",
    "\x84",
    "A",
    "b",
    "1;32m",
    ";",
    "[FC1",
    "ne[fc08]edle",
    "tea a[FC08]t noon",
    "mod[FC08]em",
    "[F[FC08]C13]",
    "[B[FC08]C02]",
    "[[FC08]BC04]",
    // Lines of near misses without a code, long enough for background codes to stand far apart.
    "a lull lend kneel level neede tea at nine noo and the modem at 2400 ",
    // The phrases' letters in other orders, which a filter on one letter lets through.
    "eldeen",
    "dlneee",
    "ndleee",
    "edl",
    "nooat ate n",
    "noon ta tea",
    "onno",
    "meodm",
    "dome",
};
constexpr std::size_t fragment_count = sizeof(fragments) / sizeof(fragments[0]);

// A record's text is at most 79 characters.
constexpr std::size_t line_limit = 79;

void check(bool condition) {
  if (!condition) std::abort();
}

// Rendering each of the `count` records at `records` in turn, the first (or, `backwards`, the
// last) whose line holds the phrase; `count` when none does. `colors` moves with every record
// rendered.
std::size_t plain_search(const BoardRecord* records, std::size_t count, const std::string& phrase,
                         bool ansi, bool backwards, MarkupColors& colors, RenderedLine& rendered) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = backwards ? count - 1 - k : k;
    render_markup(record_line(records[i]), ansi, false, colors, rendered);
    if (rendered.upper.find(phrase) != std::string::npos) return i;
  }
  return count;
}

// A block of records made of fragments: each input byte adds a fragment, and a NUL or a byte
// with the top bit set may end a record's text (the rest of it stays as it was filled).
void check_block(const uint8_t* data, std::size_t size, const std::string& phrase, bool ansi,
                 bool backwards) {
  std::vector<BoardRecord> records;
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes += fragments[data[i] % fragment_count];
    if ((data[i] & 0x80) != 0) bytes += '\0';
  }
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(BoardRecord)) {
    BoardRecord record{};
    const std::string piece = bytes.substr(at, sizeof(BoardRecord));
    std::copy(piece.begin(), piece.end(), record.text);
    records.push_back(record);
  }
  if (records.empty()) return;

  // The search goes on from each match, as a caller's search does, until none is left.
  MarkupColors plain_colors{7, 0};
  MarkupColors fast_colors{7, 0};
  const PhraseSearch search(phrase, ansi);
  std::size_t begin = 0;
  std::size_t end = records.size();
  while (begin < end) {
    const std::size_t count = end - begin;
    RenderedLine plain;
    const std::size_t plain_found =
        plain_search(records.data() + begin, count, phrase, ansi, backwards, plain_colors, plain);
    RenderedLine fast;
    const std::size_t fast_found =
        backwards ? search.last_holding(records.data() + begin, count, fast_colors, fast)
                  : search.first_holding(records.data() + begin, count, fast_colors, fast);
    check(fast_found == plain_found);
    check(fast_colors.fg == plain_colors.fg && fast_colors.bg == plain_colors.bg);
    if (fast_found == count) break;
    check(fast.text == plain.text);
    if (backwards) {
      end = begin + fast_found;
    } else {
      begin += fast_found + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool ansi = (data[0] & 1) != 0;
  const bool soup = (data[0] & 2) != 0;
  const std::string phrase(phrases[data[1] % phrase_count]);
  // Each way the block search can run: byte by byte, 32 or 64 bytes at a time.
  phrase_search_limit_vectors(static_cast<VectorWidth>((data[0] >> 4) % 3));
  if ((data[0] & 4) != 0) {
    check_block(data + 2, size - 2, phrase, ansi, (data[0] & 8) != 0);
    return 0;
  }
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
