// The first step of every run: the command line, the configuration file and the drop file into
// the session record, the local console, the tick timer, the port, and in wait-for-callers mode
// the modem dialogue.
#pragma once

// Returns 0 once a session is ready; every problem it cannot get past ends the program.
int door_startup(int argc, char** argv);

// Startup step 4: the session's start values (line end, status text, marks, input background,
// time warning, sysop level, scratch pointer...). `local` is left as it is.
void door_start_values();
