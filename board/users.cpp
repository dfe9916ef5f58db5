#include "board/users.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "board/board_session.h"
#include "door/call_log.h"
#include "door/door_input.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/sysop_messages.h"

namespace {

// How long a new caller's registration waits for another node that is registering at the same
// moment; the lock is held only for one scan and one write.
constexpr int registration_lock_ticks = 91;

std::string_view field_text(const char* field, std::size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// The caller's name as a record holds it. Looking a caller up by this form keeps a long name
// from the drop file matching the record it was stored in.
std::string stored_name() {
  return user_record_name(field_text(session.door.user_name, sizeof session.door.user_name));
}

// The sysop "SYSOP:" names, else the one the drop file names; empty when neither names one.
std::string kept_sysop_name() {
  if (session.door.named_sysop[0] != '\0') {
    return user_record_name(field_text(session.door.named_sysop, sizeof session.door.named_sysop));
  }
  return user_record_name(field_text(session.door.sysop_name, sizeof session.door.sysop_name));
}

// `name` is a sysop's by "SYSOP:" or by the drop file.
bool named_sysop(const std::string& name) {
  const std::string by_key =
      user_record_name(field_text(session.door.named_sysop, sizeof session.door.named_sysop));
  const std::string by_drop_file =
      user_record_name(field_text(session.door.sysop_name, sizeof session.door.sysop_name));
  return (!by_key.empty() && name == by_key) || (!by_drop_file.empty() && name == by_drop_file);
}

// The caller's record gives the sysop's rights, by its place or by its name.
bool sysop_record() {
  return board_session.users.index >= 1 &&
         ((board_session.users.index == 1 && !board_session.users.file_damaged) ||
          named_sysop(stored_name()));
}

// Only the name typed vouches for this caller: a password login away from the console.
bool unvouched() { return session.door.password_login != 0 && session.door.local == 0; }

// A registration may take the first record: a sysop's own name from a caller someone vouches
// for, or, on a board of the door's own with no sysop named, whoever registers first. A caller
// handed over by a BBS is never the first to come by chance.
bool may_take_first_record(const std::string& name) {
  return named_sysop(name) ||
         (session.door.bbs_handover == 0 && session.door.named_sysop[0] == '\0');
}

void line_end() { door_print(session.door.crlf); }

RecordFile<UserRecord> users() { return RecordFile<UserRecord>(board_session.users.file); }

// Writes `count` records from record `first` on in one write and makes them durable; false, with
// errno saying why, unless all of them are on the disk.
bool write_users(int32_t first, const UserRecord* records, std::size_t count) {
  errno = 0;
  return users().write(first, records, count) && board_session.users.file.flush_to_disk();
}

// The caller's record carries the caller's name as a record holds it, zeros after it.
void name_the_record() {
  std::memset(board_session.users.record.name, 0, sizeof board_session.users.record.name);
  set_text(board_session.users.record.name, stored_name());
}

// A record that did not reach the file gives no rights: the caller and the sysop are told why,
// and the session ends.
[[noreturn]] void record_not_written(int error) {
  const std::string text = "User data file error! The record of " + stored_name() +
                           " could not be written: " + std::strerror(error) + ".";
  session.door.is_sysop = 0;
  door_color(12);
  line_end();
  door_print(text);
  line_end();
  sysop_note(text, SysopLevel::failure);
  pause_seconds(2);
  program_exit(1);
}

// Writes the caller's record back, or ends the session when it does not go in.
void write_back_or_end() {
  if (!user_write_back()) record_not_written(errno != 0 ? errno : EIO);
}

// The record number of `name` (from 1) with the record in `found`; 0 when the name is not on
// file. `whole_records` receives the count of whole records scanned.
int32_t find_user(const std::string& name, UserRecord& found, int32_t& whole_records) {
  UserRecord record{};
  whole_records = 0;
  while (whole_records < INT32_MAX && users().read(whole_records + 1, record)) {
    ++whole_records;
    if (upper_case(field_text(record.name, sizeof record.name)) == name) {
      found = record;
      return whole_records;
    }
  }
  return 0;
}

// A masked answer of at most 8 characters, trimmed and upper-cased.
std::string masked_answer() {
  session.door.input_masked = 1;
  char* answer = door_input(8, nullptr);
  trim_line(answer);
  upper_case_in_place(answer);
  return answer;
}

void ask_name() {
  while (session.door.user_name[0] == '\0') {
    door_color(14);
    door_print("                         Welcome to Wallscrib!");
    line_end();
    door_color(15);
    line_end();
    door_print("To use all the features of Wallscrib!, you need to enter your name.");
    line_end();
    line_end();
    door_color(14);
    door_print("Please enter your name(or <E>xit) - ");
    door_color(11);
    char* answer = door_input(63, session.door.user_name);
    trim_line(answer);
    upper_case_in_place(answer);
    set_text(session.door.user_name, answer);
    if (std::strcmp(session.door.user_name, "E") == 0) {
      call_log_end_reason("logoff");
      program_exit(0);
    }
    if (session.door.user_name[0] == '\0') {
      door_color(12);
      line_end();
      door_print("You must enter a name!");
      line_end();
      line_end();
    }
  }
}

void open_user_file() {
  if (!file_exists(user_file_name)) {
    File created;
    // Another node may create it at the same moment; only a file that is still missing fails.
    if (!open_fixed_file(created, user_file_name, OpenMode::create_new, 0600) &&
        !file_exists(user_file_name)) {
      // open_fixed_file has told the sysop which file and why.
      program_exit(1);
    }
  }
  if (!open_fixed_file(board_session.users.file, user_file_name, OpenMode::read_write)) {
    sysop_fail(std::string("\nCan not open user data file: ") + user_file_name + "\n", 2);
  }
}

void set_password(bool announce) {
  do {
    door_color(14);
    if (announce) {
      line_end();
      door_print("A password needs to be assigned to your account.");
      line_end();
    }
    line_end();
    door_print("Enter a password (8 characters maximum) - ");
    door_color(11);
    set_text(board_session.users.record.password, masked_answer());
    if (board_session.users.record.password[0] == '\0') {
      door_color(12);
      door_print("You must enter a password!");
      line_end();
    } else {
      door_color(14);
      door_print("Re-enter the password for verification  - ");
      door_color(11);
      if (masked_answer() != field_text(board_session.users.record.password,
                                        sizeof board_session.users.record.password)) {
        door_color(12);
        door_print("Passwords did not match!");
        line_end();
        std::memset(board_session.users.record.password, 0,
                    sizeof board_session.users.record.password);
      }
    }
    door_color(14);
  } while (board_session.users.record.password[0] == '\0');
}

void check_password() {
  const std::string password(
      field_text(board_session.users.record.password, sizeof board_session.users.record.password));
  int failed = 0;
  std::string entered;
  while (entered != password) {
    if (failed == 5) {
      door_color(12);
      line_end();
      door_print("Excessive password attempts!");
      sysop_note("Excessive password attempts!");
      call_log("lockout", {log_word("from", session.call_log.from), log_number("attempts", failed)},
               SysopLevel::notice);
      call_log_end_reason("lockout");
      program_exit(0);
    }
    door_color(14);
    door_print("Enter your password - ");
    door_color(11);
    entered = masked_answer();
    if (entered != password) {
      door_color(12);
      door_print("Invalid password!");
      line_end();
      ++failed;
      call_log("bad_password",
               {log_word("from", session.call_log.from), log_number("attempt", failed)});
    }
  }
}

// A caller away from the console asked for a sysop's account that has no password yet, or for a
// sysop's name that is not on file: the console gives it its password. Back to the name.
bool kept_for_the_console() {
  door_color(12);
  line_end();
  door_print("The sysop's account can only be opened at the console!");
  line_end();
  return false;
}

// The password check of a caller who logs in by name and password. A sysop's account that has
// no password yet opens only at the console, which gives it one there and then. False when the
// caller is sent back to the name.
bool open_account() {
  if (board_session.users.record.password[0] == '\0' && sysop_record()) {
    if (session.door.local == 0) return kept_for_the_console();
    set_password(true);
    write_back_or_end();
    return true;
  }
  check_password();
  return true;
}

enum class Registration {
  registered,  // the caller has a new record (or, on a torn file, none for this run)
  on_file,     // another node registered the same name meanwhile: that record is the caller's
  refused,     // the name is a sysop's, and nobody vouches for this caller
};

// The whole file is locked while the new record's number is chosen and written, and the name is
// looked for again under the lock, so two nodes never take the same record. When the caller may
// not take the first record of an empty file, it is kept for the sysop (the sysop's name, no
// password) and the caller gets the second, both in one write. A write that fails is cut back;
// `error` then says why. The lock is given back on the way out.
Registration register_under_lock(int& error) {
  FileLock lock(board_session.users.file, 0, 0);
  for (int waited = 0; !lock.try_take() && waited < registration_lock_ticks; ++waited) {
    tick_delay(1);
  }
  // A file system without byte-range locks still gets the caller registered.
  const std::string name = stored_name();
  UserRecord found{};
  int32_t whole_records = 0;
  const int32_t on_file = find_user(name, found, whole_records);
  if (on_file > 0) {
    board_session.users.record = found;
    board_session.users.index = on_file;
    return Registration::on_file;
  }
  if (whole_records == 0 && board_session.users.file.size() > 0) {
    // Only the torn first record is there: the caller goes on unregistered for this run.
    board_session.users.index = 0;
    return Registration::registered;
  }
  if (named_sysop(name) && unvouched() && (session.door.bbs_handover != 0 || whole_records > 0)) {
    return Registration::refused;
  }
  name_the_record();
  bool written = false;
  if (whole_records == 0 && !may_take_first_record(name)) {
    UserRecord both[2]{};
    set_text(both[0].name, kept_sysop_name());
    both[1] = board_session.users.record;
    board_session.users.index = 2;
    written = write_users(1, both, 2);
  } else {
    board_session.users.index = whole_records + 1;
    written = write_users(board_session.users.index, &board_session.users.record, 1);
  }
  if (!written) {
    error = errno != 0 ? errno : EIO;
    board_session.users.index = 0;
    // Under the lock nothing came after the whole records: a torn new record goes again.
    if (lock.held()) users().keep(whole_records);
  }
  return Registration::registered;
}

// Registers the caller; a record that could not be written ends the session once the file's
// lock is given back.
Registration register_user() {
  int error = 0;
  const Registration result = register_under_lock(error);
  if (error != 0) record_not_written(error);
  if (result == Registration::registered && board_session.users.index > 0) {
    call_log("register", {log_number("record", board_session.users.index)});
  }
  return result;
}

// Lookup, then registration or the password check. False when the caller said not to be new.
bool find_or_register() {
  board_session.users.file_damaged = users().torn();
  UserRecord found{};
  int32_t whole_records = 0;
  const int32_t on_file = find_user(stored_name(), found, whole_records);
  if (on_file > 0) {
    board_session.users.record = found;
    board_session.users.index = on_file;
    return session.door.password_login == 0 || open_account();
  }
  board_session.users.record = UserRecord{};
  if (session.door.password_login) {
    door_color(12);
    line_end();
    door_print("Your name is not on file!");
    door_color(14);
    door_print(" Are you a new user? (Y/n) - ");
    door_color(11);
    set_text(session.door.hot_keys, "yn");
    if (upper_char(door_input(1, nullptr)[0]) == 'N') return false;
    set_password(false);
  }
  switch (register_user()) {
    case Registration::registered:
      return true;
    case Registration::on_file:
      // The caller who registered first under this name keeps the account: a second caller
      // must know its password.
      return session.door.password_login == 0 || open_account();
    case Registration::refused:
      break;
  }
  return kept_for_the_console();
}

}  // namespace

std::string user_record_name(std::string_view name) {
  std::string stored = upper_case(name);
  if (stored.size() > sizeof(UserRecord::name) - 1) stored.resize(sizeof(UserRecord::name) - 1);
  return stored;
}

void user_login() {
  for (;;) {
    ask_name();
    open_user_file();
    if (find_or_register()) break;
    board_session.users.file.close();
    session.door.user_name[0] = '\0';
  }
  if (session.door.lan) {
    if (board_session.users.record.password[0] == '\0') set_password(true);
    write_back_or_end();
  }
  door_color(14);
  if (board_session.users.file_damaged) {
    sysop_message(std::string("\nUser data file ") + user_file_name +
                  " is damaged: its size is not a whole number of records. Nobody is the sysop "
                  "by the first record until it is mended.\n");
  }
  if (sysop_record()) {
    session.door.security = session.door.sysop_security;
    session.door.is_sysop = 1;
  }
  call_log("login", {log_number("record", board_session.users.index),
                     log_number("security", session.door.security),
                     log_word("sysop", session.door.is_sysop ? "yes" : "")});
}

bool user_write_back() {
  if (!board_session.users.file.is_open() || board_session.users.index < 1) return true;
  name_the_record();
  return write_users(board_session.users.index, &board_session.users.record, 1);
}

void user_read_again() {
  if (!board_session.users.file.is_open() || board_session.users.index < 1) return;
  UserRecord record{};
  if (users().read(board_session.users.index, record)) board_session.users.record = record;
}

bool users_file_openable() {
  File file;
  return open_fixed_file(file, user_file_name, OpenMode::read_write);
}

bool users_clear_last_read() {
  File file;
  if (!open_fixed_file(file, user_file_name, OpenMode::read_write)) return false;
  RecordFile<UserRecord> records(file);
  const int64_t count = records.count();
  const int32_t zero = 0;
  // Only the field itself is written, so a name or password another node writes meanwhile is
  // not put back to what this scan read.
  for (int64_t n = 1; n <= count; ++n) {
    records.write_part(n, offsetof(UserRecord, last_read), &zero, sizeof zero);
  }
  board_session.users.record.last_read = 0;
  return true;
}
