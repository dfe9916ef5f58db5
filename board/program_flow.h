// The program's course from start to end: startup, the ANSI probe, the board's own
// configuration keys, the title box, login, the introduction and the main menu loop.
#pragma once

// Runs the whole program; it ends only through program_exit.
[[noreturn]] void program_flow(int argc, char** argv);
