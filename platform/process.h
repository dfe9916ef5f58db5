// Ending the program and the routine registered to run at its end; whole-second pauses on the
// system clock; SIGTERM and SIGHUP turned into an orderly end.
#pragma once

struct ProgramExit {
  int code;
};

// Ends the program with `code`: throws ProgramExit, which only main (and tests) catch.
[[noreturn]] void program_exit(int code);

// Registers the routine that main runs once when the program ends after startup registered it.
void set_exit_routine(void (*routine)());
// Runs the registered routine once (later calls do nothing) and forgets it.
void run_exit_routine();

// Waits `seconds` whole seconds of the system clock, through the platform wait.
void pause_seconds(int seconds);

// SIGTERM and SIGHUP end the program with exit code 1 at the next wait (a self-pipe source).
void install_termination_signals();

// Opens /dev/null onto any of descriptors 0 to 2 that is closed, so no file the door opens later
// lands there by accident (and is written over by what is meant for standard output or error).
void keep_standard_descriptors_open();
