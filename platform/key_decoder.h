// Turns the bytes a real terminal sends into keys in the PC keyboard's form: ALT-letter, the
// cursor keys and the function keys become 0 followed by their scan code. A partial escape
// sequence is kept between reads; a lone ESC is taken as ESC only once a short timer has run out.
// Meta sent as the eighth bit counts as the ESC-prefixed key. The caller's line has a filter of
// its own that holds nothing back.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/utf8.h"

// The scan code of a cursor key, Home or End from the final letter of its ESC [ or ESC O
// sequence ('A' is cursor up); -1 for any other letter.
int cursor_key_scan(unsigned char final_letter);

class KeyDecoder {
 public:
  // How long an ESC may wait for the rest of its sequence (microseconds).
  static constexpr int64_t escape_timeout_us = 300'000;

  // `utf8`: the terminal sends UTF-8, so characters of code page 437 arrive as their Unicode form.
  explicit KeyDecoder(bool utf8 = false) : utf8_(utf8) {}

  // Decodes `bytes` read at monotonic time `now_us`, appending the keys to `keys`.
  void feed(std::string_view bytes, int64_t now_us, std::deque<int>& keys);
  // Settles a partial sequence whose timer has run out by `now_us` (a lone ESC becomes 27).
  // Returns true when it added keys.
  bool expire(int64_t now_us, std::deque<int>& keys);
  // When the partial sequence times out, or -1 when nothing is held back.
  int64_t deadline_us() const {
    return pending_.empty() && !text_.pending() ? -1 : pending_since_ + escape_timeout_us;
  }
  // A terminal may send ALT as the eighth bit. In a single-byte locale such a byte is always the
  // ALT key; in UTF-8 it arrives as a Latin letter (ALT-E as e acute), which is taken as the ALT
  // key while this is on, and otherwise as the letter when code page 437 has it.
  void set_eighth_bit_alt(bool on) { eighth_bit_alt_ = on; }

 private:
  void take(unsigned char c, std::deque<int>& keys);
  void plain(unsigned char c, std::deque<int>& keys);
  // A character past ASCII from a UTF-8 terminal.
  void character(char32_t code, std::deque<int>& keys);
  // Decides the held-back bytes when `c` does not continue them; false when `c` was consumed.
  bool settle_escape(unsigned char c, std::deque<int>& keys);
  void flush_pending(std::deque<int>& keys);

  bool utf8_;
  bool eighth_bit_alt_ = false;
  std::string pending_;  // an escape sequence not complete yet
  Utf8Decoder text_;     // a UTF-8 character not complete yet
  int64_t pending_since_ = 0;
  int64_t now_us_ = 0;  // when the bytes being decoded were read
};

// The caller's line as door input reads it, one byte at a time: every byte is a key the moment it
// arrives (an ESC counts at once, and may be the key that ends a full answer), yet a cursor key's
// ESC [ A to D still comes through: its ESC and "[" pass on as ESC, its letter as the cursor key.
class CursorKeyFilter {
 public:
  struct Key {
    int character;  // the byte passed on, ESC for a sequence's "[", 0 for a cursor key
    int scan;       // the cursor key's scan code when the byte finished one, else -1
  };
  Key take(unsigned char c);

 private:
  enum class Seen { nothing, escape, introducer };
  Seen seen_ = Seen::nothing;
};
