#include "door/door_session.h"

DoorSession door;

void door_session_reset() {
  serial_close(door.port);
  door.port.transport.reset();
  door.port.wait_source.reset();
  door.port.output_wait_source.reset();
  door = DoorSession{};
}
