// The setup check (/check): reads the configuration file and the drop file exactly as a session
// of the chosen mode would, and says line by line what each line set or why it was ignored,
// which device the caller would be on and whether it opens, whether the data files can be read
// and written and the board's lock taken, and what would stop a session from starting. It
// creates, changes and locks nothing for longer than the look takes.
#pragma once

#include <string>

#include "door/command_line.h"

// Runs the check for the command line `command` and writes its report to `report`. Returns the
// exit code: 0 when a session would start, 1 when something would stop it or end it at once.
int setup_check(const CommandLine& command, std::string& report);
