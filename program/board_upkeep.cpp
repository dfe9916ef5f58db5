/*
 * Checks the door's data files for damage and, when asked, mends it. board_upkeep tests the
 * command line and passes control to board_verify, which opens the files for reading and reports,
 * or to board_repair, which changes them under the nodes' locks. Both build on examine_board and
 * examine_users, whose findings are turned into report lines or into changes. A repair goes in a
 * fixed order: the journal, the board's end, the callers' marks, then stale work files and
 * sockets, because each of the first three steps settles the length the next one relies on. A file
 * is copied before its first change here.
 */
#include "program/board_upkeep.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "board/board_file.h"
#include "board/board_session.h"
#include "board/save_message.h"
#include "board/users.h"
#include "board/write_journal.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/lock_wait.h"
#include "platform/node_socket.h"
#include "platform/record_file.h"
#include "platform/sysop_messages.h"

namespace {

// Ten seconds in microseconds, added to the monotonic clock to give the time at which UsersLock
// stops waiting.
constexpr int64_t lock_wait_us = 10'000'000;

// Record numbers count from 1 and both ends are included: 5 and 8 give "records 5-8", 5 and 5 give
// "record 5".
std::string records_text(int64_t first, int64_t last) {
  return first == last ? "record " + std::to_string(first)
                       : "records " + std::to_string(first) + "-" + std::to_string(last);
}

// What the board holds and what mending it would change.
struct BoardFindings {
  // The counts satisfy keep <= mended, and mended is `records` or one more. With 10 whole records
  // and a last one cut short after its NUL, records is 10 and mended 11; if the last message was
  // closed at record 8, keep is 8 and records 9-11 are the torn tail.
  int64_t size = 0;
  int64_t records = 0;         // whole records
  int64_t partial = 0;         // bytes of a last record cut short
  bool partial_ended = false;  // those bytes hold the record's whole text: padding restores it
  int64_t keep = 0;            // records the board keeps once its end is a whole message
  int64_t mended = 0;          // records before the torn tail is cut: whole ones, a padded one
  int32_t messages = 0;        // messages closed by their separators among the kept records
  int32_t torn_message = 0;    // the number of the first message the torn tail holds
  std::vector<std::string> unclosed;  // messages inside the board not closed: left as they are
};

// The board as it lies now, under the rule the door's own save brings its end back by; the
// last record cut short is padded with NULs when its text reached the disk whole, else dropped.
bool examine_board(File& board, BoardFindings& found) {
  found = BoardFindings{};
  found.size = board.size();
  if (found.size < 0) return false;
  found.records = found.size / board_record_size;
  found.partial = found.size % board_record_size;
  // Zeroed before the partial read, so the bytes missing from the file already read as the NULs
  // that mend_board would write.
  BoardRecord last{};
  if (found.partial > 0) {
    const auto length = static_cast<std::size_t>(found.partial);
    if (board.read_at(last.text, length, record_offset(found.records + 1)) !=
        static_cast<long>(length)) {
      return false;
    }
    // A NUL among the bytes present shows that the text ended before the cut and that just padding
    // is missing. Without one the text itself may be cut, and the record is not counted in
    // `mended`.
    found.partial_ended = std::memchr(last.text, '\0', length) != nullptr;
  }
  found.mended = found.records + (found.partial_ended ? 1 : 0);
  // Lets whole_message_end see the board as it will be after padding: a record number past the
  // whole ones is answered from `last`, the others from the file.
  const auto read = [&](int64_t n, BoardRecord& record) {
    if (n > found.records) {
      record = last;
      return true;
    }
    return read_record(board, n, record);
  };
  found.keep = whole_message_end(found.mended, read);
  if (found.keep < 0) return false;
  BoardRecord record;
  // The torn tail starts with its header at keep + 1, and the message number stands on the line
  // after it, hence keep + 2.
  if (found.keep < found.mended && read(found.keep + 2, record)) {
    found.torn_message = number_at(record_text(record), message_number_offset);
  }
  // Forward through the kept records: a header before the separator of the message before it
  // leaves that message unclosed inside the board.
  int64_t open = 0;
  // `open` is the record of the header whose separator has not come yet, 0 when no message is
  // open; `open_number` is that message's number.
  int32_t open_number = 0;
  RecordReader reader(board);
  for (int64_t n = 1; n <= found.keep; ++n) {
    // The whole records are read in sequence through `reader`; a padded last record is not whole
    // in the file and comes from the lambda.
    if (n <= found.records ? !reader.next(record) : !read(n, record)) return false;
    const std::string_view text = record_text(record);
    // The record right after a header carries the message number, so it is picked up one step
    // after `open` was set.
    if (open == n - 1 && open > 0) open_number = number_at(text, message_number_offset);
    if (text == header_text) {
      // A second header while a message is open ends the first one's range just before it: headers
      // at records 5 and 9 with no separator between them give "records 5-8".
      if (open > 0) {
        found.unclosed.push_back(records_text(open, n - 1) + ": message " +
                                 std::to_string(open_number) +
                                 " is not closed by its separator before the next message");
      }
      open = n;
    } else if (is_written_separator(text) && open > 0) {
      // A separator counts when a message is open; one that follows no header is passed over.
      ++found.messages;
      open = 0;
    }
  }
  return true;
}

struct CallerMark {
  int64_t record = 0;
  std::string name;
  int32_t last_read = 0;
};

struct UsersFindings {
  int64_t size = 0;
  int64_t records = 0;
  int64_t partial = 0;
  std::vector<CallerMark> beyond;  // last_read beyond a board of `board_records` records
};

// Gathers the marks that do not fit a board of `board_records` records without changing them. It
// returns false when the size or a record can not be read, and `found` is then incomplete.
bool examine_users(File& users, int64_t board_records, UsersFindings& found) {
  found = UsersFindings{};
  found.size = users.size();
  if (found.size < 0) return false;
  RecordFile<UserRecord> file(users);
  found.records = file.count();
  found.partial = found.size % user_record_size;
  UserRecord record{};
  for (int64_t n = 1; n <= found.records; ++n) {
    if (!file.read(n, record)) return false;
    // last_read_within gives back the mark unchanged when it fits, so a difference means it lies
    // beyond the board. mend_users calls the same function for the value it writes, which keeps
    // check and repair in agreement.
    if (last_read_within(record.last_read, board_records) != record.last_read) {
      found.beyond.push_back(
          {.record = n,
           .name = std::string(record.name, strnlen(record.name, sizeof record.name - 1)),
           .last_read = record.last_read});
    }
  }
  return true;
}

// Must end in exactly one newline, like the other problem lines, because board_verify counts
// problems by their newlines.
std::string not_whole(const char* name, int64_t size, int64_t record_size, int64_t records,
                      int64_t partial) {
  return std::string(name) + ": " + std::to_string(size) + " bytes is not a whole number of " +
         std::to_string(record_size) + "-byte records: record " + std::to_string(records + 1) +
         " holds " + std::to_string(partial) + " bytes\n";
}

std::string mark_text(const CallerMark& mark) {
  return std::string(user_file_name) + ": record " + std::to_string(mark.record) + " (" +
         mark.name + "): last_read " + std::to_string(mark.last_read);
}

std::string torn_tail_text(const BoardFindings& board) {
  return records_text(board.keep + 1, board.mended) + ": message " +
         std::to_string(board.torn_message) + " is not closed by its separator";
}

// One line for each problem, an empty string for none. A torn record and a torn tail are reported
// separately even when the torn record belongs to that tail.
std::string board_problems(const BoardFindings& board) {
  std::string lines;
  if (board.partial > 0) {
    lines +=
        not_whole(board_file_name, board.size, board_record_size, board.records, board.partial);
  }
  if (board.keep < board.mended) {
    lines += std::string(board_file_name) + ": " + torn_tail_text(board) + " (a torn tail)\n";
  }
  for (const std::string& unclosed : board.unclosed) {
    lines += std::string(board_file_name) + ": " + unclosed + "\n";
  }
  return lines;
}

std::string users_problems(const UsersFindings& users, int64_t board_records) {
  std::string lines;
  if (users.partial > 0) {
    lines += not_whole(user_file_name, users.size, user_record_size, users.records, users.partial);
  }
  for (const CallerMark& mark : users.beyond) {
    lines +=
        mark_text(mark) + " is beyond the board's " + std::to_string(board_records) + " records\n";
  }
  return lines;
}

const char* target_name(JournalTarget target) {
  return target == JournalTarget::board_file ? board_file_name : save_file_name;
}

std::string wrong_kinds() {
  std::string lines;
  for (const char* name : {board_file_name, user_file_name, save_file_name, journal_file_name}) {
    if (const std::string kind = wrong_kind_of_file(name); !kind.empty()) {
      lines +=
          std::string(name) + " " + kind + ": the door uses only a regular file of that name\n";
    }
  }
  return lines;
}

// Shared by check and repair: `done` is empty when the leftovers are just named and "removed, "
// when the sweep has taken them away.
std::string stale_lines(const std::vector<std::string>& work_files,
                        const std::vector<std::string>& sockets, std::string_view done) {
  std::string lines;
  for (const std::string& name : work_files) {
    lines += name + ": " + std::string(done) + "a work file no node holds\n";
  }
  for (const std::string& name : sockets) {
    lines += name + ": " + std::string(done) + "a node socket nobody answers on\n";
  }
  return lines;
}

std::string counted(int64_t count, const char* one, const char* more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

// Turns the problem text into a count, which holds as long as a problem takes one line.
int count_lines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Copies `file` whole to a new file beside it, NAME.bak-YYYYMMDD-HHMMSS (mode 0600: the callers'
// file holds passwords), on disk before anything is changed. The name taken, empty on failure.
std::string keep_copy(File& file, const char* name) {
  const std::time_t now = static_cast<std::time_t>(clock_source().wall_seconds());
  std::tm local{};
  char stamp[32] = {};
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) {
    return {};
  }
  const std::string base = std::string(name) + ".bak-" + stamp;
  File copy;
  std::string copy_name;
  // Two repairs within one second would want the same name, so the later one tries "-2" up to
  // "-9". Errors other than an existing file end the attempts, and create_new keeps an earlier
  // copy from being overwritten.
  for (int n = 1; n <= 9 && !copy.is_open(); ++n) {
    copy_name = n == 1 ? base : base + "-" + std::to_string(n);
    if (!copy.open_regular(copy_name, OpenMode::create_new, 0600) && errno != EEXIST) break;
  }
  if (!copy.is_open()) {
    sysop_message("\nCan not make a copy of " + std::string(name) + ": " + std::strerror(errno) +
                  "\n");
    return {};
  }
  std::vector<char> buffer(1 << 16);
  for (int64_t at = 0;;) {
    const long got = file.read_at(buffer.data(), buffer.size(), at);
    if (got == 0) break;
    // A read or write that fails removes the half-written copy, so that it can not be taken for a
    // whole one.
    if (got < 0 || !copy.write_at(buffer.data(), static_cast<std::size_t>(got), at)) {
      sysop_message("\nCan not write the copy " + copy_name + ": " + std::strerror(errno) + "\n");
      copy.close();
      file_remove(copy_name);
      return {};
    }
    at += got;
  }
  // The copy must reach the disk before the caller changes the original; otherwise a power cut
  // could lose both states.
  if (!copy.flush_to_disk()) {
    sysop_message("\nCan not write the copy " + copy_name + ": " + std::strerror(errno) + "\n");
    return {};
  }
  return copy_name;
}

// Holds the callers' file's whole-file lock, the one a node takes to register a caller, for as
// long as it lives.
class UsersLock {
 public:
  // The constructor may wait up to the time limit and may end without the lock, so held() must be
  // asked before the file is read or changed. The File has to outlive this object, since the
  // destructor unlocks through the reference.
  explicit UsersLock(File& file)
      : file_(file),
        held_(wait_for_lock(file, 0, 0, clock_source().monotonic_us() + lock_wait_us)) {}
  ~UsersLock() {
    if (held_) file_.unlock(0, 0);
  }
  UsersLock(const UsersLock&) = delete;
  UsersLock& operator=(const UsersLock&) = delete;
  bool held() const { return held_; }

 private:
  File& file_;
  bool held_;
};

// Holds the board's lock, the one every node takes to write the board or the save file.
class BoardWriteLock {
 public:
  // take_board_lock is given no file here, so board_repair opens the board in the shared
  // board_session before it makes this object. The destructor releases the lock just when it was
  // obtained.
  BoardWriteLock() : held_(take_board_lock()) {}
  ~BoardWriteLock() {
    if (held_) unlock_board_after_writing();
  }
  BoardWriteLock(const BoardWriteLock&) = delete;
  BoardWriteLock& operator=(const BoardWriteLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Collects what a repair did, what it left to the sysop and whether a step failed. A non-empty
// `left` makes the exit code 1 even when nothing failed.
struct RepairLog {
  std::string done;
  std::string left;
  bool failed = false;
};

// A copy of `file` kept once, before its first change; false (and the repair fails) when the
// copy could not be made, and the file is then not changed.
bool copy_before_change(File& file, const char* name, bool& kept, RepairLog& log) {
  // `kept` lives in the caller and outlasts a single step. When mend_journal has copied the board,
  // mend_board makes no second copy, and the one kept shows the board before both changes.
  if (kept) return true;
  const std::string copy = keep_copy(file, name);
  if (copy.empty()) {
    log.failed = true;
    return false;
  }
  log.done += std::string(name) + ": kept a copy as " + copy + "\n";
  kept = true;
  return true;
}

void failed_file(const char* doing, const char* name, RepairLog& log) {
  // Reads errno, so it must be called right after the call that failed, before another one can
  // change it.
  sysop_message(std::string("\nCan not ") + doing + " " + name + ": " + std::strerror(errno) +
                "\n");
  log.failed = true;
}

// Pads or drops a last record cut short, then cuts a torn tail back to the last whole message.
void mend_board(File& board, const BoardFindings& found, bool& kept, RepairLog& log) {
  if ((found.partial == 0 && found.keep == found.mended) ||
      !copy_before_change(board, board_file_name, kept, log)) {
    return;
  }
  const std::string record = records_text(found.records + 1, found.records + 1);
  if (found.partial_ended) {
    // Fills the record up from the present end of the file: a record with 30 of its bytes missing
    // gets 30 NULs written at found.size.
    const std::string nuls(static_cast<std::size_t>(board_record_size - found.partial), '\0');
    if (!board.write_at(nuls.data(), nuls.size(), found.size) || !board.flush_to_disk()) {
      return failed_file("write", board_file_name, log);
    }
    log.done += std::string(board_file_name) + ": " + record + " padded with " +
                std::to_string(nuls.size()) + " NUL bytes to a whole record\n";
  } else if (found.partial > 0) {
    if (!board.truncate(found.records * board_record_size) || !board.flush_to_disk()) {
      return failed_file("cut", board_file_name, log);
    }
    log.done += std::string(board_file_name) + ": " + record + " cut off (" +
                std::to_string(found.partial) + " bytes of a record whose text was cut short)\n";
  }
  // Comes after padding or dropping, so the file is made of whole records when restore_board_end
  // looks for the last whole message. That step is flushed first, so a crash in between leaves a
  // board that a new repair can carry on from.
  if (found.keep < found.mended) {
    BoardEnd end;
    if (!restore_board_end(board, end)) return failed_file("cut", board_file_name, log);
    log.done += std::string(board_file_name) + ": " + torn_tail_text(found) + ": cut off\n";
  }
}

// `board_records` is the length after the torn tail was cut. The caller file is examined here
// again under its own lock, so the findings can not go stale between the look and the change.
void mend_users(int64_t board_records, RepairLog& log) {
  if (!file_exists(user_file_name)) return;
  File users;
  if (!open_fixed_file(users, user_file_name, OpenMode::read_write)) {
    log.failed = true;
    return;
  }
  // Declared after `users`, so it is destroyed first and unlocks while the file is still open.
  const UsersLock lock(users);
  if (!lock.held()) {
    log.left += std::string(user_file_name) + ": its lock stayed taken; nothing was changed\n";
    return;
  }
  UsersFindings found;
  if (!examine_users(users, board_records, found)) {
    return failed_file("read", user_file_name, log);
  }
  if (found.partial == 0 && found.beyond.empty()) return;
  bool kept = false;
  if (!copy_before_change(users, user_file_name, kept, log)) return;
  RecordFile<UserRecord> file(users);
  if (found.partial > 0) {
    // The torn record goes before the marks are written, so the writes below work on a file of
    // whole records.
    if (!file.keep(found.records) || !users.flush_to_disk()) {
      return failed_file("cut", user_file_name, log);
    }
    log.done += std::string(user_file_name) + ": record " + std::to_string(found.records + 1) +
                " cut off (" + std::to_string(found.partial) + " bytes of a torn record)\n";
  }
  for (const CallerMark& mark : found.beyond) {
    const int32_t within = last_read_within(mark.last_read, board_records);
    // Writes the one field instead of the whole record, which leaves the caller's other data as it
    // is on disk.
    if (!file.write_part(mark.record, offsetof(UserRecord, last_read), &within, sizeof within)) {
      return failed_file("write", user_file_name, log);
    }
    log.done += mark_text(mark) + " set back to " + std::to_string(within) + "\n";
  }
  if (!users.flush_to_disk()) failed_file("write", user_file_name, log);
}

// Finishes or drops a journal left behind, as a node's start does, a copy of it and of the file
// it writes kept first. The board's lock is held when the board is there.
void mend_journal(File& board, bool& board_kept, RepairLog& log) {
  if (!file_exists(journal_file_name)) return;
  JournalTarget target = JournalTarget::board_file;
  // Asked before anything changes, as it also sets `target`, which decides the file to copy and is
  // named in the report.
  const bool whole = journal_whole(target);
  File journal;
  bool journal_kept = false;
  if (!open_fixed_file(journal, journal_file_name, OpenMode::read) ||
      !copy_before_change(journal, journal_file_name, journal_kept, log)) {
    log.failed = true;
    return;
  }
  // Closed before journal_finish deals with the file of that name.
  journal.close();
  // A torn journal leads to no write, so its target needs no copy. When a copy fails, the return
  // leaves the journal in place for a later run.
  if (whole && target == JournalTarget::board_file && board.is_open() &&
      !copy_before_change(board, board_file_name, board_kept, log)) {
    return;
  }
  File save;
  bool save_kept = false;
  if (whole && target == JournalTarget::save_file &&
      open_fixed_file(save, save_file_name, OpenMode::read) &&
      !copy_before_change(save, save_file_name, save_kept, log)) {
    return;
  }
  if (!journal_finish()) {
    log.failed = true;
    return;
  }
  log.done += std::string(journal_file_name) + ": " +
              (whole ? std::string("the write to ") + target_name(target) +
                           " a stopped node left there finished (or dropped when it no longer "
                           "fitted)"
                     : std::string("dropped (torn: its write had not begun)")) +
              "\n";
}

}  // namespace

int board_verify(std::string& report) {
  std::string problems = wrong_kinds();
  BoardFindings board;
  File board_file;
  bool board_open = false;
  if (open_fixed_file(board_file, board_file_name, OpenMode::read)) {
    board_open = true;
    if (!examine_board(board_file, board)) {
      sysop_message(std::string("\nCan not read ") + board_file_name + ": " + std::strerror(errno) +
                    "\n");
      return 1;
    }
    report += std::string(board_file_name) + ": " + counted(board.records, "record", "records") +
              ", " + counted(board.messages, "whole message", "whole messages") + "\n";
    // A missing board is no problem in itself: `board` then keeps its zeros, and the callers'
    // marks are checked against a board of 0 records.
    problems += board_problems(board);
  } else if (errno != ENOENT) {
    return 1;
  }
  File users_file;
  if (open_fixed_file(users_file, user_file_name, OpenMode::read)) {
    UsersFindings users;
    // Compared with `keep`, not with the records now in the file, so a mark that points into the
    // torn tail is reported as well, just as a repair would set it back.
    if (!examine_users(users_file, board.keep, users)) {
      sysop_message(std::string("\nCan not read ") + user_file_name + ": " + std::strerror(errno) +
                    "\n");
      return 1;
    }
    report +=
        std::string(user_file_name) + ": " + counted(users.records, "caller", "callers") + "\n";
    problems += users_problems(users, board.keep);
  } else if (errno != ENOENT) {
    return 1;
  }
  if (file_exists(journal_file_name)) {
    JournalTarget target = JournalTarget::board_file;
    const bool whole = journal_whole(target);
    // A journal is normal while a node writes. The board's lock tells the two cases apart: if it
    // is taken, the journal is reported as in use and not counted as a problem.
    if (board_open && !board_file.lock_free(board_lock_offset, board_lock_length)) {
      report += std::string(journal_file_name) + ": a node is writing with it now\n";
    } else if (whole) {
      problems += std::string(journal_file_name) + ": a write to " + target_name(target) +
                  " cut off when a node stopped is left behind\n";
    } else {
      problems += std::string(journal_file_name) + ": a torn journal is left behind\n";
    }
  }
  problems += stale_lines(stale_work_files(), node_sockets_stale(), "");
  report += problems;
  // The exit code is 0 just when no problem line was gathered; the summary lines for board and
  // callers do not count.
  if (problems.empty()) {
    report += "Sound: nothing to mend.\n";
    return 0;
  }
  const int count = count_lines(problems);
  report += counted(count, "problem", "problems") + "; wallscrib /repair CONFIG mends them.\n";
  return 1;
}

int board_repair(std::string& report) {
  RepairLog log;
  // A file of the wrong kind is named and never replaced here, so its line goes to the sysop's
  // part of the report.
  log.left = wrong_kinds();
  // Every write below takes the lock nodes take, whatever the configuration says of them.
  session.door.multinode = 1;
  File& board = board_session.copy_files.board;
  bool board_kept = false;
  if (file_exists(board_file_name)) {
    if (!open_fixed_file(board, board_file_name, OpenMode::read_write)) {
      report += "Nothing was changed.\n";
      return 1;
    }
    // Held to the end of this block, through the journal, the board and the callers' marks, so no
    // node can append between two steps. The callers' lock is taken inside it, in mend_users.
    const BoardWriteLock lock;
    if (!lock.held()) {
      report += std::string(board_file_name) +
                ": a node kept the board's lock for ten seconds; nothing was changed\n";
      board.close();
      return 1;
    }
    // Comes before the examination because finishing the journal may write to the board and so
    // change its end.
    mend_journal(board, board_kept, log);
    BoardFindings found;
    if (!examine_board(board, found)) {
      // Without the board's length no mark can be told beyond it.
      failed_file("read", board_file_name, log);
    } else {
      mend_board(board, found, board_kept, log);
      for (const std::string& unclosed : found.unclosed) {
        log.left += std::string(board_file_name) + ": " + unclosed +
                    ": left as it is (cutting it would move the messages after it)\n";
      }
      // The callers' marks are set by the board's length while no node can change it.
      mend_users(found.keep, log);
    }
  } else {
    // Without a board file there is no board lock to take. `board` stays closed, which
    // mend_journal tests with is_open(), and the marks are measured against 0 records.
    mend_journal(board, board_kept, log);
    mend_users(0, log);
  }
  board.close();
  // Runs after the board's lock is released, and also when an earlier step failed, since the
  // leftovers do not depend on the board's state.
  log.done += stale_lines(sweep_work_files(), node_socket_sweep(), "removed, ");
  report += log.done;
  if (!log.left.empty()) report += "Left for the sysop:\n" + log.left;
  // An unclosed message inside the board is enough to end with 1, although the rest may have been
  // mended.
  if (log.failed || !log.left.empty()) {
    report += "Not all was mended.\n";
    return 1;
  }
  report += log.done.empty() ? "Sound: nothing to mend.\n" : "Mended.\n";
  return 0;
}

int board_upkeep(const CommandLine& command, std::string& report) {
  const char* name = command.verify ? "/verify" : "/repair";
  if ((command.verify && command.repair) || command.config_name.empty()) {
    sysop_message(std::string(name) + " takes the configuration file alone: wallscrib " + name +
                  " CONFIG, run in the door's folder\n");
    return 2;
  }
  File config;
  // Opened just to see that the file can be read; no setting is taken from it here. A bad command
  // line gives 2, a configuration file that can not be opened gives 1.
  if (!config.open(command.config_name, OpenMode::read)) {
    sysop_message("\nCan not open configuration file: " + command.config_name + "\n");
    return 1;
  }
  return command.verify ? board_verify(report) : board_repair(report);
}
