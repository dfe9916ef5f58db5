#include "platform/caller_charset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/cp437.h"

namespace {

constexpr std::string_view clear_screen = "\x1b[2J";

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

// How many bytes from the start of `text` are ASCII other than ESC: they pass as they are, and no
// clear begins among them. Eight bytes at a time while they last.
std::size_t plain_ascii(std::string_view text) {
  constexpr uint64_t ones = 0x0101010101010101u;
  constexpr uint64_t high_bits = 0x8080808080808080u;
  std::size_t count = 0;
  for (; count + 8 <= text.size(); count += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + count, 8);
    const uint64_t escapes = word ^ (ones * 0x1b);  // a zero byte where ESC stands
    if (((word | ((escapes - ones) & ~escapes)) & high_bits) != 0) break;
  }
  while (count < text.size() && static_cast<unsigned char>(text[count]) < 0x80 &&
         text[count] != '\x1b') {
    ++count;
  }
  return count;
}

}  // namespace

void CallerEncoder::encode(std::string_view cp437, std::string& out) {
  while (!cp437.empty()) {
    if (clear_matched_ == 0) {
      const std::size_t ascii = plain_ascii(cp437);
      out.append(cp437.substr(0, ascii));
      cp437.remove_prefix(ascii);
      if (cp437.empty()) break;
    }
    const char c = cp437.front();
    cp437.remove_prefix(1);
    out += cp437_to_utf8(static_cast<unsigned char>(c));
    if (c == clear_screen[clear_matched_]) {
      if (++clear_matched_ < clear_screen.size()) continue;
      out += "\x1b[H";
      clear_matched_ = 0;
    } else {
      clear_matched_ = c == clear_screen[0] ? 1 : 0;
    }
  }
}

void CallerDecoder::decode(std::string_view utf8, std::string& out) {
  char32_t codes[2];
  for (char byte : utf8) {
    const int count = utf8_.take(static_cast<unsigned char>(byte), codes);
    for (int i = 0; i < count; ++i) put(codes[i], out);
  }
}

namespace {

// Output taken from the rings per write: as much as the batch behind the transmit ring holds, so
// a page, or a long text on a line that keeps up, goes to a UTF-8 caller in as few writes as to
// any other; it bounds what the layer holds (at most 3 bytes each).
constexpr std::size_t write_piece = line_batch_bytes;

}  // namespace

ssize_t CallerCharsetLayer::read_some(unsigned char* data, std::size_t max) {
  // Each byte given to the rings comes from at least one byte of the line, so reading `max`
  // bytes never gives more than `max`.
  unsigned char raw[1024];
  std::string out;
  while (max > 0) {
    const ssize_t got = inner().read_some(raw, std::min(max, sizeof raw));
    if (got <= 0) return got;
    decoder_.decode(
        std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(got)), out);
    if (!out.empty()) {
      std::copy(out.begin(), out.end(), data);
      return static_cast<ssize_t>(out.size());
    }
    // Half a character, or nothing the board takes: look again.
  }
  return 0;
}

bool CallerCharsetLayer::push_held() {
  while (held_sent_ < held_.size()) {
    const ssize_t put =
        inner().write_some(reinterpret_cast<const unsigned char*>(held_.data()) + held_sent_,
                           held_.size() - held_sent_);
    if (put < 0) return false;
    if (put == 0) return true;
    held_sent_ += static_cast<std::size_t>(put);
  }
  held_.clear();
  held_sent_ = 0;
  return true;
}

ssize_t CallerCharsetLayer::write_some(const unsigned char* data, std::size_t length) {
  if (!push_held()) return -1;
  if (!held_.empty()) return 0;
  if (length == 0) return inner().write_some(nullptr, 0);
  const std::size_t taken = std::min(length, write_piece);
  encoder_.encode(std::string_view(reinterpret_cast<const char*>(data), taken), held_);
  if (!push_held()) return -1;
  return static_cast<ssize_t>(taken);
}

void CallerCharsetLayer::discard_input() {
  decoder_.drop();
  TransportLayer::discard_input();
}

void CallerCharsetLayer::discard_output() {
  held_.clear();
  held_sent_ = 0;
  TransportLayer::discard_output();
}

bool CallerCharsetLayer::output_pending() const {
  return !held_.empty() || TransportLayer::output_pending();
}

void caller_charset_put_on(PortBlock& port) {
  if (!port.is_open) return;
  port.transport = std::make_unique<CallerCharsetLayer>(std::move(port.transport));
}
