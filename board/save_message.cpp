#include "board/save_message.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/users.h"
#include "board/write_journal.h"
#include "door/call_log.h"
#include "door/door_input.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/lock_wait.h"
#include "platform/process.h"
#include "platform/sysop_messages.h"

namespace {

constexpr int lock_tries = 10;
constexpr int64_t one_second_us = 1'000'000;
constexpr int64_t lock_offset = board_lock_offset;
constexpr int64_t lock_length = board_lock_length;

File& board_file() { return board_session.copy_files.board; }
File& work() { return board_session.copy_files.second; }

// The answer to a failed save: the message stays in the work file for another try.
SaveResult not_saved_because(const char* text) {
  door_print(session.door.crlf);
  door_color(12);
  door_print(session.door.crlf);
  door_print(session.door.crlf);
  door_print(text);
  door_input(1, nullptr);
  door_print(session.door.crlf);
  door_color(14);
  return SaveResult::not_saved;
}

SaveResult not_written() {
  return not_saved_because("Board file error! Could not save message... Press Enter - ");
}

// Ten tries a second apart, a dot for each that finds the board locked. Between them the node
// waits in the kernel's queue for the lock rather than sleeping, so it has the lock within
// moments of its release, and waiting nodes take their turns in order.
bool take_lock() {
  for (int i = 0; i < lock_tries; ++i) {
    if (board_file().try_lock(lock_offset, lock_length)) return true;
    door_print(".");
    const int64_t deadline = clock_source().monotonic_us() + one_second_us;
    if (wait_for_lock(board_file(), lock_offset, lock_length, deadline)) return true;
  }
  return false;
}

void release_lock() {
  if (board_file().unlock(lock_offset, lock_length)) return;
  sysop_fail("\nCould not unlock files\n", 3);
}

// The edited message still lies where it was loaded, the same one: another node's reset and
// appends may have put a different message there meanwhile, even one with the same number at
// the same line, and writing at the old place would then spoil it and its neighbours. The
// header, number record, body and separator must read as they did when it was loaded.
bool loaded_message_in_place() {
  if (!board_session.loaded_message.closed) return false;
  uint64_t digest = 0;
  const int64_t first_body = board_session.loaded_message.body_position / board_record_size + 1;
  return message_digest(board_file(), first_body, board_session.loaded_message.lines, digest) &&
         digest == board_session.loaded_message.digest;
}

// Writes the sysop's edited lines over the old body in one journaled write: exactly as many
// records as it had, empty ones after the end of the edited lines.
bool write_edited_body() {
  std::string body;
  bool ended = false;
  BoardRecord record;
  for (int32_t line = 1; line <= board_session.loaded_message.lines; ++line) {
    if (!ended && (!read_record(work(), line, record) || is_work_end(record))) ended = true;
    record = ended ? make_record("") : stored_body_record(record);
    body.append(record.text, sizeof record.text);
  }
  return journal_write(board_file(), JournalTarget::board_file,
                       board_session.loaded_message.body_position, body);
}

SaveResult not_locked(BoardLock lock) {
  if (lock == BoardLock::busy) {
    return not_saved_because("Files are locked! Could not save message... Press Enter - ");
  }
  return not_written();
}

// The rewrite runs under the append lock too, so a reset by another node cannot come between
// the check that the message is still there and the writes.
SaveResult rewrite_in_place() {
  if (board_session.loaded_message.lines == 0) return SaveResult::saved;
  if (const BoardLock lock = lock_board_for_writing(); lock != BoardLock::held) {
    return not_locked(lock);
  }
  const bool in_place = loaded_message_in_place();
  const bool written = in_place && write_edited_body();
  unlock_board_after_writing();
  if (!in_place)
    return not_saved_because("Message has moved! Could not save message... Press Enter - ");
  if (!written) return not_written();
  call_log("edit", {log_number("message", board_session.values.edit_message)});
  return SaveResult::saved;
}

// The board as its copy in the save file reads: every record's text and CRLF, then two empty
// lines. Empty when the board cannot be read whole or is too large to hold.
std::string board_copy_text() {
  constexpr int64_t largest = 16 << 20;
  if (board_file().size() > largest) return {};
  std::string text;
  RecordReader reader(board_file());
  BoardRecord record;
  while (reader.next(record)) {
    text += record_text(record);
    text += "\r\n";
  }
  return text + "\r\n\r\n";
}

// A reset cut off before its end (the node killed, the power gone) leaves its copy of the board
// at the save file's end, whole or torn, while the board still holds every record of it: the
// copy made now would hold those messages a second time. Such a copy is a block at the end of
// the save file (after two empty lines or at its start) that reads as the start of the board's
// copy; it is taken off before the board is copied again. Nothing is lost: the copy made now
// holds all of it.
void drop_unfinished_copy(File& save, const std::string& copy) {
  const int64_t size = save.size();
  const std::size_t first_line = copy.find("\r\n") + 2;
  if (size <= 0 || copy.size() <= 4 || first_line <= 2) return;
  // The copy's length and the end of the block before it.
  const int64_t window = std::min<int64_t>(size, static_cast<int64_t>(copy.size()) + 4);
  std::string tail(static_cast<std::size_t>(window), '\0');
  if (save.read_at(tail.data(), tail.size(), size - window) != window) return;
  const std::string_view first = std::string_view(copy).substr(0, first_line);
  for (std::size_t at = tail.find(first); at != std::string::npos; at = tail.find(first, at + 1)) {
    const int64_t start = size - window + static_cast<int64_t>(at);
    const bool after_a_block = start == 0 || (at >= 4 && tail.compare(at - 4, 4, "\r\n\r\n") == 0);
    if (!after_a_block || copy.compare(0, tail.size() - at, tail, at) != 0) continue;
    save.truncate(start);
    return;
  }
}

// Appends every board record as a line to the save file and puts it on disk before the board is
// cut; false when the copy could not be kept whole, the save file then cut back to what it held.
bool save_old_board() {
  File save;
  if (!open_fixed_file(save, save_file_name, OpenMode::append)) return true;
  drop_unfinished_copy(save, board_copy_text());
  const int64_t kept = save.size();
  bool written = kept >= 0;
  RecordReader reader(board_file());
  BoardRecord record;
  while (written && reader.next(record)) {
    const std::string line = std::string(record_text(record)) + "\r\n";
    written = save.append(line.data(), line.size());
  }
  written = written && save.append("\r\n\r\n", 4) && save.flush_to_disk();
  if (!written && kept >= 0) save.truncate(kept);
  return written;
}

[[noreturn]] void user_file_failure() {
  sysop_message(std::string("\nCan not open user data file: ") + user_file_name + "\n");
  if (session.door.multinode) board_file().unlock(lock_offset, lock_length);
  pause_seconds(2);
  program_exit(1);
}

// Cuts the board back to its first message and sets every caller's last-read line to 0. The
// user data file is tried first: a reset that cannot reach it must not cut the board.
void reset_board() {
  if (!users_file_openable()) user_file_failure();
  // An old board that could not be copied whole stays on the board rather than being lost.
  if (board_session.values.save_old && !save_old_board()) return;
  RecordReader reader(board_file());
  BoardRecord record;
  while (reader.next(record)) {
    if (is_written_separator(record_text(record))) {
      board_file().truncate(reader.number() * board_record_size);
      break;
    }
  }
  if (!users_clear_last_read()) user_file_failure();
}

// The body of a new message as the board stores it: the work file's first `lines` lines, read
// at once. False when any of them cannot be read.
bool stored_body(int32_t lines, std::string& body) {
  body.assign(static_cast<std::size_t>(lines) * sizeof(BoardRecord), '\0');
  if (work().read_at(body.data(), body.size(), 0) != static_cast<long>(body.size())) return false;
  for (std::size_t at = 0; at < body.size(); at += sizeof(BoardRecord)) {
    BoardRecord record;
    std::memcpy(record.text, body.data() + at, sizeof record.text);
    if (is_work_end(record)) return false;
    record = stored_body_record(record);
    std::memcpy(body.data() + at, record.text, sizeof record.text);
  }
  return true;
}

// Header, number record, `body` and separator written at the board's end `size` in one write,
// then flushed to disk; false when either failed.
bool append_message(int64_t size, int32_t message_number, const std::string& body) {
  const auto line_number = static_cast<int32_t>(size / board_record_size + 1);
  const BoardRecord header = header_record();
  const BoardRecord number = number_record(message_number, line_number);
  const BoardRecord separator = separator_record(message_number);
  std::string message;
  message.reserve(body.size() + 3 * sizeof(BoardRecord));
  message.append(header.text, sizeof header.text);
  message.append(number.text, sizeof number.text);
  message += body;
  message.append(separator.text, sizeof separator.text);
  return board_file().write_at(message.data(), message.size(), size) &&
         board_file().flush_to_disk();
}

// Numbers, append and flush of a new message, with the board's lock held when nodes share it.
// The body is read from the work file before the lock is taken: under it the board's end is
// looked at once, and the message goes in one write.
SaveResult append_new_message(int32_t lines) {
  std::string body;
  if (!stored_body(lines, body)) return not_written();
  if (const BoardLock lock = lock_board_for_writing(); lock != BoardLock::held) {
    return not_locked(lock);
  }
  BoardEnd end;
  if (!restore_board_end(board_file(), end)) {
    unlock_board_after_writing();
    return not_written();
  }
  const int64_t records = end.size / board_record_size;
  if (board_session.values.reset_line > 0 &&
      records + lines + 1 > board_session.values.reset_line) {
    reset_board();
    end = {board_file().size(), last_message_number(board_file())};
  }
  const bool appended = end.size >= 0 && append_message(end.size, end.last_message + 1, body);
  if (!appended && end.size >= 0) {
    // A message that did not reach the board whole is taken off again.
    board_file().truncate(end.size);
    board_file().flush_to_disk();
  }
  unlock_board_after_writing();
  if (!appended) return not_written();
  call_log("save", {log_number("message", end.last_message + 1), log_number("lines", lines)});
  return SaveResult::saved;
}

}  // namespace

LoadedMessage loaded_from(const MessageLocation& where) {
  if (!where.found) return LoadedMessage{};
  return LoadedMessage{.body_position = record_offset(where.first_body),
                       .lines = where.lines,
                       .closed = where.closed,
                       .digest = where.digest};
}

bool take_board_lock() { return !session.door.multinode || take_lock(); }

BoardLock lock_board_for_writing() {
  if (!take_board_lock()) return BoardLock::busy;
  if (journal_finish()) return BoardLock::held;
  unlock_board_after_writing();
  return BoardLock::unfinished;
}

void finish_cut_off_write() {
  if (!file_exists(journal_file_name)) return;
  File board_lock;
  if (session.door.multinode &&
      (!open_fixed_file(board_lock, board_file_name, OpenMode::read_write) ||
       !board_lock.try_lock(lock_offset, lock_length))) {
    return;
  }
  journal_finish();
}

void unlock_board_after_writing() {
  if (session.door.multinode) release_lock();
}

SaveResult save_message() {
  if (board_session.copy_files.work_damaged) {
    return not_saved_because("Work file error! Could not save message... Press Enter - ");
  }
  const int32_t lines = work_line_count(work());
  if (board_session.values.edit_message == 0 && lines == 0) {
    door_color(12);
    door_print("There are no written lines to save! Press <ENTER> - ");
    door_input(0, nullptr);
    return SaveResult::not_saved;
  }
  door_color(14);
  door_print("Save this message?(Y/n) - ");
  door_color(11);
  set_text(session.door.hot_keys, "yn");
  if (upper_case(std::string_view(door_input(1, nullptr))) == "N") return SaveResult::not_saved;
  if (board_session.values.edit_message > 0) return rewrite_in_place();
  return append_new_message(lines);
}

void close_copy_files() {
  // Removed while its lock is held, and only when the name is still this node's work file.
  if (!board_session.copy_files.work_name.empty() &&
      board_session.copy_files.second.still_at(board_session.copy_files.work_name)) {
    file_remove(board_session.copy_files.work_name);
  }
  board_session.copy_files.board.close();
  board_session.copy_files.second.close();
  board_session.copy_files.work_name.clear();
  board_session.copy_files.work_damaged = false;
}
