// The command line: one table of switches, matched in any case. An argument is a switch only
// when it is one of them; every other argument is a name, and the last name is the
// configuration file, whatever path it holds ("./wallscrib.cfg", "/etc/wallscrib/node1.cfg").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
  bool local = false;                      // /local: the sysop at the console
  bool wait_for_callers = false;           // /wfc: answer the configured modem
  bool check = false;                      // /check: show what a session would find, change nothing
  bool stdio = false;                      // /stdio: the caller on standard input and output
  bool connect = false;                    // /connect:PORT: the caller at 127.0.0.1:PORT
  std::string connect_port;                //   the PORT as typed
  bool telnet = false;                     // /telnet: one telnet connection on standard I/O
  bool ssh = false;                        // /ssh: one SSH caller on standard I/O, from sshd
  bool help = false;                       // --help or -h
  bool version = false;                    // --version
  bool attach = false;                     // /attach:NODE: the sysop attaches to a running node
  std::string attach_node;                 // its node number or socket path
  bool nodes = false;                      // /nodes: list the running nodes
  bool users = false;                      // /users: list the callers' file
  bool delete_user = false;                // /deluser:NAME: remove a caller
  bool set_password = false;               // /password:NAME: set or clear a caller's password
  std::string caller_name;                 // the NAME of /deluser: or /password:, as typed
  bool export_board = false;               // /export:DIR: the board as web pages
  std::string export_folder;               //   the DIR as typed
  bool verify = false;                     // /verify: check the data files, change nothing
  bool repair = false;                     // /repair: mend what /verify finds
  bool any_argument = false;               // at least one argument was given
  bool any_switch = false;                 // at least one argument was a switch
  std::string config_name;                 // the last name; empty when there is none
  std::vector<std::string> ignored_names;  // names before the last one, which are not used
};

// One row of the table. A name ending in ':' takes the rest of the argument as its value
// ("/connect:2323"), kept as typed; any other name must match the whole argument.
struct CommandSwitch {
  std::string_view name;
  bool CommandLine::*flag = nullptr;          // set when the switch is given
  std::string CommandLine::*value = nullptr;  // the value of a name ending in ':'
};

// The caller is on standard input and output, where the sysop's terminal would otherwise be.
inline bool caller_on_standard_io(const CommandLine& line) {
  return line.stdio || line.telnet || line.ssh;
}

// The door's switches.
std::span<const CommandSwitch> command_switches();

// Reads the arguments after the program name against `table`.
CommandLine parse_arguments(const std::vector<std::string_view>& arguments,
                            std::span<const CommandSwitch> table);
// The program's own command line (argv[0] is the program).
CommandLine parse_command_line(int argc, char** argv);
