#include "board/sysop_tools.h"

#include <string>

#include "board/board_file.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/message_editor.h"
#include "board/save_message.h"
#include "board/write_journal.h"
#include "door/call_log.h"
#include "door/door_input.h"
#include "door/session.h"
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
  door_print(session.door.crlf);
  door_print(question);
  door_print(stored);
  door_print(" or <Q>uit) - ");
  session.door.input_max = highest;
  session.door.input_min = 1;
  door_color(11);
  const std::string answer = upper_case(std::string_view(door_input(1, nullptr)));
  if (answer.empty() || answer[0] < '0' || answer[0] > '9') return 0;
  return parse_number(answer);
}

// The message's body at the save file's end, each line and CRLF, then two empty lines, in one
// journaled write: a node that stops meanwhile leaves the whole entry or none.
bool copy_to_save_file(const MessageLocation& message) {
  std::string entry;
  RecordReader body(board_session.copy_files.board, message.first_body);
  BoardRecord record;
  for (int32_t line = 1; line <= message.lines && body.next(record); ++line) {
    entry += record_text(record);
    entry += "\r\n";
  }
  entry += "\r\n\r\n";
  File& save = board_session.copy_files.second;
  return journal_write(save, JournalTarget::save_file, save.size(), entry);
}

void copy_not_made(const char* text) {
  door_print(session.door.crlf);
  door_color(12);
  door_print(session.door.crlf);
  door_print(text);
  door_input(1, nullptr);
  door_print(session.door.crlf);
}

}  // namespace

void sysop_edit_message() {
  board_session.values.edit_message = choose_message("Edit which message?(1 - ");
  if (board_session.values.edit_message == 0) return;
  door_cls(0);
  message_editor();
  board_session.values.edit_message = 0;
}

void sysop_copy_message() {
  board_session.values.edit_message = choose_message("Copy which message?(1 - ");
  if (board_session.values.edit_message == 0) return;
  const int32_t chosen = board_session.values.edit_message;
  board_session.values.edit_message = 0;
  door_cls(0);
  if (!open_fixed_file(board_session.copy_files.board, board_file_name, OpenMode::read_write))
    return;
  if (!open_fixed_file(board_session.copy_files.second, save_file_name, OpenMode::append)) {
    board_session.copy_files.board.close();
    return;
  }
  door_color(11);
  door_print("Searching for message....");
  door_print(session.door.crlf);
  // Under the board's lock, so no reset cuts the message away while it is copied, and the copy
  // never runs into another node's old board in the save file.
  const BoardLock lock = lock_board_for_writing();
  if (lock != BoardLock::held) {
    close_copy_files();
    copy_not_made(lock == BoardLock::busy
                      ? "Files are locked! Could not copy message... Press Enter - "
                      : "Save file error! Could not copy message... Press Enter - ");
    return;
  }
  const MessageLocation message = find_message(board_session.copy_files.board, chosen);
  bool copied = true;
  if (message.found) {
    door_color(10);
    door_print("Copying message to WSCSAVE.TXT");
    door_print(session.door.crlf);
    copied = copy_to_save_file(message);
  }
  unlock_board_after_writing();
  close_copy_files();
  if (!copied) {
    copy_not_made("Save file error! Could not copy message... Press Enter - ");
    return;
  }
  if (message.found) call_log("copy", {log_number("message", chosen)});
  door_color(14);
  door_print(session.door.crlf);
  door_print("Message has been coppied. Press <ENTER> - ");
  door_input(1, nullptr);
}
