// How the caller reaches the door in this run when it is not the COM port of the classic door:
// standard input and output (/stdio), a socket connected back to the BBS (/connect:PORT), a
// telnet connection on standard input and output (/telnet), an SSH caller that sshd puts on
// standard input and output (/ssh), or the descriptor a DOOR32.SYS file names (a serial line,
// or a socket the door speaks telnet on). Each becomes the line the port opens on; a line that
// cannot be had ends the program as a drop-file failure does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "door/command_line.h"
#include "door/door32.h"
#include "platform/transport.h"

enum class CallerLineMode { com_port, stdio, connect, telnet, ssh };

// The mode the command line asks for; nothing when it asks for more than one.
std::optional<CallerLineMode> caller_line_mode(const CommandLine& line);

// The kind of line the caller will be on, shown as the speed when the BBS gives none: empty
// when it is the COM port (or none, for a local session). `door32` is the drop file when it was
// a DOOR32.SYS: in the COM-port mode its comm type says where the caller is; the other modes
// ignore it.
std::string caller_line_name(CallerLineMode mode, const Door32File* door32);
// Opens the caller's line for `mode`; nullptr when the port setup is to open the COM port, if
// any. Ends the program when the line cannot be had.
std::unique_ptr<Transport> caller_line_open(CallerLineMode mode, const std::string& connect_port,
                                            const Door32File* door32);
// Where the caller calls from, for the call log: the address at the other end of `line` when
// it is an internet socket (an IPv4 address mapped into IPv6 shown as IPv4), else, for an SSH
// caller, the client's address sshd gives in SSH_CONNECTION; empty when neither says one.
std::string caller_line_address(CallerLineMode mode, const Transport* line);
// The port number of /connect:PORT, 0 when the text is not one (1 to 65535, digits only).
int32_t connect_port_number(const std::string& text);
// A caller of the door's own, on a line that no BBS hands over: a telnet or an SSH connection.
inline bool caller_of_the_doors_own(CallerLineMode mode) {
  return mode == CallerLineMode::telnet || mode == CallerLineMode::ssh;
}
// The door can not start, for the reason `why` (the text the sysop is given): a caller that a
// BBS hands over on standard I/O (/stdio) or a connection back (/connect:PORT), or an SSH caller
// (/ssh), is told so in one line, and the line is let go as the mode lets go of it (a connection
// back is hung up). In other modes, or when the line can not be had, nothing is done.
void caller_line_refuse(CallerLineMode mode, const std::string& connect_port, std::string_view why);
