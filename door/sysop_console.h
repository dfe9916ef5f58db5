// The sysop's ALT and function keys on the local keyboard: help, time up and down, quit, the
// status marks, chat, and local logon while waiting for a call.
#pragma once

#include <cstdint>

// Acts on the extended key with scan code `scan`; returns the character door input is to treat
// as typed (0 for nothing).
int sysop_console(int scan);
// What a cursor key types, at the console as from the caller: a blank for up and right, a
// backspace for left and down; 0 for any other key.
int cursor_key_typed(int scan);
// The ALT keys are the sysop's tools: always, except in a local session, where the sysop at the
// console is the caller.
bool sysop_keys_active();
// The sysop's quit: "Ending session..." on the local screen only, then the end of the program
// with exit code 1. Door input ends a session whose carrier went the same way.
[[noreturn]] void sysop_quit();

// What the console keeps between the sysop's keys.
struct SysopConsoleState {
  // Colours in force when the chat began; they come back when it ends.
  int16_t chat_saved_fg = 0;
  int16_t chat_saved_bg = 0;
  // A local session has said once that its ALT keys do nothing.
  bool alt_note_shown = false;
};
