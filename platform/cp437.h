// Code page 437, the PC's character set: each byte as its Unicode character, as a plain ASCII
// stand-in for terminals without Unicode, and the way back from Unicode for typed characters.
#pragma once

#include <string_view>

// The Unicode character byte `c` shows on a PC screen (the glyphs of 0x01-0x1F and 0x7F too;
// 0x00 shows as a blank).
char32_t cp437_to_unicode(unsigned char c);
// A printable ASCII character that looks like byte `c` (box lines as + - = |, shades as #).
char cp437_to_ascii(unsigned char c);
// The byte 0x80-0xFF that shows `code`, or -1 when code page 437 has none (ASCII is not looked
// up: it is the same in both).
int cp437_from_unicode(char32_t code);
// What byte `c` is on a UTF-8 terminal: ASCII and the control codes (0x00-0x1F, 0x7F) as they
// are, so escape sequences pass unchanged; 0x80-0xFF as the UTF-8 form of their character.
std::string_view cp437_to_utf8(unsigned char c);
