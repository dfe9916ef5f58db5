#include "platform/caller_charset.h"

#include "platform/cp437.h"

void caller_encode(std::string_view cp437, std::string& out) {
  for (char c : cp437) out += cp437_to_utf8(static_cast<unsigned char>(c));
}

namespace {

void put(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  // U+FFFD is what the decoder makes of malformed bytes: they never reach the board.
  if (code < 0xA0 || code == unicode_replacement) return;
  const int byte = cp437_from_unicode(code);
  out += byte >= 0 ? static_cast<char>(byte) : caller_stand_in;
}

}  // namespace

void CallerDecoder::decode(std::string_view utf8, std::string& out) {
  char32_t codes[2];
  for (char byte : utf8) {
    const int count = utf8_.take(static_cast<unsigned char>(byte), codes);
    for (int i = 0; i < count; ++i) put(codes[i], out);
  }
}
