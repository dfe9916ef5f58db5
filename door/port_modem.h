// The serial port from startup to the end of the run: its buffers, opening it, the modem
// dialogue that waits for a caller, and door_shutdown, which runs at every exit after startup
// registered it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"
#include "platform/transport.h"

// Allocates rx_size + tx_size bytes for both rings and records them; 1 when allocated.
int alloc_port_buffers(PortBlock& port, int rx_size, int tx_size, int far_heap);
// Opens the port (startup step 17): on `caller_line` when the run has one (standard I/O, a
// socket, a drop file's handle), else on the COM port named by session.door.com_port. The session
// is local exactly when no port is open afterwards. Ends the program on failure.
void port_setup(std::unique_ptr<Transport> caller_line = nullptr);
// The modem dialogue in wait-for-callers mode: returns with a caller connected or the sysop
// logged on locally.
void wait_for_caller();
// The caller's details are not known (a caller the door answered itself): whoever is on line
// logs in by name and password.
void connected_defaults();
void door_shutdown();

// Where the modem dialogue stands while it waits for a caller.
enum class ModemState {
  wait_ok = 0,
  wait_ring = 1,
  answering = 2,
  connect_line = 3,
  connected = 4
};
struct ModemDialogue {
  ModemState state = ModemState::wait_ok;
  std::string response;  // what the modem said, not yet consumed
  uint32_t mark = 0;     // the tick count when the state was entered
  int idle_cycles = 0;
};

// What the port and the modem keep from startup to the end of the run.
struct PortModemState {
  // The rings' memory, which the port's buffer points into.
  std::unique_ptr<unsigned char[]> port_memory;
  ModemDialogue dialogue;
};
