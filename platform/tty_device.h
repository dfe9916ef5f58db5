// A serial line on a terminal device: a real port, a USB adapter or, in tests, a pseudo-terminal.
// It moves bytes as a Transport and carries the line settings (speed, framing, DTR, CTS).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/transport.h"

// The device for COM n: "COMn" in the working directory when it exists, else /dev/ttyS(n-1);
// opened raw, without becoming the controlling terminal. nullptr on failure.
std::unique_ptr<Transport> open_tty_device(int com_number);
// The serial line on descriptor `fd`, already open (a drop file's inherited handle); the
// transport owns it from here. nullptr when it is not a terminal device.
std::unique_ptr<Transport> tty_device_on(int fd);

// Where COM n is: the file "COMn" in the working directory when there is one (a link to
// /dev/ttyUSB0, say), else /dev/ttyS(n-1).
std::string com_device_path(int com_number);

// The framing part of the line settings ("N81"): parity N, E or O, data bits 7 or 8, stop bits
// 1 or 2.
bool is_line_framing(std::string_view text);

// What COM n is and whether it opens as a serial line, for the sysop's messages.
struct ComDeviceCheck {
  std::string path;    // what is opened: "./COM1" in the working directory, or "/dev/ttyS0"
  std::string target;  // where a link there leads, as the link says; empty when it is no link
  int error = 0;       // errno of the open, ENOTTY when it is not a terminal device; 0: it opens
};
// Opens COM n's device and closes it again, changing none of its settings.
ComDeviceCheck com_device_check(int com_number);
// For the sysop: "COM1 is /dev/ttyS0", "COM2 is ./COM2 -> /dev/ttyUSB7".
std::string com_device_where(int com_number, const ComDeviceCheck& check);
// Why it does not open: the system's reason, or that it is not a serial line; empty when it
// opens.
std::string com_device_problem(const ComDeviceCheck& check);
