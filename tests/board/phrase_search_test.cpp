#include "board/phrase_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_file.h"
#include "text/markup.h"

namespace {

// The plain definition: render the line, fold it to upper case, look for the phrase.
struct Plain {
  bool holds;
  MarkupColors colors;
};

Plain plain(std::string_view line, const std::string& phrase, bool ansi, MarkupColors colors) {
  RenderedLine rendered;
  render_markup(line, ansi, false, colors, rendered);
  return {rendered.upper.find(phrase) != std::string::npos, colors};
}

// Checks the fast path against the plain definition for one line, both ways of rendering.
void expect_same_as_plain(std::string_view line, const std::string& phrase) {
  for (const bool ansi : {true, false}) {
    const PhraseSearch search(phrase, ansi);
    MarkupColors colors{3, 5};
    RenderedLine rendered;
    const bool held = search.holds(line, colors, rendered);
    const Plain expected = plain(line, phrase, ansi, {3, 5});
    const std::string trace = "line \"" + std::string(line) + "\", phrase \"" + phrase + "\"" +
                              (ansi ? ", ansi" : ", plain");
    EXPECT_EQ(held, expected.holds) << trace;
    EXPECT_EQ(colors.fg, expected.colors.fg) << trace;
    EXPECT_EQ(colors.bg, expected.colors.bg) << trace;
    if (held) {
      RenderedLine shown;
      MarkupColors again{3, 5};
      render_markup(line, ansi, false, again, shown);
      EXPECT_EQ(rendered.text, shown.text) << trace;
    }
  }
}

struct Case {
  const char* name;
  const char* line;
  const char* phrase;
  bool holds;  // for an ANSI caller
};

const Case cases[] = {
    {.name = "PhraseAfterAnEarlierCandidate",
     .line = "Msg 7 line 02 Needle again",
     .phrase = "NEEDLE",
     .holds = true},
    {.name = "PhraseAfterNearMisses",
     .line = "a lull lend kneel level needle end",
     .phrase = "NEEDLE",
     .holds = true},
    {.name = "NearMissesOnly",
     .line = "a lull lend kneel level neelde",
     .phrase = "NEEDLE",
     .holds = false},
    {.name = "PhraseAtTheVeryEnd", .line = "xxxxxxxxneedle", .phrase = "NEEDLE", .holds = true},
    {.name = "PhraseCutShort", .line = "xxxxxxxxneedl", .phrase = "NEEDLE", .holds = false},
    {.name = "PhraseIsTheWholeLine", .line = "NeEdLe", .phrase = "NEEDLE", .holds = true},
    {.name = "KeyLetterOnlyEarly", .line = "d then neeXle", .phrase = "NEEDLE", .holds = false},
    {.name = "CommonLetters",
     .line = "tea at nine, tea at noo, Tea At Noon",
     .phrase = "TEA AT NOON",
     .holds = true},
    {.name = "CutByAColourCode", .line = "nee[FC10]dle", .phrase = "NEEDLE", .holds = false},
    {.name = "CutByDarkGrey", .line = "nee[FC08]dle", .phrase = "NEEDLE", .holds = true},
    {.name = "CutByALowerCaseCode", .line = "nee[fc08]DLE", .phrase = "NEEDLE", .holds = true},
    {.name = "ColouredPhrase", .line = "[FC12]needle[FC07] x", .phrase = "NEEDLE", .holds = true},
    {.name = "PhraseAfterAComment",
     .line = "hay [COMMENT] needle",
     .phrase = "NEEDLE",
     .holds = false},
    {.name = "PhraseAfterALowerCaseComment",
     .line = "hay [comment]needle",
     .phrase = "NEEDLE",
     .holds = false},
    {.name = "PhraseBeforeAComment",
     .line = "needle[COMMENT]hay",
     .phrase = "NEEDLE",
     .holds = true},
    {.name = "CodeAfterAComment",
     .line = "nee[COMMENT]dle[FC12]",
     .phrase = "NEEDLE",
     .holds = false},
    {.name = "PhraseInsideASequence", .line = "[FC10]x", .phrase = "1;32M", .holds = true},
    {.name = "PhraseAcrossASequence", .line = "[FC10]ODEM", .phrase = "MODEM", .holds = true},
    {.name = "CodeMadeByAJoin", .line = "[F[FC08]C13]joined", .phrase = "1;35MJ", .holds = true},
    {.name = "NotACode", .line = "[FC16]needle", .phrase = "[FC16]NEEDLE", .holds = true},
    {.name = "StrayBracket", .line = "[[FC11]needle", .phrase = "[\x1b[1;36MN", .holds = true},
    {.name = "EmptyPhrase", .line = "anything", .phrase = "", .holds = true},
    {.name = "EmptyLine", .line = "", .phrase = "NEEDLE", .holds = false},
    {.name = "PhraseLongerThanTheLine", .line = "need", .phrase = "NEEDLE", .holds = false},
    {.name = "HighBytes", .line = "\x84needle\xe9", .phrase = "NEEDLE", .holds = true},
    {.name = "OnlyAHeader",
     .line = "[COMMENT][FC10]New Author: needle",
     .phrase = "NEEDLE",
     .holds = false},
    {.name = "Separator",
     .line = "[FC09]-------------------------[COMMENT]12",
     .phrase = "-----",
     .holds = true},
    {.name = "ColoursOfARuledOutLine",
     .line = "x[FC10]y[BC03]z[FC02]",
     .phrase = "NEEDLE",
     .holds = false},
};

void PrintTo(const Case& line_case, std::ostream* out) { *out << line_case.name; }

class PhraseSearchTable : public ::testing::TestWithParam<Case> {};

TEST_P(PhraseSearchTable, FastPathEqualsRenderFoldAndFind) {
  const Case& c = GetParam();
  RenderedLine rendered;
  MarkupColors colors{3, 5};
  EXPECT_EQ(PhraseSearch(c.phrase, true).holds(c.line, colors, rendered), c.holds);
  expect_same_as_plain(c.line, c.phrase);
}

INSTANTIATE_TEST_SUITE_P(Lines, PhraseSearchTable, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& line_case) {
                           return std::string(line_case.param.name);
                         });

// The phrase written in each of its letter cases, at each place in a line among near misses,
// whole or cut by a code, before or after a comment.
TEST(PhraseSearch, EveryLetterCaseAtEveryPlace) {
  const std::string word = "needle";
  const std::string near_misses = "a lull lend kneel level neede needl eedle ";
  for (unsigned mask = 0; mask < (1u << word.size()); ++mask) {
    std::string written = word;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if ((mask & (1u << i)) != 0) written[i] = static_cast<char>(written[i] - 32);
    }
    for (std::size_t at = 0; at <= near_misses.size(); at += 7) {
      const std::string before = near_misses.substr(0, at);
      const std::string after = near_misses.substr(at);
      expect_same_as_plain(before + written + after, "NEEDLE");
      expect_same_as_plain(before + written.substr(0, 3) + "[FC08]" + written.substr(3) + after,
                           "NEEDLE");
      expect_same_as_plain(before + written.substr(0, 2) + "[FC14]" + written.substr(2) + after,
                           "NEEDLE");
      expect_same_as_plain(before + "[COMMENT]" + written + after, "NEEDLE");
      expect_same_as_plain(before + written + "[COMMENT]" + after + "[BC02]", "NEEDLE");
    }
  }
}

// Searches `records` for `phrase` from their first (or, `backwards`, their last) on, and again
// from each match on until none is left, each time against rendering each record in turn: the
// number of matches, or -1 at the first search that finds another record or other colours.
int matches_searched(const std::vector<BoardRecord>& records, const std::string& phrase, bool ansi,
                     bool backwards) {
  MarkupColors expected_colors{3, 5};
  MarkupColors colors{3, 5};
  std::size_t end = records.size();  // backwards: records before this one are left
  std::size_t begin = 0;             // forwards: records from this one on are left
  const PhraseSearch search(phrase, ansi);
  for (int matches = 0;; ++matches) {
    const std::size_t count = end - begin;
    RenderedLine rendered;
    std::size_t expected = count;
    for (std::size_t k = 0; k < count && expected == count; ++k) {
      const std::size_t i = backwards ? count - 1 - k : k;
      render_markup(record_line(records[begin + i]), ansi, false, expected_colors, rendered);
      if (rendered.upper.find(phrase) != std::string::npos) expected = i;
    }
    RenderedLine found_line;
    const std::size_t found =
        backwards ? search.last_holding(records.data() + begin, count, colors, found_line)
                  : search.first_holding(records.data() + begin, count, colors, found_line);
    EXPECT_EQ(found, expected) << "after " << matches << " matches";
    EXPECT_EQ(colors.fg, expected_colors.fg) << "after " << matches << " matches";
    EXPECT_EQ(colors.bg, expected_colors.bg) << "after " << matches << " matches";
    if (found != expected || colors.fg != expected_colors.fg || colors.bg != expected_colors.bg) {
      return -1;
    }
    if (found == count) return matches;
    if (backwards) {
      end = begin + found;
    } else {
      begin += found + 1;
    }
  }
}

// Every line of the table as one record of a block, and again as text after a NUL, searched
// in either direction for each phrase of the table: the same record and colours as rendering
// each record in turn.
class PhraseSearchBlocks : public ::testing::TestWithParam<VectorWidth> {
 protected:
  void SetUp() override { phrase_search_limit_vectors(GetParam()); }
  void TearDown() override { phrase_search_limit_vectors(VectorWidth::wide); }
};

TEST_P(PhraseSearchBlocks, GiveWhatRenderingEachRecordInTurnGives) {
  std::vector<BoardRecord> records;
  for (const Case& c : cases) {
    records.push_back(make_record(c.line));
    BoardRecord hidden = make_record("x");
    const std::string after = std::string(c.line).substr(0, 77);
    std::copy(after.begin(), after.end(), hidden.text + 2);
    records.push_back(hidden);
  }
  for (const bool ansi : {true, false}) {
    for (const Case& c : cases) {
      for (const bool backwards : {false, true}) {
        for (std::size_t count = 1; count <= records.size(); count += 5) {
          const std::string trace = std::string(c.phrase) + (ansi ? " ansi" : " plain") +
                                    (backwards ? " backwards " : " forwards ") +
                                    std::to_string(count);
          MarkupColors expected_colors{3, 5};
          RenderedLine rendered;
          std::size_t expected = count;
          for (std::size_t k = 0; k < count && expected == count; ++k) {
            const std::size_t i = backwards ? count - 1 - k : k;
            render_markup(record_line(records[i]), ansi, false, expected_colors, rendered);
            if (rendered.upper.find(c.phrase) != std::string::npos) expected = i;
          }
          const PhraseSearch search(c.phrase, ansi);
          MarkupColors colors{3, 5};
          RenderedLine found_line;
          const std::size_t found =
              backwards ? search.last_holding(records.data(), count, colors, found_line)
                        : search.first_holding(records.data(), count, colors, found_line);
          EXPECT_EQ(found, expected) << trace;
          EXPECT_EQ(colors.fg, expected_colors.fg) << trace;
          EXPECT_EQ(colors.bg, expected_colors.bg) << trace;
        }
      }
    }
  }
}

// Generated boards made to defeat a filter on one letter: every record holds the letters of
// the phrase in other orders, some hold the phrase itself in any letter case, some colour
// codes and [FC08]s; many batches' worth of records, searched from every match on in either
// direction, give what rendering each record in turn gives.
TEST_P(PhraseSearchBlocks, BoardsOfThePhrasesLettersGiveWhatRenderingEachRecordGives) {
  std::mt19937 random(22);
  const char* const codes[] = {"[FC10]", "[BC03]", "[FC08]", "[fc14]", "[bc00]", ""};
  for (const std::string phrase : {"NEEDLE", "TEA AT NOON", "MODEM 2400"}) {
    std::string letters = phrase;
    for (char& c : letters) c = static_cast<char>(c + 32 * (c >= 'A' && c <= 'Z'));
    std::vector<BoardRecord> records;
    for (int n = 0; n < 3000; ++n) {
      std::string line;
      while (line.size() < 60) {
        std::string word = letters;
        const std::size_t roll = random() % 40;
        if (roll == 0) {
          for (char& c : word) {
            if (random() % 2 == 0) c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z'));
          }
        } else if (roll == 1) {
          word.insert(random() % word.size(), codes[random() % std::size(codes)]);
        } else {
          std::shuffle(word.begin(), word.end(), random);
        }
        line += word + (random() % 3 == 0 ? codes[random() % std::size(codes)] : " ");
      }
      records.push_back(make_record(line.substr(0, 79)));
    }
    for (const bool ansi : {true, false}) {
      for (const bool backwards : {false, true}) {
        SCOPED_TRACE(phrase + (ansi ? " ansi" : " plain") +
                     (backwards ? " backwards" : " forwards"));
        EXPECT_GT(matches_searched(records, phrase, ansi, backwards), 10);
      }
    }
  }
}

// A background code alone among lines of near misses, at each place a record can hold it: at
// the batch's start, across the steps of every vector width, just after a match the search
// goes on from, in the last records; searched from every match on in either direction, it
// gives the records and colours that rendering each record in turn gives.
TEST_P(PhraseSearchBlocks, ALoneBackgroundCodeAnywhereGivesWhatRenderingGives) {
  const std::string_view codes[] = {"[BC03]", "[bc06]", "[B[FC08]C02]", "[[FC08]BC04]", "[FC08]"};
  const std::string filler = "a lull lend kneel level neede tea at nine noo ";
  constexpr std::size_t count = 16;  // 1,280 bytes: five steps of 256
  for (const std::string phrase : {"NEEDLE", "TEA AT NOON"}) {
    std::string written = phrase;
    for (char& c : written) c = static_cast<char>(c + 32 * (c >= 'A' && c <= 'Z'));
    for (const std::string_view code : codes) {
      for (std::size_t place = 0; place < count * sizeof(BoardRecord); ++place) {
        const std::size_t record = place / sizeof(BoardRecord);
        const std::size_t column = place % sizeof(BoardRecord);
        if (column + code.size() > 79) continue;
        std::vector<BoardRecord> records;
        for (std::size_t i = 0; i < count; ++i) {
          std::string line = (filler + filler).substr(i % 5, 79);
          // Matches the search goes on from, one just before the code's record.
          if (i == 4 || i == 11 || i + 1 == record) line.replace(20, written.size(), written);
          if (i == record) line.replace(column, code.size(), code);
          records.push_back(make_record(line));
        }
        for (const bool backwards : {false, true}) {
          SCOPED_TRACE(phrase + " " + std::string(code) + " at " + std::to_string(place) +
                       (backwards ? " backwards" : " forwards"));
          ASSERT_GE(matches_searched(records, phrase, true, backwards), 2);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachVectorWidth, PhraseSearchBlocks,
                         ::testing::Values(VectorWidth::none, VectorWidth::narrow,
                                           VectorWidth::wide),
                         [](const ::testing::TestParamInfo<VectorWidth>& width) {
                           return std::string(width.param == VectorWidth::none     ? "Bytes"
                                              : width.param == VectorWidth::narrow ? "Avx2"
                                                                                   : "Avx512");
                         });

}  // namespace
