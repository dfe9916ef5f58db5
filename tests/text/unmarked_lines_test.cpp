/*
 * Checks unmarked_lines, which measures how many bytes and whole lines at the start of a text can
 * be shown just as they stand. The table fixes the edges by hand, and a slow per-character version
 * then has to agree with it on random text. The last test ties the result to the display: the
 * lines of a run, read and rendered the plain way, must give back the same bytes.
 */
#include "text/unmarked_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "text/markup_plain.h"
#include "text/text_display_plain.h"

namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  std::string text;
  int most;
  std::size_t bytes;  // expected
  int lines;
};

// Bytes include each line's CR LF: 396 characters and their end make 398, the longest allowed,
// while 397 are one too many. In lines_across_blocks the lines take 14 + 2 and 15 + 2 bytes, 33
// together. The text with a NUL needs the s suffix, or it would end at that byte.
const Case cases[] = {
    {"empty", "", 23, 0, 0},
    {"one_line", "abc\r\n", 23, 5, 1},
    {"empty_lines", "\r\n\r\n\r\nx", 23, 6, 3},
    {"a_line_without_its_end_is_left", "abc\r\ndef", 23, 5, 1},
    {"a_cr_at_the_very_end_is_left", "abc\r\ndef\r", 23, 5, 1},
    {"no_more_than_asked", "a\r\nb\r\nc\r\n", 2, 6, 2},
    {"none_asked", "a\r\n", 0, 0, 0},
    {"a_bare_lf_ends_the_run", "a\r\nb\nc\r\n", 23, 3, 1},
    {"a_bare_cr_ends_the_run", "a\r\nb\rc\r\n", 23, 3, 1},
    {"cr_cr_lf_ends_the_run", "a\r\nb\r\r\n", 23, 3, 1},
    {"lf_cr_ends_the_run", "a\r\nb\n\r", 23, 3, 1},
    {"a_code_ends_the_run", "a\r\nb[FC01]c\r\n", 23, 3, 1},
    {"any_bracket_ends_the_run", "a\r\n[\r\n", 23, 3, 1},
    {"a_nul_ends_the_run", "a\r\nb\0c\r\n"s, 23, 3, 1},
    {"other_bytes_pass", "\x1b\xff\x01\t\x7f\xb3 ]\r\n", 23, 10, 1},
    {"control_codes_before_cr_pass", "\x01\x02\x03\x04\x05\x06\x07\x08\t\x0b\x0c\x0e\r\n", 23, 14,
     1},
    {"longest_line_passes", std::string(396, 'x') + "\r\n", 23, 398, 1},
    {"longer_line_is_left", std::string(397, 'x') + "\r\n", 23, 0, 0},
    {"long_line_after_short_ones", "a\r\n" + std::string(500, 'x') + "\r\n", 23, 3, 1},
    // Lines on both sides of the sixteen-byte blocks the search may take at once.
    {"lines_across_blocks", std::string(14, 'x') + "\r\n" + std::string(15, 'y') + "\r\n[", 23, 33,
     2},
    {"stop_in_the_last_block_byte", std::string(15, 'x') + "\r\n", 23, 17, 1},
};

class UnmarkedLinesTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnmarkedLinesTest, FindsTheRun) {
  const Case& c = GetParam();
  const LineRun run = unmarked_lines(c.text, 398, c.most);
  EXPECT_EQ(run.bytes, c.bytes);
  EXPECT_EQ(run.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnmarkedLinesTest, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The run as the plain per-character definition says it: line by line, each one's bytes looked
// at in turn.
LineRun unmarked_lines_plain(std::string_view text, std::size_t longest, int most) {
  LineRun run;
  while (run.lines < most) {
    const std::string_view rest = text.substr(run.bytes);
    std::size_t length = 0;
    while (length < rest.size() && rest[length] != '\r' && rest[length] != '\n' &&
           rest[length] != '[' && rest[length] != '\0') {
      ++length;
    }
    // A line counts only if CR LF comes directly after its text and fits within the limit. A
    // bracket, a NUL or a lone CR or LF stops the scan above and then fails this comparison, which
    // ends the run before that line.
    if (length + 2 > rest.size() || rest.substr(length, 2) != "\r\n" || length + 2 > longest) {
      break;
    }
    run.bytes += length + 2;
    ++run.lines;
  }
  return run;
}

// Text of lines made to find the run's edges: plain lines of every length around the block size
// and the longest line, lines with codes, brackets, NULs, lone and doubled CRs and LFs, the
// control codes below CR, high bytes and telnet's 255.
std::string generated_text(std::mt19937& random, std::size_t size) {
  const std::string_view pieces[] = {"\r\n",      "\r\n",
                                     "\r\n",      "\n",
                                     "\r",        "\r\r\n",
                                     "[FC12]",    "[",
                                     "[BC03]",    std::string_view("\0", 1),
                                     "\xff",      "\xb3\xc4",
                                     "\x1b[0m",   "]",
                                     "[FC08]",    "x",
                                     "[NONSTOP]", "\t\x0c\x01\x0b"};
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> short_length(0, 40);
  std::uniform_int_distribution<std::size_t> long_length(390, 402);
  std::string text;
  while (text.size() < size) {
    const int k = kind(random);
    if (k < 6) {
      // Kinds 0 to 4 give short lines. Kind 5 gives 390 to 402 characters, or 392 to 404 with the
      // line end, on both sides of 398.
      text += std::string(k < 5 ? short_length(random) : long_length(random),
                          static_cast<char>('a' + k)) +
              "\r\n";
    } else {
      // Most pieces have no line end, so they join the text that follows and put codes and odd
      // bytes at the front of lines.
      text += pieces[piece(random)];
    }
  }
  return text;
}

TEST(UnmarkedLines, FindsWhatThePlainDefinitionFindsOnGeneratedText) {
  std::mt19937 random(22);
  for (int round = 0; round < 400; ++round) {
    const std::string text = generated_text(random, 64 + static_cast<std::size_t>(round) * 8);
    // Starting at 24 successive offsets moves the same text across the sixteen-byte blocks and
    // also begins in the middle of lines.
    for (std::size_t start = 0; start < 24 && start < text.size(); ++start) {
      const std::string_view from = std::string_view(text).substr(start);
      for (const int most : {1, 5, 23}) {
        const LineRun run = unmarked_lines(from, text_piece_length, most);
        const LineRun plain = unmarked_lines_plain(from, text_piece_length, most);
        ASSERT_EQ(run.bytes, plain.bytes) << "round " << round << " from " << start;
        ASSERT_EQ(run.lines, plain.lines) << "round " << round << " from " << start;
      }
    }
  }
}

// Every line of a run is one the display shows exactly as it stands: read whole, rendered as
// itself with nothing to act on, and shown with the door's CR LF.
TEST(UnmarkedLines, EveryLineOfARunRendersAsItStands) {
  std::mt19937 random(7);
  int lines = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string text = generated_text(random, 4096);
    // The limit on lines is far above what 4096 bytes can hold, so only the text itself ends the
    // run.
    const LineRun run = unmarked_lines(text, text_piece_length, 1 << 30);
    const std::vector<std::string> read = text_file_lines_plain(text.substr(0, run.bytes));
    ASSERT_EQ(read.size(), static_cast<std::size_t>(run.lines));
    std::string shown;
    for (const std::string& line : read) {
      // Fresh colours for each line are enough, as no line of a run may hold a colour code.
      MarkupColors colors{7, 0};
      RenderedLine rendered;
      render_markup_plain(line, true, true, colors, rendered);
      ASSERT_EQ(rendered.text, line);
      ASSERT_FALSE(rendered.force_seen || rendered.nonstop_seen);
      // The length of 2 is given so that the NUL is searched for along with the bracket.
      ASSERT_EQ(rendered.upper.find_first_of(std::string("[\0", 2)), std::string::npos);
      shown += line + "\r\n";
    }
    ASSERT_EQ(shown, text.substr(0, run.bytes));
    lines += run.lines;
  }
  // Empty runs would pass the checks above without testing anything, so the 200 rounds must find
  // more than one line each on average.
  EXPECT_GT(lines, 200);
}

}  // namespace
