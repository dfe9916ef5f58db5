// Byte streams as the caller's line: standard input and output (a pseudo-terminal, a pipe pair
// or a socket) and sockets, inherited or connected back to a BBS on the loopback. They have no
// line settings. Carrier is the connection being open: end of file, a reset or a broken pipe is
// carrier loss. Nothing blocks: a full stream takes nothing until the wait sees room again.
#pragma once

#include <memory>
#include <string>

#include "platform/transport.h"

// What becomes of the connection when the door lets go of it: handed back to the BBS that is
// still holding it, or hung up because the door was the caller's only host.
enum class StreamEnd { hand_back, hang_up };

// What a descriptor number the door inherited refers to.
enum class DescriptorKind { missing, socket, terminal, other };
DescriptorKind descriptor_kind(int fd);

// The stream read from `input_fd` and written to `output_fd` (the same one for a socket), which
// stay open at the end. A terminal there is made raw while the door has it; modes and flags are
// put back as they were. nullptr when a descriptor is not open.
std::unique_ptr<Transport> stream_transport_on(int input_fd, int output_fd, StreamEnd end);
// Standard input and output as the caller's line.
std::unique_ptr<Transport> stdio_transport(StreamEnd end);
// A connected socket the door inherited (a drop file's handle); the transport owns the
// descriptor from here. nullptr when `fd` is not a connected stream socket (it is left alone).
std::unique_ptr<Transport> socket_transport_on(int fd, StreamEnd end);
// Standard error is the same connection or terminal as standard input or output: what is written
// there would reach the caller.
bool standard_error_is_caller_line();
// The window of the terminal the caller's stream is on (the pseudo-terminal sshd gives an SSH
// caller, or one a BBS gives), as the terminal has it at this moment, so a window the caller
// resizes is seen at the next look; 0 by 0 while no stream on a terminal is the caller's line,
// or when the terminal knows no size.
CallerWindow terminal_caller_window();
// Connects to 127.0.0.1:`port`. nullptr when that fails; `error` then says why.
std::unique_ptr<Transport> socket_connect_loopback(int port, std::string& error);
