/*
 * Holds the run's one session and returns it to program start, releasing outside resources before
 * overwriting the state.
 */
#include "door/session.h"

#include "door/call_log.h"
#include "platform/node_socket.h"

Session session;

void Session::reset() {
  serial_close(door.port);
  door.port.transport.reset();
  door.port.wait_source.reset();
  door.port.output_wait_source.reset();
  node_socket_close("");
  call_log_close();
  *this = Session{};
}
