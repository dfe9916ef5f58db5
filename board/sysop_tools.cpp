#include "board/sysop_tools.h"

#include <string>

#include "board/board_file.h"
#include "board/board_values.h"
#include "board/message_editor.h"
#include "board/save_message.h"
#include "door/door_input.h"
#include "door/door_session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"

namespace {

// Asks for a message number up to the board's highest; 0 when the sysop quits or gives none.
int32_t choose_message(const char* question) {
  File board_file;
  if (!open_fixed_file(board_file, board_file_name, OpenMode::append)) return 0;
  std::string stored = "0";
  int32_t highest = 0;
  const int64_t size = board_file.size();
  if (size > board_record_size) {
    BoardRecord record;
    if (board_file.read_at(record.text, sizeof record.text, size - board_record_size) ==
        board_record_size) {
      const std::string_view text = record_text(record);
      stored = text.size() > separator_number_offset ? text.substr(separator_number_offset) : "";
      highest = number_at(text, separator_number_offset);
    }
  }
  board_file.close();

  door_color(14);
  door_print(door.crlf);
  door_print(question);
  door_print(stored);
  door_print(" or <Q>uit) - ");
  door.input_max = highest;
  door.input_min = 1;
  door_color(11);
  const std::string answer = upper_case(std::string_view(door_input(1, nullptr)));
  if (answer.empty() || answer[0] < '0' || answer[0] > '9') return 0;
  return parse_number(answer);
}

}  // namespace

void sysop_edit_message() {
  board.edit_message = choose_message("Edit which message?(1 - ");
  if (board.edit_message == 0) return;
  door_cls(0);
  message_editor();
  board.edit_message = 0;
}

void sysop_copy_message() {
  board.edit_message = choose_message("Copy which message?(1 - ");
  if (board.edit_message == 0) return;
  const int32_t chosen = board.edit_message;
  board.edit_message = 0;
  door_cls(0);
  if (!open_fixed_file(copy_files.board, board_file_name, OpenMode::read_write)) return;
  if (!open_fixed_file(copy_files.second, save_file_name, OpenMode::append)) {
    copy_files.board.close();
    return;
  }
  door_color(11);
  door_print("Searching for message....");
  door_print(door.crlf);
  // Under the board's lock, so no reset cuts the message away while it is copied, and the copy
  // never runs into another node's old board in the save file.
  if (lock_board_for_writing() != BoardLock::held) {
    close_copy_files();
    door_print(door.crlf);
    door_color(12);
    door_print(door.crlf);
    door_print("Files are locked! Could not copy message... Press Enter - ");
    door_input(1, nullptr);
    door_print(door.crlf);
    return;
  }
  const MessageLocation message = find_message(copy_files.board, chosen);
  if (message.found) {
    door_color(10);
    door_print("Copying message to WSCSAVE.TXT");
    door_print(door.crlf);
    RecordReader body(copy_files.board, message.first_body);
    BoardRecord record;
    for (int32_t line = 1; line <= message.lines && body.next(record); ++line) {
      const std::string text = std::string(record_text(record)) + "\r\n";
      copy_files.second.append(text.data(), text.size());
    }
    copy_files.second.append("\r\n\r\n", 4);
    copy_files.second.flush_to_disk();
  }
  unlock_board_after_writing();
  close_copy_files();
  door_color(14);
  door_print(door.crlf);
  door_print("Message has been coppied. Press <ENTER> - ");
  door_input(1, nullptr);
}
