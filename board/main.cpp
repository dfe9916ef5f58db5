// The program's entry: the real console and signals, then the program flow. Every end of the
// program arrives here as a ProgramExit; the routine startup registered runs once and the
// terminal is given back as it was.
#include "board/program_flow.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  install_termination_signals();
  console_attach_terminal();
  int code = 0;
  try {
    program_flow(argc, argv);
  } catch (const ProgramExit& end) {
    code = end.code;
  }
  try {
    run_exit_routine();
  } catch (const ProgramExit& end) {
    code = end.code;
  }
  console_present();
  console_detach();
  return code;
}
