// Writes arbitrary bytes to the local screen in pieces of arbitrary sizes and one byte at a time;
// both must leave the same cells, cursor and replies, and neither may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/screen_difference.h"
#include "platform/text_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte sets the size of the pieces, the second the direct write's wrap.
  const std::size_t piece = 1 + data[0] % 97;
  const bool wrap_in_row = (data[1] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  TextScreen pieces;
  TextScreen bytewise;
  std::string pieces_replies;
  std::string bytewise_replies;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    pieces.write(text.substr(at, piece), pieces_replies);
  }
  for (const char c : text) bytewise.write(std::string_view(&c, 1), bytewise_replies);
  if (!screen_difference(pieces, bytewise).empty() || pieces_replies != bytewise_replies) {
    std::abort();
  }

  TextScreen direct;
  TextScreen direct_bytewise;
  direct.set_wrap_in_row(wrap_in_row);
  direct_bytewise.set_wrap_in_row(wrap_in_row);
  direct.move_cursor(data[1] % TextScreen::rows, data[0] % TextScreen::columns);
  direct_bytewise.move_cursor(data[1] % TextScreen::rows, data[0] % TextScreen::columns);
  direct.direct_write(text);
  for (const char c : text) direct_bytewise.direct_write(std::string_view(&c, 1));
  if (!screen_difference(direct, direct_bytewise).empty()) std::abort();
  return 0;
}
