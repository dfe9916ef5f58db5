// The lines of a text file as the text file display reads them, as plainly as it can be said, for
// the tests that compare the display's quicker ways with it: the file comes in pieces of at most
// 398 characters, each up to and including a LF; the LF alone after a full piece that ended in
// CR is the end of that line, not a line of its own; every piece is cut at its first CR or LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t text_piece_length = 398;

inline std::vector<std::string> text_file_lines_plain(std::string_view content) {
  std::vector<std::string> lines;
  bool after_split_cr = false;
  while (!content.empty()) {
    std::size_t length = 0;
    while (length < content.size() && length < text_piece_length) {
      if (content[length++] == '\n') break;
    }
    std::string piece(content.substr(0, length));
    content.remove_prefix(length);
    const bool split_cr = piece.size() == text_piece_length && piece.back() == '\r';
    if (after_split_cr && piece == "\n") {
      after_split_cr = split_cr;
      continue;
    }
    after_split_cr = split_cr;
    const std::size_t end = piece.find_first_of("\r\n");
    if (end != std::string::npos) piece.resize(end);
    lines.push_back(piece);
  }
  return lines;
}
