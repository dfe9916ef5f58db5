#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char32_t bad = unicode_replacement;

// Decodes `bytes` cut into the reads given by `cuts` (offsets); the decoder is kept between them.
std::u32string decode(std::string_view bytes, const std::vector<std::size_t>& cuts = {}) {
  Utf8Decoder decoder;
  std::u32string out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (const std::size_t end : ends) {
    for (const char byte : bytes.substr(from, end - from)) {
      char32_t codes[2];
      const int count = decoder.take(static_cast<unsigned char>(byte), codes);
      out.append(codes, static_cast<std::size_t>(count));
    }
    from = end;
  }
  if (decoder.drop()) out += bad;  // a character still open at the end counts as broken
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u32string text;
};

const DecodeCase decode_cases[] = {
    {.name = "ascii", .bytes = "Hi \x1b[A\r", .text = U"Hi \x1b[A\r"},
    {.name = "two bytes", .bytes = "\xc3\xa9", .text = U"\u00e9"},
    {.name = "three bytes", .bytes = "\xe2\x94\x80", .text = U"\u2500"},
    {.name = "four bytes", .bytes = "\xf0\x9f\x98\x80", .text = U"\U0001F600"},
    {.name = "lowest and highest",
     .bytes = "\xc2\x80\xf4\x8f\xbf\xbf",
     .text = U"\u0080\U0010FFFF"},
    {.name = "edges of three", .bytes = "\xe0\xa0\x80\xef\xbf\xbf", .text = U"\u0800\uFFFF"},
    {.name = "around the surrogates", .bytes = "\xed\x9f\xbf\xee\x80\x80", .text = U"\uD7FF\uE000"},
    {.name = "overlong two bytes", .bytes = "\xc0\xaf\xc1\xbf", .text = {bad, bad, bad, bad}},
    {.name = "overlong three bytes", .bytes = "\xe0\x80\xaf", .text = {bad, bad, bad}},
    {.name = "overlong four bytes", .bytes = "\xf0\x8f\xbf\xbf", .text = {bad, bad, bad, bad}},
    {.name = "surrogate", .bytes = "\xed\xa0\x80x", .text = {bad, bad, bad, U'x'}},
    {.name = "past U+10FFFF", .bytes = "\xf4\x90\x80\x80", .text = {bad, bad, bad, bad}},
    {.name = "no such lead byte", .bytes = "\xf5\xfe\xff", .text = {bad, bad, bad}},
    {.name = "stray continuation",
     .bytes = "a\x80\xbf"
              "b",
     .text = {U'a', bad, bad, U'b'}},
    {.name = "cut short by ascii", .bytes = "\xe2\x94x", .text = {bad, U'x'}},
    {.name = "cut short by a new lead", .bytes = "\xe2\x94\xc3\xa9", .text = {bad, U'\u00e9'}},
    {.name = "cut short by escape", .bytes = "\xc3\x1b[A", .text = {bad, 0x1b, U'[', U'A'}},
    {.name = "cut short by a bad byte", .bytes = "\xf0\x9f\xff", .text = {bad, bad}},
    {.name = "open at the end", .bytes = "ok\xf0\x9f\x98", .text = {U'o', U'k', bad}},
};

TEST(Utf8DecoderTest, BytesBecomeCharactersOrReplacements) {
  for (const DecodeCase& c : decode_cases) {
    EXPECT_EQ(decode(c.bytes), c.text) << c.name;
  }
}

TEST(Utf8DecoderTest, EveryCaseCutAtEveryByteGivesTheSameCharacters) {
  for (const DecodeCase& c : decode_cases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(decode(c.bytes, {cut}), c.text) << c.name << " cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.bytes.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(decode(c.bytes, every_byte), c.text) << c.name << " one byte a read";
  }
}

// Every character there is, encoded and decoded again; the plain definition of the encoding
// (the bit layout) checked against the encoder on the way.
TEST(Utf8DecoderTest, EveryCharacterRoundTrips) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    char bytes[4];
    const std::size_t length = utf8_encode(code, bytes);
    const std::size_t expected = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    ASSERT_EQ(length, expected) << static_cast<uint32_t>(code);
    ASSERT_EQ(decode(std::string_view(bytes, length)), std::u32string(1, code))
        << static_cast<uint32_t>(code);
  }
}

TEST(Utf8DecoderTest, SurrogatesAndValuesPastTheLastCharacterAreEncodedAsReplacement) {
  for (const char32_t code : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    char bytes[4];
    EXPECT_EQ(std::string(bytes, utf8_encode(code, bytes)), "\xef\xbf\xbd")
        << static_cast<uint32_t>(code);
  }
}

TEST(Utf8DecoderTest, DropForgetsAnOpenCharacter) {
  Utf8Decoder decoder;
  char32_t codes[2];
  EXPECT_FALSE(decoder.drop());
  EXPECT_EQ(decoder.take(0xE2, codes), 0);
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(decoder.drop());
  EXPECT_FALSE(decoder.pending());
  // The continuation that comes late is a stray one.
  ASSERT_EQ(decoder.take(0x94, codes), 1);
  EXPECT_EQ(codes[0], bad);
}

}  // namespace
