// The session record of the run, which the session (door/session.h) holds. Its fields keep their
// order and widths because other routines rely on their sizes.
#pragma once

#include <climits>
#include <cstdint>

#include "platform/serial.h"

// The caller's character set: "CHARSET:" chooses one, or asks the terminal (automatic).
enum class CallerCharset : uint8_t { cp437, utf8, automatic };

// The sysop's chat: the console's ALT-C asks for its start and its end, door input takes each
// request over (none -> start_requested -> running -> end_requested -> none).
enum class ChatState : uint8_t { none = 0, running = 1, start_requested = 2, end_requested = 3 };

// The places of the four marks in `status_marks`; each shows its letter or '*' when off.
enum StatusMark { mark_p = 0, mark_k = 1, mark_z = 2, mark_t = 3 };

struct DoorSession {
  PortBlock port;                          // the serial port's control block
  int32_t baud = 0;                        // port speed in bit/s; 0 = no port
  int32_t sysop_security = 0;              // security level from which a caller is the sysop
  int32_t security = 0;                    // the caller's security level
  int32_t minutes_left = 0;                // minutes of session time left
  int32_t limit_ticks = 0;                 // session allowance in ticks from start_tick
  uint32_t start_tick = 0;                 // tick count at startup
  int32_t input_max = 0;                   // one-shot: largest number accepted; 0 = no bound
  int32_t input_min = 0;                   // one-shot: smallest number accepted; 0 = no bound
  int32_t lock_baud = 0;                   // "LOCKBAUD:" value; 0 = none
  uint8_t time_warned = 0;                 // minutes of the last time warning (10, 5, 2)
  uint8_t password_login = 0;              // callers identify themselves by name and password
  uint8_t is_sysop = 0;                    // the caller is the sysop
  char config_path[PATH_MAX] = {};         // configuration file name: any path Linux takes
  char answer_string[20] = {};             // modem answer command
  char init_string[80] = {};               // modem initialisation command
  ChatState chat_state = ChatState::none;  // sysop chat state
  char hot_keys[20] = {};                  // one-shot: keys the next door_input admits; empty = any
  char status_text[81] = {};               // the status line
  char bbs_name[80] = {};                  // drop-file line 1
  char sysop_name[80] = {};                // drop-file lines 2 and 3
  char speed_text[20] = {};                // "(local)" or the parameter text, e.g. 2400N81
  char params[4] = {};                     // "PARAMS:" value
  char user_name[80] = {};                 // the caller's name
  char user_location[80] = {};             // drop-file line 9
  char status_marks[4] = {};               // P, K, Z, T marks; '*' when off
  char crlf[3] = {};                       // the line end, CR LF
  char* scratch = nullptr;                 // points at scratch_text
  char time_text[11] = {};                 // minutes_left as decimal text
  char scratch_text[200] = {};             // door_input's answer buffer
  uint8_t help_shown = 0;                  // the sysop's help screen is up
  uint8_t no_enter_echo = 0;               // door_input prints no line end when an answer ends
  uint8_t online = 0;                      // 0 while waiting for a call, 1 from the end of startup
  uint8_t local = 0;                       // local session: no port, no carrier watched
  uint8_t output_stopped = 0;              // the caller stopped a display with a key
  uint8_t ansi = 0;                        // the caller's terminal takes ANSI codes
  uint8_t word_wrap = 0;                   // one-shot: carry a full line's last word on
  uint8_t input_masked = 0;                // one-shot: echo accepted characters as '*'
  uint8_t multinode = 0;                   // "MULTINODE": lock the board while appending
  uint8_t lan = 0;                         // "LAN": every caller must have a password
  int16_t com_port = 0;                    // COM port 0 to 4; 0 = local
  int16_t input_background = 0;            // background colour of input fields; -1 = none
  // Not a field of the classic record: the run waits for callers (the /wfc switch or "WFC").
  uint8_t wait_for_callers = 0;
  // Not a field of the classic record: "CHARSET:", then what the session settled on.
  CallerCharset caller_charset = CallerCharset::cp437;
  // Not a field of the classic record: the BBS node this session runs on (the number in the
  // drop file's name, DORINFO1.DEF for node 1); 0 = none. The node's socket is named by it.
  int32_t node_number = 0;
  // Not a field of the classic record: the caller was handed over by a BBS (a drop file, /stdio
  // or /connect:). Such a caller never takes the first record of the callers' file, and so the
  // sysop's rights, by coming first.
  uint8_t bbs_handover = 0;
  // Not a field of the classic record: "SYSOP:", the sysop's name as a record holds it (upper
  // case, at most 63 characters); empty = none named.
  char named_sysop[64] = {};
};
