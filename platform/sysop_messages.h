// What the door tells the sysop before it stops (a startup failure, a port that does not open, a
// watchdog's end of the session) must outlast the console it was shown on. Every such message
// goes through here as well as onto the local console: while a terminal view is drawn on
// standard error's terminal the messages are kept and repeated on standard error once the
// terminal is given back; otherwise they are written to standard error as they come; and when
// standard error is the caller's own line they go to the system log instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class SysopLevel {
  failure,  // the door cannot go on or something failed (LOG_ERR)
  notice,   // a session ended by a watchdog or the sysop (LOG_NOTICE)
  event,    // a line of the call log (LOG_INFO)
};

// Shows `text` on the local console as it stands and passes it on for the sysop.
void sysop_message(std::string_view text, SysopLevel level = SysopLevel::failure);
// Passes on `text` that is already on the local console (printed for the caller too).
void sysop_note(std::string_view text, SysopLevel level = SysopLevel::notice);
// Shows `text` as sysop_message does, pauses `pause` whole seconds and ends the program with
// exit code 1: the door's way to stop on a problem it cannot get past.
[[noreturn]] void sysop_fail(std::string_view text, int pause);

// Standard error is the caller's line (a standard-I/O or telnet session whose stderr is the
// same socket or terminal as the caller's): messages go to the system log from now on.
void sysop_messages_to_system_log(bool on);
// A setup check: while `into` is set, messages are collected there (one entry a line) instead
// of being passed on, and sysop_fail does not pause, since no session is starting. nullptr ends
// the collection.
void sysop_messages_collect(std::vector<std::string>* into);
// Repeats the messages kept while the terminal view was drawn, on standard error; main runs it
// after the terminal is given back. Later calls repeat nothing.
void sysop_messages_repeat();

// The lines the sysop gets from `text`: one for each line of it, blanks at the ends and empty
// lines left out.
std::vector<std::string> sysop_lines(std::string_view text);

// Writes `line` to the system log (ident wallscrib) as it stands, whatever else is chosen.
void system_log_line(SysopLevel level, const std::string& line);

// Where system-log lines go; tests put a recorder here (nullptr = syslog).
using SystemLogWriter = void (*)(SysopLevel level, const std::string& line);
void set_system_log_writer(SystemLogWriter writer);
// Forgets kept messages and the system-log choice; used by test fixtures.
void sysop_messages_reset();
