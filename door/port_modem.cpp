#include "door/port_modem.h"

#include "door/door_session.h"

void port_modem_reset() {}
