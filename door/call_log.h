// The call log: one line for each event of a session (its start, the login, a registration, a
// wrong password, a lockout, a message saved, the sysop's edit and copy, the end), always to the
// system log (ident wallscrib) and, when the configuration says "LOG: path", appended to that
// file too. A line is fields of name=value: text from outside the door (a caller's name, an
// address) is quoted and escaped, so it cannot end a line or pass for a field of its own; a
// number or a word of the door's own stands bare. Passwords are never written, not even a wrong
// one. The file's lines begin with the time in UTC (2027-01-03T03:50:01Z) and the process id; the
// system log keeps its own time and id:
//   2027-01-03T03:50:01Z pid=4711 node=1 event=start mode=telnet from=192.0.2.7 security=0
//   minutes=45
// (one line). Every line after the time and id begins node=N event=E and, once the caller's name
// is known, caller="NAME".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/sysop_messages.h"

// What the call log keeps for the session, its part of the session.
struct CallLogState {
  std::string file_path;     // "LOG:": the file lines are appended to; empty = system log only
  int file = -1;             // that file, opened for appending at the first line
  bool file_failed = false;  // the file could not be opened or written: the sysop was told
  bool started = false;      // the session's start line is written: events are logged
  std::string mode;          // how the caller reaches the door: telnet, serial, local...
  std::string from;          // the caller's address, when the line says one
  std::string end_reason;    // why the session ends, the first reason given
};

// One name=value field of a line.
struct CallLogField {
  std::string_view name;
  std::string value;  // as it is written, quoted and escaped already when it is text
};
// Text from outside the door: always in double quotes, a quote or backslash escaped with a
// backslash and every byte that is not printable ASCII written as \xHH.
CallLogField log_text(std::string_view name, std::string_view text);
CallLogField log_number(std::string_view name, int64_t number);
// A word of the door's own (an event's detail, an address the system wrote): bare when it is
// letters, digits and . _ : - / only, else quoted as text is. An empty word leaves the field
// out of the line.
CallLogField log_word(std::string_view name, std::string_view word);

// The line as both the system log and the file take it after the time and id: node, event,
// the caller once named, then `fields`.
std::string call_log_line(std::string_view event, std::initializer_list<CallLogField> fields);

// The startup says how the caller reaches the door (`mode`, a word) and from where (`from`, an
// address; empty when the line says none), once the line is open.
void call_log_set_line(std::string_view mode, std::string_view from);
// The session's first line, once its time is settled: node, mode, the caller when a drop file
// named one, the address, security and minutes. Logging starts here; events before it (a setup
// check, a test of one routine) write nothing.
void call_log_start();
// A line for `event` with `fields`, once the session has started.
void call_log(std::string_view event, std::initializer_list<CallLogField> fields,
              SysopLevel level = SysopLevel::event);
// The reason the session ends (a bare word, e.g. carrier); the first one given stands.
void call_log_end_reason(std::string_view reason);
// The session's last line: the reason ("failure" when none was given) and the minutes used,
// a begun minute counted whole. Later events write nothing; the file is closed.
void call_log_end();
// Closes the file, if open; the session's reset runs it.
void call_log_close();
