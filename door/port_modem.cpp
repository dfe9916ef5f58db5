#include "door/port_modem.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "door/call_log.h"
#include "door/session.h"
#include "door/session_watch.h"
#include "door/sysop_console.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/sysop_messages.h"
#include "platform/tty_device.h"

namespace {

// Pauses of the port and the modem dialogue, in timer ticks.
constexpr uint16_t short_pause = 3;     // after opening; before the init string and its characters
constexpr uint16_t cycle_pause = 9;     // before the dialogue; after DTR comes back; idle cycles
constexpr uint16_t dtr_low_ticks = 18;  // DTR held low to reset the modem
constexpr uint32_t connect_line_ticks = 91;  // longest wait for the end of the CONNECT line
constexpr uint16_t settle_ticks = 91;        // pause after a connect
constexpr uint32_t answer_ticks = 1092;      // longest wait for CONNECT after answering

// Idle cycles in which the modem is reset and initialised again, and the last one tried.
constexpr int reset_cycle_every = 6;
constexpr int last_reset_cycle = 18;
constexpr int last_idle_cycle = 24;

// The response text holds at most this many characters; received bytes come in pieces.
constexpr std::size_t response_limit = 199;
constexpr int read_piece = 99;

void write_port(std::string_view text) {
  serial_write(session.door.port, text.data(), static_cast<int>(text.size()));
}

// Cuts the response text after the first `word`; false when the word is not there.
bool consume_through(std::string_view word) {
  const std::size_t at = session.modem.dialogue.response.find(word);
  if (at == std::string::npos) return false;
  session.modem.dialogue.response.erase(0, at + word.size());
  return true;
}

bool response_holds(std::string_view word) {
  return session.modem.dialogue.response.find(word) != std::string::npos;
}

uint32_t ticks_since_mark() { return tick_count() - session.modem.dialogue.mark; }

void enter(ModemState state) {
  session.modem.dialogue.state = state;
  session.modem.dialogue.mark = tick_count();
}

// Drops DTR long enough for the modem to hang up and reset, then raises it again.
void pulse_dtr() {
  serial_set_dtr(session.door.port, 0);
  tick_delay(dtr_low_ticks);
  serial_set_dtr(session.door.port, 1);
  tick_delay(cycle_pause);
}

}  // namespace

// The session's time runs from here, not from the start of a wait, which may have taken hours.
void connected_defaults() {
  session.door.start_tick = tick_count();
  session.door.security = 255;
  session.door.ansi = 0;
  session.door.user_location[0] = '\0';
  session.door.user_name[0] = '\0';
  session.door.sysop_name[0] = '\0';
  session.door.bbs_name[0] = '\0';
}

namespace {

void take_response() {
  if (!session.door.port.is_open) return;
  if (session.door.port.rx_size == session.door.port.rx_free) serial_poll(session.door.port);
  if (session.door.port.rx_size == session.door.port.rx_free) return;
  char piece[read_piece + 1];
  const int count = serial_read(session.door.port, piece, read_piece);
  if (count <= 0) return;
  const std::string_view text(piece, static_cast<std::size_t>(count));
  session.modem.dialogue.response.append(text);
  // Unconsumed text beyond the limit: the newest characters are the ones that can still
  // complete a response.
  if (session.modem.dialogue.response.size() > response_limit) {
    session.modem.dialogue.response.erase(0,
                                          session.modem.dialogue.response.size() - response_limit);
  }
  console_write(text);
}

// The sysop's key while a call is awaited; true when the sysop took the door locally.
bool sysop_key() {
  if (!console_key_waiting()) return false;
  if (console_read_key() == 0) sysop_console(console_read_key());
  return session.door.local != 0;
}

void reset_after_no_carrier() {
  console_write("No Carrier. ");
  session.door.online = 0;
  console_write("Initializing Modem.......");
  pulse_dtr();
  write_port(session.door.init_string);
  serial_putc(session.door.port, '\r');
  enter(ModemState::wait_ok);
  session.modem.dialogue.idle_cycles = 0;
}

// The init string a character at a time: a modem that missed the whole string at once may
// still take it slowly.
void slow_init() {
  pulse_dtr();
  write_port(session.door.crlf);
  for (const char* c = session.door.init_string; *c != '\0'; ++c) {
    tick_delay(short_pause);
    serial_putc(session.door.port, static_cast<unsigned char>(*c));
  }
  tick_delay(short_pause);
  serial_putc(session.door.port, '\r');
}

void connect_caller() {
  std::string line = session.modem.dialogue.response;
  line.resize(static_cast<std::size_t>(squeeze_blanks(line.data())));
  int32_t speed = parse_number(line);
  if (speed < 300) speed = 300;
  session.door.baud = speed;
  session.modem.dialogue.state = ModemState::connected;
  session.door.local = 0;
  set_text(session.door.speed_text, std::to_string(session.door.baud) + "N81");
  serial_set_params(session.door.port, session.door.speed_text);
  tick_delay(settle_ticks);
  serial_flush_input(session.door.port);
  serial_flush_output(session.door.port);
  connected_defaults();
  session.door.online = 1;
}

// Nothing new to act on in states 1 to 3: sleeps until a key or a byte comes, or until the
// state's own time limit runs out. A "NO CARRIER" still in the text resets the modem at once.
void wait_for_news() {
  if (console_key_waiting() || session.door.port.rx_size != session.door.port.rx_free) return;
  if (response_holds("NO CARRIER")) return;
  uint32_t deadline = 0;
  switch (session.modem.dialogue.state) {
    case ModemState::answering:
      deadline = session.modem.dialogue.mark + answer_ticks + 1;
      break;
    case ModemState::connect_line:
      deadline = session.modem.dialogue.mark + connect_line_ticks + 1;
      break;
    default:
      tick_deadline_set(deadline, static_cast<uint16_t>(ticks_per_minute));
      break;
  }
  tick_wait_until(deadline);
}

// Why COM n did not open, for the sysop: which device it is and the system's reason.
std::string com_failure_reason() {
  const ComDeviceCheck check = com_device_check(session.door.com_port);
  const std::string problem = com_device_problem(check);
  return com_device_where(session.door.com_port, check) + ": " +
         (problem.empty()
              ? std::string("it does not take the line settings ") + session.door.speed_text
              : problem);
}

}  // namespace

int alloc_port_buffers(PortBlock& port, int rx_size, int tx_size, int far_heap) {
  (void)far_heap;  // one flat heap
  if (port.is_open || rx_size <= 0 || tx_size <= 0 || rx_size > UINT16_MAX ||
      tx_size > UINT16_MAX) {
    return 0;
  }
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[static_cast<std::size_t>(rx_size) +
                                       static_cast<std::size_t>(tx_size)]);
  if (!block) return 0;
  session.modem.port_memory = std::move(block);
  port.rx_size = static_cast<uint16_t>(rx_size);
  port.tx_size = static_cast<uint16_t>(tx_size);
  port.buffer = session.modem.port_memory.get();
  return 1;
}

void port_setup(std::unique_ptr<Transport> caller_line) {
  struct Row {
    int base, mask, vector;
  };
  static constexpr Row rows[] = {
      {0x3F8, 0x10, 0x0C}, {0x2F8, 0x08, 0x0B}, {0x3E8, 0x10, 0x0C}, {0x2E8, 0x08, 0x0B}};

  const bool given_line = caller_line != nullptr;
  if (given_line || session.door.com_port > 0) alloc_port_buffers(session.door.port, 4096, 4096, 1);
  int result = 0;
  if (given_line) {
    result = serial_open_on(session.door.port, std::move(caller_line));
  } else if (session.door.com_port >= 1 && session.door.com_port <= 4) {
    const Row& row = rows[session.door.com_port - 1];
    result =
        serial_open(session.door.port, row.base, row.mask, row.vector, session.door.speed_text);
  } else if (session.door.com_port != 0) {
    session.door.local = 1;
    sysop_fail("Can not determine port!\n", 2);
  }
  if (result != 0) {
    session.door.local = 1;
    std::string text = "\nFailure opening comm port!!\n";
    if (!given_line) text += com_failure_reason() + "\n";
    sysop_fail(text, 2);
  }
  // A caller on an open port is remote, whether it came through a COM number or not.
  session.door.local = session.door.port.is_open ? 0 : 1;
  if (session.door.local) set_text(session.door.speed_text, "(local)");
  tick_delay(short_pause);
  if (!session.door.local) serial_set_handshake(session.door.port, serial_handshake_cts);
}

void wait_for_caller() {
  tick_delay(cycle_pause);
  session.door.online = 0;
  console_write("Initializing Modem..... ");
  write_port(session.door.crlf);
  tick_delay(short_pause);
  write_port(session.door.init_string);
  write_port(session.door.crlf);

  session.modem.dialogue = ModemDialogue{};
  enter(ModemState::wait_ok);

  for (;;) {
    const bool awaiting_call = session.modem.dialogue.state != ModemState::wait_ok;
    if (awaiting_call && sysop_key()) {
      serial_close(session.door.port);
      connected_defaults();
      session.door.online = 1;
      return;
    }
    take_response();

    if (session.modem.dialogue.state == ModemState::wait_ok && consume_through("OK\r")) {
      console_write("Ok\n");
      enter(ModemState::wait_ring);
      session.modem.dialogue.idle_cycles = 0;
    }
    if (session.modem.dialogue.state == ModemState::wait_ring && consume_through("RING\r")) {
      console_write("\nRing detected. Answering.......");
      enter(ModemState::answering);
      write_port(session.door.answer_string);
      serial_putc(session.door.port, '\r');
    }
    if (session.modem.dialogue.state == ModemState::answering &&
        ticks_since_mark() > answer_ticks) {
      session.modem.dialogue.response = "NO CARRIER";
    }
    if (session.modem.dialogue.state != ModemState::wait_ok && response_holds("NO CARRIER")) {
      reset_after_no_carrier();
    }
    if (session.modem.dialogue.state == ModemState::answering && consume_through("CONNECT")) {
      console_write("Connecting caller....");
      enter(ModemState::connect_line);
    }
    if (session.modem.dialogue.state == ModemState::connect_line) {
      if (response_holds("\r")) {
        connect_caller();
        return;
      }
      if (ticks_since_mark() > connect_line_ticks) {
        session.modem.dialogue.state = ModemState::answering;
        session.modem.dialogue.response = "NO CARRIER";
        console_write("\nNo Connect Speed!\n");
      }
    }
    if (session.modem.dialogue.state != ModemState::wait_ok) {
      wait_for_news();
      continue;
    }

    ++session.modem.dialogue.idle_cycles;
    if (session.modem.dialogue.idle_cycles % reset_cycle_every == 0 &&
        session.modem.dialogue.idle_cycles <= last_reset_cycle) {
      slow_init();
    }
    if (session.modem.dialogue.idle_cycles > last_idle_cycle) {
      sysop_fail("\nNo response from modem!!\n", 0);
    }
    tick_delay(cycle_pause);
  }
}

void door_shutdown() {
  // The closing text goes out as far as the line takes it; a line that stopped is not waited
  // for.
  session_ending();
  call_log_end();
  door_color(0);
  door_print("\r\nExiting.... Please wait. ");
  tick_delay(10);
  if (!session.door.local) {
    tick_delay(dtr_low_ticks);
    serial_close(session.door.port);
  }
  tick_timer_hook(0);
}
