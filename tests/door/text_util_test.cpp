#include "door/text_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

TEST(TextUtil, SetTextCutsToTheFieldLeavingRoomForTheEnd) {
  char field[5];
  set_text(field, "ABCDEFG");
  EXPECT_STREQ(field, "ABCD");
  set_text(field, "");
  EXPECT_STREQ(field, "");
}

TEST(TextUtil, AppendTextStopsAtTheFieldsEnd) {
  char field[8] = "JOHN";
  append_text(field, " SMITHSON");
  EXPECT_STREQ(field, "JOHN SM");
}

TEST(TextUtil, ParseNumberReadsLikeTheClassicDecimalReader) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"2400", 2400},
      {"-12", -12},
      {"+7", 7},
      {"", 0},
      {"BAUD", 0},
      {"12AB", 12},
      {" 5", 0},
      {"-", 0},
      {"99999999999999", INT32_MAX},
      {"-99999999999999", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextUtil, UpperCaseFoldsOnlyAsciiLetters) {
  char text[] = "abz\x82 AZ{}`";
  upper_case_in_place(text);
  EXPECT_STREQ(text, "ABZ\x82 AZ{}`");
  EXPECT_EQ(upper_case("mixed Case 9"), "MIXED CASE 9");
}

TEST(TextUtil, PrintableNamesEveryByteThatCouldDriveATerminal) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"PORT: 1 ' all ~ printable", "PORT: 1 ' all ~ printable"},
      {"\x1b[2J\x07", "<ESC>[2J<BEL>"},
      {std::string_view("A\0B", 3), "A<NUL>B"},
      {"\t\r\n\x1f\x7f", "<TAB><CR><LF><US><DEL>"},
      // Code page 437 (M\x9aLLER) and UTF-8 bytes alike, and the 8-bit control introducer.
      {"M\x9aLLER \xc3\xbc \x9b", "M<9A>LLER <C3><BC> <9B>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
  // Every byte value is either itself (printable ASCII) or written with printable ASCII only.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string shown = printable(std::string(1, static_cast<char>(byte)));
    for (const char c : shown) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << byte;
    }
    if (byte >= 0x20 && byte < 0x7f) {
      EXPECT_EQ(shown, std::string(1, static_cast<char>(byte)));
    }
  }
}
