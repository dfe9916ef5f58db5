#include "door/port_modem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/fresh_door.h"
#include "door/local_screen.h"
#include "door/session.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/testing/temp_dir.h"
#include "platform/wait.h"

namespace {

constexpr int64_t us_per_tick = 10'000'000 / 182;  // rounded down; for placing events only

// A Hayes modem played over the fake line: "OK" to each init string, rings when told, and a
// scripted reply to each answer command ("" ignores that one).
struct ScriptedModem {
  std::string init = "ATZ";
  std::vector<std::string> answers;
  std::size_t answered = 0;
  std::string written;
  std::vector<uint32_t> written_at;  // tick of each written byte

  std::string respond(std::string_view bytes) {
    for (const char c : bytes) {
      written += c;
      written_at.push_back(tick_count());
    }
    // The init string ends with CR LF the first time and with CR after a reset.
    if (!init.empty() && (written.ends_with(init + "\r\n") || written.ends_with(init + "\r"))) {
      return "OK\r\n";
    }
    if (written.ends_with("ATA\r") && answered < answers.size()) return answers[answered++];
    return "";
  }
};

class PortModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_door();
    session.door.com_port = 1;
    session.door.baud = 2400;
    session.door.wait_for_callers = 1;
    set_text(session.door.speed_text, "2400N81");
    set_text(session.door.init_string, "ATZ");
    set_text(session.door.answer_string, "ATA");
    line.set_responder([this](std::string_view bytes) { return modem.respond(bytes); });
  }
  void TearDown() override { session.reset(); }

  // Runs `body`; the exit code it ended the program with, or -1 when it returned.
  static int exit_code_of(void (*body)()) {
    try {
      body();
    } catch (const ProgramExit& end) {
      return end.code;
    }
    return -1;
  }

  // Opens the port and runs the dialogue; the exit code, or -1 once a caller is on.
  int dialogue() {
    port_setup();
    return exit_code_of(wait_for_caller);
  }

  int64_t at_tick(uint32_t tick) const { return start_us + int64_t{tick} * us_per_tick + 1000; }

  FakeClock clock;
  const int64_t start_us = clock.monotonic_us();
  TempDir dir;
  FakeSerialLine line;
  ScriptedModem modem;
};

TEST_F(PortModemTest, PortBuffers) {
  PortBlock port;
  EXPECT_EQ(alloc_port_buffers(port, 4096, 4096, 1), 1);
  EXPECT_EQ(port.rx_size, 4096);
  EXPECT_EQ(port.tx_size, 4096);
  ASSERT_NE(port.buffer, nullptr);
  port.buffer[8191] = 1;  // both rings lie in the one block
  EXPECT_EQ(alloc_port_buffers(port, 0, 4096, 1), 0);
  EXPECT_EQ(alloc_port_buffers(port, 4096, 70000, 1), 0);
  EXPECT_EQ(port.rx_size, 4096);
}

struct PortCase {
  int16_t com_port;
  bool open_fails;
  int exit_code;
  uint8_t local;
  int opened_com;
  std::string speed_text;
  std::string text;
};

TEST_F(PortModemTest, PortSetup) {
  const PortCase cases[] = {
      {0, false, -1, 1, 0, "(local)", ""},
      {1, false, -1, 0, 1, "2400N81", ""},
      {2, false, -1, 0, 2, "2400N81", ""},
      {3, false, -1, 0, 3, "2400N81", ""},
      {4, false, -1, 0, 4, "2400N81", ""},
      {5, false, 1, 1, 0, "2400N81", "Can not determine port!"},
      {-1, false, 1, 1, 0, "2400N81", "Can not determine port!"},
      {1, true, 1, 1, 0, "2400N81", "Failure opening comm port!!"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.com_port);
    fresh_door();
    session.door.com_port = c.com_port;
    set_text(session.door.speed_text, "2400N81");
    line.fail_open(c.open_fails);
    std::remove("COM1");
    if (c.open_fails) {
      ASSERT_EQ(symlink("/nonexistent/ttyUSB7", "COM1"), 0);
    }
    const int64_t wall_before = clock.wall_seconds();
    const int64_t us_before = clock.monotonic_us();
    EXPECT_EQ(exit_code_of([] { port_setup(); }), c.exit_code);
    EXPECT_EQ(session.door.local, c.local);
    EXPECT_EQ(std::string(session.door.speed_text), c.speed_text);
    EXPECT_EQ(line.is_open(), c.opened_com != 0);
    if (c.opened_com != 0) {
      EXPECT_EQ(line.opened_com(), c.opened_com);
      EXPECT_EQ(line.params(), "2400N81");
      EXPECT_TRUE(line.cts_handshake());
      EXPECT_EQ(session.door.port.rx_size, 4096);
      EXPECT_EQ(session.door.port.tx_size, 4096);
    }
    if (c.exit_code == 1) {
      EXPECT_EQ(clock.wall_seconds() - wall_before, 2);
    } else {
      // Only the short pause after opening.
      EXPECT_EQ(std::lround(static_cast<double>(clock.monotonic_us() - us_before) * 182 / 1e7), 3);
    }
    // A failed open also says which device COM1 is and why it did not open.
    const std::vector<std::string> expected =
        c.text.empty() ? std::vector<std::string>{}
        : c.open_fails ? std::vector<std::string>{"", c.text,
                                                  "COM1 is ./COM1 -> /nonexistent/ttyUSB7: No such "
                                                  "file or directory"}
                       : std::vector<std::string>{c.text};
    EXPECT_EQ(screen_lines(), expected);
    serial_close(session.door.port);
  }
}

TEST_F(PortModemTest, AnswersARingAndConnects) {
  modem.answers = {"CONNECT 2400\r\n"};
  line.send_at(at_tick(500), "RING\r\n");
  session.door.ansi = 1;
  set_text(session.door.user_name, "JOHN SMITH");
  set_text(session.door.user_location, "LEEDS");
  set_text(session.door.sysop_name, "ANN");
  set_text(session.door.bbs_name, "BBS");
  wait_count_reset();

  ASSERT_EQ(dialogue(), -1);
  EXPECT_EQ(modem.written, "\r\nATZ\r\nATA\r");
  EXPECT_EQ(screen_lines(), (std::vector<std::string>{
                                "Initializing Modem..... OK",
                                "Ok",
                                "RING",
                                "",
                                "Ring detected. Answering.......CONNECT 2400",
                                "Connecting caller....",
                            }));
  EXPECT_EQ(session.door.baud, 2400);
  EXPECT_EQ(std::string(session.door.speed_text), "2400N81");
  EXPECT_EQ(line.params(), "2400N81");
  EXPECT_EQ(session.door.online, 1);
  EXPECT_EQ(session.door.local, 0);
  EXPECT_TRUE(line.is_open());
  EXPECT_EQ(session.door.security, 255);
  EXPECT_EQ(session.door.ansi, 0);
  EXPECT_EQ(std::string(session.door.user_name), "");
  EXPECT_EQ(std::string(session.door.user_location), "");
  EXPECT_EQ(std::string(session.door.sysop_name), "");
  EXPECT_EQ(std::string(session.door.bbs_name), "");
  // The answer went out as the ring came; the caller is on after the settling pause.
  const uint32_t answered_at = modem.written_at[modem.written.find("ATA")];
  EXPECT_EQ(answered_at, 500u);
  EXPECT_EQ(tick_count(), answered_at + 91);
  // Waiting for the ring sleeps instead of polling.
  EXPECT_LT(wait_count(), 200u);
  // What the modem said during the dialogue is not left for the caller's session.
  EXPECT_EQ(session.door.port.rx_size - session.door.port.rx_free, 0);
}

struct SilentCase {
  std::string init;
  std::string stream;                  // everything the door sends the modem
  std::vector<std::size_t> resets_at;  // index of each reset's first byte in the stream
  std::vector<uint32_t> reset_ticks;   // ticks after state 0 began
  std::vector<std::size_t> paced;      // indexes of the paced init characters and CR
  uint32_t end_tick;                   // ticks after state 0 began
};

TEST_F(PortModemTest, SilentModemIsResetThreeTimesThenGivenUp) {
  const SilentCase cases[] = {
      {"ATZ",
       "\r\nATZ\r\n\r\nATZ\r\r\nATZ\r\r\nATZ\r",
       {7, 13, 19},
       {72, 165, 258},
       {9, 10, 11, 12},
       333},
      // An empty init string: the modem gets only the line ends.
      {"", "\r\n\r\n\r\n\r\r\n\r\r\n\r", {4, 7, 10}, {72, 156, 240}, {6}, 306},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.init);
    fresh_door();
    session.door.com_port = 1;
    set_text(session.door.speed_text, "2400N81");
    set_text(session.door.init_string, c.init);
    modem = ScriptedModem{};
    modem.init = "no reply";
    const int drops_before = line.dtr_drops();
    // An ALT-L pressed before the modem has said OK is never read.
    console_type(std::string("\0&", 2));

    ASSERT_EQ(dialogue(), 1);
    EXPECT_EQ(modem.written, c.stream);
    EXPECT_EQ(line.dtr_drops() - drops_before, 3);
    const uint32_t state0 = modem.written_at[c.init.size() + 2];
    for (std::size_t i = 0; i < c.resets_at.size(); ++i) {
      EXPECT_EQ(modem.written_at[c.resets_at[i]] - state0, c.reset_ticks[i]) << i;
    }
    // A pause of 3 ticks before each character and after the last.
    for (std::size_t index : c.paced) {
      EXPECT_EQ(modem.written_at[index] - modem.written_at[index - 1], 3u) << index;
    }
    EXPECT_EQ(tick_count() - state0, c.end_tick);
    EXPECT_EQ(screen_lines(),
              (std::vector<std::string>{"Initializing Modem.....", "No response from modem!!"}));
    EXPECT_EQ(console_screen().cursor_row(), 2);
    EXPECT_EQ(console_screen().cursor_column(), 0);
    EXPECT_TRUE(console_key_waiting());
    EXPECT_EQ(session.door.online, 0);
    EXPECT_EQ(session.door.local, 0);
    serial_close(session.door.port);
  }
}

TEST_F(PortModemTest, RingWithoutConnectForAMinuteResetsTheModem) {
  modem.answers = {"", "CONNECT 1200\r\n"};
  line.send_at(at_tick(100), "RING\r\n");
  line.send_at(at_tick(2000), "RING\r\n");
  const int drops_before = line.dtr_drops();

  ASSERT_EQ(dialogue(), -1);
  EXPECT_EQ(modem.written, "\r\nATZ\r\nATA\rATZ\rATA\r");
  EXPECT_EQ(line.dtr_drops() - drops_before, 1);
  const std::size_t first_answer = modem.written.find("ATA");
  const std::size_t reset_init = modem.written.find("ATZ\r", first_answer);
  EXPECT_EQ(modem.written_at[first_answer], 100u);
  // More than 1092 ticks after answering; then DTR low 18 ticks, 9 ticks, and the init string.
  EXPECT_EQ(modem.written_at[reset_init], 100u + 1093 + 18 + 9);
  EXPECT_EQ(modem.written_at[modem.written.rfind("ATA")], 2000u);
  const std::vector<std::string> screen = screen_lines();
  ASSERT_GE(screen.size(), 5u);
  EXPECT_EQ(screen[4], "Ring detected. Answering.......No Carrier. Initializing Modem.......OK");
  EXPECT_EQ(session.door.baud, 1200);
  EXPECT_EQ(session.door.online, 1);
}

TEST_F(PortModemTest, NoCarrierWhileWaitingForARing) {
  modem.answers = {"CONNECT 9600\r\n"};
  line.send_at(at_tick(50), "\r\nNO CARRIER\r\n");
  line.send_at(at_tick(400), "RING\r\n");

  ASSERT_EQ(dialogue(), -1);
  EXPECT_EQ(modem.written, "\r\nATZ\r\nATZ\rATA\r");
  EXPECT_EQ(modem.written_at[7], 50u + 18 + 9);
  EXPECT_EQ(session.door.baud, 9600);
}

struct ConnectCase {
  std::string reply;
  int32_t baud;
  std::string speed_text;
};

TEST_F(PortModemTest, TheConnectLineGivesTheSpeed) {
  const ConnectCase cases[] = {
      {"CONNECT\r\n", 300, "300N81"},
      {"\r\nCONNECT 2400\r\n", 2400, "2400N81"},
      {"CONNECT 14400/ARQ/V42BIS\r\n", 14400, "14400N81"},
      {"CONNECT 9600 LAPM COMPRESSED\r\n", 9600, "9600N81"},
      {"CONNECT 110\r", 300, "300N81"},
      {"CONNECT 1200", 1200, "1200N81"},  // the CR comes in a later piece
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.reply);
    fresh_door();
    session.door.com_port = 1;
    // A locked port speed does not stop the port following the caller's speed.
    session.door.lock_baud = 19200;
    set_text(session.door.speed_text, "19200N81");
    set_text(session.door.init_string, "ATZ");
    set_text(session.door.answer_string, "ATA");
    modem = ScriptedModem{};
    modem.answers = {c.reply};
    const int64_t ring = clock.monotonic_us() + 100 * us_per_tick;
    line.send_at(ring, "RING\r\n");
    if (!c.reply.ends_with("\r\n") && !c.reply.ends_with("\r")) {
      line.send_at(ring + 20 * us_per_tick, "\r\n");
    }
    ASSERT_EQ(dialogue(), -1);
    EXPECT_EQ(session.door.baud, c.baud);
    EXPECT_EQ(std::string(session.door.speed_text), c.speed_text);
    EXPECT_EQ(line.params(), c.speed_text);
    serial_close(session.door.port);
  }
}

TEST_F(PortModemTest, ConnectLineThatNeverEnds) {
  modem.answers = {"CONNECT 2400", "CONNECT 2400\r\n"};
  line.send_at(at_tick(100), "RING\r\n");
  line.send_at(at_tick(1000), "RING\r\n");

  ASSERT_EQ(dialogue(), -1);
  EXPECT_EQ(modem.written, "\r\nATZ\r\nATA\rATZ\rATA\r");
  const std::size_t reset_init = modem.written.find("ATZ\r", 8);
  // 92 ticks without the line's end, then the reset of a lost call.
  EXPECT_EQ(modem.written_at[reset_init], 100u + 92 + 18 + 9);
  const std::vector<std::string> screen = screen_lines();
  ASSERT_GE(screen.size(), 7u);
  EXPECT_EQ(screen[4], "Ring detected. Answering.......CONNECT 2400Connecting caller....");
  EXPECT_EQ(screen[5], "No Connect Speed!");
  EXPECT_EQ(screen[6], "No Carrier. Initializing Modem.......OK");
  EXPECT_EQ(session.door.baud, 2400);
  EXPECT_EQ(session.door.online, 1);
}

TEST_F(PortModemTest, ALongBurstKeepsTheNewestText) {
  modem.answers = {"CONNECT 4800\r\n"};
  line.send_at(at_tick(100), std::string(500, '~') + "RING\r\n");
  ASSERT_EQ(dialogue(), -1);
  EXPECT_EQ(session.door.baud, 4800);
}

TEST_F(PortModemTest, SysopTakesTheDoorLocallyWhileWaiting) {
  set_text(session.door.user_name, "JOHN SMITH");
  session.door.ansi = 1;
  console_type_at(at_tick(300), std::string("\0&", 2));  // ALT-L

  ASSERT_EQ(dialogue(), -1);
  EXPECT_EQ(session.door.local, 1);
  EXPECT_EQ(session.door.online, 1);
  EXPECT_EQ(session.door.security, 255);
  EXPECT_EQ(session.door.ansi, 0);
  EXPECT_EQ(std::string(session.door.user_name), "");
  EXPECT_FALSE(line.is_open());
  EXPECT_FALSE(session.door.port.is_open);
  EXPECT_EQ(tick_count(), 300u);
  EXPECT_FALSE(console_key_waiting());
}

TEST_F(PortModemTest, OtherKeysWhileWaitingAreDropped) {
  modem.answers = {"CONNECT 2400\r\n"};
  console_type_at(at_tick(100), "xyz");
  line.send_at(at_tick(200), "RING\r\n");
  ASSERT_EQ(dialogue(), -1);
  EXPECT_FALSE(console_key_waiting());
  EXPECT_EQ(session.door.local, 0);
  EXPECT_EQ(session.door.baud, 2400);
}

TEST_F(PortModemTest, ShutdownOfARemoteSession) {
  port_setup();
  session.door.online = 1;
  session.door.ansi = 1;
  line.take_received();
  const int64_t before = clock.monotonic_us();
  door_shutdown();
  const int64_t ticks = std::lround(static_cast<double>(clock.monotonic_us() - before) * 182 / 1e7);
  EXPECT_EQ(line.received(), "\x1b[0;37;40m\r\nExiting.... Please wait. ");
  EXPECT_EQ(ticks, 28);
  EXPECT_FALSE(line.is_open());
  EXPECT_FALSE(session.door.port.is_open);
  EXPECT_EQ(tick_timer_hook(0), -1);  // already unhooked
}

TEST_F(PortModemTest, ShutdownOfALocalSession) {
  session.door.com_port = 0;
  port_setup();
  session.door.online = 1;
  const int64_t before = clock.monotonic_us();
  door_shutdown();
  const int64_t ticks = std::lround(static_cast<double>(clock.monotonic_us() - before) * 182 / 1e7);
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(screen_lines(), (std::vector<std::string>{"", "Exiting.... Please wait."}));
  EXPECT_EQ(tick_timer_hook(0), -1);
}

TEST_F(PortModemTest, ACallerLineWithoutAComNumberMakesARemoteSession) {
  session.door.com_port = 0;
  set_text(session.door.speed_text, "38400N81");
  FakeSerialLine caller;
  port_setup(caller.open_transport());
  EXPECT_EQ(session.door.local, 0);
  EXPECT_TRUE(session.door.port.is_open);
  EXPECT_TRUE(caller.is_open());
  EXPECT_EQ(std::string(session.door.speed_text), "38400N81");
  EXPECT_EQ(session.door.port.rx_size, 4096);
  EXPECT_EQ(session.door.port.tx_size, 4096);
  EXPECT_EQ(session.door.port.modem_status & modem_status_carrier, modem_status_carrier);
  door_print("x");
  serial_poll(session.door.port);
  EXPECT_EQ(caller.received(), "x");
}

}  // namespace
