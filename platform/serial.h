// The serial kit: a port's control block with its receive and transmit rings, and the
// operations the door uses on it. Under the rings sits the caller's line, a Transport (a serial
// tty, standard I/O, a socket, with any layers on it). The kit is single-threaded: the work an
// interrupt handler would do (moving bytes between the line and the rings, refreshing the modem
// status) runs inside every operation and whenever the platform wait sees the line ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/transport.h"
#include "platform/wait.h"

struct PortBlock {
  // Fields the door sets or reads.
  uint16_t rx_size = 0;             // receive ring size, set before the port is opened
  uint16_t tx_size = 0;             // transmit ring size, set before the port is opened
  unsigned char* buffer = nullptr;  // rx_size + tx_size bytes for both rings
  uint16_t tx_free = 0;             // free space in the transmit ring
  uint16_t rx_free = 0;             // free space in the receive ring
  uint8_t modem_status = 0;         // bit 7 (0x80) = carrier detected
  // The kit's own.
  uint16_t rx_head = 0, rx_tail = 0;
  uint16_t tx_head = 0, tx_tail = 0;
  // Text behind the transmit ring not yet on the line, from batch_sent on: the ring's text, and
  // text queued while the ring was empty, which goes here at once. It holds at most batch_limit
  // bytes: none at first, then twice the most the line took whole in one write, up to
  // line_batch_bytes. A line that keeps up gets a long text in large writes; one that never
  // takes a write whole (a slow modem, a caller who stopped reading) gets it from the ring as
  // before.
  std::vector<unsigned char> batch;
  std::size_t batch_sent = 0;
  std::size_t batch_limit = 0;
  bool is_open = false;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<WaitSource> wait_source;
  std::unique_ptr<WaitSource> output_wait_source;
};

constexpr uint8_t modem_status_carrier = 0x80;
// The most text the kit holds between the transmit ring and the line.
constexpr std::size_t line_batch_bytes = 64 * 1024;
constexpr int serial_status_no_data = 0x4000;  // serial_getc: nothing was waiting
constexpr int serial_status_no_carrier = 0x8000;
constexpr int serial_handshake_cts = 0x10;

// Opens COM n, n taken from the UART base address (0x3F8 1, 0x2F8 2, 0x3E8 3, 0x2E8 4), with the
// parameter text ("2400N81"). 0 = open; anything else = failure. mask and vector are the PC's
// and are only checked for consistency with the base.
int serial_open(PortBlock& port, int base, int mask, int vector, const char* params);
// Opens the port on any caller's line with the rings set up before; the port owns the line from
// here. 0 = open; anything else = failure (the line is then closed).
int serial_open_on(PortBlock& port, std::unique_ptr<Transport> transport);
// Closes the port; closing a port that was never opened does nothing.
void serial_close(PortBlock& port);
int serial_set_dtr(PortBlock& port, int raise);
int serial_set_handshake(PortBlock& port, int flags);
// Changes speed (and framing) from a parameter text such as "9600N81".
int serial_set_params(PortBlock& port, const char* params);
// Queues all `length` bytes when they fit in the transmit ring and returns the free space left;
// otherwise queues nothing and returns -1. Queued bytes go to the line when the door waits (the
// platform wait, serial_poll) and when the port closes. A ring without room for
// more moves its text into the batch behind it, which goes to the line when it is full; with the
// batch on and the ring empty, the text goes straight into the batch.
int serial_write(PortBlock& port, const char* data, int length);
int serial_putc(PortBlock& port, int c);
// Moves up to `max` received bytes into `data`; returns how many.
int serial_read(PortBlock& port, char* data, int max);
// Next received byte in the low 8 bits; status in the high byte (serial_status_*).
int serial_getc(PortBlock& port);
void serial_flush_input(PortBlock& port);
void serial_flush_output(PortBlock& port);
// Runs the interrupt work now: hands the queued output to the line, takes in what arrived and
// refreshes modem_status.
void serial_poll(PortBlock& port);
// Hands the queued output to the line and nothing more: the line is not looked at.
void serial_send(PortBlock& port);
// Looks at the line for what arrived and its carrier, as serial_poll does, and nothing more: the
// queued output stays queued.
void serial_look(PortBlock& port);
// Makes room for `length` bytes in the transmit ring as serial_write does: the ring's text moves
// into the batch, and only when the batch has no room for it does the output go to the line,
// which is then also looked at for what arrived and its carrier, as serial_poll does.
void serial_make_room(PortBlock& port, int length);

// Where serial_open finds its device; tests install a factory that hands out a fake line.
using SerialDeviceFactory = std::unique_ptr<Transport> (*)(int com_number);
void set_serial_device_factory(SerialDeviceFactory factory);  // nullptr = the real devices
