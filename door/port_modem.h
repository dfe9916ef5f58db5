// The serial port from startup to the end of the run: its buffers, opening it, the modem
// dialogue that waits for a caller, and door_shutdown, which runs at every exit after startup
// registered it.
#pragma once

#include <memory>

#include "platform/serial.h"
#include "platform/transport.h"

// Allocates rx_size + tx_size bytes for both rings and records them; 1 when allocated.
int alloc_port_buffers(PortBlock& port, int rx_size, int tx_size, int far_heap);
// Opens the port (startup step 17): on `caller_line` when the run has one (standard I/O, a
// socket, a drop file's handle), else on the COM port named by door.com_port. The session is
// local exactly when no port is open afterwards. Ends the program on failure.
void port_setup(std::unique_ptr<Transport> caller_line = nullptr);
// The modem dialogue in wait-for-callers mode: returns with a caller connected or the sysop
// logged on locally.
void wait_for_caller();
// The caller's details are not known (a caller the door answered itself): whoever is on line
// logs in by name and password.
void connected_defaults();
void door_shutdown();
void port_modem_reset();
