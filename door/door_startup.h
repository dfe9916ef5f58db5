// The first step of every run: the command line, the configuration file and the drop file into
// the session record, the local console, the tick timer, the port, and in wait-for-callers mode
// the modem dialogue.
#pragma once

#include <string>
#include <string_view>

// Returns 0 once a session is ready; every problem it cannot get past ends the program.
int door_startup(int argc, char** argv);

// Startup step 4: the session's start values (line end, status text, marks, input background,
// time warning, sysop level, scratch pointer...). `local` is left as it is.
void door_start_values();

// Applies one configuration line as read (at most 198 characters, line end included) to the
// session. The drop file's path ("DORINFO:") is handed back in `drop_path`.
void config_apply_line(std::string_view raw, std::string& drop_path);
// Reads the configuration file in 198-character pieces and applies each; false when the file
// cannot be opened.
bool config_read_file(const std::string& path, std::string& drop_path);

enum class DropFileResult {
  read,        // all twelve lines were there
  not_opened,  // the file could not be opened
  too_short,   // it ended before the twelfth line
};
// Reads the drop file's twelve lines into the session.
DropFileResult drop_file_read(const std::string& path);
