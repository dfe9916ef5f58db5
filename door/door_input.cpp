#include "door/door_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "door/call_log.h"
#include "door/session.h"
#include "door/session_watch.h"
#include "door/sysop_console.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/sysop_messages.h"

namespace {

constexpr std::size_t work_line_size = 99;
constexpr uint32_t first_refresh_lead = 92;
constexpr int chat_line_length = 79;
constexpr int wrap_margin = 15;

constexpr int key_backspace = 8;
constexpr int key_tab = 9;
constexpr int key_enter = 13;
constexpr int key_29 = 29;

// What a chat interrupted, put back when it ends.
struct InterruptedAnswer {
  std::string hot_keys;
  int32_t input_max = 0;
  int32_t input_min = 0;
  bool numeric_mode = false;
  int max_len = 0;
  int16_t input_background = -1;
  uint8_t word_wrap = 0;
  uint8_t no_enter_echo = 0;
  uint8_t input_masked = 0;
  std::string line;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int32_t elapsed_since(uint32_t clock) { return static_cast<int32_t>(tick_count() - clock); }

// One call of door_input: the work line, its limits, its clocks and the chat it may run.
class AnswerReader {
 public:
  AnswerReader(int max_len, const char* initial) : max_len_(std::max(max_len, 0)) {
    if (initial != nullptr) initial_ = std::string_view(initial);
  }

  char* run() {
    take_hot_keys();
    session.input.numeric_mode = false;
    for (;;) {
      begin_pass();
      read_line();
      if (session.door.input_background != -1) door_background(saved_background_);
      // Each chat line is a pass of its own; the chat's lines are not kept.
      if (session.door.chat_state == ChatState::none) break;
      line_.clear();
    }
    finish();
    return session.door.scratch_text;
  }

 private:
  void take_hot_keys() {
    upper_case_in_place(session.door.hot_keys);
    lower_hot_keys_ = session.door.hot_keys;
    for (char& c : lower_hot_keys_) c = lower_char(c);
  }

  void begin_pass() {
    if (session.door.chat_state == ChatState::end_requested) {
      session.door.word_wrap = chat_saved_.word_wrap;
      line_ = chat_saved_.line;
      set_text(session.door.hot_keys, chat_saved_.hot_keys);
      take_hot_keys();
      session.door.input_max = chat_saved_.input_max;
      session.door.input_min = chat_saved_.input_min;
      session.input.numeric_mode = chat_saved_.numeric_mode;
      session.door.no_enter_echo = chat_saved_.no_enter_echo;
      session.door.input_masked = chat_saved_.input_masked;
      session.door.chat_state = ChatState::none;
    } else {
      if (session.door.chat_state == ChatState::running) session.door.word_wrap = 1;
      if (session.door.chat_state == ChatState::none)
        line_ = std::string(initial_.substr(0, work_line_size));
      if (session.door.word_wrap == 1) {
        line_ += session.input.wrap_carry;
        if (line_.size() > work_line_size) line_.resize(work_line_size);
      }
    }
    if (line_.size() > static_cast<std::size_t>(max_len_)) {
      line_.resize(static_cast<std::size_t>(max_len_));
    }
    session.input.wrap_carry.clear();
    if (session.door.chat_state == ChatState::none) {
      keyboard_clock_ = tick_count();
      status_refresh_restart(first_refresh_lead);
      if (session.door.ansi == 1 && session.door.input_background != -1) paint_field();
    }
    // A masked answer shown again after a chat stays masked.
    door_print(session.door.input_masked == 1 ? std::string(line_.size(), '*') : line_);
  }

  // The empty field in its own background on both sides, the cursor left at its start.
  void paint_field() {
    saved_background_ = door_background(99);
    door_background(session.door.input_background);
    door_print("\x1b[s");
    door_print(std::string(static_cast<std::size_t>(max_len_), ' '));
    door_print("\x1b[u");
  }

  void read_line() {
    for (;;) {
      const int c = next_character();
      if (handle(c)) break;
    }
    if (session.door.no_enter_echo != 1) door_print(session.door.crlf);
  }

  // The polling loop: the watchdogs on every pass, then the local keyboard, then the caller's
  // line. A pass with nothing to do ends in one platform wait until the nearest deadline. Each
  // pass first looks at the line for what the caller sent and the carrier, except the pass
  // right after a wait: the wait has just looked, and a key it brought in goes to work at once
  // (the pass only sends what is queued). What came before the answer goes out on its first
  // pass; after that, while keys the caller typed together are still waiting in the receive
  // ring, their echo waits with them and goes out in one write once they are all taken, with
  // what follows them, before the door waits again.
  int next_character() {
    bool waited = false;
    for (;;) {
      if (std::exchange(waited, false)) {
        serial_send(session.door.port);
      } else if (answer_begun_ && keys_waiting()) {
        serial_look(session.door.port);
      } else {
        serial_poll(session.door.port);
      }
      answer_begun_ = true;
      watch_carrier();
      watch_keyboard_timeout();
      watch_time_limit();
      watch_status_refresh();
      // A terminal sending ALT as the eighth bit makes e acute of ALT-E: it is the sysop's key
      // while the ALT keys act, except in a chat, where the sysop types to the caller.
      console_set_eighth_bit_alt(sysop_keys_active() && session.door.chat_state == ChatState::none);
      // A local key and a caller's byte in the same pass are both kept: the byte stays in the
      // receive ring for the next pass. Keys that type nothing (the sysop's ALT keys) do not
      // end the pass, so keys that came together are all taken before the door waits again.
      if (console_key_waiting()) {
        const int c = local_key();
        if (c != 0) return c;
        continue;
      }
      if (keys_waiting()) {
        const int c = filter_remote(serial_getc(session.door.port) & 0xFF);
        if (c != 0) return c;
        continue;
      }
      idle_wait();
      waited = true;
    }
  }

  // The caller's bytes in the receive ring, not yet taken.
  static bool keys_waiting() {
    return session.door.local == 0 && session.door.port.rx_size != session.door.port.rx_free;
  }

  void watch_carrier() {
    if (session.door.local != 0 || (session.door.port.modem_status & modem_status_carrier) != 0)
      return;
    call_log_end_reason("carrier");
    sysop_message("Carrier loss....", SysopLevel::notice);
    sysop_quit();
  }

  void watch_keyboard_timeout() {
    if (elapsed_since(keyboard_clock_) <= keyboard_timeout_ticks) return;
    door_color(0);
    door_print(session.door.crlf);
    door_print("Keyboard timeout!\n");
    sysop_note("Keyboard timeout!");
    call_log_end_reason("keyboard_timeout");
    program_exit(0);
  }

  // Waits for input or the first of the three deadlines: the keyboard timeout, the next status
  // refresh and the end of the time allowance.
  void idle_wait() {
    int64_t ahead = int64_t{keyboard_timeout_ticks} + 1 - elapsed_since(keyboard_clock_);
    ahead = std::min<int64_t>(ahead, status_refresh_due_in());
    ahead = std::min<int64_t>(ahead, remaining_ticks());
    ahead = std::max<int64_t>(ahead, 1);
    tick_wait_until(tick_count() + static_cast<uint32_t>(ahead));
  }

  int local_key() {
    int c = console_read_key();
    if (c == 0 && !awaiting_scan_ && !console_key_waiting()) {
      // An extended key whose scan code is still to come: the next key is its scan code.
      awaiting_scan_ = true;
      return 0;
    }
    if (c == 0 || awaiting_scan_) {
      const int scan = awaiting_scan_ ? c : console_read_key();
      awaiting_scan_ = false;
      c = sysop_console(scan) & 0xFF;
      if (session.door.chat_state == ChatState::start_requested) {
        begin_chat();
        c = key_enter;
      } else if (session.door.chat_state == ChatState::end_requested) {
        max_len_ = chat_saved_.max_len;
        session.door.input_background = chat_saved_.input_background;
        c = key_enter;
      }
    }
    if (session.door.local != 0 || session.door.chat_state != ChatState::none ||
        session.door.status_marks[mark_k] == 'K') {
      keyboard_clock_ = tick_count();
    }
    return c & 0xFF;
  }

  void begin_chat() {
    chat_saved_.hot_keys = session.door.hot_keys;
    // The chat's lines are free text: a number prompt's bounds wait for the answer to resume.
    chat_saved_.input_max = session.door.input_max;
    chat_saved_.input_min = session.door.input_min;
    chat_saved_.numeric_mode = session.input.numeric_mode;
    chat_saved_.max_len = max_len_;
    chat_saved_.input_background = session.door.input_background;
    chat_saved_.word_wrap = session.door.word_wrap;
    chat_saved_.no_enter_echo = session.door.no_enter_echo;
    chat_saved_.input_masked = session.door.input_masked;
    chat_saved_.line = line_;
    session.door.hot_keys[0] = '\0';
    lower_hot_keys_.clear();
    session.door.input_max = 0;
    session.door.input_min = 0;
    max_len_ = chat_line_length;
    session.door.input_background = 0;
    session.door.no_enter_echo = 0;
    session.door.input_masked = 0;
    session.door.chat_state = ChatState::running;
  }

  // The caller's cursor keys type what the sysop's do.
  int filter_remote(int c) {
    const CursorKeyFilter::Key key = line_keys_.take(static_cast<unsigned char>(c));
    return key.scan >= 0 ? cursor_key_typed(key.scan) : key.character;
  }

  bool admitted_hot_key(int c) const {
    if (session.door.hot_keys[0] == '\0') return true;
    const char key = static_cast<char>(c);
    return std::strchr(session.door.hot_keys, key) != nullptr ||
           lower_hot_keys_.find(key) != std::string::npos;
  }

  bool numeric_bounds() const { return session.door.input_max > 0 || session.door.input_min > 0; }

  // One character through the line editor; true when the answer is finished.
  bool handle(int c) {
    bool done = false;
    // Code page 437's letters and signs (128 and up) are text: the board stores them as they are.
    if (!((c >= 32 && c <= 126) || c >= 128 || c == key_backspace || c == key_tab ||
          c == key_enter || c == key_29)) {
      c = 0;
    }
    if (c == key_enter) {
      c = 0;
      done = true;
      if (session.input.numeric_mode && session.door.input_min > 0 &&
          parse_number(line_) < session.door.input_min) {
        done = false;
      }
    }
    if (c == key_backspace) {
      if (!line_.empty()) {
        door_print("\b \b");
        line_.pop_back();
      }
      c = 0;
    }
    if (c == key_tab) c = ' ';
    if (line_.empty()) session.input.numeric_mode = is_digit(c);
    if (c != 0) {
      if (session.input.numeric_mode && numeric_bounds()) {
        // A number is bounded by its value; the lower bound is checked on Enter.
        if (!is_digit(c) || (session.door.input_max > 0 &&
                             parse_number(line_ + static_cast<char>(c)) > session.door.input_max)) {
          c = 0;
        }
      } else if (!admitted_hot_key(c)) {
        c = 0;
      }
    }
    const std::size_t field_length = session.input.numeric_mode && session.door.input_max > 0
                                         ? line_.size() + 1
                                         : static_cast<std::size_t>(max_len_);
    if (field_length <= static_cast<std::size_t>(wrap_margin)) session.door.word_wrap = 0;
    if (line_.size() >= field_length && !done) {
      if (session.door.word_wrap == 1) break_line(field_length, c);
      c = 0;
      done = true;
    }
    if (c != 0 && line_.size() < work_line_size) {
      door_print(session.door.input_masked == 1 ? "*" : std::string(1, static_cast<char>(c)));
      line_ += static_cast<char>(c);
    }
    return done;
  }

  // The character that does not fit goes on the line first; the line then ends before its last
  // blank when that is near enough to the end, else it is cut, and the rest is carried.
  void break_line(std::size_t length, int c) {
    std::string full = line_;
    if (c != 0) full += static_cast<char>(c);
    const std::size_t cut_at = length - static_cast<std::size_t>(wrap_margin);
    const std::size_t blank = full.rfind(' ');
    std::size_t erased = 0;
    if (blank != std::string::npos && blank >= cut_at) {
      session.input.wrap_carry = full.substr(blank + 1);
      line_ = full.substr(0, blank);
      erased = session.input.wrap_carry.size();
    } else {
      session.input.wrap_carry = full.substr(cut_at);
      line_ = full.substr(0, cut_at);
      erased = static_cast<std::size_t>(wrap_margin);
    }
    std::string rub_out;
    for (std::size_t i = 0; i < erased; ++i) rub_out += "\b \b";
    door_print(rub_out);
  }

  void finish() {
    if (session.door.input_max == 0 && session.door.input_min == 0)
      session.input.numeric_mode = false;
    session.door.word_wrap = 0;
    session.door.input_masked = 0;
    session.door.input_max = 0;
    session.door.input_min = 0;
    session.door.hot_keys[0] = '\0';
    set_text(session.door.scratch_text, line_);
  }

  int max_len_;
  std::string_view initial_;
  std::string line_;
  std::string lower_hot_keys_;
  uint32_t keyboard_clock_ = 0;
  int saved_background_ = 0;
  // Every call starts outside a sequence.
  CursorKeyFilter line_keys_;
  bool awaiting_scan_ = false;
  // The answer's first pass has been: what came before it is on its way to the caller.
  bool answer_begun_ = false;
  InterruptedAnswer chat_saved_;
};

}  // namespace

char* door_input(int max_len, const char* initial) {
  AnswerReader reader(max_len, initial);
  return reader.run();
}

void discard_typed_ahead() {
  serial_flush_input(session.door.port);
  while (console_key_waiting()) console_read_key();
}
