#include "program/callers_admin.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board_file.h"
#include "board/users.h"
#include "door/door_startup.h"
#include "door/session.h"
#include "door/sysop_attach.h"
#include "door/text_util.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/lock_wait.h"
#include "platform/record_file.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

// How long a command waits for a node that is registering a caller; the door holds the lock
// only for one scan and one write.
constexpr int64_t lock_wait_us = 10'000'000;

constexpr std::size_t password_length = sizeof(UserRecord::password) - 1;

std::string field_text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

std::string name_of(const UserRecord& record) {
  return field_text(record.name, sizeof record.name);
}

bool blank(const UserRecord& record) { return record.name[0] == '\0'; }

CallersResult failed(std::string text, int code = 1) { return {code, std::move(text) + "\n"}; }

// The name given on the command line as the door takes a typed name: blanks around it dropped,
// then as a record holds it.
std::string looked_up_name(std::string_view given) {
  const std::size_t first = given.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = given.find_last_not_of(' ');
  return user_record_name(given.substr(first, last - first + 1));
}

// Which rule makes the caller of record `number` the sysop, as a login decides it; empty when
// none does. A torn file gives nobody the sysop's rights by the first record.
std::string sysop_rule(int64_t number, const UserRecord& record, bool torn,
                       const CallersSetup& setup) {
  const bool first = number == 1 && !torn;
  const bool named = !setup.named_sysop.empty() && name_of(record) == setup.named_sysop;
  if (first && named) return "first, SYSOP:";
  if (first) return "first record";
  if (named) return "SYSOP:";
  return {};
}

// The caller's node when `name` is online now, or the node that could not be asked; empty when
// the caller is on none.
std::optional<std::string> online_problem(const std::string& name,
                                          const std::vector<NodeCaller>& online) {
  for (const NodeCaller& node : online) {
    if (!node.trouble.empty()) {
      return "Nothing was changed: " + node.node + " could not be asked who is online (" +
             node.trouble + ").";
    }
    if (node.name == name) {
      return printable(name) + " is online now on " + node.node +
             "; nothing was changed. Try again once the call has ended.";
    }
  }
  return std::nullopt;
}

// The callers' file, opened for a change; false with the reason in `result`.
bool open_for_change(File& file, CallersResult& result) {
  if (!file_exists(user_file_name)) {
    result = failed(std::string("There is no callers' file (") + user_file_name +
                    ") here: nobody has registered yet.");
    return false;
  }
  // open_fixed_file has told the sysop which file and why when it fails.
  if (!open_fixed_file(file, user_file_name, OpenMode::read_write)) {
    result = failed(std::string("Can not open the callers' file ") + user_file_name + ".");
    return false;
  }
  return true;
}

// The whole-file lock a registration takes, given back when the guard goes.
class WholeFileLock {
 public:
  explicit WholeFileLock(File& file)
      : file_(file),
        held_(wait_for_lock(file, 0, 0, clock_source().monotonic_us() + lock_wait_us)) {}
  ~WholeFileLock() {
    if (held_) file_.unlock(0, 0);
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;
  bool held() const { return held_; }

 private:
  File& file_;
  bool held_;
};

CallersResult not_locked() {
  return failed(std::string("The callers' file ") + user_file_name +
                " stayed locked by a node for 10 seconds; nothing was changed.");
}

// The record of `name` (from 1) with the record in `found`; 0 when no record has that name.
int64_t find_caller(RecordFile<UserRecord>& records, const std::string& name, UserRecord& found) {
  const int64_t count = records.count();
  for (int64_t n = 1; n <= count; ++n) {
    if (records.read(n, found) && !blank(found) && upper_case(name_of(found)) == name) return n;
  }
  return 0;
}

CallersResult not_on_file(const std::string& name) {
  return failed("No caller named " + printable(name) + " in " + user_file_name +
                "; nothing was changed.");
}

CallersResult write_failed(int error) {
  return failed(std::string("The callers' file ") + user_file_name +
                " could not be written: " + std::strerror(error != 0 ? error : EIO) + ".");
}

// The answer to a password question as the door takes a typed password (blanks around it
// dropped, upper case), or the reason it can not be one.
bool password_answer(const std::string& typed, std::string& password, std::string& problem) {
  std::string answer = typed;
  while (!answer.empty() && answer.back() == '\r') answer.pop_back();
  const std::size_t first = answer.find_first_not_of(' ');
  answer = first == std::string::npos
               ? std::string()
               : answer.substr(first, answer.find_last_not_of(' ') - first + 1);
  for (const char c : answer) {
    if (c < 32 || c > 126) {
      problem = "A password is letters, digits and the signs of the keyboard (ASCII) only.";
      return false;
    }
  }
  if (answer.size() > password_length) {
    problem = "A password has at most 8 characters.";
    return false;
  }
  password = upper_case(answer);
  return true;
}

}  // namespace

CallersResult callers_list(const CallersSetup& setup) {
  if (!file_exists(user_file_name)) {
    return {0, std::string("There is no callers' file (") + user_file_name +
                   ") here: nobody has registered yet.\n"};
  }
  File file;
  if (!open_fixed_file(file, user_file_name, OpenMode::read)) {
    return failed(std::string("Can not open the callers' file ") + user_file_name + ".");
  }
  RecordFile<UserRecord> records(file);
  const bool torn = records.torn();
  const int64_t count = records.count();
  std::string text = "Callers in " + std::string(user_file_name) + ": " + std::to_string(count) +
                     (count == 1 ? " record" : " records") + "\n";
  char line[160];
  std::snprintf(line, sizeof line, "%6s  %-32s %9s  %-18s  %s\n", "Record", "Name", "Last read",
                "Sysop", "Password");
  text += line;
  for (int64_t n = 1; n <= count; ++n) {
    UserRecord record{};
    if (!records.read(n, record)) break;
    if (blank(record)) {
      std::snprintf(line, sizeof line, "%6lld  (removed)\n", static_cast<long long>(n));
      text += line;
      continue;
    }
    const std::string rule = sysop_rule(n, record, torn, setup);
    const bool has_password = record.password[0] != '\0';
    std::snprintf(line, sizeof line, "%6lld  %-32s %9d  %-18s  %s\n", static_cast<long long>(n),
                  printable(name_of(record)).c_str(), record.last_read,
                  rule.empty() ? "no" : ("yes, " + rule).c_str(), has_password ? "set" : "none");
    text += line;
  }
  if (torn) {
    text += "The file ends in a torn record after record " + std::to_string(count) +
            ": until it is\nmended nobody is the sysop by the first record.\n";
  }
  text +=
      "Also the sysop for a call, which this list can not tell: a caller whose drop\n"
      "file gives a security level of " +
      std::to_string(setup.sysop_security) + " or more, or names the caller as the sysop.\n";
  return {0, text};
}

CallersResult callers_remove(std::string_view given, const std::vector<NodeCaller>& online) {
  const std::string name = looked_up_name(given);
  if (name.empty()) {
    return failed("Remove which caller? Give the name: wallscrib /deluser:\"JOHN SMITH\" CONFIG",
                  2);
  }
  File file;
  CallersResult result;
  if (!open_for_change(file, result)) return result;
  const WholeFileLock lock(file);
  if (!lock.held()) return not_locked();
  RecordFile<UserRecord> records(file);
  UserRecord record{};
  const int64_t number = find_caller(records, name, record);
  if (number == 0) return not_on_file(name);
  if (number == 1) {
    return failed("Record 1 (" + printable(name_of(record)) +
                  ") is the sysop's: whoever holds the first record is the sysop, so it is "
                  "never removed; nothing was changed.");
  }
  if (const std::optional<std::string> problem = online_problem(name, online)) {
    return failed(*problem);
  }
  // Blanked where it stands: the records after it keep their numbers, which running nodes hold.
  const UserRecord empty{};
  errno = 0;
  if (!records.write(number, empty) || !file.flush_to_disk()) return write_failed(errno);
  // Blank records at the end are no one's; a whole file loses them, never the first record.
  int64_t kept = records.count();
  if (!records.torn()) {
    UserRecord last{};
    while (kept > 1 && records.read(kept, last) && blank(last)) --kept;
    if (kept < records.count() && (!records.keep(kept) || !file.flush_to_disk())) {
      return write_failed(errno);
    }
  }
  return {0, "Removed " + printable(name_of(record)) + " (record " + std::to_string(number) + ")" +
                 (kept < number ? "; the file now ends at record " + std::to_string(kept) : "") +
                 ".\n"};
}

CallersResult callers_set_password(std::string_view given, const CallersSetup& setup,
                                   const WhoIsOnline& online, const PasswordQuestion& ask) {
  const std::string name = looked_up_name(given);
  if (name.empty()) {
    return failed(
        "Set the password of which caller? Give the name: wallscrib /password:\"JOHN SMITH\" "
        "CONFIG",
        2);
  }
  File file;
  CallersResult result;
  if (!open_for_change(file, result)) return result;
  UserRecord record{};
  {
    RecordFile<UserRecord> records(file);
    const int64_t number = find_caller(records, name, record);
    if (number == 0) return not_on_file(name);
    const bool sysop = number == 1 || !sysop_rule(number, record, records.torn(), setup).empty();
    if (sysop && given != name_of(record)) {
      return failed("Record " + std::to_string(number) +
                    " is the sysop's: give its name exactly as /users shows it, " +
                    printable(name_of(record)) + ", to set its password; nothing was changed.");
    }
  }
  if (const std::optional<std::string> problem = online_problem(name, online())) {
    return failed(*problem);
  }
  const std::optional<std::string> first = ask("New password for " + printable(name_of(record)) +
                                               " (8 characters maximum; empty clears it) - ");
  if (!first) return failed("No password was given; nothing was changed.");
  std::string password;
  std::string problem;
  if (!password_answer(*first, password, problem)) return failed(problem + " Nothing was changed.");
  const std::optional<std::string> second = ask("Re-enter the password for verification  - ");
  std::string again;
  if (!second || !password_answer(*second, again, problem) || again != password) {
    return failed("Passwords did not match! Nothing was changed.");
  }
  // A caller who logged in while the password was typed would have the old one written back.
  if (const std::optional<std::string> online_now = online_problem(name, online())) {
    return failed(*online_now);
  }

  // Under the lock the name is looked for again: it may have been removed meanwhile, or the
  // file changed while the questions were asked.
  const WholeFileLock lock(file);
  if (!lock.held()) return not_locked();
  RecordFile<UserRecord> records(file);
  const int64_t number = find_caller(records, name, record);
  if (number == 0) return not_on_file(name);
  // Only the password field is written, so the caller's last-read mark stays as it is.
  char field[sizeof(UserRecord::password)]{};
  std::memcpy(field, password.data(), password.size());
  errno = 0;
  if (!records.write_part(number, offsetof(UserRecord, password), field, sizeof field) ||
      !file.flush_to_disk()) {
    return write_failed(errno);
  }
  return {0, (password.empty() ? "Cleared the password of " : "Set the password of ") +
                 printable(name_of(record)) + " (record " + std::to_string(number) + ")" +
                 (password.empty() ? ": the caller chooses one at the next login.\n" : ".\n")};
}

namespace {

// Standard input with its echo off while a guard lives; the modes it had come back however the
// command ends (a signal at the question ends it through the wait).
class EchoOff {
 public:
  EchoOff() {
    ok_ = syscalls().tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!ok_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ok_ = syscalls().tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (ok_) syscalls().tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool ok() const { return ok_; }

 private:
  termios saved_{};
  bool ok_ = false;
};

// Standard input as a source of the wait, so a termination signal ends a question.
class StandardInput : public WaitSource {
 public:
  int wait_fd() const override { return STDIN_FILENO; }
  bool input_pending() override { return ready_; }
  void on_ready(short) override { ready_ = true; }
  // Reads what is there; the next wait looks again.
  ssize_t read(char* buffer, std::size_t size) {
    ready_ = false;
    return syscalls().read(STDIN_FILENO, buffer, size);
  }

 private:
  bool ready_ = false;
};

// One line typed at the terminal on standard input, its echo off; nullopt at the end of the
// input or when the echo could not be turned off.
std::optional<std::string> ask_at_terminal(std::string_view prompt) {
  const EchoOff quiet;
  if (!quiet.ok()) return std::nullopt;
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
  StandardInput input;
  wait_source_add(&input);
  std::string line;
  bool ended = false;
  try {
    while (!ended) {
      // A line is ready to read only once Enter is pressed.
      if (!wait_until(clock_source().monotonic_us() + 60'000'000)) continue;
      char buffer[256];
      const ssize_t got = input.read(buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
      ended = line.back() == '\n';
    }
  } catch (...) {
    wait_source_remove(&input);
    throw;
  }
  wait_source_remove(&input);
  if (!ended) return std::nullopt;
  line.pop_back();
  return line;
}

// Who is online on the nodes running here; a socket left by a node that ended is no node.
std::vector<NodeCaller> callers_online() {
  std::vector<NodeCaller> online;
  for (const RunningNode& node : running_nodes()) {
    if (node.stale) continue;
    NodeCaller caller;
    caller.node = node.answered && node.facts.node > 0 ? "node " + std::to_string(node.facts.node)
                  : node.answered ? "the node of process " + std::to_string(node.facts.pid)
                                  : "the node of " + node.socket;
    if (node.answered) {
      caller.name = user_record_name(node.facts.caller);
    } else {
      caller.trouble = node.trouble;
    }
    online.push_back(std::move(caller));
  }
  return online;
}

int print_result(const CallersResult& result) {
  std::FILE* to = result.code == 0 ? stdout : stderr;
  const bool written =
      std::fwrite(result.text.data(), 1, result.text.size(), to) == result.text.size();
  return written && std::fflush(to) == 0 ? result.code : 1;
}

}  // namespace

int callers_command(const CommandLine& command) {
  const char* example = command.users         ? "/users"
                        : command.delete_user ? "/deluser:NAME"
                                              : "/password:NAME";
  if (static_cast<int>(command.users) + static_cast<int>(command.delete_user) +
          static_cast<int>(command.set_password) >
      1) {
    return print_result(failed("Give one of /users, /deluser: and /password: at a time.", 2));
  }
  if (command.config_name.empty()) {
    return print_result(failed(
        std::string("Name the configuration file last: wallscrib ") + example + " wallscrib.cfg",
        2));
  }
  door_start_values();
  std::string drop_path;
  if (!config_read_file(command.config_name, drop_path)) {
    return print_result(failed("Can not open configuration file: " + command.config_name));
  }
  CallersSetup setup;
  setup.named_sysop = user_record_name(session.door.named_sysop);
  setup.sysop_security = session.door.sysop_security;
  if (command.users) return print_result(callers_list(setup));
  if (command.delete_user)
    return print_result(callers_remove(command.caller_name, callers_online()));
  if (syscalls().isatty(STDIN_FILENO) == 0) {
    return print_result(
        failed("/password: reads the password from a terminal, and standard input is none."));
  }
  return print_result(
      callers_set_password(command.caller_name, setup, callers_online, ask_at_terminal));
}
