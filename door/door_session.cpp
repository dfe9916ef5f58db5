#include "door/door_session.h"

DoorSession door;

void door_session_reset() {
  serial_close(door.port);
  door.port.device.reset();
  door.port.wait_source.reset();
  door = DoorSession{};
}
