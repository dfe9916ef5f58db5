#include "door/charset_select.h"

#include <cstdint>
#include <string>

#include "door/door_session.h"
#include "door/session.h"
#include "door/tick_timer.h"
#include "platform/caller_charset.h"
#include "platform/serial.h"

namespace {

// As long as the ANSI probe gives an answer, so a terminal that never answers waits no longer.
constexpr uint16_t report_wait_ticks = 9;
// A terminal that has answered once answers again; on a busy line or machine it may be slower.
constexpr uint16_t answering_wait_ticks = 36;

bool carrier_present() {
  return session.door.local == 0 && (session.door.port.modem_status & modem_status_carrier) != 0;
}

void send(std::string_view bytes) {
  serial_write(session.door.port, bytes.data(), static_cast<int>(bytes.size()));
}

// Waits up to `ticks` for a cursor report among what the caller sends.
bool await_report(std::string& heard, uint16_t ticks, int& row, int& column) {
  uint32_t deadline = 0;
  tick_deadline_set(deadline, ticks);
  for (;;) {
    serial_poll(session.door.port);
    char bytes[64];
    for (int got = 0; (got = serial_read(session.door.port, bytes, sizeof bytes)) > 0;) {
      heard.append(bytes, static_cast<std::size_t>(got));
    }
    if (take_cursor_report(heard, row, column)) return true;
    if (tick_deadline_reached(deadline) != 0 || !carrier_present()) return false;
    tick_wait_until(deadline);
  }
}

}  // namespace

bool caller_charset_from_text(std::string_view value, CallerCharset& charset) {
  if (value == "CP437") {
    charset = CallerCharset::cp437;
  } else if (value == "UTF8" || value == "UTF-8") {
    charset = CallerCharset::utf8;
  } else if (value == "AUTO") {
    charset = CallerCharset::automatic;
  } else {
    return false;
  }
  return true;
}

bool take_cursor_report(std::string& heard, int& row, int& column) {
  for (std::size_t at = heard.find("\x1b["); at != std::string::npos;
       at = heard.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int part = 0; part < 2 && ok; ++part) {
      const std::size_t digits = i;
      while (i < heard.size() && heard[i] >= '0' && heard[i] <= '9' && i - digits < 4) {
        numbers[part] = numbers[part] * 10 + (heard[i] - '0');
        ++i;
      }
      const char wanted = part == 0 ? ';' : 'R';
      ok = i > digits && i < heard.size() && heard[i] == wanted;
      ++i;
    }
    if (!ok) continue;
    row = numbers[0];
    column = numbers[1];
    heard.erase(0, i);
    return true;
  }
  return false;
}

CallerCharset caller_charset_probe(bool answered_before) {
  serial_poll(session.door.port);
  if (!carrier_present()) return CallerCharset::cp437;
  serial_flush_input(session.door.port);
  std::string heard;
  int row = 0;
  int before = 0;
  send("\x1b[6n");
  // No answer: nothing was drawn, and nothing more is asked.
  if (!await_report(heard, answered_before ? answering_wait_ticks : report_wait_ticks, row,
                    before)) {
    serial_flush_input(session.door.port);
    return CallerCharset::cp437;
  }
  send("\xc3\xa9\x1b[6n");
  int row_after = 0;
  int after = 0;
  const bool answered = await_report(heard, answering_wait_ticks, row_after, after);
  // Back to where the character went, and the rest of that row cleared: on either kind of
  // terminal the one or two cells it took are blank again.
  send("\x1b[" + std::to_string(row) + ";" + std::to_string(before) + "H\x1b[K");
  serial_flush_input(session.door.port);
  return answered && row_after == row && after == before + 1 ? CallerCharset::utf8
                                                             : CallerCharset::cp437;
}

void caller_charset_settle(bool answered_probe) {
  if (session.door.local != 0 || !session.door.port.is_open) {
    session.door.caller_charset = CallerCharset::cp437;
    return;
  }
  if (session.door.caller_charset == CallerCharset::automatic) {
    // A terminal without ANSI cannot say where its cursor is; asking would only show junk.
    session.door.caller_charset =
        session.door.ansi != 0 ? caller_charset_probe(answered_probe) : CallerCharset::cp437;
  }
  if (session.door.caller_charset == CallerCharset::utf8) caller_charset_put_on(session.door.port);
}
