// The program's course from start to end: startup, the ANSI probe, the board's own
// configuration keys, the title box, login, the introduction and the main menu loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/command_line.h"

// Runs the whole program; it ends only through program_exit.
[[noreturn]] void program_flow(const CommandLine& command);

// The steps before the main menu: the board-wide values, startup, the session time, the ANSI
// probe, the board's configuration keys, the title box, the login and the introduction.
void program_start(const CommandLine& command);
// A local session, or a caller answered while waiting for calls, with 2 minutes or less left
// gets 45 minutes.
void settle_session_time();
// Reads "SAVEOLD" and "RESETLINE:" from the configuration file named by session.door.config_path; a
// file that cannot be opened ends the program with exit code 1.
void read_board_keys();
// The board's keys are read in pieces of at most this many characters (fgets with 100 bytes).
inline constexpr std::size_t board_key_piece = 99;
// Applies one piece of a configuration line to the board-wide values; the key that took it, or
// empty.
std::string_view board_key_apply_line(std::string_view raw);
// Shows the main menu, reads one key and runs its command. False when the caller chose to
// leave.
bool main_menu_command();
// Runs the main menu until the caller leaves, then ends the program with exit code 0.
[[noreturn]] void main_menu_loop();
// After a reading that went up to board line `result`: moves the caller's last-read mark on and
// offers to write to the board.
void after_reading(int32_t result);
