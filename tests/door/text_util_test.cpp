#include "door/text_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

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
