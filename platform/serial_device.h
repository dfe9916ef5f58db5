// The device under a serial port: a real terminal device (tty_device.h) or, in tests, a fake
// line that plays the caller or the modem (testing/fake_serial.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Applies speed and framing from a parameter text ("2400N81"); false when it cannot.
  virtual bool set_params(const std::string& params) = 0;
  // Reads what is available without blocking: the count, 0 when nothing is waiting, -1 when the
  // other side is gone.
  virtual ssize_t read_some(unsigned char* data, std::size_t max) = 0;
  // Writes what the device takes without blocking: the count, or -1 when the other side is gone.
  virtual ssize_t write_some(const unsigned char* data, std::size_t length) = 0;
  // Carrier detect.
  virtual bool carrier() = 0;
  virtual void set_dtr(bool raise) = 0;
  virtual void set_cts_handshake(bool on) = 0;
  virtual void discard_input() = 0;
  virtual void discard_output() = 0;
  // Descriptor for the platform wait, -1 for a fake.
  virtual int fd() const { return -1; }
  // Monotonic time of the fake line's next scripted event, -1 for none.
  virtual int64_t next_event_us() const { return -1; }
};

// The real device for COM n: "COMn" in the working directory when it exists, else
// /dev/ttyS(n-1); opened raw, without becoming the controlling terminal. nullptr on failure.
std::unique_ptr<SerialDevice> open_tty_device(int com_number);
