// Records per second of a search that finds nothing, one batch of the board at a time, as the
// reader runs it: a phrase of rare letters and one of the commonest, on board text of messages
// with colour codes in their headers and bodies, and on lines that hold every letter of both
// phrases, shuffled, but neither phrase (a filter on one letter lets every line through).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "board/board_file.h"
#include "board/phrase_search.h"
#include "text/markup.h"

namespace {

// Body lines as callers write them; the same lines the whole-board benchmark uses.
const char* const body_lines[] = {
    "Meeting at the club house on Friday, bring your own chairs.",
    "[FC14]For sale:[FC15] two 2400 baud modems, one null-modem cable, cheap.",
    "Has anyone got the new door games running under a multitasker?",
    "",
    "I keep losing carrier after about ten minutes, line noise I suppose.",
    "[FC12]Warning:[FC07] the file area will be down for maintenance on Sunday.",
    "Thanks to everyone who came to the picnic, the photos are in the files.",
    "Looking for a copy of the old terminal program, version 2 or later.",
    "[FC11]Q:[FC15] what is the best way to set up a second node on one PC?",
    "[FC10]A:[FC15] a second serial card and a multitasker with enough memory.",
    "The sysop says the board will be reset when it gets too long again.",
    "My high score in the trade game is still unbeaten, come and try it.",
    "Anybody going to the computer fair next month? I can give a lift.",
    "[BC01][FC14] Happy new year to all callers! [BC00][FC15]",
    "Remember to log off properly, the next caller is waiting for the line.",
    "x",
};

// Lines of the phrases' letters in other orders, as bench/board_search.py makes them.
std::vector<std::string> letter_lines() {
  std::mt19937 shuffler(22);
  std::vector<std::string> lines;
  while (lines.size() < 64) {
    std::string line;
    for (int i = 0; i < 6; ++i) {
      std::string word = i % 2 == 0 ? "needle" : "teaatnoon";
      std::shuffle(word.begin(), word.end(), shuffler);
      line += (line.empty() ? "" : " ") + word;
    }
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z'));
    if (upper.find("NEEDLE") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::vector<BoardRecord> board_batch(bool every_letter = false) {
  const std::vector<std::string> letters = letter_lines();
  std::vector<BoardRecord> records;
  int number = 0;
  std::size_t line = 0;
  while (records.size() < static_cast<std::size_t>(RecordReader::scanning_batch)) {
    ++number;
    records.push_back(header_record());
    records.push_back(number_record(number, static_cast<int32_t>(records.size())));
    const int body = 3 + number % 7;
    for (int i = 0; i < body; ++i) {
      const std::size_t n = line + static_cast<std::size_t>(i);
      records.push_back(
          make_record(every_letter ? letters[n % letters.size()] : body_lines[n % 16]));
    }
    line += static_cast<std::size_t>(body) + 1;
    records.push_back(separator_record(number));
  }
  records.resize(static_cast<std::size_t>(RecordReader::scanning_batch));
  return records;
}

void search_batch(benchmark::State& state, const char* phrase, bool backwards,
                  bool every_letter = false) {
  const std::vector<BoardRecord> records = board_batch(every_letter);
  const PhraseSearch search(phrase, true);
  MarkupColors colors{7, 0};
  RenderedLine rendered;
  for (auto _ : state) {
    const std::size_t found =
        backwards ? search.last_holding(records.data(), records.size(), colors, rendered)
                  : search.first_holding(records.data(), records.size(), colors, rendered);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(records.size() * sizeof(BoardRecord)));
}

void BM_SearchRareLetters(benchmark::State& state) { search_batch(state, "NEEDLE", false); }
BENCHMARK(BM_SearchRareLetters);

void BM_SearchCommonLetters(benchmark::State& state) { search_batch(state, "TEA AT NOON", false); }
BENCHMARK(BM_SearchCommonLetters);

void BM_SearchCommonLettersBackwards(benchmark::State& state) {
  search_batch(state, "TEA AT NOON", true);
}
BENCHMARK(BM_SearchCommonLettersBackwards);

void BM_SearchRareLettersEveryLetter(benchmark::State& state) {
  search_batch(state, "NEEDLE", false, true);
}
BENCHMARK(BM_SearchRareLettersEveryLetter);

void BM_SearchCommonLettersEveryLetter(benchmark::State& state) {
  search_batch(state, "TEA AT NOON", false, true);
}
BENCHMARK(BM_SearchCommonLettersEveryLetter);

}  // namespace
