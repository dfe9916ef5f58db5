#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace {

struct GlyphCase {
  unsigned char byte;
  char32_t unicode;
  char ascii;
};

const GlyphCase glyph_cases[] = {
    {0x00, U' ', ' '},      {0x01, U'\u263A', 'o'}, {0x0C, U'\u2640', '*'}, {0x1B, U'\u2190', '<'},
    {'A', U'A', 'A'},       {'~', U'~', '~'},       {0x7F, U'\u2302', '^'}, {0x80, U'\u00C7', 'C'},
    {0x82, U'\u00E9', 'e'}, {0x9B, U'\u00A2', 'c'}, {0xB0, U'\u2591', '#'}, {0xB3, U'\u2502', '|'},
    {0xBA, U'\u2551', '|'}, {0xC4, U'\u2500', '-'}, {0xCD, U'\u2550', '='}, {0xC9, U'\u2554', '+'},
    {0xDA, U'\u250C', '+'}, {0xC5, U'\u253C', '+'}, {0xDB, U'\u2588', '#'}, {0xE1, U'\u00DF', 'B'},
    {0xE3, U'\u03C0', 'p'}, {0xF8, U'\u00B0', 'o'}, {0xFE, U'\u25A0', '#'}, {0xFF, U'\u00A0', ' '},
};

TEST(Cp437Test, BytesShowAsTheirUnicodeCharactersAndAsciiStandIns) {
  for (const GlyphCase& test : glyph_cases) {
    EXPECT_EQ(cp437_to_unicode(test.byte), test.unicode) << int{test.byte};
    EXPECT_EQ(cp437_to_ascii(test.byte), test.ascii) << int{test.byte};
  }
}

TEST(Cp437Test, EveryStandInIsPrintableAscii) {
  for (int c = 0; c < 256; ++c) {
    const char ascii = cp437_to_ascii(static_cast<unsigned char>(c));
    EXPECT_GE(ascii, ' ') << c;
    EXPECT_LE(ascii, '~') << c;
  }
}

TEST(Cp437Test, TheUpperHalfMapsBackFromUnicode) {
  for (int c = 0x80; c <= 0xFF; ++c) {
    EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(static_cast<unsigned char>(c))), c) << c;
  }
  EXPECT_EQ(cp437_from_unicode(U'a'), -1);
  EXPECT_EQ(cp437_from_unicode(U'\u263A'), -1);
  EXPECT_EQ(cp437_from_unicode(U'\u20AC'), -1);
}

// The lookup against the plain definition: the first upper-half byte showing the character.
TEST(Cp437Test, TheLookupBackAgreesWithASearchOfTheTableForEveryCharacter) {
  for (char32_t code = 0; code < 0x30000; ++code) {
    int expected = -1;
    for (int c = 0x80; c <= 0xFF && code >= 0x80; ++c) {
      if (cp437_to_unicode(static_cast<unsigned char>(c)) == code) {
        expected = c;
        break;
      }
    }
    ASSERT_EQ(cp437_from_unicode(code), expected) << static_cast<uint32_t>(code);
  }
}

TEST(Cp437Test, EveryByteHasItsUtf8Form) {
  EXPECT_EQ(cp437_to_utf8('A'), "A");
  EXPECT_EQ(cp437_to_utf8(0x1B), "\x1b");
  EXPECT_EQ(cp437_to_utf8(0x00), std::string_view("\0", 1));
  EXPECT_EQ(cp437_to_utf8(0x7F), "\x7f");
  EXPECT_EQ(cp437_to_utf8(0x82), "\xc3\xa9");
  EXPECT_EQ(cp437_to_utf8(0xC4), "\xe2\x94\x80");
  EXPECT_EQ(cp437_to_utf8(0xFF), "\xc2\xa0");
  for (int c = 0x80; c <= 0xFF; ++c) {
    const char32_t code = cp437_to_unicode(static_cast<unsigned char>(c));
    char bytes[4];
    EXPECT_EQ(cp437_to_utf8(static_cast<unsigned char>(c)),
              std::string_view(bytes, utf8_encode(code, bytes)))
        << c;
  }
}

}  // namespace
