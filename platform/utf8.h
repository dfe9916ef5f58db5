// UTF-8, one decoder for every byte stream that carries it (the sysop's terminal, a caller's
// line): a character cut between reads is kept until its last byte comes, and malformed input
// (overlong forms, surrogates, values past U+10FFFF, stray continuation bytes, a sequence cut
// short by a new lead byte) becomes U+FFFD, one for each maximal broken piece.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char32_t unicode_replacement = 0xFFFD;

class Utf8Decoder {
 public:
  // Takes one byte. The characters it completes go into `out`, and their number is returned: 0
  // while a character is still open, 2 when the byte breaks an open sequence (U+FFFD for that)
  // and is itself a character or malformed.
  int take(unsigned char byte, char32_t out[2]);
  // A character has begun and is not complete.
  bool pending() const { return needed_ > 0; }
  // Gives up an open character (the line was flushed, a timer ran out); true when there was one.
  bool drop();

 private:
  char32_t code_ = 0;
  uint8_t needed_ = 0;
  // The range the next continuation byte must fall in; it is narrower after E0, ED, F0 and F4,
  // which is what keeps out overlong forms, surrogates and values past U+10FFFF.
  uint8_t lower_ = 0x80;
  uint8_t upper_ = 0xBF;
};

// Writes `code` as UTF-8 into `out` (room for 4 bytes) and returns the length. A surrogate or a
// value past U+10FFFF is written as U+FFFD.
constexpr std::size_t utf8_encode(char32_t code, char* out) {
  if (code >= 0xD800 && (code <= 0xDFFF || code > 0x10FFFF)) code = unicode_replacement;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}
