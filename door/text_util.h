// Small text helpers shared by the door and the board: bounded copies into the fixed text
// fields, the decimal reading of numbers that the configuration and the answers use, ASCII
// case folding, and text from files shown where it can not drive a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Copies `text` into a fixed field, cut to fit with room for the terminating NUL.
void set_text(char* field, std::size_t size, std::string_view text);
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  set_text(field, N, text);
}
// Appends `text` to a fixed field, cut to fit.
void append_text(char* field, std::size_t size, std::string_view text);
template <std::size_t N>
void append_text(char (&field)[N], std::string_view text) {
  append_text(field, N, text);
}

// Decimal with an optional sign up to the first non-digit; no digits read as 0. Leading blanks
// are not skipped. Saturates at the 32-bit limits instead of overflowing.
int32_t parse_number(std::string_view text);

// ASCII a-z folded to A-Z; every other byte unchanged. Inline: the board's searches fold every
// byte they look at.
inline char upper_char(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
void upper_case_in_place(char* text);
std::string upper_case(std::string_view text);

// `text` as it may be shown on a terminal that is not the door's own screen (the sysop's, a
// host's caller before the session): printable ASCII as it stands, a control character by its
// name (<ESC>, <BEL>, <NUL>, <TAB>, <DEL>...), and any other byte by its value (<9A>), so that
// nothing read from a file can move the cursor, change colours or ring the bell there.
std::string printable(std::string_view text);
