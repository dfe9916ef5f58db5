// The start of every run, in two steps. The reading takes the command line, the configuration
// file and the drop file into the session record and touches nothing else; it hands back a plan.
// Applying the plan sets the local console, hooks the tick timer, registers the exit routine,
// opens the node's socket and the port, and in wait-for-callers mode runs the modem dialogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/caller_line.h"
#include "door/command_line.h"
#include "door/door32.h"
#include "platform/file.h"

// How far the startup goes before it stops on a problem its reading found: what is applied by
// then is what the end of the program undoes.
enum class StartupStep : uint8_t {
  console,      // stopped before the console is set, the timer hooked and the exit routine set
  node_socket,  // stopped before the node's socket opens
  port,         // stopped before the port opens
};

// A problem the reading can not get past.
struct StartupStop {
  std::string text;       // what the sysop is told, as shown on the console
  int pause_seconds = 0;  // how long it stays there before the end
  StartupStep before = StartupStep::console;
  bool caller_waits = false;  // a caller on the line the command line names is told too
};

// What the startup read before it opens the port.
struct StartupReading {
  std::string drop_path;   // the drop file's path from "DORINFO:", as written
  bool drop_read = false;  // the drop file was read
  CallerLineMode mode = CallerLineMode::com_port;  // how the caller reaches the door
  std::string connect_port;                        // /connect:PORT's PORT
  std::optional<Door32File> door32;                // the drop file, when it was a DOOR32.SYS
  std::optional<StartupStop> stop;                 // why a session would not start
};
// The caller comes from a BBS: by a drop file, or on the line a BBS gives (/stdio, /connect:).
inline bool handed_over_by_bbs(const StartupReading& reading) {
  return reading.drop_read || reading.mode == CallerLineMode::stdio ||
         reading.mode == CallerLineMode::connect;
}

// The reading (steps 1 to 16 up to the port): the command line, the start values, the
// configuration file, the drop file, and the port and speed they settle on, into the session
// record. A problem that would stop the session ends the reading where it is found and is handed
// back in `stop`; the record keeps what was read up to there.
StartupReading door_startup_read(const CommandLine& command);
// Applies the plan: the local console's colours, the tick timer, the exit routine, the node's
// socket, then the port and, when waiting for callers, the first call. A stop in the plan is
// reached at its step: a caller that waits on standard I/O, a connection back or SSH is told why
// in one line, the sysop is told, and the program ends.
void door_startup_apply(const StartupReading& reading);
// Both steps. Returns 0 once a session is ready; every problem it cannot get past ends the
// program.
int door_startup(const CommandLine& command);

// Startup step 4: the session's start values (line end, status text, marks, input background,
// time warning, sysop level, scratch pointer...). `local` is left as it is.
void door_start_values();

// A configuration line is read in pieces of at most this many characters.
inline constexpr std::size_t config_piece = 198;
// Applies one configuration line as read (at most 198 characters, line end included) to the
// session. The drop file's path ("DORINFO:") is handed back in `drop_path`. Returns the key that
// took the line, empty when none did.
std::string_view config_apply_line(std::string_view raw, std::string& drop_path);
// Reads the next line of a configuration file as the startup takes it, into `line`, and applies
// it: a piece of at most 198 characters, except that a "DORINFO:" line is read to its end, so
// that no path is cut. `key` is the key that took the line, empty when none did. False at the
// end of the file.
bool config_take_line(File& file, std::string& line, std::string& drop_path, std::string_view& key);
// Reads the configuration file line by line as config_take_line does; false when the file
// cannot be opened.
bool config_read_file(const std::string& path, std::string& drop_path);

enum class DropFileResult {
  read,        // all twelve lines were there
  not_opened,  // the file could not be opened
  too_short,   // it ended before the twelfth line
};
// Reads the drop file's twelve lines into the session.
DropFileResult drop_file_read(const std::string& path);
