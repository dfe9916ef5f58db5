// The first step of every run: the command line, the configuration file and the drop file into
// the session record, the local console, the tick timer, the port, and in wait-for-callers mode
// the modem dialogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/caller_line.h"
#include "door/door32.h"
#include "platform/file.h"

// Returns 0 once a session is ready; every problem it cannot get past ends the program.
int door_startup(int argc, char** argv);

// What the startup read before it opens the port.
struct StartupReading {
  std::string drop_path;   // the drop file's path from "DORINFO:", as written
  bool drop_read = false;  // the drop file was read
  CallerLineMode mode = CallerLineMode::com_port;  // how the caller reaches the door
  std::string connect_port;                        // /connect:PORT's PORT
  std::optional<Door32File> door32;                // the drop file, when it was a DOOR32.SYS
};
// The caller comes from a BBS: by a drop file, or on the line a BBS gives (/stdio, /connect:).
inline bool handed_over_by_bbs(const StartupReading& reading) {
  return reading.drop_read || reading.mode == CallerLineMode::stdio ||
         reading.mode == CallerLineMode::connect;
}
// Who is told why the startup can not go on: the sysop only (the setup check), or also a caller
// that a BBS hands over on standard I/O or a connection back, on that line (a session).
enum class FailureTold : uint8_t { sysop, sysop_and_caller };
// The startup up to the port (steps 1 to 16): the command line, the start values, the local
// console's colours, the tick timer, the exit routine, the configuration file, the drop file,
// and the port and speed they settle on. Every problem it cannot get past ends the program.
StartupReading door_startup_read(int argc, char** argv, FailureTold told = FailureTold::sysop);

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
