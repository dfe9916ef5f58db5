// Ending the program and the routine registered to run at its end; whole-second pauses on the
// system clock; SIGTERM, SIGHUP and SIGINT turned into an orderly end.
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

// SIGTERM, SIGHUP and SIGINT end the program at the next wait (a self-pipe source): through the
// termination routine when one is set, else with exit code 1. SIGPIPE and SIGXFSZ are ignored,
// so a write to a peer that has gone, or past a file-size limit, fails with its error (EPIPE,
// EFBIG) where the program can say so, instead of ending it unannounced.
void install_termination_signals();
// The routine that ends the program on a termination signal; it is given the signal's name
// ("SIGTERM") and must not return. nullptr: exit code 1 and nothing else.
void set_termination_routine(void (*routine)(const char* signal_name));

// Opens /dev/null onto any of descriptors 0 to 2 that is closed, so no file the door opens later
// lands there by accident (and is written over by what is meant for standard output or error).
void keep_standard_descriptors_open();
