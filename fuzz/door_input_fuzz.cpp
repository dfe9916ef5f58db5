// A caller's byte stream, with the sysop's keys and pauses mixed in, through door input over a
// fake serial line: escape sequences, bytes from 128 up, floods, chats, carrier loss. Every call
// must end on a key, keep its answer within the work line and admit only typable characters,
// and a number prompt's answer must stay within its bound.
//
// Input: five option bytes, then events. 0xF0 k is the local key k (k 0: the next byte is the
// scan code of an extended key); 0xF1 k moves the time of the events after it k + 1 ticks on;
// 0xF2 drops carrier at the current time; every other byte comes from the caller.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "door/door_input.h"
#include "door/fresh_door.h"
#include "door/session.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"

namespace {

constexpr uint8_t event_local_key = 0xF0;
constexpr uint8_t event_pause = 0xF1;
constexpr uint8_t event_carrier_drop = 0xF2;

struct Options {
  uint8_t masked;
  uint8_t word_wrap;
  bool hot_keys;
  int32_t input_min;
  int32_t input_max;
  int16_t background;
  uint8_t no_enter_echo;
  int max_len;
};

void set_options(const Options& options) {
  session.door.input_masked = options.masked;
  session.door.word_wrap = options.word_wrap;
  set_text(session.door.hot_keys, options.hot_keys ? "yN1 " : "");
  session.door.input_min = options.input_min;
  session.door.input_max = options.input_max;
  session.door.input_background = options.background;
  session.door.no_enter_echo = options.no_enter_echo;
}

// Code page 437's upper half is text too: the board stores it as it is.
bool typable(unsigned char c) { return (c >= 32 && c <= 126) || c >= 128 || c == 29; }

// What one answer may hold, whatever was typed.
void check_answer(const char* answer, const Options& options, bool carried_in) {
  const std::size_t length = std::strlen(answer);
  if (answer != session.door.scratch_text || length > 99) __builtin_trap();
  for (std::size_t i = 0; i < length; ++i) {
    if (!typable(static_cast<unsigned char>(answer[i]))) __builtin_trap();
  }
  const bool bounded = options.input_min > 0 || options.input_max > 0;
  const bool number = length > 0 && answer[0] >= '0' && answer[0] <= '9';
  if (bounded && number && !carried_in) {
    for (std::size_t i = 0; i < length; ++i) {
      if (answer[i] < '0' || answer[i] > '9') __builtin_trap();
    }
    if (options.input_max > 0 && parse_number(answer) > options.input_max) __builtin_trap();
  }
  if (!bounded && length > static_cast<std::size_t>(options.max_len)) __builtin_trap();
  if (options.hot_keys && !(bounded && number) && !carried_in) {
    for (std::size_t i = 0; i < length; ++i) {
      if (std::strchr("yYnN1 ", answer[i]) == nullptr) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static FakeClock clock;
  static std::vector<unsigned char> port_buffer(8192);
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  Options options{};
  options.masked = flags & 1;
  options.word_wrap = (flags >> 1) & 1;
  options.hot_keys = ((flags >> 2) & 1) != 0;
  if ((flags >> 3) & 1) {
    options.input_min = data[2] % 30;
    options.input_max = data[3] * 4;
  }
  options.background = (flags >> 4) & 1 ? static_cast<int16_t>(data[2] & 7) : int16_t{-1};
  options.no_enter_echo = (flags >> 5) & 1;
  options.max_len = data[1] % 160;

  fresh_door();
  FakeSerialLine line;
  session.door.online = 1;
  session.door.local = (flags >> 7) & 1;
  session.door.ansi = (flags >> 6) & 1;
  session.door.limit_ticks = (data[4] % 8) * ticks_per_minute + data[4];
  set_text(session.door.user_name, "CALLER");
  set_text(session.door.speed_text, "2400N81");
  session.door.port.rx_size = 4096;
  session.door.port.tx_size = 4096;
  session.door.port.buffer = port_buffer.data();
  if (serial_open(session.door.port, 0x3F8, 0x10, 0x0C, session.door.speed_text) != 0)
    __builtin_trap();

  // The events, each at its time on the session clock.
  const int64_t hook_us = clock.monotonic_us();
  int64_t tick = 0;
  std::size_t events = 0;
  std::string remote;
  const auto at = [&](int64_t t) { return hook_us + tick_us(t); };
  const auto flush_remote = [&] {
    if (!remote.empty()) line.send_at(at(tick), remote);
    remote.clear();
  };
  for (std::size_t i = 5; i < size; ++i) {
    const uint8_t byte = data[i];
    if (byte == event_local_key && i + 1 < size) {
      flush_remote();
      std::string key(1, static_cast<char>(data[++i]));
      if (key[0] == '\0' && i + 1 < size) key += static_cast<char>(data[++i]);
      console_type_at(at(tick), key);
      ++events;
    } else if (byte == event_pause && i + 1 < size) {
      flush_remote();
      tick += data[++i] + 1;
    } else if (byte == event_carrier_drop) {
      flush_remote();
      line.drop_carrier_at(at(tick));
    } else {
      remote += static_cast<char>(byte);
      ++events;
    }
  }
  flush_remote();

  // Calls go on until the session ends: at the latest the keyboard timeout after the last key.
  std::size_t calls = 0;
  try {
    for (;;) {
      set_options(options);
      const bool carried_in = options.word_wrap == 1;
      const char* answer = door_input(options.max_len, nullptr);
      check_answer(answer, options, carried_in);
      // Each call ends on a key of its own.
      if (++calls > events) __builtin_trap();
      line.take_received();
    }
  } catch (const ProgramExit& end) {
    if (end.code != 0 && end.code != 1) __builtin_trap();
  }
  serial_close(session.door.port);
  console_reset();
  return 0;
}
