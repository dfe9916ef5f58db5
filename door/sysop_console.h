// The sysop's ALT and function keys on the local keyboard: help, time up and down, quit, the
// status marks, chat, and local logon while waiting for a call.
#pragma once

// Acts on the extended key with `scan_code`; returns the character door input is to treat as
// typed (0 for nothing).
int sysop_console(int scan_code);
void sysop_console_reset();
