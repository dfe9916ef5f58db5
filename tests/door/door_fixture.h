// Test fixtures for anything that runs inside a session. DoorFixture: a fresh door with the fake
// clock, a temporary working folder and the headless local console (the sysop at the keyboard,
// a local session). RemoteFixture: a caller on line over a fake serial line with carrier, port
// open at 2400N81, ANSI on.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/fresh_door.h"
#include "door/session.h"
#include "door/text_util.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/testing/temp_dir.h"

class DoorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh();
    session.door.local = 1;
    session.door.online = 1;
    session.door.minutes_left = 30;
    session.door.limit_ticks = 30 * 1092;
    set_text(session.door.speed_text, "(local)");
    set_text(session.door.user_name, "JOHN SMITH");
  }

  // Puts everything back to program start; a board's test puts the board back with the door.
  virtual void fresh() { fresh_door(); }

  // Keys typed at the local keyboard.
  void type_local(std::string_view keys) { console_type(keys); }
  // Row `row` (1-based) of the local screen.
  std::string screen_row(int row) const { return console_screen().row_text(row - 1); }
  // Runs `body`; returns the exit code it ended the program with, or -1 when it returned.
  static int exit_code_of(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramExit& end) {
      return end.code;
    }
    return -1;
  }

  FakeClock clock;
  TempDir dir;
};

class RemoteFixture : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    session.door.local = 0;
    session.door.ansi = 1;
    session.door.com_port = 1;
    session.door.baud = 2400;
    set_text(session.door.speed_text, "2400N81");
    session.door.port.rx_size = 4096;
    session.door.port.tx_size = 4096;
    port_buffer.assign(8192, 0);
    session.door.port.buffer = port_buffer.data();
    ASSERT_EQ(serial_open(session.door.port, 0x3F8, 0x10, 0x0C, session.door.speed_text), 0);
  }
  void TearDown() override { serial_close(session.door.port); }

  // Bytes the caller received since the last call.
  std::string received() {
    serial_poll(session.door.port);
    return line.take_received();
  }

  FakeSerialLine line;
  std::vector<unsigned char> port_buffer;
};
