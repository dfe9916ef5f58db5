// A serial line on a terminal device: a real port, a USB adapter or, in tests, a pseudo-terminal.
// It moves bytes as a Transport and carries the line settings (speed, framing, DTR, CTS).
#pragma once

#include <memory>

#include "platform/transport.h"

// The device for COM n: "COMn" in the working directory when it exists, else /dev/ttyS(n-1);
// opened raw, without becoming the controlling terminal. nullptr on failure.
std::unique_ptr<Transport> open_tty_device(int com_number);
// The serial line on descriptor `fd`, already open (a drop file's inherited handle); the
// transport owns it from here. nullptr when it is not a terminal device.
std::unique_ptr<Transport> tty_device_on(int fd);
