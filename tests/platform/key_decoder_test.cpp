#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int64_t fed_at_us = 5'000'000;
constexpr int64_t timeout_us = KeyDecoder::escape_timeout_us;

std::vector<int> decode(std::string_view bytes, bool utf8 = false) {
  KeyDecoder decoder(utf8);
  std::deque<int> keys;
  decoder.feed(bytes, fed_at_us, keys);
  decoder.expire(fed_at_us + timeout_us, keys);
  return {keys.begin(), keys.end()};
}

struct KeyCase {
  std::string bytes;
  std::vector<int> keys;
};

const KeyCase key_cases[] = {
    {"a", {'a'}},
    {"Hello", {'H', 'e', 'l', 'l', 'o'}},
    {"\r", {13}},
    {"\n", {13}},
    {"\x7f", {8}},
    {"\b", {8}},
    {std::string("\0x", 2), {'x'}},
    // ALT with the sysop's letters and every other letter, either case.
    {"\x1b"
     "c",
     {0, 46}},
    {"\x1bh", {0, 35}},
    {"\x1bi", {0, 23}},
    {"\x1b"
     "d",
     {0, 32}},
    {"\x1bq", {0, 16}},
    {"\x1bl", {0, 38}},
    {"\x1bt", {0, 20}},
    {"\x1bz", {0, 44}},
    {"\x1bp", {0, 25}},
    {"\x1bk", {0, 37}},
    {"\x1bQ", {0, 16}},
    // The sysop's marks and the help key typed together.
    {"\x1bt\x1bz\x1bp\x1bk\x1bh", {0, 20, 0, 44, 0, 25, 0, 37, 0, 35}},
    {"\x1bw\x1b"
     "e\x1br\x1by\x1bu",
     {0, 17, 0, 18, 0, 19, 0, 21, 0, 22}},
    {"\x1b"
     "a\x1bs\x1b"
     "f\x1bg\x1bj",
     {0, 30, 0, 31, 0, 33, 0, 34, 0, 36}},
    {"\x1bx\x1bv\x1b"
     "b\x1bn\x1bm",
     {0, 45, 0, 47, 0, 48, 0, 49, 0, 50}},
    {"\x1b"
     "1\x1b"
     "0\x1b-\x1b=",
     {0, 120, 0, 129, 0, 130, 0, 131}},
    // Cursor keys in both of the terminal's modes.
    {"\x1b[A", {0, 72}},
    {"\x1b[B", {0, 80}},
    {"\x1b[C", {0, 77}},
    {"\x1b[D", {0, 75}},
    {"\x1bOA", {0, 72}},
    {"\x1bOB", {0, 80}},
    {"\x1bOC", {0, 77}},
    {"\x1bOD", {0, 75}},
    {"\x1b[1;5A", {0, 72}},
    {"\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
    // Function keys F1-F10 in the usual forms.
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
    {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"\x1b[[A\x1b[[E", {0, 59, 0, 63}},
    {"\x1b[23~\x1b[24~", {0, 133, 0, 134}},
    {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~", {0, 82, 0, 83, 0, 73, 0, 81, 0, 71, 0, 79}},
    {"\x1b[15;2~", {0, 63}},
    {"\x1b[Z", {0, 15}},
    // Sequences no PC key matches are swallowed; what follows is kept.
    {"\x1b[99~x", {'x'}},
    {"\x1b[888888888888~x", {'x'}},
    {"\x1b[00000000000015~", {0, 63}},
    {"\x1b[5zx", {'x'}},
    {"\x1b[ax", {'x'}},
    // ESC followed by something that is neither a letter nor a sequence: ESC, then that key.
    {"\x1b\r", {27, 13}},
    {"\x1b ", {27, ' '}},
    {"\x1b\x1b", {27, 27}},
    {"\x1b\x1b[A", {27, 0, 72}},
    {"\x1bOx", {0, 24, 'x'}},
    // A sequence broken by a control character is dropped; the control character counts.
    {"\x1b[1\r", {13}},
    // Held back at the end of the input, then given up when the timer runs out.
    {"\x1b", {27}},
    {"\x1b[", {27, '['}},
    {"\x1b[1", {27, '[', '1'}},
    {"\x1bO", {0, 24}},
};

TEST(KeyDecoderTest, BytesBecomePcKeys) {
  for (const KeyCase& test : key_cases) {
    EXPECT_EQ(decode(test.bytes), test.keys) << testing::PrintToString(test.bytes);
  }
}

TEST(KeyDecoderTest, EverySequenceSplitAcrossTwoReadsGivesTheSameKeys) {
  for (const KeyCase& test : key_cases) {
    for (std::size_t cut = 1; cut < test.bytes.size(); ++cut) {
      KeyDecoder decoder;
      std::deque<int> keys;
      decoder.feed(std::string_view(test.bytes).substr(0, cut), fed_at_us, keys);
      decoder.expire(fed_at_us + timeout_us - 1, keys);
      decoder.feed(std::string_view(test.bytes).substr(cut), fed_at_us + timeout_us - 1, keys);
      decoder.expire(fed_at_us + 3 * timeout_us, keys);
      EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), test.keys)
          << testing::PrintToString(test.bytes) << " cut at " << cut;
    }
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsForItsTimer) {
  KeyDecoder decoder;
  std::deque<int> keys;
  EXPECT_EQ(decoder.deadline_us(), -1);
  decoder.feed("\x1b", fed_at_us, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(decoder.deadline_us(), fed_at_us + timeout_us);
  EXPECT_FALSE(decoder.expire(fed_at_us + timeout_us - 1, keys));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.expire(fed_at_us + timeout_us, keys));
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), std::vector<int>{27});
  EXPECT_EQ(decoder.deadline_us(), -1);
  EXPECT_FALSE(decoder.expire(fed_at_us + 10 * timeout_us, keys));
}

TEST(KeyDecoderTest, LetterAfterTheTimerIsNotAnAltKey) {
  KeyDecoder decoder;
  std::deque<int> keys;
  decoder.feed("\x1b", fed_at_us, keys);
  // Nobody settled the ESC in time: the late letter must not join it.
  decoder.feed("q", fed_at_us + timeout_us + 1, keys);
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), (std::vector<int>{27, 'q'}));
}

TEST(KeyDecoderTest, SecondEscapeRestartsTheTimer) {
  KeyDecoder decoder;
  std::deque<int> keys;
  decoder.feed("\x1b", fed_at_us, keys);
  decoder.feed("\x1b", fed_at_us + timeout_us - 10, keys);
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), std::vector<int>{27});
  EXPECT_EQ(decoder.deadline_us(), fed_at_us + 2 * timeout_us - 10);
  decoder.feed("c", fed_at_us + timeout_us + 10, keys);
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), (std::vector<int>{27, 0, 46}));
}

TEST(KeyDecoderTest, Utf8CharactersBecomeTheirCodePageBytes) {
  EXPECT_EQ(decode("\xc3\xa9", true), std::vector<int>{0x82});              // e acute
  EXPECT_EQ(decode("\xe2\x96\x91z", true), (std::vector<int>{0xB0, 'z'}));  // light shade
  // No such character on the PC: nothing is typed.
  EXPECT_EQ(decode("\xe2\x82\xac!", true), std::vector<int>{'!'});
  EXPECT_EQ(decode("\xf0\x9f\x98\x80!", true), std::vector<int>{'!'});
  // Broken UTF-8 is dropped; what breaks it is kept.
  EXPECT_EQ(decode("\xa9"
                   "a\xc3"
                   "b\xc3",
                   true),
            (std::vector<int>{'a', 'b'}));
}

std::vector<int> decode_alt_first(std::string_view bytes, bool alt_first) {
  KeyDecoder decoder(true);
  decoder.set_eighth_bit_alt(alt_first);
  std::deque<int> keys;
  decoder.feed(bytes, fed_at_us, keys);
  decoder.expire(fed_at_us + timeout_us, keys);
  return {keys.begin(), keys.end()};
}

struct EighthBitCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

// A single-byte locale: a byte with the eighth bit is ESC and the byte without it.
const EighthBitCase single_byte_cases[] = {
    {.name = "ALT-C", .bytes = "\xe3", .keys = {0, 46}},
    {.name = "ALT-H ALT-I ALT-Q", .bytes = "\xe8\xe9\xf1", .keys = {0, 35, 0, 23, 0, 16}},
    {.name = "shifted", .bytes = "\xc3", .keys = {0, 46}},
    {.name = "ALT-1", .bytes = "\xb1", .keys = {0, 120}},
    {.name = "ALT and a sign", .bytes = "\xa3x", .keys = {27, '#', 'x'}},
    {.name = "ALT and Enter", .bytes = "\x8d", .keys = {27, 13}},
    {.name = "between keys", .bytes = "a\xf4z", .keys = {'a', 0, 20, 'z'}},
};

TEST(KeyDecoderTest, EighthBitIsAltInASingleByteLocale) {
  for (const EighthBitCase& c : single_byte_cases) {
    EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder decoder;
      std::deque<int> keys;
      decoder.feed(std::string_view(c.bytes).substr(0, cut), fed_at_us, keys);
      decoder.feed(std::string_view(c.bytes).substr(cut), fed_at_us + 10, keys);
      decoder.expire(fed_at_us + 3 * timeout_us, keys);
      EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), c.keys) << c.name << " cut at " << cut;
    }
  }
}

struct Utf8AltCase {
  const char* name;
  std::string bytes;
  std::vector<int> text_first;  // in a local session or a chat
  std::vector<int> alt_first;   // while the ALT keys act
};

const Utf8AltCase utf8_alt_cases[] = {
    // e acute is ALT-I's form; the board has it as a letter.
    {.name = "e acute", .bytes = "\xc3\xa9", .text_first = {0x82}, .alt_first = {0, 23}},
    {.name = "n tilde", .bytes = "\xc3\xb1", .text_first = {0xA4}, .alt_first = {0, 16}},
    {.name = "capital E acute", .bytes = "\xc3\x89", .text_first = {0x90}, .alt_first = {0, 23}},
    // a tilde is ALT-C's form; the board cannot store it, so it is ALT-C either way.
    {.name = "a tilde", .bytes = "\xc3\xa3", .text_first = {0, 46}, .alt_first = {0, 46}},
    {.name = "capital H grave", .bytes = "\xc3\x88", .text_first = {0, 35}, .alt_first = {0, 35}},
    // Not letters' forms: characters only.
    {.name = "pound", .bytes = "\xc2\xa3", .text_first = {0x9C}, .alt_first = {0x9C}},
    {.name = "y diaeresis", .bytes = "\xc3\xbf", .text_first = {0x98}, .alt_first = {0x98}},
    {.name = "box line", .bytes = "\xe2\x94\x80", .text_first = {0xC4}, .alt_first = {0xC4}},
    {.name = "ESC-prefixed stays ALT",
     .bytes = "\x1bi",
     .text_first = {0, 23},
     .alt_first = {0, 23}},
};

TEST(KeyDecoderTest, Utf8LettersInTheirEighthBitFormAreAltWhileTheAltKeysComeFirst) {
  for (const Utf8AltCase& c : utf8_alt_cases) {
    EXPECT_EQ(decode_alt_first(c.bytes, false), c.text_first) << c.name;
    EXPECT_EQ(decode_alt_first(c.bytes, true), c.alt_first) << c.name;
  }
}

TEST(KeyDecoderTest, HalfAUtf8CharacterTimesOutAsNothing) {
  KeyDecoder decoder(true);
  std::deque<int> keys;
  decoder.feed("\xe2\x94", fed_at_us, keys);
  EXPECT_EQ(decoder.deadline_us(), fed_at_us + timeout_us);
  EXPECT_FALSE(decoder.expire(fed_at_us + timeout_us, keys));
  EXPECT_EQ(decoder.deadline_us(), -1);
  decoder.feed("\x80x", fed_at_us + timeout_us + 1, keys);
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), std::vector<int>{'x'});
}

TEST(KeyDecoderTest, EscapeBreaksAHalfCharacterAndStartsItsSequence) {
  EXPECT_EQ(decode("\xc3\x1b[A", true), (std::vector<int>{0, 72}));
}

TEST(KeyDecoderTest, Utf8CharacterSplitAcrossReads) {
  KeyDecoder decoder(true);
  std::deque<int> keys;
  decoder.feed("\xe2\x96", fed_at_us, keys);
  EXPECT_TRUE(keys.empty());
  decoder.feed("\x88", fed_at_us + 1000, keys);
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), std::vector<int>{0xDB});
}

}  // namespace
