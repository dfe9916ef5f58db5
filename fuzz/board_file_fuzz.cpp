// Random bytes as the board file and as a work file: every scan of the board module must stay
// inside the file and its records, whatever the size and whatever the records hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "board/board_file.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static TempDir dir;
  // The first four bytes choose the message to look up; the rest is the file.
  int32_t wanted = 0;
  if (size >= sizeof wanted) {
    std::memcpy(&wanted, data, sizeof wanted);
    data += sizeof wanted;
    size -= sizeof wanted;
  }
  dir.write_file(board_file_name, std::string(reinterpret_cast<const char*>(data), size));
  File board;
  if (!board.open(board_file_name, OpenMode::read)) return 0;

  const int64_t records = record_count(board);
  last_message_number(board);
  next_line_number(board);
  const MessageLocation at = find_message(board, wanted);
  if (at.found && (at.first_body < 1 || at.first_body + at.lines > records + 1)) __builtin_trap();
  find_message(board, last_message_number(board));
  for (int64_t k : {int64_t{1}, records / 2, records, records + 1}) {
    const int64_t start = message_start(board, k);
    if (start < 1 || (k > 1 && start > k)) __builtin_trap();
  }
  RecordReader reader(board);
  BoardRecord record{};
  int64_t seen = 0;
  while (reader.next(record)) {
    if (record_text(record).size() > board_text_max) __builtin_trap();
    ++seen;
  }
  if (seen != records) __builtin_trap();
  if (work_line_count(board) > records) __builtin_trap();
  return 0;
}
