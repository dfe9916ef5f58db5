// How the caller reaches the door in this run when it is not the COM port of the classic door:
// standard input and output (/stdio), a socket connected back to the BBS (/connect:PORT), a
// telnet connection on standard input and output (/telnet), or the descriptor a DOOR32.SYS file
// names (a serial line, or a socket the door speaks telnet on). Each becomes the line the port
// opens on; a line that cannot be had ends the program as a drop-file failure does.
#pragma once

#include <memory>
#include <string>

#include "door/command_line.h"
#include "door/door32.h"
#include "platform/transport.h"

enum class CallerLineMode { com_port, stdio, connect, telnet };

// The mode the command line asks for; more than one ends the program.
CallerLineMode caller_line_mode(const CommandLine& line);

// The kind of line the caller will be on, shown as the speed when the BBS gives none: empty
// when it is the COM port (or none, for a local session). `door32` is the drop file when it was
// a DOOR32.SYS: in the COM-port mode its comm type says where the caller is; the other modes
// ignore it.
std::string caller_line_name(CallerLineMode mode, const Door32File* door32);
// Opens the caller's line for `mode`; nullptr when the port setup is to open the COM port, if
// any. Ends the program when the line cannot be had.
std::unique_ptr<Transport> caller_line_open(CallerLineMode mode, const std::string& connect_port,
                                            const Door32File* door32);
