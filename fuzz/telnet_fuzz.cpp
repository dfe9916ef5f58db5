// Telnet on the caller's line, both ways.
//
// From the caller: any bytes (commands, negotiations, subnegotiations, stray IACs) parsed whole,
// cut in two at every byte, and a byte at a time must give the same bytes for the rings, the
// same answers and the same window; there are never more bytes for the rings than came in, and
// every answer is one whole three-byte negotiation.
//
// To the caller: the same bytes written by the door through the telnet layer onto a line whose
// room runs out and comes back at points taken from the input must reach the line complete and
// in order, the opening first and every 255 doubled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/telnet.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"

namespace {

struct Outcome {
  std::string data;
  std::string replies;
  uint16_t columns = 0;
  uint16_t rows = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome parse(const uint8_t* bytes, std::size_t size, const std::vector<std::size_t>& cuts) {
  TelnetParser parser;
  parser.open();
  Outcome outcome;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(size);
  std::vector<unsigned char> data(size + 1);
  for (const std::size_t to : ends) {
    const std::size_t count = parser.take(bytes + from, to - from, data.data(), outcome.replies);
    if (count > to - from) std::abort();
    outcome.data.append(reinterpret_cast<const char*>(data.data()), count);
    from = to;
  }
  outcome.columns = parser.window().columns;
  outcome.rows = parser.window().rows;
  return outcome;
}

void check_parsing(const uint8_t* bytes, std::size_t size) {
  const Outcome whole = parse(bytes, size, {});
  if (whole.data.size() > size) std::abort();
  if (whole.replies.size() % 3 != 0) std::abort();
  for (std::size_t at = 0; at < whole.replies.size(); at += 3) {
    const auto verb = static_cast<unsigned char>(whole.replies[at + 1]);
    if (static_cast<unsigned char>(whole.replies[at]) != telnet::iac || verb < telnet::will) {
      std::abort();
    }
  }
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < size; ++cut) {
    if (!(parse(bytes, size, {cut}) == whole)) std::abort();
    every.push_back(cut);
  }
  if (!(parse(bytes, size, every) == whole)) std::abort();
}

void check_writing(const uint8_t* bytes, std::size_t size) {
  FakeClock clock;
  FakeSerialLine line;
  std::vector<unsigned char> memory(512);
  PortBlock port;
  port.rx_size = port.tx_size = 256;
  port.buffer = memory.data();
  TelnetParser reference;
  std::string expected = reference.open();
  if (serial_open_on(port, std::make_unique<TelnetLayer>(line.open_transport())) != 0) {
    std::abort();
  }
  std::size_t at = 0;
  while (at < size) {
    // Each piece's length and the room the line has while it goes down come from the input.
    const std::size_t piece = std::min<std::size_t>(size - at, bytes[at] % 64 + 1);
    line.set_write_room(bytes[(at + 1) % size] % 8);
    const int left =
        serial_write(port, reinterpret_cast<const char*>(bytes + at), static_cast<int>(piece));
    if (left >= 0) {
      for (std::size_t i = at; i < at + piece; ++i) {
        expected += static_cast<char>(bytes[i]);
        if (bytes[i] == telnet::iac) expected += static_cast<char>(telnet::iac);
      }
      at += piece;
    }
    line.set_write_room(std::string::npos);
    serial_poll(port);
  }
  line.set_write_room(std::string::npos);
  for (int pass = 0; pass < 4; ++pass) serial_poll(port);
  serial_close(port);
  if (line.received() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size > 512) return 0;
  check_parsing(bytes, size);
  check_writing(bytes, size);
  return 0;
}
