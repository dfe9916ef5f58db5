#include "door/sysop_console.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "door/call_log.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/scan_codes.h"
#include "platform/sysop_messages.h"

namespace {

constexpr int32_t ten_minutes = 10;
constexpr int64_t ten_minutes_ticks = int64_t{10} * ticks_per_minute;

// The letters the console acts on (ALT-Q, T, I, P, D, H, K, L, Z and C).
bool console_letter(int scan) {
  switch (scan) {
    case scan_code::alt_q:
    case scan_code::alt_t:
    case scan_code::alt_i:
    case scan_code::alt_p:
    case scan_code::alt_d:
    case scan_code::alt_h:
    case scan_code::alt_k:
    case scan_code::alt_l:
    case scan_code::alt_z:
    case scan_code::alt_c:
      return true;
    default:
      return false;
  }
}

void toggle_mark(StatusMark mark, char letter) {
  char& shown = session.door.status_marks[mark];
  shown = shown == letter ? '*' : letter;
}

int32_t clamp_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void add_time() {
  session.door.minutes_left = clamp_to_int32(int64_t{session.door.minutes_left} + ten_minutes);
  session.door.limit_ticks = clamp_to_int32(session.door.limit_ticks + ten_minutes_ticks);
  session.door.time_warned = 10;
}

// Only the minutes shown stop at 0; the ticks may fall below those used, which door input takes
// as time used up.
void take_time() {
  session.door.minutes_left = std::max<int32_t>(session.door.minutes_left - ten_minutes, 0);
  session.door.limit_ticks = clamp_to_int32(session.door.limit_ticks - ten_minutes_ticks);
}

void toggle_help() {
  if (session.door.help_shown != 0) {
    session.door.help_shown = 0;
    return;
  }
  session.door.help_shown = 1;
  console_write(
      "\x1b[2J"
      "\nThe following commands can be entered at the sysop's keyboard:"
      "\n\n\n<ALT><C> - Begin chat mode with user"
      "\n\n<ALT><I> - Increase user's time by 10 minutes"
      "\n\n<ALT><D> - Decrease user's time by 10 minutes"
      "\n\n<ALT><Q> - Quits the program and disconnects the caller"
      "\n\n<ALT><H> - Displays this screen"
      "\n\n\n\nPress <ALT><H> to resume normal operation.");
}

void start_chat() {
  session.console.chat_saved_fg = static_cast<int16_t>(door_color(99));
  session.console.chat_saved_bg = static_cast<int16_t>(door_background(99));
  door_color(14);
  session.door.chat_state = ChatState::start_requested;
  door_cls(0);
  door_print(session.door.crlf);
  door_print(session.door.crlf);
  door_print("                     The Sysop Requests A Chat With You.");
  console_write("\n                   (press <ALT><C> again to end chat mode)");
  door_color(11);
  door_print(session.door.crlf);
  door_print(session.door.crlf);
}

void end_chat() {
  session.door.chat_state = ChatState::end_requested;
  door_print(session.door.crlf);
  door_print(session.door.crlf);
  door_print("                           Chat Mode Ended.");
  door_color(session.console.chat_saved_fg);
  door_background(session.console.chat_saved_bg);
}

}  // namespace

void sysop_quit() {
  sysop_message("\nEnding session...", SysopLevel::notice);
  program_exit(1);
}

bool sysop_keys_active() { return session.door.local == 0 || session.door.online == 0; }

int cursor_key_typed(int scan) {
  switch (scan) {
    case scan_code::cursor_up:
    case scan_code::cursor_right:
      return ' ';
    case scan_code::cursor_left:
    case scan_code::cursor_down:
      return '\b';
    default:
      return 0;
  }
}

int sysop_console(int scan) {
  // The sysop logged on at the console is the caller: these keys are not the sysop's tools then.
  // The first one pressed says so on the status line, until its next refresh.
  if (!sysop_keys_active()) {
    if (console_letter(scan) && !session.console.alt_note_shown) {
      session.console.alt_note_shown = true;
      status_line_note(" The ALT keys act only while a caller is on the line.");
    }
    return 0;
  }
  int typed = 0;
  switch (scan) {
    case scan_code::alt_q:
      call_log_end_reason("sysop");
      sysop_quit();
    case scan_code::alt_t:
      toggle_mark(mark_t, 'T');
      break;
    case scan_code::alt_i:
      add_time();
      break;
    case scan_code::alt_p:
      toggle_mark(mark_p, 'P');
      break;
    case scan_code::alt_d:
      take_time();
      break;
    case scan_code::alt_h:
      toggle_help();
      break;
    case scan_code::alt_k:
      toggle_mark(mark_k, 'K');
      break;
    case scan_code::alt_l:  // while a call is awaited, the sysop takes the door locally
      if (session.door.online == 0) session.door.local = 1;
      break;
    case scan_code::alt_z:
      session.door.help_shown = 0;
      toggle_mark(mark_z, 'Z');
      break;
    case scan_code::alt_c:
      session.door.help_shown = 0;
      if (session.door.online != 0) {
        if (session.door.chat_state == ChatState::none) {
          start_chat();
        } else {
          end_chat();
        }
      }
      break;
    default:
      // The cursor keys type a blank or a backspace; other extended keys (function keys, Home,
      // End...) have no meaning here and type nothing.
      typed = cursor_key_typed(scan);
      break;
  }
  status_line_refresh();
  return typed;
}
