// The sysop's check and mend of the data folder, while nodes may run: /verify reads the board,
// the callers' file, the save file, the journal, the work files and the node sockets and reports
// each problem by its record, changing nothing; /repair mends what /verify finds under the
// board's lock and the callers' file's lock, a copy of each file it changes kept beside it first.
#pragma once

#include <string>

#include "door/command_line.h"

// The report of the data folder (the working directory), a line for each problem. 0 when the
// folder is sound, 1 when it is not.
int board_verify(std::string& report);
// Mends what board_verify finds and reports what it did. 0 when the folder is sound afterwards,
// 1 when something could not be mended (said in the report, or to the sysop when a file failed).
int board_repair(std::string& report);
// /verify or /repair as the command line asks: the configuration file must be named and
// readable (the data folder is the one the door is started in). 2 for a usage error.
int board_upkeep(const CommandLine& command, std::string& report);
