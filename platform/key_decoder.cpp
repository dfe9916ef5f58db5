#include "platform/key_decoder.h"

#include "platform/cp437.h"
#include "platform/scan_codes.h"

namespace {

constexpr unsigned char escape_byte = 0x1B;
// Parameters of a terminal's key sequence are short; anything longer is line noise.
constexpr std::size_t longest_sequence = 16;

void extended(int scan, std::deque<int>& keys) {
  keys.push_back(0);
  keys.push_back(scan);
}

int letter_scan(unsigned char c) {
  if (c >= 'a' && c <= 'z') return scan_code::alt_letters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return scan_code::alt_letters[c - 'A'];
  return -1;
}

// ALT with 1-9, 0, - and =.
int alt_digit_scan(unsigned char c) {
  if (c >= '1' && c <= '9') return scan_code::alt_1 + (c - '1');
  if (c == '0') return scan_code::alt_0;
  if (c == '-') return scan_code::alt_minus;
  if (c == '=') return scan_code::alt_equals;
  return -1;
}

// The keys that send ESC [ n ~.
int tilde_scan(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan_code::home;
    case 2:
      return scan_code::insert;
    case 3:
      return scan_code::del;
    case 4:
    case 8:
      return scan_code::end;
    case 5:
      return scan_code::page_up;
    case 6:
      return scan_code::page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return scan_code::f1 + (number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return scan_code::f6 + (number - 17);
    case 23:
      return scan_code::f11;
    case 24:
      return scan_code::f12;
    default:
      return -1;
  }
}

// The key of a complete ESC [ sequence (`body` is what stands between ESC [ and the final byte).
int csi_scan(std::string_view body, unsigned char final_byte) {
  if (!body.empty() && body[0] == '[') {
    // The Linux console's F1-F5: ESC [ [ A to E.
    return body.size() == 1 && final_byte >= 'A' && final_byte <= 'E'
               ? scan_code::f1 + (final_byte - 'A')
               : -1;
  }
  if (final_byte == '~') {
    int number = 0;
    for (char c : body) {
      if (c == ';') break;
      if (c < '0' || c > '9') return -1;
      // No key has a number of more than two digits; a longer one matches nothing.
      if (number > 99) return -1;
      number = number * 10 + (c - '0');
    }
    return tilde_scan(number);
  }
  if (final_byte == 'Z') return scan_code::shift_tab;
  // A modifier (ESC [ 1 ; 5 A) does not change which key it is.
  return cursor_key_scan(final_byte);
}

// A letter with the eighth bit set, as a UTF-8 terminal sends it: U+00C1-U+00DA, U+00E1-U+00FA.
bool eighth_bit_letter(char32_t code) {
  return code >= 0xC0 && code <= 0xFF && letter_scan(static_cast<unsigned char>(code - 0x80)) >= 0;
}

}  // namespace

int cursor_key_scan(unsigned char c) {
  switch (c) {
    case 'A':
      return scan_code::cursor_up;
    case 'B':
      return scan_code::cursor_down;
    case 'C':
      return scan_code::cursor_right;
    case 'D':
      return scan_code::cursor_left;
    case 'H':
      return scan_code::home;
    case 'F':
      return scan_code::end;
    default:
      return -1;
  }
}

void KeyDecoder::feed(std::string_view bytes, int64_t now_us, std::deque<int>& keys) {
  // What was held back and has timed out is settled before newer bytes can join it.
  expire(now_us, keys);
  now_us_ = now_us;
  for (char byte : bytes) take(static_cast<unsigned char>(byte), keys);
}

bool KeyDecoder::expire(int64_t now_us, std::deque<int>& keys) {
  if (deadline_us() < 0 || now_us < deadline_us()) return false;
  // Half a character that was never finished types nothing.
  text_.drop();
  if (pending_.empty()) return false;
  const std::size_t before = keys.size();
  flush_pending(keys);
  return keys.size() > before;
}

void KeyDecoder::take(unsigned char c, std::deque<int>& keys) {
  if (!pending_.empty()) {
    if (settle_escape(c, keys)) take(c, keys);
    return;
  }
  if (utf8_ && (c >= 0x80 || text_.pending())) {
    if (!text_.pending()) pending_since_ = now_us_;
    char32_t codes[2];
    const int count = text_.take(c, codes);
    for (int i = 0; i < count; ++i) {
      if (codes[i] < 0x80) {
        take(static_cast<unsigned char>(codes[i]), keys);
      } else {
        character(codes[i], keys);
      }
    }
    return;
  }
  pending_since_ = now_us_;
  if (c == escape_byte) {
    pending_.push_back(static_cast<char>(c));
  } else if (c >= 0x80) {
    // Meta sent as the eighth bit: the same key as ESC and the byte without it.
    pending_.push_back(static_cast<char>(escape_byte));
    take(c & 0x7F, keys);
  } else {
    plain(c, keys);
  }
}

void KeyDecoder::character(char32_t code, std::deque<int>& keys) {
  const int byte = cp437_from_unicode(code);
  // A terminal that sends Meta as the eighth bit sends ALT-E as e with the eighth bit, which in
  // UTF-8 is the letter e acute. While the ALT keys come first it is ALT-E; otherwise it is the
  // letter when the board can store it, and the ALT key when it cannot.
  if (eighth_bit_letter(code) && (eighth_bit_alt_ || byte < 0)) {
    extended(letter_scan(static_cast<unsigned char>(code - 0x80)), keys);
    return;
  }
  if (byte >= 0) keys.push_back(byte);
}

bool KeyDecoder::settle_escape(unsigned char c, std::deque<int>& keys) {
  if (pending_.size() == 1) {
    if (c == '[' || c == 'O') {
      pending_.push_back(static_cast<char>(c));
      return false;
    }
    pending_.clear();
    if (int scan = letter_scan(c); scan >= 0) {
      extended(scan, keys);
      return false;
    }
    if (int scan = alt_digit_scan(c); scan >= 0) {
      extended(scan, keys);
      return false;
    }
    keys.push_back(escape_byte);
    return true;
  }
  if (pending_[1] == 'O') {
    pending_.clear();
    if (c >= 'P' && c <= 'S') {
      extended(scan_code::f1 + (c - 'P'), keys);
      return false;
    }
    if (int scan = cursor_key_scan(c); scan >= 0) {
      extended(scan, keys);
      return false;
    }
    // ESC O and something else: that was ALT-O.
    extended(letter_scan('o'), keys);
    return true;
  }
  const std::string_view body = std::string_view(pending_).substr(2);
  if (c >= 0x40 && c <= 0x7E && !(c == '[' && body.empty())) {
    const int scan = csi_scan(body, c);
    pending_.clear();
    if (scan >= 0) extended(scan, keys);
    return false;
  }
  if (c >= 0x20 && c <= 0x3F && pending_.size() < longest_sequence) {
    pending_.push_back(static_cast<char>(c));
    return false;
  }
  if (c == '[' && body.empty()) {
    pending_.push_back('[');
    return false;
  }
  // A broken sequence: it is dropped and the byte that broke it counts on its own.
  pending_.clear();
  return true;
}

void KeyDecoder::flush_pending(std::deque<int>& keys) {
  const std::string held = pending_;
  pending_.clear();
  if (held == "\x1bO") {
    extended(letter_scan('o'), keys);
    return;
  }
  keys.push_back(escape_byte);
  for (std::size_t i = 1; i < held.size(); ++i) plain(static_cast<unsigned char>(held[i]), keys);
}

void KeyDecoder::plain(unsigned char c, std::deque<int>& keys) {
  switch (c) {
    case 0:
      // A NUL would read as the first byte of an extended key.
      return;
    case 0x7F:
      keys.push_back(8);
      return;
    case '\n':
      keys.push_back('\r');
      return;
    default:
      keys.push_back(c);
      return;
  }
}

CursorKeyFilter::Key CursorKeyFilter::take(unsigned char c) {
  const Seen before = seen_;
  // An ESC opens a sequence wherever it comes, also inside one.
  seen_ = c == escape_byte ? Seen::escape : Seen::nothing;
  if (before == Seen::escape && c == '[') {
    seen_ = Seen::introducer;
    return {.character = escape_byte, .scan = -1};
  }
  if (before == Seen::introducer && c >= 'A' && c <= 'D') {
    return {.character = 0, .scan = cursor_key_scan(c)};
  }
  return {.character = c, .scan = -1};
}
