#include "text/markup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "door/door_fixture.h"
#include "door/terminal_output.h"
#include "text/markup_plain.h"

namespace {

struct Case {
  const char* name;
  std::string_view line;
  bool ansi;
  bool file_display;
  std::string_view text;  // expected rendering
  int fg;                 // expected colours after the line, from 5 and 3
  int bg;
  bool force = false;
  bool nonstop = false;
};

const Case cases[] = {
    {"no_codes", "Hello, world", true, true, "Hello, world", 5, 3},
    {"lower_case_code", "[fc12]Hello", true, false, "\x1b[1;31mHello", 12, 3},
    {"mixed_case_code", "[Fc12]Hello", true, false, "\x1b[1;31mHello", 12, 3},
    {"code_without_ansi_still_sets_colour", "[fc12]Hello", false, false, "Hello", 12, 3},
    {"comment_cuts_line", "abc[COMMENT]def[FC10]x", true, false, "abc", 5, 3},
    {"comment_in_lower_case", "abc[comment]def", true, false, "abc", 5, 3},
    {"comment_at_start", "[COMMENT]Header", true, true, "", 5, 3},
    {"fc08_removed_only", "[FC08]xyz", true, false, "xyz", 5, 3},
    {"fc08_removed_without_ansi", "[FC08]xyz", false, false, "xyz", 5, 3},
    {"ascending_not_left_to_right", "[FC10]A[FC01]B", true, false,
     "\x1b[1;32m"
     "A\x1b[34mB",
     10, 3},
    {"fc00_resets", "x[FC00]y", true, false, "x\x1b[0;37;40my", 0, 3},
    {"all_plain_foregrounds", "[FC01][FC02][FC03][FC04][FC05][FC06][FC07]", true, false,
     "\x1b[34m\x1b[32m\x1b[36m\x1b[31m\x1b[35m\x1b[33m\x1b[37m", 7, 3},
    {"all_bright_foregrounds", "[FC09][FC11][FC13][FC14][FC15]", true, false,
     "\x1b[1;34m\x1b[1;36m\x1b[1;35m\x1b[1;33m\x1b[1;37m", 15, 3},
    {"all_backgrounds", "[BC07][BC00][BC01][BC02][BC03][BC04][BC05][BC06]", true, false,
     "\x1b[47m\x1b[40m\x1b[44m\x1b[42m\x1b[46m\x1b[41m\x1b[45m\x1b[43m", 5, 7},
    {"background_lower_case", "a[bc04]b", true, false, "a\x1b[41mb", 5, 4},
    {"background_without_ansi", "a[BC04]b", false, false, "ab", 5, 4},
    {"not_codes_stay", "[FC16][BC08][FC1][FC 1][BC99]", true, false,
     "[FC16][BC08][FC1][FC 1][BC99]", 5, 3},
    {"text_keeps_its_case", "aBc[fc02]DeF", true, false, "aBc\x1b[32mDeF", 2, 3},
    {"repeated_code", "[FC04]a[FC04]b[FC04]", false, false, "ab", 4, 3},
    // A removal joins the text around it into a code later in the order.
    {"fc08_joins_later_code", "[FC[FC08]10]x", true, false, "\x1b[1;32mx", 10, 3},
    // ... but not into one earlier in the order, which has been dealt with already.
    {"fc08_joins_earlier_code", "[FC[FC08]05]x", true, false, "[FC05]x", 5, 3},
    // The same code formed again by its own removal.
    {"fc08_joins_itself", "[FC0[FC08]8]x", true, false, "x", 5, 3},
    // Without ANSI every colour code goes, and what it joins can still be a code.
    {"removal_joins_background", "[B[FC03]C02]x", false, false, "x", 3, 2},
    {"background_removal_joins_no_foreground", "[FC[BC01]12]x", false, false, "[FC12]x", 5, 1},
    {"force_and_nonstop_removed", "a[FORCE]b[nonstop]c[Force]", true, true, "abc", 5, 3, true,
     true},
    {"force_only", "[FORCE]x", true, true, "x", 5, 3, true, false},
    {"force_kept_for_board", "a[FORCE]b[NONSTOP]c", true, false, "a[FORCE]b[NONSTOP]c", 5, 3},
    {"control_codes_stay", "[ENTER][PAUSE][CLEAR]", true, true, "[ENTER][PAUSE][CLEAR]", 5, 3},
    {"force_after_comment_gone", "x[COMMENT][FORCE]", true, true, "x", 5, 3},
    {"force_removal_joins_colour", "[FC[FORCE]14]y", true, true, "\x1b[1;33my", 14, 3, true},
    {"nonstop_removal_joins_force", "[FOR[NONSTOP]CE]", true, true, "[FORCE]", 5, 3, false, true},
    {"bracket_without_code", "a [b] c [", true, true, "a [b] c [", 5, 3},
};

class MarkupCase : public ::testing::TestWithParam<Case> {};

TEST_P(MarkupCase, Renders) {
  const Case& c = GetParam();
  MarkupColors colors{5, 3};
  RenderedLine out;
  render_markup(c.line, c.ansi, c.file_display, colors, out);
  EXPECT_EQ(out.text, c.text);
  std::string upper(c.text);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  EXPECT_EQ(out.upper, upper);
  EXPECT_EQ(colors.fg, c.fg);
  EXPECT_EQ(colors.bg, c.bg);
  EXPECT_EQ(out.force_seen, c.force);
  EXPECT_EQ(out.nonstop_seen, c.nonstop);
}

INSTANTIATE_TEST_SUITE_P(Lines, MarkupCase, ::testing::ValuesIn(cases),
                         [](const auto& line_case) { return std::string(line_case.param.name); });

TEST(Markup, LineOfFc00CodesRendersWhole) {
  std::string line;
  for (int i = 0; i < 66; ++i) line += "[FC00]";
  line += "ab";
  ASSERT_EQ(line.size(), 398u);
  MarkupColors colors{7, 1};
  RenderedLine out;
  render_markup(line, true, true, colors, out);
  std::string expected;
  for (int i = 0; i < 66; ++i) expected += "\x1b[0;37;40m";
  expected += "ab";
  EXPECT_EQ(out.text, expected);
  EXPECT_EQ(out.text.size(), 662u);
  EXPECT_EQ(out.text.size(), rendered_length_bound(398));
  EXPECT_EQ(colors.fg, 0);
  EXPECT_EQ(colors.bg, 1);
}

TEST(Markup, FlagsAndStorageStartAfreshForEachLine) {
  MarkupColors colors{7, 0};
  RenderedLine out;
  render_markup("[FORCE][NONSTOP]a much longer first line of text", true, true, colors, out);
  EXPECT_TRUE(out.force_seen);
  render_markup("short", true, true, colors, out);
  EXPECT_EQ(out.text, "short");
  EXPECT_EQ(out.upper, "SHORT");
  EXPECT_FALSE(out.force_seen);
  EXPECT_FALSE(out.nonstop_seen);
}

TEST(Markup, UpperCopyFoldsOnlyAsciiLetters) {
  MarkupColors colors{7, 0};
  RenderedLine out;
  const std::string line = "az AZ 09 \x82\xe9 [fc02]m";
  render_markup(line, true, false, colors, out);
  EXPECT_EQ(out.text, "az AZ 09 \x82\xe9 \x1b[32mm");
  EXPECT_EQ(out.upper, "AZ AZ 09 \x82\xe9 \x1b[32MM");
}

TEST(Markup, EmbeddedNulIsPlainText) {
  MarkupColors colors{7, 0};
  RenderedLine out;
  const std::string line("a\0[FC02]b", 9);
  render_markup(line, false, false, colors, out);
  EXPECT_EQ(out.text, std::string("a\0b", 3));
  EXPECT_EQ(colors.fg, 2);
}

// Lines built from pieces of codes, rendered for both kinds of caller and both displays, come
// out exactly as the plain definition renders them: text, upper-case copy, colours and flags.
TEST(Markup, RendersAsThePlainDefinitionOnGeneratedLines) {
  static constexpr std::string_view pieces[] = {
      "[FC00]", "[FC08]",  "[FC08]",    "[FC09]",    "[FC15]", "[fc12]", "[FC16]", "[BC00]",
      "[BC07]", "[bc03]",  "[FC",       "[BC",       "[FC0",   "[F",     "C",      "10]",
      "05]",    "C02]",    "8]",        "0",         "1",      "]",      "[",      "[FOR",
      "CE]",    "[FORCE]", "[NONSTOP]", "[COMMENT]", "x",      " ",      "\x1b"};
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int count = static_cast<int>(next() % 14);
    for (int i = 0; i < count; ++i) line += pieces[next() % std::size(pieces)];
    const bool ansi = next() % 2 == 0;
    const bool file_display = next() % 2 == 0;
    MarkupColors colors{5, 3};
    MarkupColors plain_colors{5, 3};
    RenderedLine out;
    RenderedLine plain;
    render_markup(line, ansi, file_display, colors, out);
    render_markup_plain(line, ansi, file_display, plain_colors, plain);
    ASSERT_EQ(out.text, plain.text) << line << " ansi " << ansi;
    ASSERT_EQ(out.upper, plain.upper) << line;
    ASSERT_EQ(colors.fg, plain_colors.fg) << line << " ansi " << ansi;
    ASSERT_EQ(colors.bg, plain_colors.bg) << line << " ansi " << ansi;
    ASSERT_EQ(out.force_seen, plain.force_seen) << line;
    ASSERT_EQ(out.nonstop_seen, plain.nonstop_seen) << line;
  }
}

// The codes send exactly what door_color and door_background send for the same numbers.
class MarkupColourTables : public RemoteFixture {};

TEST_F(MarkupColourTables, MatchTheDoorsColourCalls) {
  for (int colour = 0; colour <= 15; ++colour) {
    if (colour == 8) continue;
    received();
    door_color(colour);
    const std::string sent = received();
    char code[16];
    std::snprintf(code, sizeof code, "[FC%02d]", colour);
    MarkupColors colors{7, 0};
    RenderedLine out;
    render_markup(code, true, false, colors, out);
    EXPECT_EQ(out.text, sent) << code;
    EXPECT_EQ(colors.fg, colour);
  }
  for (int colour = 0; colour <= 7; ++colour) {
    received();
    door_background(colour);
    const std::string sent = received();
    char code[16];
    std::snprintf(code, sizeof code, "[BC%02d]", colour);
    MarkupColors colors{7, 0};
    RenderedLine out;
    render_markup(code, true, false, colors, out);
    EXPECT_EQ(out.text, sent) << code;
    EXPECT_EQ(colors.bg, colour);
  }
}

}  // namespace
