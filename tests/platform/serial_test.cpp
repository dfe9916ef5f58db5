#include "platform/serial.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/wait.h"

namespace {

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { use_rings(4096, 4096); }
  void TearDown() override { serial_close(port); }

  void use_rings(uint16_t rx, uint16_t tx) {
    port.rx_size = rx;
    port.tx_size = tx;
    memory.assign(static_cast<std::size_t>(rx) + tx, 0);
    port.buffer = memory.data();
  }
  int open_com1() { return serial_open(port, 0x3F8, 0x10, 0x0C, "2400N81"); }
  std::string read_all() {
    std::string text;
    char piece[64];
    int got = 0;
    while ((got = serial_read(port, piece, sizeof piece)) > 0)
      text.append(piece, static_cast<std::size_t>(got));
    return text;
  }

  FakeClock clock;
  FakeSerialLine line;
  PortBlock port;
  std::vector<unsigned char> memory;
};

TEST_F(SerialTest, OpensTheComPortOfTheBaseAddress) {
  const struct {
    int base, mask, vector, com;
  } ports[] = {{0x3F8, 0x10, 0x0C, 1},
               {0x2F8, 0x08, 0x0B, 2},
               {0x3E8, 0x10, 0x0C, 3},
               {0x2E8, 0x08, 0x0B, 4}};
  for (const auto& p : ports) {
    ASSERT_EQ(serial_open(port, p.base, p.mask, p.vector, "9600E71"), 0) << p.com;
    EXPECT_EQ(line.opened_com(), p.com);
    EXPECT_TRUE(line.is_open());
    EXPECT_EQ(line.params(), "9600E71");
    EXPECT_TRUE(line.dtr());
    EXPECT_EQ(port.rx_free, 4096);
    EXPECT_EQ(port.tx_free, 4096);
    EXPECT_EQ(port.modem_status & modem_status_carrier, modem_status_carrier);
    serial_close(port);
    EXPECT_FALSE(line.is_open());
    EXPECT_TRUE(line.dtr());  // closing leaves the caller connected
  }
}

TEST_F(SerialTest, RefusesWhatCannotBeOpened) {
  EXPECT_NE(serial_open(port, 0x3F0, 0x10, 0x0C, "2400N81"), 0);  // no such UART
  EXPECT_NE(serial_open(port, 0x3F8, 0x08, 0x0C, "2400N81"), 0);  // wrong interrupt line
  EXPECT_NE(serial_open(port, 0x2F8, 0x08, 0x0C, "2400N81"), 0);  // wrong vector
  line.fail_open(true);
  EXPECT_NE(open_com1(), 0);
  EXPECT_FALSE(port.is_open);
  EXPECT_EQ(open_com1(), 0);  // only the next open failed
  EXPECT_NE(open_com1(), 0);  // already open
  serial_close(port);
  port.buffer = nullptr;
  EXPECT_NE(open_com1(), 0);
  EXPECT_FALSE(line.is_open());
}

TEST_F(SerialTest, OperationsOnAClosedPortDoNothing) {
  serial_close(port);
  EXPECT_EQ(serial_write(port, "x", 1), -1);
  EXPECT_EQ(serial_set_dtr(port, 0), -1);
  EXPECT_EQ(serial_set_params(port, "1200N81"), -1);
  char byte = 0;
  EXPECT_EQ(serial_read(port, &byte, 1), 0);
  EXPECT_EQ(serial_getc(port), serial_status_no_carrier | serial_status_no_data);
  EXPECT_EQ(line.received(), "");
}

TEST_F(SerialTest, WriteQueuesAllOrNothing) {
  use_rings(16, 8);
  ASSERT_EQ(open_com1(), 0);
  line.set_write_chunk(1);  // a slow line: one byte each time the kit looks at it
  EXPECT_EQ(serial_write(port, "abcdef", 6), 2);  // queued; nothing goes out yet
  EXPECT_EQ(line.received(), "");
  // No room: the ring goes to the line first, which takes one byte; 3 free is still too few.
  EXPECT_EQ(serial_write(port, "01234", 5), -1);
  EXPECT_EQ(port.tx_free, 3);
  EXPECT_EQ(line.received(), "a");
  EXPECT_EQ(serial_write(port, "012", 3), 0);
  EXPECT_EQ(serial_putc(port, 'Z'), 0);  // one more byte went out to make room
  EXPECT_EQ(line.received(), "ab");
  for (int i = 0; i < 8; ++i) serial_poll(port);
  EXPECT_EQ(port.tx_free, 8);
  EXPECT_EQ(line.received(), "abcdef012Z");
}

TEST_F(SerialTest, TransmitRingWrapsAround) {
  use_rings(16, 5);
  ASSERT_EQ(open_com1(), 0);
  line.set_write_chunk(2);
  std::string sent;
  for (char c = 'a'; c <= 'z'; ++c) {
    while (serial_putc(port, c) < 0) serial_poll(port);
    sent += c;
    EXPECT_LE(port.tx_free, 5);
  }
  while (port.tx_free < 5) serial_poll(port);
  EXPECT_EQ(line.received(), sent);
}

TEST_F(SerialTest, ReceiveRingKeepsFreeSpaceExactAndWraps) {
  use_rings(8, 16);
  ASSERT_EQ(open_com1(), 0);
  line.send("hello world");
  serial_poll(port);
  EXPECT_EQ(port.rx_free, 0);  // the ring takes 8; the rest waits on the line
  char piece[5];
  ASSERT_EQ(serial_read(port, piece, 5), 5);
  EXPECT_EQ(std::string(piece, 5), "hello");
  EXPECT_EQ(port.rx_free, 5);
  EXPECT_EQ(read_all(), " world");
  EXPECT_EQ(port.rx_free, 8);
  line.send("0123456789ABCDEF");
  EXPECT_EQ(read_all(), "0123456789ABCDEF");
}

TEST_F(SerialTest, GetcCarriesTheStatusInTheHighByte) {
  ASSERT_EQ(open_com1(), 0);
  EXPECT_EQ(serial_getc(port), serial_status_no_data);
  line.send("\xE9");
  EXPECT_EQ(serial_getc(port), 0xE9);
  line.send("A");
  line.drop_carrier();
  EXPECT_EQ(serial_getc(port), serial_status_no_carrier | 'A');
  EXPECT_EQ(serial_getc(port), serial_status_no_carrier | serial_status_no_data);
  EXPECT_EQ(port.modem_status & modem_status_carrier, 0);
  line.set_carrier(true);
  serial_poll(port);
  EXPECT_EQ(port.modem_status & modem_status_carrier, modem_status_carrier);
}

TEST_F(SerialTest, FlushesDiscardWhatWaits) {
  use_rings(64, 8);
  ASSERT_EQ(open_com1(), 0);
  line.send("old input");
  line.send_at(clock.monotonic_us() + 1000, "later");
  serial_poll(port);
  serial_flush_input(port);
  EXPECT_EQ(port.rx_free, 64);
  line.set_write_chunk(1);
  serial_write(port, "queued", 6);
  serial_flush_output(port);
  EXPECT_EQ(port.tx_free, 8);
  EXPECT_EQ(line.received(), "");  // it never reached the line
  EXPECT_EQ(read_all(), "");
  clock.advance(1000);
  EXPECT_EQ(read_all(), "later");
}

TEST_F(SerialTest, LineControls) {
  ASSERT_EQ(open_com1(), 0);
  EXPECT_EQ(serial_set_handshake(port, serial_handshake_cts), 0);
  EXPECT_TRUE(line.cts_handshake());
  EXPECT_EQ(serial_set_handshake(port, 0), 0);
  EXPECT_FALSE(line.cts_handshake());
  EXPECT_EQ(serial_set_dtr(port, 0), 0);
  EXPECT_FALSE(line.dtr());
  EXPECT_EQ(serial_set_dtr(port, 1), 0);
  EXPECT_EQ(serial_set_dtr(port, 1), 0);
  EXPECT_EQ(line.dtr_drops(), 1);
  EXPECT_EQ(serial_set_params(port, "14400N81"), 0);
  EXPECT_EQ(line.params(), "14400N81");
}

TEST_F(SerialTest, ResponderAnswersWhatReachesTheLine) {
  ASSERT_EQ(open_com1(), 0);
  line.set_responder([](std::string_view written) {
    return written == "ATZ\r" ? std::string("OK\r\n") : std::string();
  });
  serial_write(port, "ATZ\r", 4);
  serial_poll(port);
  serial_write(port, "AT\r", 3);
  EXPECT_EQ(read_all(), "OK\r\n");
  EXPECT_EQ(line.take_received(), "ATZ\r");
  serial_poll(port);
  EXPECT_EQ(line.take_received(), "AT\r");
}

TEST_F(SerialTest, OutputWaitsUntilTheDoorWaitsAndGoesDownInOneWrite) {
  ASSERT_EQ(open_com1(), 0);
  for (int round = 0; round < 3; ++round) {  // the ring's end is passed more than once
    std::string page;
    for (int piece = 0; piece < 60; ++piece) {
      const std::string text = "line " + std::to_string(piece) + " of a page\r\n";
      ASSERT_GE(serial_write(port, text.data(), static_cast<int>(text.size())), 0);
      page += text;
    }
    EXPECT_EQ(line.received(), "");
    const int before = line.writes();
    wait_until(clock.monotonic_us() + 1000);
    EXPECT_EQ(line.writes() - before, 1);
    EXPECT_EQ(line.take_received(), page);
  }
  // Text longer than the ring goes down as the ring fills, then the rest when the door waits.
  const std::string long_text(6000, 'x');
  int queued = 0;
  while (queued < 6000) {
    const int piece = std::min(1000, 6000 - queued);
    ASSERT_GE(serial_write(port, long_text.data() + queued, piece), 0);
    queued += piece;
  }
  EXPECT_EQ(line.received().size(), 4000u);
  serial_close(port);
  EXPECT_EQ(line.take_received(), long_text);
}

TEST_F(SerialTest, WaitReturnsWhenScriptedBytesArrive) {
  ASSERT_EQ(open_com1(), 0);
  const int64_t start = clock.monotonic_us();
  line.send_at(start + 250'000, "R");
  wait_count_reset();
  EXPECT_TRUE(wait_until(start + 60'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 250'000);
  EXPECT_EQ(port.rx_free, 4095);
  EXPECT_EQ(wait_count(), 1u);
  // The byte stays unread: the next wait is not cut short by it.
  EXPECT_FALSE(wait_until(start + 1'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 1'000'000);
  EXPECT_EQ(serial_getc(port), 'R');
}

TEST_F(SerialTest, WaitReturnsWhenCarrierDrops) {
  ASSERT_EQ(open_com1(), 0);
  const int64_t start = clock.monotonic_us();
  line.drop_carrier_at(start + 5'000'000);
  EXPECT_TRUE(wait_until(start + 300'000'000));
  EXPECT_EQ(clock.monotonic_us(), start + 5'000'000);
  EXPECT_EQ(port.modem_status & modem_status_carrier, 0);
}

TEST_F(SerialTest, ClosedPortLeavesTheWait) {
  ASSERT_EQ(open_com1(), 0);
  const int64_t start = clock.monotonic_us();
  line.send_at(start + 1000, "x");
  serial_close(port);
  EXPECT_FALSE(wait_until(start + 5000));
  EXPECT_EQ(clock.monotonic_us(), start + 5000);
}

TEST_F(SerialTest, PortOutlivingItsLineSeesNoCarrier) {
  ASSERT_EQ(open_com1(), 0);
  {
    FakeSerialLine other;  // replaces the factory while it lives
    EXPECT_EQ(line.opened_com(), 1);
  }
  EXPECT_EQ(serial_write(port, "x", 1), 4095);
  serial_poll(port);
  EXPECT_EQ(line.received(), "x");
}

// A layer that holds back the bytes it takes until it is told to let them go, as a telnet or
// character-set layer holds output the line below has no room for.
class HoldingLayer : public TransportLayer {
 public:
  explicit HoldingLayer(std::unique_ptr<Transport> inner) : TransportLayer(std::move(inner)) {}
  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    if (!holding) {
      while (!held.empty()) {
        const ssize_t put =
            inner().write_some(reinterpret_cast<const unsigned char*>(held.data()), held.size());
        if (put <= 0) return put;
        held.erase(0, static_cast<std::size_t>(put));
      }
    }
    held.append(reinterpret_cast<const char*>(data), length);
    return static_cast<ssize_t>(length);
  }
  bool output_pending() const override { return !held.empty(); }
  std::string held;
  bool holding = true;
};

TEST_F(SerialTest, OpensOnAnyTransportWithTheRingsSetUpBefore) {
  ASSERT_EQ(serial_open_on(port, line.open_transport()), 0);
  EXPECT_TRUE(line.is_open());
  EXPECT_EQ(line.params(), "");  // no line settings are asked of a given line
  EXPECT_EQ(port.modem_status & modem_status_carrier, modem_status_carrier);
  line.send("hi");
  EXPECT_EQ(read_all(), "hi");
  EXPECT_EQ(serial_write(port, "ok", 2), 4094);
  serial_poll(port);
  EXPECT_EQ(line.received(), "ok");
  EXPECT_NE(serial_open_on(port, line.open_transport()), 0);  // already open
  serial_close(port);
  EXPECT_FALSE(line.is_open());

  port.buffer = nullptr;
  FakeSerialLine other;
  EXPECT_NE(serial_open_on(port, other.open_transport()), 0);
  EXPECT_FALSE(other.is_open());  // a line that could not be used is closed again
}

TEST_F(SerialTest, OutputHeldBelowTheRingsIsPushedOnAndMakesTheWaitAskForRoom) {
  auto layer = std::make_unique<HoldingLayer>(line.open_transport());
  HoldingLayer* holding = layer.get();
  ASSERT_EQ(serial_open_on(port, std::move(layer)), 0);
  EXPECT_EQ(serial_write(port, "abc", 3), 4093);
  serial_poll(port);
  EXPECT_EQ(port.tx_free, 4096);  // the ring is empty: the layer took it all
  EXPECT_EQ(line.received(), "");
  EXPECT_EQ(port.wait_source->wait_events() & POLLOUT, POLLOUT);
  holding->holding = false;
  serial_poll(port);
  EXPECT_EQ(line.received(), "abc");
  EXPECT_FALSE(holding->output_pending());
}

}  // namespace

namespace {

// Writes `text` in pieces of `piece` bytes, making room as the door's output does whenever the
// ring has none.
void queue_all(PortBlock& port, const std::string& text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const int length = static_cast<int>(std::min(piece, text.size() - at));
    while (serial_write(port, text.data() + at, length) < 0) serial_make_room(port, length);
  }
}

}  // namespace

TEST_F(SerialTest, ALineThatKeepsUpGetsALongTextInLargeWrites) {
  ASSERT_EQ(open_com1(), 0);
  std::string text;
  for (int i = 0; text.size() < 400'000; ++i)
    text += "line " + std::to_string(i) + " of a text\r\n";
  queue_all(port, text, 80);
  serial_poll(port);
  EXPECT_EQ(line.received(), text);
  // A write for every ring's worth would be about a hundred.
  EXPECT_LE(line.writes(), 14);
}

TEST_F(SerialTest, TheBatchGivesTheLineEveryByteOnceInOrderWhateverItTakes) {
  // Generated runs: pieces of any length, a line that takes all, some or nothing of a write
  // and changes its pace as it goes, the door waiting or making room now and then. What reaches
  // the line must be exactly what was queued, and no more waits than the ring and the batch.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    serial_close(port);
    use_rings(64, seed % 2 == 0 ? 4096 : 512);
    FakeSerialLine fresh;
    ASSERT_EQ(serial_open_on(port, fresh.open_transport()), 0);
    uint32_t state = seed;
    auto next = [&state](uint32_t bound) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % bound;
    };
    std::string queued;
    for (int step = 0; step < 400; ++step) {
      switch (next(6)) {
        case 0:
          fresh.set_write_chunk(next(3) == 0 ? 1 + next(700) : 0);
          break;
        case 1:
          fresh.stall_until(next(4) == 0 ? clock.monotonic_us() + 1000 : -1);
          break;
        case 2:
          clock.advance(500);
          serial_poll(port);
          break;
        default: {
          const std::string piece(1 + next(300), static_cast<char>('a' + next(26)));
          const int length = static_cast<int>(piece.size());
          if (serial_write(port, piece.data(), length) >= 0) {
            queued += piece;
          } else {
            serial_make_room(port, length);
          }
        }
      }
      ASSERT_LE(port.tx_free, port.tx_size);
      ASSERT_LE(queued.size() - fresh.received().size(), port.tx_size + line_batch_bytes);
      ASSERT_EQ(fresh.received(), queued.substr(0, fresh.received().size()));
    }
    fresh.set_write_chunk(0);
    fresh.stall_until(-1);
    serial_poll(port);
    EXPECT_EQ(port.tx_free, port.tx_size);
    EXPECT_EQ(fresh.received(), queued);
    serial_close(port);
  }
}
