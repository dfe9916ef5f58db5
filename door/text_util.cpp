#include "door/text_util.h"

#include <cstring>
#include <limits>

void set_text(char* field, std::size_t size, std::string_view text) {
  if (size == 0) return;
  const std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

void append_text(char* field, std::size_t size, std::string_view text) {
  const std::size_t used = strnlen(field, size);
  if (used >= size) return;
  set_text(field + used, size - used, text);
}

int32_t parse_number(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  int64_t value = 0;
  constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > limit) value = limit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > limit - 1 ? limit - 1 : value);
}

void upper_case_in_place(char* text) {
  for (; *text != '\0'; ++text) *text = upper_char(*text);
}

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper_char(c);
  return result;
}

std::string printable(std::string_view text) {
  static constexpr const char* control_names[32] = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else if (byte < 0x20) {
      shown += std::string("<") + control_names[byte] + ">";
    } else if (byte == 0x7F) {
      shown += "<DEL>";
    } else {
      shown += {'<', hex_digits[byte >> 4], hex_digits[byte & 0xF], '>'};
    }
  }
  return shown;
}
