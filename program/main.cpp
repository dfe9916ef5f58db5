// The program's entry: --help, --version, the setup check and /verify answer at once and change
// nothing, /export:DIR writes the board's web pages and ends, and /repair mends the data files
// and ends; the sysop's commands on running nodes (/attach:NODE, /nodes) and on the callers'
// file (/users, /deluser:, /password:) run instead of a session;
// otherwise the real console and signals (which end a session as a carrier loss does), then the
// program flow. Every end of the program arrives here as a ProgramExit; the routine startup
// registered runs once, the node's socket is closed, the terminal is given back as it was, and
// what the sysop was told before the end is repeated on standard error.
#include <cstdio>

#include "door/command_line.h"
#include "door/node_console.h"
#include "door/session_watch.h"
#include "door/sysop_attach.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/stream_transport.h"
#include "platform/sysop_messages.h"
#include "program/board_export.h"
#include "program/board_upkeep.h"
#include "program/callers_admin.h"
#include "program/program_flow.h"
#include "program/setup_check.h"
#include "program/usage.h"

namespace {

int print(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_descriptors_open();
  const CommandLine command = parse_command_line(argc, argv);
  if (command.help) return print(usage_text());
  if (command.version) return print(version_text());
  if (command.export_board) {
    std::string report;
    std::string error;
    const int code = board_export(command.export_folder, report, error);
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return print(report) == 0 ? code : 1;
  }
  if (command.check) {
    std::string report;
    const int code = setup_check(command, report);
    return print(report) == 0 ? code : 1;
  }
  if (command.verify || command.repair) {
    std::string report;
    const int code = board_upkeep(command, report);
    return print(report) == 0 ? code : 1;
  }

  install_termination_signals();
  if (command.attach) return sysop_attach(command.attach_node);
  if (command.nodes) return sysop_list_nodes();
  if (command.users || command.delete_user || command.set_password) {
    try {
      return callers_command(command);
    } catch (const ProgramExit& end) {
      return end.code;
    }
  }
  set_termination_routine(session_stopped_by_signal);
  // A caller on standard input and output is where the sysop's terminal would be: the console is
  // kept but not drawn, also when that line is a terminal (an SSH caller's pseudo-terminal). When
  // standard error is that same line, or belongs to the caller's SSH session, what the sysop is
  // told goes to the system log from the first message on, a failure before the line is open
  // included.
  if (caller_on_standard_io(command)) {
    if (command.ssh || standard_error_is_caller_line()) sysop_messages_to_system_log(true);
  } else {
    console_attach_terminal();
  }
  node_console_offer();
  int code = 0;
  try {
    program_flow(command);
  } catch (const ProgramExit& end) {
    code = end.code;
  }
  try {
    run_exit_routine();
  } catch (const ProgramExit& end) {
    code = end.code;
  }
  node_console_close();
  console_present();
  console_detach();
  sysop_messages_repeat();
  // A start without any argument has said so as the door always did; the sysop at a shell is
  // then shown where to look.
  if (!command.any_argument) {
    const std::string_view text = help_pointer_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  return code;
}
