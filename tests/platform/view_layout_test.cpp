#include "platform/view_layout.h"

#include <gtest/gtest.h>

namespace {

struct LayoutCase {
  const char* what;
  int rows;
  int columns;
  bool note;
  int cursor_row;
  int shown_top;
  ViewLayout expected;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

class ViewLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ViewLayoutTest, PutsTheStatusLineAndTheNoteWhereTheSysopSeesThem) {
  const LayoutCase& c = GetParam();
  const ViewLayout got = view_layout(c.rows, c.columns, c.note, c.cursor_row, c.shown_top);
  EXPECT_EQ(got.fits, c.expected.fits);
  EXPECT_EQ(got.caller_rows, c.expected.caller_rows);
  EXPECT_EQ(got.top, c.expected.top);
  EXPECT_EQ(got.status_row, c.expected.status_row);
  EXPECT_EQ(got.note_row, c.expected.note_row);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewLayoutTest,
    ::testing::Values(
        // Room for everything: the screen as it is, the note below it.
        LayoutCase{"note_below_on_26_rows", 26, 80, true, 23, 0, {true, 24, 0, 24, 25}},
        LayoutCase{"wider_and_taller", 50, 132, true, 23, 5, {true, 24, 0, 24, 25}},
        LayoutCase{"whole_screen_on_25_rows", 25, 80, false, 23, 0, {true, 24, 0, 24, -1}},
        // Fewer rows: the status line on the last, the note above it, the caller's rows above.
        LayoutCase{"note_on_25_rows", 25, 80, true, 10, 0, {true, 23, 0, 24, 23}},
        LayoutCase{"note_on_24_rows", 24, 80, true, 10, 0, {true, 22, 0, 23, 22}},
        LayoutCase{"console_on_24_rows", 24, 80, false, 10, 0, {true, 23, 0, 23, -1}},
        // The rows shown follow the cursor, moved only as far as they must be.
        LayoutCase{"cursor_on_the_bottom_row", 24, 80, true, 23, 0, {true, 22, 2, 23, 22}},
        LayoutCase{"cursor_just_below", 24, 80, true, 22, 0, {true, 22, 1, 23, 22}},
        LayoutCase{"cursor_inside_keeps_the_rows", 24, 80, true, 5, 2, {true, 22, 2, 23, 22}},
        LayoutCase{"cursor_above", 24, 80, true, 1, 2, {true, 22, 1, 23, 22}},
        LayoutCase{"cursor_home", 24, 80, true, 0, 2, {true, 22, 0, 23, 22}},
        // The cursor on the status line moves nothing; a top from a larger layout is cut back.
        LayoutCase{"cursor_on_the_status_line", 24, 80, true, 24, 1, {true, 22, 1, 23, 22}},
        LayoutCase{"top_beyond_the_end", 24, 80, false, 24, 9, {true, 23, 1, 23, -1}},
        // Too small either way: nothing of the screen.
        LayoutCase{"too_few_rows", 23, 80, true, 0, 0, {false, 0, 0, -1, -1}},
        LayoutCase{"too_narrow", 30, 79, false, 0, 0, {false, 0, 0, -1, -1}}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
      return std::string(param.param.what);
    });

TEST(ViewLayoutText, SaysWhatSizeIsNeededAndWhatTheTerminalHas) {
  EXPECT_EQ(view_too_small_text(20, 70),
            "The console needs a terminal of 80x24 or more; this one is 70x20.");
}

}  // namespace
