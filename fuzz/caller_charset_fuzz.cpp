// What a UTF-8 caller types and what the sysop's terminal sends, in reads cut where the input
// says: the caller's decoder must give the same bytes however the reads fall, never more bytes
// than came, and the board's own bytes must come back through a send and a decode unchanged;
// what is sent must be each byte's UTF-8 form; the key decoder must never crash on the same bytes,
// and give the same keys cut or whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caller_charset.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The reads: the first byte says how long each one is (1 to 8 bytes, cycling).
std::vector<std::string_view> reads(std::string_view input, uint8_t pattern) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0, i = 0; at < input.size(); ++i) {
    const std::size_t length = 1 + ((pattern >> (i % 3)) & 7u);
    pieces.push_back(input.substr(at, length));
    at += length;
  }
  return pieces;
}

std::vector<int> keys_of(const std::vector<std::string_view>& pieces, bool utf8, bool alt) {
  KeyDecoder decoder(utf8);
  decoder.set_eighth_bit_alt(alt);
  std::deque<int> keys;
  for (std::string_view piece : pieces) decoder.feed(piece, 0, keys);
  decoder.expire(KeyDecoder::escape_timeout_us, keys);
  for (int key : keys) check(key >= 0 && key <= 0xFF);
  return {keys.begin(), keys.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t pattern = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string whole;
  CallerDecoder().decode(input, whole);
  check(whole.size() <= input.size());
  CallerDecoder cut_decoder;
  std::string cut;
  for (std::string_view piece : reads(input, pattern)) cut_decoder.decode(piece, cut);
  check(cut == whole);

  std::string sent;
  CallerEncoder encoder;
  for (std::string_view piece : reads(input, static_cast<uint8_t>(pattern >> 1))) {
    encoder.encode(piece, sent);
  }
  std::string back;
  CallerDecoder().decode(sent, back);
  // A clear gains a home on the way out; everything else comes back as it went.
  std::string expected;
  for (std::size_t at = 0; at < input.size(); ++at) {
    expected += input[at];
    if (input.substr(at).starts_with("\x1b[2J")) {
      expected += "[2J\x1b[H";
      at += 3;
    }
  }
  check(back == expected);
  // And it is each byte's own form, with a home after each clear, however the sends fall.
  std::string forms;
  for (std::size_t at = 0; at < input.size(); ++at) {
    forms += cp437_to_utf8(static_cast<unsigned char>(input[at]));
    if (at >= 3 && input.substr(at - 3, 4) == "\x1b[2J") forms += "\x1b[H";
  }
  check(sent == forms);

  const bool utf8 = (pattern & 0x40) != 0;
  const bool alt = (pattern & 0x80) != 0;
  // Timing aside (everything arrives at once), the keys do not depend on the reads.
  std::vector<std::string_view> one{input};
  check(keys_of(one, utf8, alt) == keys_of(reads(input, pattern), utf8, alt));
  return 0;
}
