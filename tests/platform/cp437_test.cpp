#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace {

struct GlyphCase {
  unsigned char byte;
  char32_t unicode;
  char ascii;
};

const GlyphCase kGlyphCases[] = {
    {0x00, U' ', ' '},      {0x01, U'\u263A', 'o'}, {0x0C, U'\u2640', '*'}, {0x1B, U'\u2190', '<'},
    {'A', U'A', 'A'},       {'~', U'~', '~'},       {0x7F, U'\u2302', '^'}, {0x80, U'\u00C7', 'C'},
    {0x82, U'\u00E9', 'e'}, {0x9B, U'\u00A2', 'c'}, {0xB0, U'\u2591', '#'}, {0xB3, U'\u2502', '|'},
    {0xBA, U'\u2551', '|'}, {0xC4, U'\u2500', '-'}, {0xCD, U'\u2550', '='}, {0xC9, U'\u2554', '+'},
    {0xDA, U'\u250C', '+'}, {0xC5, U'\u253C', '+'}, {0xDB, U'\u2588', '#'}, {0xE1, U'\u00DF', 'B'},
    {0xE3, U'\u03C0', 'p'}, {0xF8, U'\u00B0', 'o'}, {0xFE, U'\u25A0', '#'}, {0xFF, U'\u00A0', ' '},
};

TEST(Cp437Test, BytesShowAsTheirUnicodeCharactersAndAsciiStandIns) {
  for (const GlyphCase& test : kGlyphCases) {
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

}  // namespace
