#include "platform/utf8.h"

int Utf8Decoder::take(unsigned char byte, char32_t out[2]) {
  if (needed_ == 0) {
    if (byte < 0x80) {
      out[0] = byte;
      return 1;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      needed_ = 1;
      code_ = byte & 0x1Fu;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      if (byte == 0xE0) lower_ = 0xA0;  // below: an overlong form
      if (byte == 0xED) upper_ = 0x9F;  // above: a surrogate
      needed_ = 2;
      code_ = byte & 0x0Fu;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      if (byte == 0xF0) lower_ = 0x90;  // below: an overlong form
      if (byte == 0xF4) upper_ = 0x8F;  // above: past U+10FFFF
      needed_ = 3;
      code_ = byte & 0x07u;
    } else {
      // A continuation byte with nothing open, C0/C1 (always overlong) or F5 and up.
      out[0] = unicode_replacement;
      return 1;
    }
    return 0;
  }
  if (byte < lower_ || byte > upper_) {
    // The open sequence is broken; the byte that broke it starts afresh.
    drop();
    out[0] = unicode_replacement;
    return 1 + take(byte, out + 1);
  }
  lower_ = 0x80;
  upper_ = 0xBF;
  code_ = (code_ << 6) | (byte & 0x3Fu);
  if (--needed_ > 0) return 0;
  out[0] = code_;
  code_ = 0;
  return 1;
}

bool Utf8Decoder::drop() {
  const bool open = needed_ > 0;
  code_ = 0;
  needed_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
  return open;
}
