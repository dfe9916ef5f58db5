#include "platform/serial.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/tty_device.h"

namespace {

SerialDeviceFactory device_factory = nullptr;

// COM number from the UART base address, checked against the interrupt line the PC wires to it;
// 0 when they do not belong together.
int com_number_of(int base, int mask, int vector) {
  struct Row {
    int base, mask, vector, com;
  };
  constexpr Row rows[] = {{0x3F8, 0x10, 0x0C, 1},
                          {0x2F8, 0x08, 0x0B, 2},
                          {0x3E8, 0x10, 0x0C, 3},
                          {0x2E8, 0x08, 0x0B, 4}};
  for (const Row& row : rows) {
    if (row.base == base) return row.mask == mask && row.vector == vector ? row.com : 0;
  }
  return 0;
}

unsigned char* rx_ring(PortBlock& port) { return port.buffer; }
unsigned char* tx_ring(PortBlock& port) { return port.buffer + port.rx_size; }
uint16_t rx_waiting(const PortBlock& port) {
  return static_cast<uint16_t>(port.rx_size - port.rx_free);
}
uint16_t tx_waiting(const PortBlock& port) {
  return static_cast<uint16_t>(port.tx_size - port.tx_free);
}

// Moves what the device has into the receive ring; true when anything came.
bool receive(PortBlock& port) {
  bool received = false;
  while (port.rx_free > 0) {
    const std::size_t contiguous = std::min<std::size_t>(port.rx_free, port.rx_size - port.rx_head);
    const ssize_t got = port.transport->read_some(rx_ring(port) + port.rx_head, contiguous);
    if (got <= 0) break;
    const auto count = static_cast<uint16_t>(got);
    port.rx_head = static_cast<uint16_t>((port.rx_head + count) % port.rx_size);
    port.rx_free = static_cast<uint16_t>(port.rx_free - count);
    received = true;
    if (static_cast<std::size_t>(got) < contiguous) break;
  }
  return received;
}

void empty_tx(PortBlock& port) {
  port.tx_head = port.tx_tail = 0;
  port.tx_free = port.tx_size;
  port.batch.clear();
  port.batch_sent = 0;
}

std::size_t batch_waiting(const PortBlock& port) { return port.batch.size() - port.batch_sent; }

// Whether `length` more bytes can go behind what the batch holds (its part already sent dropped
// first): the batch is on (the line took a write larger than half the ring whole), has room for
// them and no layer below holds output. A line that keeps up.
bool batch_takes(PortBlock& port, std::size_t length) {
  if (port.batch_sent > 0) {
    port.batch.erase(port.batch.begin(),
                     port.batch.begin() + static_cast<std::ptrdiff_t>(port.batch_sent));
    port.batch_sent = 0;
  }
  return port.batch_limit > port.tx_size && length <= port.batch_limit - port.batch.size() &&
         !port.transport->output_pending();
}

// Moves the whole of the ring's text behind what the batch holds when the batch takes it;
// otherwise the text stays in the ring and goes from there.
void ring_to_batch(PortBlock& port) {
  const std::size_t waiting = tx_waiting(port);
  if (!batch_takes(port, waiting) || waiting == 0) return;
  const std::size_t first = std::min<std::size_t>(waiting, port.tx_size - port.tx_tail);
  const unsigned char* ring = tx_ring(port);
  port.batch.insert(port.batch.end(), ring + port.tx_tail, ring + port.tx_tail + first);
  port.batch.insert(port.batch.end(), ring, ring + (waiting - first));
  // An empty ring starts again at its beginning, so the next text lies in one piece.
  port.tx_head = port.tx_tail = 0;
  port.tx_free = port.tx_size;
}

// A write the line took whole lets the batch grow to twice its size.
void took_whole(PortBlock& port, std::size_t count) {
  port.batch_limit = std::max(port.batch_limit, std::min(2 * count, line_batch_bytes));
}

// Hands the batch to the device as far as it takes it; false once nobody is left on the line.
bool send_batch(PortBlock& port) {
  while (batch_waiting(port) > 0) {
    const std::size_t wanted = batch_waiting(port);
    const ssize_t put = port.transport->write_some(port.batch.data() + port.batch_sent, wanted);
    if (put < 0) {
      // Nobody is left on the line: the bytes go nowhere, as a UART sends into a dead line.
      empty_tx(port);
      return false;
    }
    if (put == 0) return true;
    const auto count = static_cast<std::size_t>(put);
    port.batch_sent += count;
    if (count == wanted) took_whole(port, count);
  }
  port.batch.clear();
  port.batch_sent = 0;
  return true;
}

// Hands the ring's text to the device as far as it takes it; false when some is left or nobody
// is left on the line.
bool send_ring(PortBlock& port) {
  while (tx_waiting(port) > 0) {
    const std::size_t contiguous =
        std::min<std::size_t>(tx_waiting(port), port.tx_size - port.tx_tail);
    const ssize_t put = port.transport->write_some(tx_ring(port) + port.tx_tail, contiguous);
    if (put < 0) {
      empty_tx(port);
      return false;
    }
    if (put == 0) return false;
    const auto count = static_cast<uint16_t>(put);
    port.tx_tail = static_cast<uint16_t>((port.tx_tail + count) % port.tx_size);
    port.tx_free = static_cast<uint16_t>(port.tx_free + count);
    if (static_cast<std::size_t>(put) < contiguous) return false;
    took_whole(port, contiguous);
  }
  // An empty ring starts again at its beginning, so the next burst goes down in one piece.
  port.tx_head = port.tx_tail = 0;
  return true;
}

// Hands queued output to the device as far as it takes it: the batch, then the ring's text.
void transmit(PortBlock& port) {
  ring_to_batch(port);
  if (!send_batch(port) || batch_waiting(port) > 0) return;
  ring_to_batch(port);
  if (!send_batch(port) || batch_waiting(port) > 0 || !send_ring(port)) return;
  // What a layer below still holds (a telnet reply, the end of an encoded character) follows.
  if (port.transport->output_pending()) port.transport->write_some(nullptr, 0);
}

// Room in the ring for `length` bytes, as far as the line allows: the ring's text goes into the
// batch, and only when the batch has no room for it does output go to the line: the batch, and
// the ring's text itself when the emptied batch still cannot take it. True when output went to
// the line.
bool make_room(PortBlock& port, std::size_t length) {
  ring_to_batch(port);
  if (length <= port.tx_free) return false;
  if (send_batch(port) && batch_waiting(port) == 0) {
    ring_to_batch(port);
    if (length > port.tx_free) send_ring(port);
  }
  return true;
}

// Output that still has to reach the line, in the rings or held by a layer below them.
bool output_waiting(const PortBlock& port) {
  return tx_waiting(port) > 0 || batch_waiting(port) > 0 || port.transport->output_pending();
}

// The receiving half of the interrupt work; true when bytes arrived or carrier changed.
bool take_in(PortBlock& port) {
  if (!port.is_open) return false;
  const uint8_t before = port.modem_status;
  const bool received = receive(port);
  port.modem_status = port.transport->carrier() ? modem_status_carrier : 0;
  return received || before != port.modem_status;
}

// The whole interrupt work. Output waits in the ring until the door waits, the ring is full or
// the port closes, and then goes down in as few writes as the line takes: a page, a prompt, a
// box each reach the caller whole instead of a write for every piece of text.
bool service(PortBlock& port) {
  if (!port.is_open) return false;
  transmit(port);
  return take_in(port);
}

bool separate_output_fd(const PortBlock& port) {
  return port.transport->output_fd() != port.transport->fd();
}

// The port as the platform wait sees it. News (bytes or a carrier change found by the wait's own
// look at the line) is reported once, so bytes left unread in the ring never make the wait spin.
class PortWaitSource : public WaitSource {
 public:
  explicit PortWaitSource(PortBlock* port) : port_(port) {}
  ~PortWaitSource() override { wait_source_remove(this); }

  int wait_fd() const override {
    if (!port_->is_open) return -1;
    // With a full receive ring and nothing to send, a readable descriptor would only wake the
    // wait over and over.
    if (port_->rx_free == 0 && !output_waiting(*port_)) return -1;
    return port_->transport->fd();
  }
  short wait_events() const override {
    if (!port_->is_open || separate_output_fd(*port_)) return 0;
    return output_waiting(*port_) ? POLLOUT : 0;
  }
  bool input_pending() override {
    // News the wait's own look just found needs no second look at the line.
    if (!news_ && service(*port_)) news_ = true;
    return std::exchange(news_, false);
  }
  void on_ready(short) override {
    if (service(*port_)) news_ = true;
  }
  void send_output() override {
    if (port_->is_open) transmit(*port_);
  }
  int64_t next_event_us() const override {
    return port_->is_open ? port_->transport->next_event_us() : -1;
  }

 private:
  PortBlock* port_;
  bool news_ = false;
};

// A line whose output goes out on a descriptor of its own (standard output beside standard input,
// as pipes): polled for room only while output waits.
class PortOutputWaitSource : public WaitSource {
 public:
  explicit PortOutputWaitSource(PortBlock* port) : port_(port) {}
  ~PortOutputWaitSource() override { wait_source_remove(this); }

  int wait_fd() const override {
    if (!port_->is_open || !separate_output_fd(*port_) || !output_waiting(*port_)) return -1;
    return port_->transport->output_fd();
  }
  short wait_events() const override { return POLLOUT; }
  void on_ready(short) override { transmit(*port_); }

 private:
  PortBlock* port_;
};

}  // namespace

void set_serial_device_factory(SerialDeviceFactory factory) { device_factory = factory; }

int serial_open(PortBlock& port, int base, int mask, int vector, const char* params) {
  if (port.is_open) return -1;
  const int com = com_number_of(base, mask, vector);
  if (com == 0) return -2;
  if (port.buffer == nullptr || port.rx_size == 0 || port.tx_size == 0) return -3;
  if (params == nullptr) return -4;
  std::unique_ptr<Transport> device =
      device_factory != nullptr ? device_factory(com) : open_tty_device(com);
  if (!device) return -5;
  if (!device->set_params(params)) return -4;
  return serial_open_on(port, std::move(device));
}

int serial_open_on(PortBlock& port, std::unique_ptr<Transport> transport) {
  if (port.is_open || !transport) return -1;
  if (port.buffer == nullptr || port.rx_size == 0 || port.tx_size == 0) return -3;
  port.transport = std::move(transport);
  port.rx_head = port.rx_tail = 0;
  port.rx_free = port.rx_size;
  empty_tx(port);
  port.batch_limit = 0;
  port.is_open = true;
  port.transport->set_dtr(true);
  port.modem_status = port.transport->carrier() ? modem_status_carrier : 0;
  port.wait_source = std::make_unique<PortWaitSource>(&port);
  wait_source_add(port.wait_source.get());
  port.output_wait_source = std::make_unique<PortOutputWaitSource>(&port);
  wait_source_add(port.output_wait_source.get());
  return 0;
}

void serial_close(PortBlock& port) {
  if (!port.is_open) return;
  // What is queued still goes out as far as the line takes it at once; DTR stays as it is so a
  // caller handed back to the BBS keeps the connection.
  transmit(port);
  port.wait_source.reset();
  port.output_wait_source.reset();
  port.transport.reset();
  port.is_open = false;
  port.modem_status = 0;
}

int serial_set_dtr(PortBlock& port, int raise) {
  if (!port.is_open) return -1;
  port.transport->set_dtr(raise != 0);
  service(port);
  return 0;
}

int serial_set_handshake(PortBlock& port, int flags) {
  if (!port.is_open) return -1;
  port.transport->set_cts_handshake((flags & serial_handshake_cts) != 0);
  return 0;
}

int serial_set_params(PortBlock& port, const char* params) {
  if (!port.is_open || params == nullptr) return -1;
  return port.transport->set_params(params) ? 0 : -1;
}

int serial_write(PortBlock& port, const char* data, int length) {
  if (!port.is_open || length < 0) return -1;
  // Queuing text looks at nothing on the line: what the caller sends and the carrier are taken
  // in when the door reads, polls or waits, or when the ring has to go out for room.
  const auto count = static_cast<std::size_t>(length);
  // Behind an empty ring, text the batch takes goes there at once: where the ring's text would
  // go when room is next made, with one copy less.
  if (tx_waiting(port) == 0 && count > 0 && batch_takes(port, count)) {
    port.batch.insert(port.batch.end(), data, data + count);
    return port.tx_free;
  }
  // A ring without room for the text makes room first.
  if (length > port.tx_free) make_room(port, count);
  if (length > port.tx_free) return -1;
  // Up to the ring's end, then on from its beginning.
  const std::size_t first = std::min<std::size_t>(count, port.tx_size - port.tx_head);
  if (first > 0) std::memcpy(tx_ring(port) + port.tx_head, data, first);
  if (count > first) std::memcpy(tx_ring(port), data + first, count - first);
  port.tx_head = static_cast<uint16_t>((port.tx_head + count) % port.tx_size);
  port.tx_free = static_cast<uint16_t>(port.tx_free - length);
  return port.tx_free;
}

int serial_putc(PortBlock& port, int c) {
  const char byte = static_cast<char>(c);
  return serial_write(port, &byte, 1);
}

namespace {

// Up to `max` bytes out of the receive ring.
int take_from_ring(PortBlock& port, char* data, int max) {
  const int count = std::min<int>(max, rx_waiting(port));
  for (int i = 0; i < count; ++i) {
    data[i] = static_cast<char>(rx_ring(port)[port.rx_tail]);
    port.rx_tail = static_cast<uint16_t>((port.rx_tail + 1) % port.rx_size);
  }
  port.rx_free = static_cast<uint16_t>(port.rx_free + count);
  return count;
}

}  // namespace

// Reading takes what the interrupt work put in the ring; the line itself is looked at only when
// the ring is empty, as the bytes already in the ring come first anyway.
int serial_read(PortBlock& port, char* data, int max) {
  if (!port.is_open || max <= 0) return 0;
  if (rx_waiting(port) == 0) take_in(port);
  return take_from_ring(port, data, max);
}

int serial_getc(PortBlock& port) {
  if (port.is_open && rx_waiting(port) == 0) take_in(port);
  const int carrier_status =
      (port.modem_status & modem_status_carrier) ? 0 : serial_status_no_carrier;
  char byte = 0;
  if (!port.is_open || take_from_ring(port, &byte, 1) == 0) {
    return carrier_status | serial_status_no_data;
  }
  return carrier_status | static_cast<unsigned char>(byte);
}

void serial_flush_input(PortBlock& port) {
  if (!port.is_open) return;
  port.transport->discard_input();
  port.rx_head = port.rx_tail = 0;
  port.rx_free = port.rx_size;
}

void serial_flush_output(PortBlock& port) {
  if (!port.is_open) return;
  port.transport->discard_output();
  empty_tx(port);
}

void serial_poll(PortBlock& port) { service(port); }

void serial_send(PortBlock& port) {
  if (port.is_open) transmit(port);
}

void serial_look(PortBlock& port) { take_in(port); }

void serial_make_room(PortBlock& port, int length) {
  // A line that had to be written to is looked at as well, as the door's wait would.
  if (port.is_open && length > 0 && make_room(port, static_cast<std::size_t>(length)))
    take_in(port);
}
