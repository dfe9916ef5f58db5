// Builds board files and work files byte by byte for tests, written independently of the
// board module so a test compares the module against the file format itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace board_bytes {

// One 80-byte record: `text` then NUL bytes (text longer than 79 is a test error).
inline std::string record(std::string_view text) {
  std::string bytes(text);
  bytes.resize(80, '\0');
  return bytes;
}

inline std::string header() { return record("[COMMENT][FC10]New Author: "); }

inline std::string number(long message, long line) {
  return record(" [FC10]Message# [FC11]" + std::to_string(message) + "  [FC10]Line# [FC11]" +
                std::to_string(line) + "[FC15]");
}

inline std::string separator(long message) {
  return record("[FC09]-------------------------[COMMENT]" + std::to_string(message));
}

// A whole message as it lies on the board: header, number, body, separator.
inline std::string message(long message_number, long line, const std::vector<std::string>& body) {
  std::string bytes = header() + number(message_number, line);
  for (const std::string& text : body) bytes += record(text);
  return bytes + separator(message_number);
}

// Messages numbered from `first`, each placed after the ones before it, starting at record
// `start_line`; `bodies` gives each message's lines.
inline std::string board(const std::vector<std::vector<std::string>>& bodies, long first = 1,
                         long start_line = 1) {
  std::string bytes;
  long line = start_line;
  long number_of = first;
  for (const auto& body : bodies) {
    bytes += message(number_of++, line, body);
    line += static_cast<long>(body.size()) + 3;
  }
  return bytes;
}

inline std::string work_end() { return record("\x7F"); }

}  // namespace board_bytes
