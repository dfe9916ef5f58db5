#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scan_codes.h"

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
     {0, scan_code::alt_c}},
    {"\x1bh", {0, scan_code::alt_h}},
    {"\x1bi", {0, scan_code::alt_i}},
    {"\x1b"
     "d",
     {0, scan_code::alt_d}},
    {"\x1bq", {0, scan_code::alt_q}},
    {"\x1bl", {0, scan_code::alt_l}},
    {"\x1bt", {0, scan_code::alt_t}},
    {"\x1bz", {0, scan_code::alt_z}},
    {"\x1bp", {0, scan_code::alt_p}},
    {"\x1bk", {0, scan_code::alt_k}},
    {"\x1bQ", {0, scan_code::alt_q}},
    // The sysop's marks and the help key typed together.
    {"\x1bt\x1bz\x1bp\x1bk\x1bh",
     {0, scan_code::alt_t, 0, scan_code::alt_z, 0, scan_code::alt_p, 0, scan_code::alt_k, 0,
      scan_code::alt_h}},
    {"\x1bw\x1b"
     "e\x1br\x1by\x1bu",
     {0, scan_code::alt_w, 0, scan_code::alt_e, 0, scan_code::alt_r, 0, scan_code::alt_y, 0,
      scan_code::alt_u}},
    {"\x1b"
     "a\x1bs\x1b"
     "f\x1bg\x1bj",
     {0, scan_code::alt_a, 0, scan_code::alt_s, 0, scan_code::alt_f, 0, scan_code::alt_g, 0,
      scan_code::alt_j}},
    {"\x1bx\x1bv\x1b"
     "b\x1bn\x1bm",
     {0, scan_code::alt_x, 0, scan_code::alt_v, 0, scan_code::alt_b, 0, scan_code::alt_n, 0,
      scan_code::alt_m}},
    {"\x1b"
     "1\x1b"
     "0\x1b-\x1b=",
     {0, scan_code::alt_1, 0, scan_code::alt_0, 0, scan_code::alt_minus, 0, scan_code::alt_equals}},
    // Cursor keys in both of the terminal's modes.
    {"\x1b[A", {0, scan_code::cursor_up}},
    {"\x1b[B", {0, scan_code::cursor_down}},
    {"\x1b[C", {0, scan_code::cursor_right}},
    {"\x1b[D", {0, scan_code::cursor_left}},
    {"\x1bOA", {0, scan_code::cursor_up}},
    {"\x1bOB", {0, scan_code::cursor_down}},
    {"\x1bOC", {0, scan_code::cursor_right}},
    {"\x1bOD", {0, scan_code::cursor_left}},
    {"\x1b[1;5A", {0, scan_code::cursor_up}},
    {"\x1b[H\x1b[F\x1bOH\x1bOF",
     {0, scan_code::home, 0, scan_code::end, 0, scan_code::home, 0, scan_code::end}},
    // Function keys F1-F10 in the usual forms.
    {"\x1bOP\x1bOQ\x1bOR\x1bOS",
     {0, scan_code::f1, 0, scan_code::f2, 0, scan_code::f3, 0, scan_code::f4}},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     {0, scan_code::f1, 0, scan_code::f2, 0, scan_code::f3, 0, scan_code::f4, 0, scan_code::f5}},
    {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     {0, scan_code::f6, 0, scan_code::f7, 0, scan_code::f8, 0, scan_code::f9, 0, scan_code::f10}},
    {"\x1b[[A\x1b[[E", {0, scan_code::f1, 0, scan_code::f5}},
    {"\x1b[23~\x1b[24~", {0, scan_code::f11, 0, scan_code::f12}},
    {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~",
     {0, scan_code::insert, 0, scan_code::del, 0, scan_code::page_up, 0, scan_code::page_down, 0,
      scan_code::home, 0, scan_code::end}},
    {"\x1b[15;2~", {0, scan_code::f5}},
    {"\x1b[Z", {0, scan_code::shift_tab}},
    // Sequences no PC key matches are swallowed; what follows is kept.
    {"\x1b[99~x", {'x'}},
    {"\x1b[888888888888~x", {'x'}},
    {"\x1b[00000000000015~", {0, scan_code::f5}},
    {"\x1b[5zx", {'x'}},
    {"\x1b[ax", {'x'}},
    // ESC followed by something that is neither a letter nor a sequence: ESC, then that key.
    {"\x1b\r", {27, 13}},
    {"\x1b ", {27, ' '}},
    {"\x1b\x1b", {27, 27}},
    {"\x1b\x1b[A", {27, 0, scan_code::cursor_up}},
    {"\x1bOx", {0, scan_code::alt_o, 'x'}},
    // A sequence broken by a control character is dropped; the control character counts.
    {"\x1b[1\r", {13}},
    // Held back at the end of the input, then given up when the timer runs out.
    {"\x1b", {27}},
    {"\x1b[", {27, '['}},
    {"\x1b[1", {27, '[', '1'}},
    {"\x1bO", {0, scan_code::alt_o}},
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
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()),
            (std::vector<int>{27, 0, scan_code::alt_c}));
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
    {.name = "ALT-C", .bytes = "\xe3", .keys = {0, scan_code::alt_c}},
    {.name = "ALT-H ALT-I ALT-Q",
     .bytes = "\xe8\xe9\xf1",
     .keys = {0, scan_code::alt_h, 0, scan_code::alt_i, 0, scan_code::alt_q}},
    {.name = "shifted", .bytes = "\xc3", .keys = {0, scan_code::alt_c}},
    {.name = "ALT-1", .bytes = "\xb1", .keys = {0, scan_code::alt_1}},
    {.name = "ALT and a sign", .bytes = "\xa3x", .keys = {27, '#', 'x'}},
    {.name = "ALT and Enter", .bytes = "\x8d", .keys = {27, 13}},
    {.name = "between keys", .bytes = "a\xf4z", .keys = {'a', 0, scan_code::alt_t, 'z'}},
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
    {.name = "e acute",
     .bytes = "\xc3\xa9",
     .text_first = {0x82},
     .alt_first = {0, scan_code::alt_i}},
    {.name = "n tilde",
     .bytes = "\xc3\xb1",
     .text_first = {0xA4},
     .alt_first = {0, scan_code::alt_q}},
    {.name = "capital E acute",
     .bytes = "\xc3\x89",
     .text_first = {0x90},
     .alt_first = {0, scan_code::alt_i}},
    // a tilde is ALT-C's form; the board cannot store it, so it is ALT-C either way.
    {.name = "a tilde",
     .bytes = "\xc3\xa3",
     .text_first = {0, scan_code::alt_c},
     .alt_first = {0, scan_code::alt_c}},
    {.name = "capital H grave",
     .bytes = "\xc3\x88",
     .text_first = {0, scan_code::alt_h},
     .alt_first = {0, scan_code::alt_h}},
    // Not letters' forms: characters only.
    {.name = "pound", .bytes = "\xc2\xa3", .text_first = {0x9C}, .alt_first = {0x9C}},
    {.name = "y diaeresis", .bytes = "\xc3\xbf", .text_first = {0x98}, .alt_first = {0x98}},
    {.name = "box line", .bytes = "\xe2\x94\x80", .text_first = {0xC4}, .alt_first = {0xC4}},
    {.name = "ESC-prefixed stays ALT",
     .bytes = "\x1bi",
     .text_first = {0, scan_code::alt_i},
     .alt_first = {0, scan_code::alt_i}},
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
  EXPECT_EQ(decode("\xc3\x1b[A", true), (std::vector<int>{0, scan_code::cursor_up}));
}

TEST(KeyDecoderTest, Utf8CharacterSplitAcrossReads) {
  KeyDecoder decoder(true);
  std::deque<int> keys;
  decoder.feed("\xe2\x96", fed_at_us, keys);
  EXPECT_TRUE(keys.empty());
  decoder.feed("\x88", fed_at_us + 1000, keys);
  EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), std::vector<int>{0xDB});
}

// What the caller's line passes on for `bytes`, a cursor key in the PC's form (0, scan code).
std::vector<int> filter(std::string_view bytes) {
  CursorKeyFilter line;
  std::vector<int> keys;
  for (char byte : bytes) {
    const CursorKeyFilter::Key key = line.take(static_cast<unsigned char>(byte));
    keys.push_back(key.character);
    if (key.scan >= 0) keys.push_back(key.scan);
  }
  return keys;
}

struct FilterCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

const FilterCase filter_cases[] = {
    {.name = "up", .bytes = "\x1b[A", .keys = {27, 27, 0, scan_code::cursor_up}},
    {.name = "down", .bytes = "\x1b[B", .keys = {27, 27, 0, scan_code::cursor_down}},
    {.name = "right", .bytes = "\x1b[C", .keys = {27, 27, 0, scan_code::cursor_right}},
    {.name = "left", .bytes = "\x1b[D", .keys = {27, 27, 0, scan_code::cursor_left}},
    {.name = "a letter after", .bytes = "\x1b[AB", .keys = {27, 27, 0, scan_code::cursor_up, 'B'}},
    {.name = "two in a row",
     .bytes = "\x1b[D\x1b[C",
     .keys = {27, 27, 0, scan_code::cursor_left, 27, 27, 0, scan_code::cursor_right}},
    {.name = "ESC twice", .bytes = "\x1b\x1b[C", .keys = {27, 27, 27, 0, scan_code::cursor_right}},
    {.name = "ESC inside",
     .bytes = "\x1b[\x1b[A",
     .keys = {27, 27, 27, 27, 0, scan_code::cursor_up}},
    {.name = "lone ESC", .bytes = "\x1b", .keys = {27}},
    {.name = "ESC and a letter",
     .bytes = "\x1b"
              "A",
     .keys = {27, 'A'}},
    {.name = "no ESC", .bytes = "[A", .keys = {'[', 'A'}},
    {.name = "Home is no caller's key", .bytes = "\x1b[H", .keys = {27, 27, 'H'}},
    {.name = "another final", .bytes = "\x1b[Z", .keys = {27, 27, 'Z'}},
    {.name = "a modifier", .bytes = "\x1b[1;5A", .keys = {27, 27, '1', ';', '5', 'A'}},
    {.name = "the other form", .bytes = "\x1bOA", .keys = {27, 'O', 'A'}},
    {.name = "the eighth bit is no ESC",
     .bytes = "\x9b\xdb"
              "A",
     .keys = {0x9B, 0xDB, 'A'}},
    {.name = "NUL", .bytes = std::string("\0A", 2), .keys = {0, 'A'}},
};

// Each byte is one key the moment it arrives; only a whole ESC [ A to D makes a cursor key.
TEST(CursorKeyFilterTest, EveryBytePassesOnAtOnceAndCursorKeysComeThrough) {
  for (const FilterCase& c : filter_cases) {
    EXPECT_EQ(filter(c.bytes), c.keys) << c.name;
  }
}

}  // namespace
